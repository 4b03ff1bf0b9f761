#!/usr/bin/env bash
# Builds and runs every test. Screen tests need a real X server, so the whole
# suite runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
cd build
xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure --timeout 600
