#!/usr/bin/env bash
# Checks the app as a user of a Debian desktop gets it: the desktop entry and
# AppStream metadata validate, and `cmake --install` gives a binary that
# starts from its prefix with its window icon and the window class the entry
# names, and leaves the development tools out. The Debian package made of the
# same files is package_check.sh's.
# Usage: install_check.sh <source dir> <build dir>   (needs an X display)
# Exits 77 (skipped) when appstreamcli is missing, once everything else passed.
set -euo pipefail
src=$1
build=$2
id=org.ostrel.Live
work=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

desktop-file-validate "$src/packaging/$id.desktop" || fail "desktop entry does not validate"
skipped=
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$src/packaging/$id.metainfo.xml" || fail "metainfo does not validate"
else
  skipped="appstreamcli is not installed (bash tools/setup.sh installs appstream), so the metainfo was not validated"
fi

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/ostrel share/applications/$id.desktop share/icons/hicolor/scalable/apps/$id.svg \
    share/icons/hicolor/symbolic/apps/$id-symbolic.svg share/metainfo/$id.metainfo.xml \
    share/man/man1/ostrel.1.gz share/doc/ostrel/copyright share/doc/ostrel/changelog.gz; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# The PNG sizes desktops look up, each a picture of its own size.
for size in 16 22 24 32 48 64 128 256 512; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/$id.png
  [ -e "$png" ] || fail "not installed: the ${size} px icon"
  [[ $(file -b "$png") == "PNG image data, $size x $size, "* ]] || fail "the ${size} px icon is $(file -b "$png")"
done
[ ! -e "$prefix/bin/ostrel-demo" ] || fail "the demo server was installed"

# Start the installed app as its menu entry does (the entry's command, found
# on the PATH), away from the source and build folders, against a catalogue
# address nothing answers on.
exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/$id.desktop")
[ "$exec_line" = ostrel ] || fail "the menu entry runs '$exec_line', not the installed ostrel"
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
(cd "$work" && PATH=$prefix/bin:$PATH HOME=$work/home XDG_RUNTIME_DIR=$work/run OSTREL_CATALOGUE_URL=http://127.0.0.1:9/ \
  $exec_line >"$work/app.log" 2>&1) &
app_pid=$!
window=
for _ in $(seq 1 100); do
  # The app's own window: it has a class (Qt's hidden 1x1 helper windows
  # carry the same title and none).
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Ostrel直播": \("/ {print $1; exit}')
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; fail "the installed app exited"; }
  sleep 0.1
done
[ -n "$window" ] || { cat "$work/app.log" >&2; fail "no window from the installed app"; }
# The window can be listed by its title a moment before Qt has set its
# class and icon: both are waited for.
startup_class=$(sed -n 's/^StartupWMClass=//p' "$src/packaging/$id.desktop")
for _ in $(seq 1 100); do
  wm_class=$(xprop -id "$window" WM_CLASS 2>&1 || true)
  icon=$(xprop -id "$window" _NET_WM_ICON 2>&1 | head -c 200 || true)
  [[ $wm_class == *"\"$startup_class\""* && $icon == "_NET_WM_ICON(CARDINAL)"* ]] && break
  sleep 0.1
done
[[ $wm_class == *"\"$startup_class\""* ]] || fail "window class ($wm_class) is not the entry's StartupWMClass ($startup_class)"
[[ $icon == "_NET_WM_ICON(CARDINAL)"* ]] || fail "the window has no icon"

if [ -n "$skipped" ]; then
  echo "SKIP: $skipped; the other install checks passed"
  exit 77
fi
echo "install: ok"
