#!/usr/bin/env bash
# Builds and starts the app with the demo catalogue: makes the demo content
# when it is missing, starts the demo server (and its live stream) unless a
# catalogue already answers on its port, and stops what it started when the
# app exits. With OSTREL_CATALOGUE_URL set or --catalogue URL given, the app
# uses that server instead and no demo server is started. OSTREL_DEMO_PORT
# picks another demo port. Arguments are passed on to the app.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the app and the demo server: the window shows before the tests and
# benchmarks are ever built (tools/test.sh builds those).
bash tools/build.sh ostrel ostrel-demo

if [ -n "${OSTREL_CATALOGUE_URL:-}" ]; then
  exec ./build/ostrel "$@"
fi
# Options that answer at once or name another catalogue need no demo server.
for arg in "$@"; do
  case $arg in
    --catalogue | --catalogue=* | -h | --help | -v | --version) exec ./build/ostrel "$@" ;;
  esac
done

port="${OSTREL_DEMO_PORT:-8640}"
url="http://127.0.0.1:$port/"
answers() { curl -fsS --max-time 2 -o /dev/null "${url}?s=Message.Livestream.List" 2>/dev/null; }

demo_pid=""
stop_demo() {
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
}
trap stop_demo EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

if answers; then
  echo "run: a catalogue already answers at $url; using it"
else
  bash tools/demo/generate.sh
  ./build/ostrel-demo --port "$port" &
  demo_pid=$!
  for _ in $(seq 100); do
    answers && break
    kill -0 "$demo_pid" 2>/dev/null || { demo_pid=""; echo "run: the demo server did not start" >&2; exit 1; }
    sleep 0.1
  done
  answers || { echo "run: the demo server does not answer at $url" >&2; exit 1; }
fi

export OSTREL_CATALOGUE_URL="$url"
status=0
./build/ostrel "$@" || status=$?
exit "$status"
