#!/usr/bin/env bash
# Builds the suite with sanitizers and runs it.
#
#   scripts/run-sanitizers.sh [asan|tsan|all]     (default: all)
#
# asan: address + undefined behaviour (-DQV_SANITIZE=ON) into build-asan/,
#       the whole suite except the tests listed in PLAIN_ONLY below.
# tsan: thread sanitizer (-DQV_SANITIZE_THREAD=ON) into build-tsan/, the
#       threaded parts: audio read-ahead and threads, render thread, logger,
#       message receiver and forked render (with the watcher each start
#       forks), render-id registry, encoder thread (frames, decoded pictures
#       and repeats of the last frame; renders that repeat unchanged frames
#       and that hand it decoded pictures, which the decoders' frame threads
#       allocate through the bounded allocator),
#       the render timings' busy clock, colour conversion on threads (pixel
#       formats and colour profiles), video
#       decoding ahead (the provider's own tests, video layers stepping through
#       files, the source cache's loading pool), sticker calls from other
#       threads while a render starts and draws, a delegate that throws,
#       failing camera providers, cuts and the mux program.
#
# The burst test of forked renders (ForkedRender.BurstsStartedTogether...)
# runs in both: its children only report through the queue with system calls
# (no allocation after the fork under ASan; TSan ends a child that starts
# threads after such a fork), so everything in the parent -- creates,
# setters, starts, polls, releases on many threads -- is checked; in the plain
# build the children render.
#
# PLAIN_ONLY tests run in the normal build (build/) instead:
# - forked renders started while another thread of the test allocates (the
#   concurrent renders; the render that a watching thread ends; two renders
#   to one path started from two threads; the renders and cuts of a killed
#   caller and of a killed process group; the image child that a polling
#   thread ends; the cut child started from a thread of the test and ended
#   by a signal): a child forked
#   while that thread holds the sanitizer allocator's lock waits on it for
#   ever; the host-condition rows that start renders from several threads
#   (few descriptors, a caller writing stdout) are such renders too;
# - the Java client tests: the JVM cannot load a library built with ASan
#   unless the sanitizer runtime is preloaded into the JVM itself;
# - the drawing pipelines' memory budget: it is fitted from the resident
#   memory of a first render, which under ASan also holds its quarantine and
#   shadow and so differs from one render to the next;
# - the host-condition rows under an address-space limit: ASan's shadow
#   alone is larger than any limit they set, so the caller maps nothing.
#
# Reports inside Mesa (llvmpipe, EGL) are suppressed with a reason each in
# scripts/sanitizers/. Jobs: QV_JOBS (default: the number of cores).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
what="${1:-all}"
jobs="${QV_JOBS:-$(nproc)}"
supp="$root/scripts/sanitizers"

PLAIN_ONLY='ConcurrentRenders|CallerKilledWithRendersAndCuts|LeftoverSweep.ProcessGroupKilled|ImageChildEndedBySignal|CutChildEndedBySignal|ForkedRender.RenderTerminatedWhileRunning|ForkedRender.TwoRendersToOnePath|JavaClient|DrawingPipelines.PicturesStillToDrawCountAgainstTheBudget|HostConditions.*/(FewDescriptorsWithSeveralStarts|CallerThreadWritesBufferedStdout|AddressSpaceAt.*)'
TSAN_TESTS='^(DrawingPipelines|PipelineWorkers|ForkedRender\.ChildDraws|ForkedRender\.Bursts|ForkedRender\.(SmallTemplateEnds|RendersLeaveNoProcess|RenderKilledAfterStart)|BusyClock|Writers/DrawingPipelines|VideoEncodeThread|RepeatedFrames|StraightFootage|NVMediaWriterGL|BackgroundJob|VideoSourceProvider|AVSourceTest|SourceManager|FFRgbaConverter|FFMediaWriter|Audio|ReadAheadTest|TrackManagerTest|TransportTest|AudioReaderTest|RenderThread|Semaphore|Log\.|RenderProcess|RenderTaskHolder|StickerManager|InProcessApi\.(StickerCalls|DelegateThatThrows|FailingCamera)|CameraTemplateTest\.AFailingCamera|CutProcessTest|Mux|ColourProfile)'
TSAN_PROGRAMS='unit_tests gl_tests LogTest RenderProcessForkTest PipelineWorkersTest RenderProcessRenderTest InProcessApiTest CutProcessTest MuxOutputNameTest'

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# build DIR [cmake options...] [-- targets...]
build() {
  local dir="$1"
  shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${options[@]}"
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
}

# A report from a sanitizer in the last ctest run's log.
has_report() {
  grep -qE 'ERROR: AddressSanitizer|ERROR: LeakSanitizer: detected|runtime error:' \
    "$root/build-asan/Testing/Temporary/LastTest.log"
}

# LeakSanitizer's tracer can crash while it stops the threads at exit
# ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal error"),
# without any report: under load now and then, and for one or two test
# processes always. A failed run without any sanitizer report runs its failed
# tests once more; tests that fail again only through that crash run a last
# time without the leak check (address and undefined checks stay on), and the
# script names them. Any report fails the run at once.
asan_second_chance() {
  cd "$root/build-asan"
  if has_report; then return 1; fi
  echo "== no sanitizer report: running the failed tests once more"
  ctest --rerun-failed --output-on-failure -j "$jobs" --timeout 1800 -E "$PLAIN_ONLY" && return 0
  if has_report; then return 1; fi
  if ! grep -q 'LeakSanitizer has encountered a fatal error' Testing/Temporary/LastTest.log; then
    return 1
  fi
  echo "== LeakSanitizer's tracer crashed again; without the leak check:"
  sed "s/^[0-9]*:/  /" Testing/Temporary/LastTestsFailed.log 2>/dev/null || true
  ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" ctest --rerun-failed --output-on-failure -j "$jobs" --timeout 1800 -E "$PLAIN_ONLY"
}

run_asan() {
  build "$root/build-asan" -DQV_SANITIZE=ON -DQV_SANITIZE_THREAD=OFF
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
  (cd "$root/build-asan" && ctest --output-on-failure -j "$jobs" --timeout 1800 -E "$PLAIN_ONLY") ||
    asan_second_chance
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
  build "$root/build"
  (cd "$root/build" && ctest --output-on-failure -j "$jobs" --timeout 600 -R "$PLAIN_ONLY")
}

run_tsan() {
  # Only the programs holding the threaded tests are built.
  build "$root/build-tsan" -DQV_SANITIZE_THREAD=ON -DQV_SANITIZE=OFF -- $TSAN_PROGRAMS
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
  # The drawing pipelines' memory budget is fitted from resident memory,
  # which under TSan holds its shadow (plain build, as under ASan). A child
  # that sleeps before its start is seen to progress under TSan, whose own
  # thread spends CPU in it, so the start watch's sleeping case runs in the
  # plain build only. (Children forked from a process with other threads
  # start theirs in the program they execute, which TSan allows.)
  (cd "$root/build-tsan" && ctest --output-on-failure -j "$jobs" --timeout 1800 -R "$TSAN_TESTS" \
    -E '_NOT_BUILT$|DrawingPipelines.PicturesStillToDrawCountAgainstTheBudget|RenderProcessFork.ChildThatMakesNoProgressTowardItsStartIsEnded')
}

case "$what" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan; run_tsan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
