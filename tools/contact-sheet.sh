#!/usr/bin/env bash
# Joins the editor screenshots that vst2-info --check --shots DIR saved into one image, each
# under its plug-in's file name (ImageMagick's montage). Of a plug-in's two shots, the one taken
# after Initialize is used, and the one taken before it where there is no other.
#
# usage: tools/contact-sheet.sh SHOTS-DIR OUTPUT.png [COLUMNS]
set -euo pipefail
shots=${1:?usage: tools/contact-sheet.sh SHOTS-DIR OUTPUT.png [COLUMNS]}
output=${2:?usage: tools/contact-sheet.sh SHOTS-DIR OUTPUT.png [COLUMNS]}
columns=${3:-12}
target="$(cd "$(dirname "$output")" && pwd)/$(basename "$output")"
command -v montage >/dev/null || { echo "contact-sheet: montage (ImageMagick) is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shopt -s nullglob
count=0
for shot in "$shots"/*.editor-init.png "$shots"/*.editor.png; do
  name=$(basename "$shot")
  name=${name%.editor-init.png}
  name=${name%.editor.png}
  [ -e "$work/$name.png" ] && continue
  ln -s "$(cd "$(dirname "$shot")" && pwd)/$(basename "$shot")" "$work/$name.png"
  count=$((count + 1))
done
[ $count -gt 0 ] || { echo "contact-sheet: no screenshots in $shots" >&2; exit 1; }

# Sorted by name, case aside; each shot fitted into 160 x 110 and named under it.
mapfile -t files < <(cd "$work" && ls | sort -f)
(cd "$work" && montage -label '%t' -font DejaVu-Sans -pointsize 9 -fill '#e0e0e0' \
  -background '#2a2a2a' -geometry '160x110>+3+3' -tile "${columns}x" "${files[@]}" \
  -depth 8 -strip "$target.tmp.png")
mv "$target.tmp.png" "$target"
echo "contact-sheet: $count editors in $output"
