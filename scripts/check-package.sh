#!/usr/bin/env bash
# Checks the Debian package that `make package` built: its control fields and
# maintainer scripts, that it installs nothing outside /usr, and, unpacked
# with dpkg-deb -x into a temporary root, everything that
# scripts/check-install-tree.sh checks (the programs run and convert, the
# desktop entry, AppStream metadata, manual pages, icons, completion).
#
# With CHECK_APT=1 (as root, on a machine where installing is fine) it also
# installs the package with apt, checks it, removes it with --purge and
# checks that none of its files is left.
#
# Usage: scripts/check-package.sh [BUILD_DIR]    (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

deb=$(ls -t "$build"/velmora-image-converter_*.deb 2>/dev/null | head -1)
if [ -z "$deb" ]; then
  echo "FAIL: no velmora-image-converter_*.deb in $build (make package builds it)"
  exit 1
fi
echo "checking $deb ($(du -h "$deb" | cut -f1))"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmora-image-converter ] || fail "Package is '$(field Package)'"
# The version the build gave the programs (CMake's project()).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt"
[[ "$(field Version)" == "$version"-* ]] || fail "Version is '$(field Version)', not $version-…"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
for lib in libvips42 libwxgtk3.2 libc6 libstdc++6 libjpeg62-turbo libwebp7 libdeflate0 libheif1 libde265-0; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib (dpkg-shlibdeps): $depends"
done
[ $failures -eq 0 ] && pass "control fields; Depends: $depends"

# ---- Maintainer scripts.
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  f="$work/control/$script"
  if [ ! -x "$f" ]; then
    fail "no executable $script"
    continue
  fi
  sh -n "$f" || fail "$script is not valid sh"
  grep -q update-desktop-database "$f" && grep -q gtk-update-icon-cache "$f" ||
    fail "$script does not refresh the desktop database and the icon cache"
done
pass "maintainer scripts postinst and postrm"

# ---- Contents: everything under /usr.
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -vE '^\./(usr/.*)?$' || true)
[ -z "$outside" ] && pass "every file under /usr" || fail "files outside /usr: $outside"

# ---- Unpacked.
dpkg-deb -x "$deb" "$work/root"
scripts/check-install-tree.sh "$work/root" /usr || failures=$((failures + 1))

# ---- Installed with apt and removed again (on request).
if [ "${CHECK_APT:-0}" = 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    fail "CHECK_APT=1 needs root"
  elif dpkg-query -W velmora-image-converter >/dev/null 2>&1; then
    fail "velmora-image-converter is installed already; not touching it"
  else
    if DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$(realpath "$deb")" >"$work/apt.log" 2>&1; then
      dpkg -L velmora-image-converter | while read -r f; do [ -f "$f" ] && echo "$f"; done >"$work/files"
      [ "$(/usr/bin/velmora-convert --version)" = "velmora-convert (Velmora Image Converter) $version" ] ||
        fail "the installed velmora-convert does not run"
      if [ -f /usr/share/applications/mimeinfo.cache ]; then
        grep -q "org.velmora_imaging.ImageConverter.desktop" /usr/share/applications/mimeinfo.cache ||
          fail "postinst did not add the entry to the desktop database"
      fi
      DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq velmora-image-converter >>"$work/apt.log" 2>&1 ||
        fail "apt-get remove failed: $(tail -5 "$work/apt.log")"
      left=$(while read -r f; do [ -e "$f" ] && echo "$f"; done <"$work/files")
      [ -z "$left" ] || fail "left after removal: $left"
      if [ -f /usr/share/applications/mimeinfo.cache ] &&
         grep -q "org.velmora_imaging.ImageConverter.desktop" /usr/share/applications/mimeinfo.cache; then
        fail "postrm left the entry in the desktop database"
      fi
      [ $failures -eq 0 ] && pass "apt install ./$(basename "$deb") ($(wc -l <"$work/files") files), apt remove --purge left nothing"
    else
      fail "apt-get install failed: $(tail -5 "$work/apt.log")"
    fi
  fi
fi

if [ $failures -gt 0 ]; then
  echo "package check: $failures failure(s)"
  exit 1
fi
echo "package check passed: $deb"
