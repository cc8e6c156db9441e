#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config python3 python3-numpy git
  libgtest-dev libgmock-dev googletest
  xvfb xauth x11-utils x11-apps mesa-utils xdotool
  libgl1-mesa-dri libglx-mesa0 libegl-mesa0 libgl-dev libegl-dev libgles-dev
  mesa-vulkan-drivers libvulkan-dev vulkan-tools vulkan-validationlayers glslang-tools glslc spirv-tools
  libsdl2-dev libimgui-dev libtoml11-dev libfmt-dev libxxhash-dev libstb-dev libwebp-dev webp nlohmann-json3-dev
  zlib1g-dev libzstd-dev liblzma-dev libflac-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu libc6-dev-mipsel-cross qemu-user
  xxhash xorriso genisoimage mame-tools xdelta3 pngcheck sox imagemagick python3-numpy python3-yaml
  clang-14 libclang-rt-14-dev gdb
  libfreetype-dev fonts-lato fonts-noto-core fonts-noto-color-emoji
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
