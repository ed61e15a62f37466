#!/usr/bin/env bash
# Installs every Debian package the runner, its tests and benchmarks need.
# Quiet, idempotent: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3 python3-websockets git
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libgif-dev libfreetype-dev
  libpcre3-dev libzip-dev libbox2d-dev
  libogg-dev libvorbis-dev libvorbisidec-dev libutf8proc-dev
  libcurl4-openssl-dev libssl-dev openssl
  libx11-dev libxrandr-dev libxxf86vm-dev libgl-dev libglx-dev libepoxy-dev
  libgl1-mesa-dri libglx-mesa0 xvfb xauth xdotool x11-utils
  libopenal1 fonts-dejavu-core
  lua5.4 duktape libffi-dev clang libclang-rt-14-dev lld
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
