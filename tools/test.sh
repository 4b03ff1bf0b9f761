#!/usr/bin/env bash
# Builds and runs every test, several at a time: ctest starts each through
# tools/test_env.sh, which gives it an X server (Xvfb), home and runtime
# folder of its own, so they cannot disturb one another.
# --sanitize: builds into build-sanitize/ with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the tests there; any finding fails its
# test. What the sanitizers must not report (faults in system libraries, not
# ours) is listed, with the reasons, in tools/sanitizer-suppressions/.
# CTEST_PARALLEL_LEVEL sets how many tests run at once; by default half the
# processors (the video tests decode on several threads each), at least 2.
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
jobs=${CTEST_PARALLEL_LEVEL:-$(( $(nproc) / 2 > 2 ? $(nproc) / 2 : 2 ))}
cd "$dir"
ctest --output-on-failure --timeout 600 -j "$jobs"
