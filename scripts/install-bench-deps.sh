#!/usr/bin/env bash
# Installs the tools that bench/compare-peers and bench/resize-peers measure
# velmora-convert against (Pillow, libvips' command line and vipsthumbnail,
# ImageMagick, GraphicsMagick), GNU time for the memory figures, and what
# their pictures are made from. Not needed to build or test the program.
# Safe to run again: packages already present are not touched.
set -euo pipefail

PACKAGES=(
  python3 python3-pil
  libvips-tools
  imagemagick
  graphicsmagick
  time
  xvfb xauth
  plasma-workspace-wallpapers  # camera photographs of 2560 x 1600 (the "real" set) and digital art
  fonts-dejavu-core  # the text of resize-peers' drawn screenshots
)

bash "$(dirname "$0")/install-packages.sh" "${PACKAGES[@]}"
