#!/usr/bin/env bash
# Installs the Debian packages the build, the app, the demo catalogue and the
# tests need, as root or through sudo. Skips apt entirely when everything is
# already there, so a second run costs a fraction of a second. Without root
# or sudo rights it stops and names the packages to install.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6opengl6-dev qt6-declarative-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qt5compat-graphicaleffects qml6-module-qttest libqt6svg6
  libmpv-dev libsqlite3-dev libcpp-httplib-dev libsimdjson-dev libxcb1-dev
  fonts-wqy-microhei fonts-material-design-icons-iconfont
  xvfb xauth libgl1-mesa-dri weston qt6-wayland
  ffmpeg espeak-ng curl
  desktop-file-utils appstream x11-utils file lintian devscripts dpkg-dev util-linux
  openssl dbus-daemon ca-certificates
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

((${#missing[@]})) || exit 0

cannot_install() {
  cat >&2 <<MESSAGE
setup: these Debian packages are missing: ${missing[*]}
setup: $1
Install them as root, then run this again:
  apt-get install --no-install-recommends ${missing[*]}
MESSAGE
  exit 1
}

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || cannot_install "installing them needs root, and sudo is not installed."
  # Asks for the password when sudo needs one; fails for a user without sudo rights.
  echo "setup: installing ${missing[*]} through sudo"
  sudo -v || cannot_install "installing them needs root, and $(id -un) may not use sudo here."
  SUDO=(sudo)
else
  echo "setup: installing ${missing[*]}"
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
