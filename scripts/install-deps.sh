#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the box needs.
# Packages already present are skipped, so a second run costs only a dpkg query.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools qt6-svg-dev
  libqt6svg6 libqt6opengl6-dev libgl-dev
  libcurl4-openssl-dev libzip-dev zlib1g-dev libdeflate-dev libpugixml-dev libsodium-dev libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev googletest
  xvfb xauth x11-utils x11-apps imagemagick fonts-noto-cjk dbus-x11 trayer
  zip unzip curl
  ccache libsecret-1-dev clang libclang-rt-dev xdg-user-dirs desktop-file-utils xdotool fonts-dejavu-core
  wine wine64 gcc-mingw-w64-x86-64
  dpkg-dev lintian appstream
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
