#!/usr/bin/env bash
# Installs a package into a clean Debian 12 (debootstrap's minimal variant,
# the package's dependencies only, no recommends), starts the app there as a
# new user with its menu entry's command, against the demo catalogue served
# from this computer under the package's own catalogue host name, and checks
# that the window shows the catalogue's live list. Leaves a screenshot.
# Needs root (debootstrap, chroot, mounts), a Debian mirror, Xvfb, ffmpeg
# and sqlite3. Not part of the suite: it downloads a system (a few minutes).
# Usage: bash tools/clean_install_check.sh <package.deb> [screenshot.png]
#   the package's catalogue address must use port 8640 (the demo server's);
#   its host is pointed at 127.0.0.1 inside the new system.
set -euo pipefail
deb=$(realpath "$1")
shot=$(realpath -m "${2:-clean-install.png}")
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "clean_install_check: needs root (debootstrap, chroot)" >&2; exit 1; }
root=$(mktemp -d /tmp/ostrel-clean.XXXXXX)
chmod 755 "$root"   # the new system's /, which its users must be able to enter
mounted=()
pids=()
cleanup() {
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  # Detached (lazily, if something still holds them) before anything is
  # deleted: the new system's /dev and /tmp/.X11-unix are this computer's.
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}"; done
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "clean_install_check: $root still has mounts; left in place" >&2
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
mount_into() { mount "$@"; mounted+=("${*: -1}"); }

echo "clean_install_check: debootstrap (minbase) into $root"
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.debootstrap.log" 2>&1 ||
  { tail "$root.debootstrap.log" >&2; exit 1; }
rm -f "$root.debootstrap.log"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount_into -t proc proc "$root/proc"
mount_into --bind /dev "$root/dev"
mount_into --bind /dev/pts "$root/dev/pts"
mount_into -t tmpfs tmpfs "$root/dev/shm"
cp "$deb" "$root/tmp/"
chroot "$root" apt-get update -qq
DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")" |
  grep -E 'newly installed|^E:' || true
chroot "$root" dpkg -s ostrel >/dev/null

# The address is a UTF-16 literal in the binary.
url=$(strings -el "$root/usr/bin/ostrel" | grep -oE '^https?://[^ ]+:8640/$' | sed -n 1p)
[ -n "$url" ] || { echo "clean_install_check: the package's catalogue address is not on port 8640" >&2; exit 1; }
host=$(sed -E 's|^https?://([^/:]+).*|\1|' <<<"$url")
echo "127.0.0.1 $host" >>"$root/etc/hosts"

bash tools/demo/generate.sh >/dev/null
./build/ostrel-demo --port 8640 >/dev/null 2>&1 &
pids+=($!)
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 -u "$fd" display
mkdir -p "$root/tmp/.X11-unix"
mount_into --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

chroot "$root" useradd -m listener
install -d -m 700 -o "$(chroot "$root" id -u listener)" "$root/tmp/run-listener"
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/org.ostrel.Live.desktop")
chroot --userspec=listener:listener "$root" env -i HOME=/home/listener USER=listener DISPLAY=":$display" \
  PATH=/usr/bin:/bin XDG_RUNTIME_DIR=/tmp/run-listener LANG=C.UTF-8 sh -c "cd && exec $exec_line" \
  >"$root/tmp/app.log" 2>&1 &
pids+=($!)
# Stored: the new user's cache holds the demo catalogue's live stream.
db=$root/home/listener/Documents/live_db.db
live=
for _ in $(seq 1 60); do
  sleep 0.5
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$root/tmp/app.log" >&2; echo "clean_install_check: the app exited" >&2; exit 1; }
  live=$(sqlite3 "file:$db?mode=ro" "select title from livestream" 2>/dev/null || true)
  [ -n "$live" ] && break
done
[ -n "$live" ] || { cat "$root/tmp/app.log" >&2; echo "clean_install_check: no catalogue was stored in 30 s" >&2; exit 1; }
sleep 1   # the list's first frame, for the picture only
ffmpeg -loglevel error -y -f x11grab -video_size 1280x800 -i ":$display" -frames:v 1 "$shot"
echo "clean_install_check: installed, started from '$exec_line' as a new user against $url;"
echo "  stored the live list ($live); screenshot $shot"
