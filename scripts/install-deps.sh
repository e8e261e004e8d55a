#!/usr/bin/env bash
# Installs the Debian packages needed to build, run, test and benchmark the
# program, and to build and check its Debian package (dpkg-shlibdeps,
# desktop-file-validate, appstreamcli, man). Safe to run again: packages already present are not touched.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev
  libvips-dev libvips-tools libheif-dev libde265-dev
  libdeflate-dev zlib1g-dev libjpeg62-turbo-dev libpng-dev libwebp-dev
  libimagequant-dev libcgif-dev
  liblcms2-dev
  nlohmann-json3-dev
  libglib2.0-dev
  libgtest-dev googletest
  xvfb xauth
  ninja-build
  imagemagick
  fonts-noto-color-emoji
  clang libclang-rt-14-dev clang-format
  xdotool
  git
  dpkg-dev desktop-file-utils appstream man-db
)

# HEIC, HEIF and AVIF go through libheif. Debian 12's libheif1 brings its
# HEVC and AV1 coders itself; later releases ship them as plugins, which the
# program (decoding) and the tests and benchmarks (encoding) need.
HEIF_PLUGINS=(libheif-plugin-libde265 libheif-plugin-dav1d libheif-plugin-aomenc libheif-plugin-x265)
if apt-cache show "${HEIF_PLUGINS[0]}" >/dev/null 2>&1; then
  PACKAGES+=("${HEIF_PLUGINS[@]}")
fi

bash "$(dirname "$0")/install-packages.sh" "${PACKAGES[@]}"
