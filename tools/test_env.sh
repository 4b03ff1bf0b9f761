#!/usr/bin/env bash
# Runs one test command (ctest runs every test through this) in surroundings
# of its own, so that tests can run side by side: its own X server (windows,
# focus and the pointer are per display), its own home, runtime folder and
# cache, and no session bus inherited from the desktop (a test that needs one
# starts its own). The test's exit status is this script's, so ctest's
# skipped status (77) passes through, and a QtTest run that skipped a check
# is reported with it too.
# OSTREL_TEST_PRELOAD is the LD_PRELOAD of the test alone (the sanitized
# build's; neither bash nor Xvfb should load it).
# Usage: test_env.sh <command> [arguments...]
set -uo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-test.XXXXXX")
xvfb_pid=
test_pid=
cleanup() {
  [ -n "$test_pid" ] && kill "$test_pid" 2>/dev/null
  if [ -n "$xvfb_pid" ]; then
    # Under the lock: a server still shutting down (its lock file gone, its
    # socket not yet) makes the next one to take its number fail.
    exec {lock}>>"$lock_file"
    flock -w 60 "$lock" || echo "test_env: waited 60 s for the X server lock; stopping the X server without it" >&2
    kill "$xvfb_pid" 2>/dev/null
    for _ in $(seq 1 50); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$xvfb_pid" 2>/dev/null
    exec {lock}>&-
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# -displayfd: the server takes a free display number itself and writes it
# once it accepts clients. Two servers starting or stopping at the same
# moment can collide on a number, so the tests' servers start and stop one
# at a time (a lock held for the fraction of a second that takes; Xvfb itself
# does not hold it). An X server started meanwhile by something else can
# still take the number first: then another start is tried.
start_xvfb() {
  local fd line
  exec {lock}>>"$lock_file"
  flock -w 60 "$lock" || { echo "test_env: waited 60 s for the X server lock" >&2; exit 1; }
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp -noreset {lock}>&- >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 400); do
    if read -r -t 0.05 -u "$fd" line; then
      display=$line
      break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
  done
  exec {fd}<&- {lock}>&-
  [ -n "$display" ]
}
lock_file="${TMPDIR:-/tmp}/ostrel-test-xvfb.lock"
display=
for _ in 1 2 3; do
  start_xvfb && break
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
done
if [ -z "$display" ]; then
  echo "test_env: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export DISPLAY=":$display"
export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/runtime"
export XDG_CACHE_HOME="$work/home/.cache"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_DATA_HOME="$work/home/.local/share"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY XAUTHORITY
# The output is kept as well as shown: a QtTest function that skipped
# (QSKIP: a check that could not run here) makes a passing test "skipped"
# (77) rather than "passed"; a failure stays a failure.
mkfifo "$work/fifo"
tee "$work/output" <"$work/fifo" &
tee_pid=$!
LD_PRELOAD="${OSTREL_TEST_PRELOAD:-}" "$@" >"$work/fifo" &
test_pid=$!
wait "$test_pid"
status=$?
test_pid=
wait "$tee_pid" 2>/dev/null
if [ "$status" -eq 0 ] && grep -q '^SKIP   : ' "$work/output"; then
  echo "test_env: the checks marked SKIP above did not run: the test is reported as skipped"
  exit 77
fi
exit "$status"
