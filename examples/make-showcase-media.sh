#!/usr/bin/env bash
# Regenerates the media and per-frame data of the bundled example template
# (examples/showcase) with ffmpeg and awk. The results are committed; run this
# only to change them.
set -euo pipefail
dir="$(cd "$(dirname "$0")" && pwd)/showcase"
mkdir -p "$dir/assets" "$dir/datas"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# Pictures.
ff -f lavfi -i "color=c=black:s=1280x720,format=rgb24" \
   -vf "geq=r='20+86*(X+Y)/2000':g='33+11*(X+Y)/2000':b='61+51*(X+Y)/2000+12*sin(Y/40)'" \
   -frames:v 1 "$dir/assets/background.png"
ff -f lavfi -i "testsrc2=s=360x240:r=25" -frames:v 1 "$dir/assets/photo_a.png"
ff -f lavfi -i "mandelbrot=s=280x280:r=25" -frames:v 1 "$dir/assets/photo_b.png"
ff -f lavfi -i "color=c=white:s=240x240,format=rgba" \
   -vf "geq=r=255:g=255:b=255:a='255*lt(hypot(X-120\,Y-120)\,112)'" -frames:v 1 "$dir/assets/badge.png"
ff -f lavfi -i "color=c=black:s=480x240,format=rgb24" \
   -vf "geq=r='128+127*sin((X+Y)/9)':g='128+127*sin((X+Y)/9+2.1)':b='128+127*sin((X+Y)/9+4.2)'" \
   -frames:v 1 "$dir/assets/stripes.png"

# Music: four seconds of a soft arpeggio over a low drone, stereo AAC.
ff -f lavfi -i "aevalsrc=exprs='0.18*sin(2*PI*110*t)+0.22*sin(2*PI*(220*pow(2\,(floor(mod(t*4\,4))*4)/12))*t)*exp(-3*mod(t\,0.25))|0.18*sin(2*PI*110*t)+0.22*sin(2*PI*(330*pow(2\,(floor(mod(t*4\,4))*3)/12))*t)*exp(-3*mod(t\,0.25))':s=44100:d=4" \
   -c:a aac -b:a 96k "$dir/music.aac"

# Per-frame transform rows, one per frame of the 100-frame main composition.
rows() { awk -v n=100 "BEGIN { pi = atan2(0, -1); printf \"[\"; for (i = 0; i < n; i++) { t = i / (n - 1); if (i) printf \",\"; $1 } printf \"]\\n\" }" > "$dir/datas/$2"; }
# Photo A drifts right on a wave and tilts; anchored at its centre.
rows 'printf "{\"a\":[180,120],\"p\":[%.2f,%.2f],\"r\":%.2f}", 260 + 520 * t, 430 + 50 * sin(2 * pi * t), -8 + 16 * t' photo_a.json
# Photo B rises from the bottom-right corner and grows.
rows 'printf "{\"a\":[140,140],\"p\":[%.2f,%.2f],\"s\":[%.3f,%.3f]}", 1060, 720 - 160 * t, 0.6 + 0.4 * t, 0.6 + 0.4 * t' photo_b.json
# The matte's circle slides across the stripes.
rows 'printf "{\"a\":[0,0],\"p\":[%.2f,80]}", 80 + 240 * t' badge.json
# Title bar slides in from the left and settles.
rows 'x = (t < 0.4) ? -600 + 660 * (1 - (1 - t / 0.4) ^ 3) : 60; printf "{\"a\":[0,0],\"p\":[%.2f,600]}", x' title.json
# Spinner pieces turn about the precomposition's centre at three speeds.
rows 'printf "{\"a\":[160,20],\"p\":[200,200],\"r\":%.2f}", 360 * t' spin_1.json
rows 'printf "{\"a\":[120,20],\"p\":[200,200],\"r\":%.2f}", 60 - 540 * t' spin_2.json
rows 'printf "{\"a\":[80,20],\"p\":[200,200],\"r\":%.2f}", 120 + 720 * t' spin_3.json
echo "media written under $dir"
