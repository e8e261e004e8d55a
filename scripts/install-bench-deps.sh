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
  # The real pictures (sets "real" and "heldout" of compare-peers, and
  # resize-peers' digital art): camera photographs and digital art
  # (wallpapers), screenshots and diagrams (documentation).
  plasma-workspace-wallpapers desktop-base gnome-backgrounds
  gimp-help-en qtbase5-doc-html
  fonts-dejavu-core  # the text of resize-peers' drawn screenshots
)

bash "$(dirname "$0")/install-packages.sh" "${PACKAGES[@]}"
