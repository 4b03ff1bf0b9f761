#!/usr/bin/env bash
# Installs the Debian packages the build, the app, the demo catalogue and the
# tests need. Skips apt entirely when everything is already there, so a second
# run costs a fraction of a second.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6opengl6-dev qt6-declarative-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qt5compat-graphicaleffects qml6-module-qttest libqt6svg6
  libmpv-dev libsqlite3-dev libcpp-httplib-dev libsimdjson-dev
  fonts-wqy-microhei fonts-material-design-icons-iconfont
  xvfb xauth libgl1-mesa-dri
  ffmpeg espeak-ng curl
  desktop-file-utils x11-utils lintian
  openssl dbus-daemon ca-certificates
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
