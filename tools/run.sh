#!/usr/bin/env bash
# Builds and starts the app. OSTREL_CATALOGUE_URL, when set, names the
# catalogue server to use instead of the compiled-in address.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
exec ./build/ostrel "$@"
