#!/usr/bin/env bash
# Makes the Debian package a listener installs, with the catalogue server's
# address built in (the menu entry starts the app with no arguments, so this
# address is the one it uses):
#   bash tools/package.sh https://catalogue.example.org/
#   bash tools/package.sh --demo     # the demo server on the listener's own computer
# Builds the app alone, hardened, into build-package/ (tests and benchmarks
# are not built) and leaves build-package/ostrel_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  --demo) config=(-DOSTREL_CATALOGUE_URL=http://127.0.0.1:8640/ -DOSTREL_DEMO_PACKAGE=ON) ;;
  http://* | https://*) config=("-DOSTREL_CATALOGUE_URL=$1" -DOSTREL_DEMO_PACKAGE=OFF) ;;
  *)
    echo "usage: bash tools/package.sh <catalogue server address, http or https>  |  --demo" >&2
    exit 2
    ;;
esac
bash tools/setup.sh
dir=build-package
if command -v ccache >/dev/null; then
  config+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_TESTS=OFF -DOSTREL_BENCHMARKS=OFF "${config[@]}"
cmake --build "$dir" --parallel "$(nproc)"
cd "$dir"
cpack
ls "$PWD"/ostrel_*.deb
