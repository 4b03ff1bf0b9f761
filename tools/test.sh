#!/usr/bin/env bash
# Builds and runs every test. Screen tests need a real X server, so the whole
# suite runs under Xvfb.
# --sanitize: builds into build-sanitize/ with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the tests there; any finding fails its
# test. What the sanitizers must not report (faults in system libraries, not
# ours) is listed, with the reasons, in tools/sanitizer-suppressions/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  supp="$PWD/tools/sanitizer-suppressions"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=0:detect_stack_use_after_return=0"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
fi
bash tools/build.sh "$@"
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
cd "$dir"
xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure --timeout 600
