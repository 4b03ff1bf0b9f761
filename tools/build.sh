#!/usr/bin/env bash
# Installs what is missing, then configures (once) and builds into build/.
# --sanitize: builds into build-sanitize/ instead, with AddressSanitizer and
# UndefinedBehaviorSanitizer (-O1 so the tests keep a usable speed; no
# benchmarks).
# Usage: build.sh [--sanitize] [target...]   (no target: everything)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

dir=build
config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
sanitize=
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
if [ -n "$sanitize" ]; then
  dir=build-sanitize
  sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # At -O1 under the sanitizers GCC 12 reports maybe-uninitialized falsely
  # for QString members inside std::optional (the normal build has none).
  config=(
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
    "-DCMAKE_CXX_FLAGS=$sanitizers -Wno-maybe-uninitialized"
    "-DCMAKE_EXE_LINKER_FLAGS=$sanitizers"
    -DOSTREL_BENCHMARKS=OFF
    -DOSTREL_SANITIZE=ON
  )
fi
# A compiler cache, when there is one, makes a second build nearly free.
if command -v ccache >/dev/null; then
  config+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${config[@]}"
fi
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
