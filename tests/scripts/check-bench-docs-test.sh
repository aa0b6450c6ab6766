#!/usr/bin/env bash
# Runs the performance document's check on a small bench folder: a document
# with a section and a dated table per program passes; a program without a
# section, a section without a table, a section naming no program, a section
# with two tables or figures dated twice, a table without its date line, a
# time of day and a document over the word limit fail, each naming what is
# wrong.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-bench-docs.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/expect-lib.sh"
expectCheck() { expect "$1" "$2" "$3" "$check" "$work/perf.md" "$work/bench"; }

mkdir -p "$work/bench"
: >"$work/bench/a_bench.cpp"
: >"$work/bench/b_bench.cpp"
: >"$work/bench/BenchChild.h"
dateLine='Figures, 2026-12-17, load 3, 8 cores:'
table='| run | figure |\n|---|---|\n| x | 1 |\n'
section() { printf '## `%s`\n\nWhat it measures.\n\n%s\n\n'"$table"'\n' "$1" "$dateLine"; }

{ echo "# Performance"; section a_bench; section b_bench; echo "## How to compare"; echo "Text."; } >"$work/perf.md"
expectCheck "a section with a table per program passes" 0 "every benchmark"

{ echo "# Performance"; section a_bench; } >"$work/perf.md"
expectCheck "a program without a section fails" 1 "benchmark 'b_bench' has no section"

{ echo "# Performance"; section a_bench; printf '## `b_bench`\n\nNo figures.\n\n## Other\n\n| a |\n|---|\n'; } >"$work/perf.md"
expectCheck "a section without a table fails" 1 "the section of 'b_bench'"

{ echo "# Performance"; section a_bench; section b_bench; section c_bench; } >"$work/perf.md"
expectCheck "a section naming no program fails" 1 "a section for 'c_bench'"

{ echo "# Performance"; section a_bench; printf '## `b_bench`\n\n%s\n\n'"$table"'\nFigures, 2026-12-16, load 5, 8 cores:\n\n'"$table" "$dateLine"; } >"$work/perf.md"
expectCheck "a section with two tables fails" 1 "the section of 'b_bench' in $work/perf.md has 2 tables"

{ echo "# Performance"; section a_bench; printf '## `b_bench`\n\n%s\n\n'"$table"'\nBefore, on 2026-12-16, x was 2.\n' "$dateLine"; } >"$work/perf.md"
expectCheck "figures dated twice in a section fail" 1 "'b_bench' in $work/perf.md holds figures dated twice"

{ echo "# Performance"; section a_bench; printf '## `b_bench`\n\nFigures of today:\n\n'"$table"; } >"$work/perf.md"
expectCheck "a table without its date, load and machine fails" 1 "the table of 'b_bench'"

{ echo "# Performance"; section a_bench; printf '## `b_bench`\n\nFigures, 2026-12-17, load 3:\n\n'"$table"; } >"$work/perf.md"
expectCheck "a date line without the machine fails" 1 "the table of 'b_bench'"

{ echo "# Performance"; section a_bench; section b_bench; echo "Run at 06:30 UTC, 4:2:0 and 4:4:4 pictures."; } >"$work/perf.md"
expectCheck "a time of day fails" 1 "perf.md:22 gives a time of day"

{ echo "# Performance"; section a_bench; section b_bench; echo "Chroma 4:2:0 and 4:4:4, a ratio of 1:2."; } >"$work/perf.md"
expectCheck "chroma layouts and ratios are no time of day" 0 "every benchmark"

{ echo "# Performance"; section a_bench; section b_bench; } >"$work/perf.md"
QV_BENCH_DOC_WORDS=30 expectCheck "a document over the word limit fails" 1 "keep it under 30"

[[ $failed -eq 0 ]]
