#!/usr/bin/env bash
# Checks that the app runs natively on a Wayland session: under weston's
# headless backend, with no X display, it opens its window through Qt's
# Wayland plugin (xdg-shell) and draws into it, which a screenshot of the
# compositor's output shows.
# Usage: wayland_check.sh <app binary>
# Exits 77 (skipped) when weston or Qt's Wayland plugin is missing.
set -euo pipefail
app=$(realpath -m "$1")
[ -x "$app" ] || { echo "FAIL: no app at $app" >&2; exit 1; }
plugin=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)/platforms/libqwayland-generic.so
missing=()
command -v weston >/dev/null || missing+=(weston)
command -v weston-screenshooter >/dev/null || missing+=(weston-screenshooter)
[ -e "$plugin" ] || missing+=(qt6-wayland)
if ((${#missing[@]})); then
  echo "SKIP: ${missing[*]} not installed (bash tools/setup.sh installs weston and qt6-wayland)"
  exit 77
fi

work=$(mktemp -d)
weston_pid=
app_pid=
cleanup() {
  set +e   # a process already gone must not stop the others being stopped
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in weston app; do
    [ -s "$work/$log.log" ] && { echo "--- $log:" >&2; tail -20 "$work/$log.log" >&2; }
  done
  exit 1
}

runtime=$work/run
mkdir -p "$runtime" "$work/home" "$work/shots"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-ostrel
unset DISPLAY
# --use-pixman: the headless output is really drawn, so screenshots show it;
# --debug: allows the screenshooter; no panel (its clock would change the
# picture by itself) over a plain background.
cat >"$work/weston.ini" <<'INI'
[shell]
panel-position=none
background-color=0xff204060
INI
weston --config="$work/weston.ini" --debug --backend=headless-backend.so --use-pixman --shell=desktop-shell.so \
  --width=1280 --height=800 --socket="$WAYLAND_DISPLAY" --idle-time=0 >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 100); do
  [ -S "$runtime/$WAYLAND_DISPLAY" ] && break
  kill -0 "$weston_pid" 2>/dev/null || fail "weston exited"
  sleep 0.1
done
[ -S "$runtime/$WAYLAND_DISPLAY" ] || fail "weston opened no socket"

shot() {   # prints the path of a new screenshot of the whole output
  (cd "$work/shots" && weston-screenshooter >/dev/null 2>&1) || fail "weston-screenshooter failed"
  local file
  file=$(ls -t "$work/shots"/wayland-screenshot-*.png | head -1)
  mv "$file" "$work/$1.png"
  echo "$work/$1.png"
}
# The desktop as it settles (its background drawn), before the app starts.
empty=$(shot empty0)
for i in $(seq 1 40); do
  sleep 0.25
  next=$(shot "empty$i")
  cmp -s "$empty" "$next" && break
  empty=$next
done

# Qt 6.4's text-input-v1 support dereferences the seat's keyboard, which a
# headless compositor does not have (a desktop session has one): the
# protocol Qt is told to use is one weston does not offer, so it uses none.
(cd "$work" && HOME=$work/home QT_QPA_PLATFORM=wayland QT_WAYLAND_TEXT_INPUT_PROTOCOL=zwp_text_input_v2 \
  QT_LOGGING_RULES="qt.qpa.wayland=true" OSTREL_CATALOGUE_URL=http://127.0.0.1:9/ "$app" >"$work/app.log" 2>&1) &
app_pid=$!
# Drawn: once the window is configured, the output differs from the bare
# desktop and has stopped changing (the first frame is complete).
drawn=
previous=$empty
for i in $(seq 1 60); do
  sleep 0.5
  kill -0 "$app_pid" 2>/dev/null || fail "the app exited on Wayland"
  grep -q "xdg_toplevel.configure" "$work/app.log" || continue
  picture=$(shot "app$i")
  if ! cmp -s "$empty" "$picture" && cmp -s "$previous" "$picture"; then
    drawn=$picture
    break
  fi
  previous=$picture
done
[ -n "$drawn" ] || fail "the window drew nothing on the Wayland output in 30 s"
grep -q "Using the 'xdg-shell' shell integration" "$work/app.log" || fail "the window is not an xdg-shell surface"
echo "wayland: ok, the window draws natively under weston ($(du -k "$drawn" | cut -f1) kB screenshot)"
