#!/usr/bin/env bash
# Runs the performance document's check on a small bench folder: a document
# with a section and a table per program passes; a program without a section,
# a section without a table and a section naming no program fail, each naming
# what is wrong.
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
section() { printf '## `%s`\n\nWhat it measures.\n\n| run | figure |\n|---|---|\n| x | 1 |\n\n' "$1"; }

{ echo "# Performance"; section a_bench; section b_bench; echo "## How to compare"; echo "Text."; } >"$work/perf.md"
expectCheck "a section with a table per program passes" 0 "every benchmark"

{ echo "# Performance"; section a_bench; } >"$work/perf.md"
expectCheck "a program without a section fails" 1 "benchmark 'b_bench' has no section"

{ echo "# Performance"; section a_bench; printf '## `b_bench`\n\nNo figures.\n\n## Other\n\n| a |\n|---|\n'; } >"$work/perf.md"
expectCheck "a section without a table fails" 1 "the section of 'b_bench'"

{ echo "# Performance"; section a_bench; section b_bench; section c_bench; } >"$work/perf.md"
expectCheck "a section naming no program fails" 1 "a section for 'c_bench'"

[[ $failed -eq 0 ]]
