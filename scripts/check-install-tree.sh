#!/usr/bin/env bash
# Checks an installed tree of Velmora Image Converter: one made by
# `DESTDIR=ROOT cmake --install build`, or a Debian package unpacked with
# `dpkg-deb -x`. Runs its programs from the tree, validates its desktop entry,
# AppStream metadata, manual pages, icons and bash completion.
#
# Usage: scripts/check-install-tree.sh ROOT PREFIX
#   ROOT    the folder the tree was installed or unpacked into
#   PREFIX  the installation prefix inside it (/usr/local, /usr)
# Exit status 0 when every check passed; every failure is printed.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 ROOT PREFIX" >&2
  exit 2
fi
SRC=$(cd "$(dirname "$0")/.." && pwd)
P="$1$2"
APP_ID=org.velmora_imaging.ImageConverter
ICON_SIZES=(16 24 32 48 64 128 256)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
need() {
  command -v "$1" >/dev/null 2>&1 || { echo "FAIL: $1 is not installed (scripts/install-deps.sh installs it)"; exit 1; }
}
for tool in desktop-file-validate appstreamcli man vipsheader vips compare; do need "$tool"; done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velmora-install-check.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# ---- Every file in its place.
expected=(
  "bin/velmora-image-converter"
  "bin/velmora-convert"
  "share/applications/$APP_ID.desktop"
  "share/metainfo/$APP_ID.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$APP_ID.svg"
  "share/velmora-image-converter/icon.ico"
  "share/man/man1/velmora-convert.1.gz"
  "share/man/man1/velmora-image-converter.1.gz"
  "share/bash-completion/completions/velmora-convert"
  "share/doc/velmora-image-converter/copyright"
)
for size in "${ICON_SIZES[@]}"; do expected+=("share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"); done
missing=0
for f in "${expected[@]}"; do
  [ -f "$P/$f" ] || { fail "missing $P/$f"; missing=1; }
done
for f in bin/velmora-image-converter bin/velmora-convert; do
  [ -x "$P/$f" ] || fail "$P/$f is not executable"
done
[ $missing -eq 0 ] && pass "all ${#expected[@]} files installed"

# ---- The programs run from the tree.
version_line=$(env -u DISPLAY -u WAYLAND_DISPLAY "$P/bin/velmora-image-converter" --version 2>&1)
# The version comes from the build (CMake's project()); the metadata, the
# manual pages and the changelog below must name the same one.
[[ "$version_line" =~ ^"velmora-image-converter (Velmora Image Converter) "[0-9]+(\.[0-9]+)+$ ]] &&
  pass "velmora-image-converter --version" || fail "velmora-image-converter --version said: $version_line"
