#!/usr/bin/env bash
# Regenerates the pictures and per-frame rows of the placeholder example
# (examples/placeholders) and the picture its replaceable JSON puts in
# (examples/placeholders-input). The results are committed; run this only to
# change them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$here/placeholders"
mkdir -p "$dir/assets" "$dir/datas" "$here/placeholders-input"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# The template's own picture and text image, shown when nothing replaces them:
# a grey frame with a cross, and a white outline where the title goes.
ff -f lavfi -i "color=c=0x8A8F98:s=240x280,format=rgb24" \
   -vf "geq=r='138+80*(lt(abs(X*280-Y*240)\,600)+lt(abs((240-X)*280-Y*240)\,600))':g='143+80*(lt(abs(X*280-Y*240)\,600)+lt(abs((240-X)*280-Y*240)\,600))':b='152+80*(lt(abs(X*280-Y*240)\,600)+lt(abs((240-X)*280-Y*240)\,600))'" \
   -frames:v 1 "$dir/assets/photo.png"
ff -f lavfi -i "color=c=white:s=300x120,format=rgba" \
   -vf "geq=r=255:g=255:b=255:a='255*(lt(X\,2)+gt(X\,297)+lt(Y\,2)+gt(Y\,117))'" -frames:v 1 "$dir/assets/title.png"
# The caller's picture.
ff -f lavfi -i "mandelbrot=s=360x360:r=25" -frames:v 1 "$here/placeholders-input/picture.png"

# The picture slot drifts to the right and back over the 75 frames.
awk -v n=75 'BEGIN { pi = atan2(0, -1); printf "["; for (i = 0; i < n; i++) { t = i / (n - 1); if (i) printf ","; printf "{\"a\":[120,140],\"p\":[%.2f,180],\"r\":%.2f}", 170 + 30 * sin(pi * t), -4 + 8 * t } printf "]\n" }' \
  > "$dir/datas/photo.json"
