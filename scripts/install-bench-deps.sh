#!/usr/bin/env bash
# Installs the tools that bench/compare-peers measures velmora-convert
# against (Pillow, libvips' command line, ImageMagick, GraphicsMagick) and
# GNU time for the memory figures. Not needed to build or test the program.
# Safe to run again: packages already present are not touched.
set -euo pipefail

PACKAGES=(
  python3 python3-pil
  libvips-tools
  imagemagick
  graphicsmagick
  time
  xvfb xauth
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