version=${version_line##* }

mkdir -p "$WORK/home"
sample="$SRC/tests/data/pngsuite/png/basn6a08.png"
if HOME="$WORK/home" "$P/bin/velmora-convert" "$sample" -o "$WORK/out" -f webp --no-settings --quiet \
     >"$WORK/convert.log" 2>&1; then
  out="$WORK/out/basn6a08.webp"
  if [ -f "$out" ] && [ "$(vipsheader -f width "$out" 2>/dev/null)" = 32 ] &&
     [ "$(vipsheader -f bands "$out" 2>/dev/null)" = 4 ]; then
    pass "velmora-convert converted $(basename "$sample") to a 32-pixel WebP with alpha"
  else
    fail "velmora-convert left no readable $out"
  fi
else
  fail "velmora-convert failed: $(cat "$WORK/convert.log")"
fi

# ---- Desktop entry.
desktop="$P/share/applications/$APP_ID.desktop"
if [ -f "$desktop" ]; then
  if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
    pass "desktop-file-validate"
  else
    fail "desktop-file-validate: $out"
  fi
  key() { sed -n "s/^$1=//p" "$desktop" | head -1; }
  exec_line=$(key Exec)
  [ -x "$P/bin/${exec_line%% *}" ] && [[ "$exec_line" == *" %F" ]] ||
    fail "Exec=$exec_line does not start an installed program with %F"
  [ "$(key Icon)" = "$APP_ID" ] || fail "Icon=$(key Icon) is not $APP_ID"
  categories=$(key Categories)
  [[ ";$categories" == *";Graphics;"* && ";$categories" == *";Viewer;"* ]] ||
    fail "Categories=$categories lacks Graphics or Viewer"
  for type in image/jpeg image/png image/bmp image/gif image/tiff image/webp image/vnd.microsoft.icon \
    image/heic image/heif image/avif; do
    [[ ";$(key MimeType)" == *";$type;"* ]] || fail "MimeType lacks $type"
  done
  pass "desktop entry keys"
fi

# ---- AppStream metadata.
metainfo="$P/share/metainfo/$APP_ID.metainfo.xml"
if [ -f "$metainfo" ]; then
  if out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
    pass "appstreamcli validate --no-net"
  else
    fail "appstreamcli validate: $out"
  fi
  grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
  grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $APP_ID.desktop"
  date=$(sed -n "s/.*<release version=\"$version\" date=\"\([0-9-]*\)\".*/\1/p" "$metainfo")
  grep -q "^## \[$version\] - $date\$" "$SRC/CHANGELOG.md" ||
    fail "CHANGELOG.md has no heading '## [$version] - $date' like the metainfo's release"
fi

# ---- Manual pages: render without a warning.
for page in velmora-convert velmora-image-converter; do
  f="$P/share/man/man1/$page.1.gz"
  [ -f "$f" ] || continue
  if ! MANWIDTH=80 man --warnings -l "$f" >"$WORK/$page.txt" 2>"$WORK/$page.err"; then
    fail "man -l $f failed: $(cat "$WORK/$page.err")"
  elif [ -s "$WORK/$page.err" ]; then
    fail "man -l $f warned: $(cat "$WORK/$page.err")"
  elif ! grep -q "^NAME" "$WORK/$page.txt" || ! grep -q "$version" "$WORK/$page.txt"; then
    fail "man -l $f rendered no NAME section or no version $version"
  else
    pass "man -l $page.1.gz"
  fi
done

# ---- The options of velmora-convert: --help, the manual page and the
# completion name the same ones.
completion="$P/share/bash-completion/completions/velmora-convert"
help_opts=$(HOME="$WORK/home" "$P/bin/velmora-convert" --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' |
            tr -d ' ,' | sort -u)
if [ -f "$completion" ] && [ -f "$WORK/velmora-convert.txt" ]; then
  opt_failures=$failures
  # The page's source, with its escaped hyphens plain: rendered text may
  # hyphenate a long option at the end of a line.
  gzip -dc "$P/share/man/man1/velmora-convert.1.gz" | sed 's/\\-/-/g' >"$WORK/velmora-convert.roff"
  completion_opts=$(sed -n "/local opts=/,/'\$/p" "$completion" | sed 's/\\n/ /g' |
                    grep -oE -- '(^|[^a-z-])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
  for opt in $help_opts; do
    grep -qE -- "(^|[^a-z-])$opt([^a-z-]|\$)" "$WORK/velmora-convert.roff" || fail "the manual page lacks $opt"
    grep -qxF -- "$opt" <<<"$completion_opts" || fail "the completion lacks $opt"
  done
  for opt in $completion_opts; do
    grep -qxF -- "$opt" <<<"$help_opts" || fail "the completion offers $opt, which --help does not list"
  done
  [ "$failures" -eq "$opt_failures" ] && pass "$(wc -w <<<"$help_opts") options in --help, manual page and completion"

  # The completion itself, in a shell of its own.
  mkdir -p "$WORK/c/sub" && touch "$WORK/c/a.png" "$WORK/c/b.txt"
  got=$(cd "$WORK/c" && bash -c '
    source "$1"
    ask() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _velmora_convert; echo "${COMPREPLY[*]}"; }
    ask velmora-convert --form
    ask velmora-convert -f ""
    ask velmora-convert --on-exists ""
    ask velmora-convert ""' _ "$completion" 2>&1)
  want=$'--format\npng jpeg bmp gif tiff webp ico avif\nskip overwrite rename\na.png sub'
  [ "$got" = "$want" ] && pass "bash completion" || fail "bash completion answered: $got"
fi

# ---- Icons: every size as drawn in icon.ico, and the SVG the same drawing.
for size in "${ICON_SIZES[@]}"; do
  f="$P/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"
  [ -f "$f" ] || continue
  dims="$(vipsheader -f width "$f")x$(vipsheader -f height "$f") $(vipsheader -f bands "$f")"
  [ "$dims" = "${size}x${size} 4" ] || fail "$f is $dims, not ${size}x${size} with alpha"
done
svg="$P/share/icons/hicolor/scalable/apps/$APP_ID.svg"
png256="$P/share/icons/hicolor/256x256/apps/$APP_ID.png"
if [ -f "$svg" ] && [ -f "$png256" ]; then
  if vips copy "$svg" "$WORK/svg256.png" 2>"$WORK/svg.err" &&
     [ "$(vipsheader -f width "$WORK/svg256.png")" = 256 ]; then
    # RMSE over all channels, 0..1: edges antialiased differently stay far below 0.03.
    rmse=$(compare -metric RMSE "$WORK/svg256.png" "$png256" null: 2>&1 | sed -n 's/.*(\([0-9.e-]*\)).*/\1/p')
    if [ -n "$rmse" ] && awk -v r="$rmse" 'BEGIN { exit !(r < 0.03) }'; then
      pass "icons at ${#ICON_SIZES[@]} sizes; the SVG draws the 256-pixel icon (RMSE $rmse)"
    else
      fail "the SVG differs from the 256-pixel icon (RMSE '${rmse}')"
    fi
  else
    fail "cannot render $svg: $(cat "$WORK/svg.err")"
  fi
fi

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed in $P"
  exit 1
fi
echo "all checks passed in $P"
