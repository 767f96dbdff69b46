#!/bin/bash
# Base photos and clips for the camera cards: real JPEG and QuickTime content.
# pool/s*.jpg: 60 photos of about 0.15-1.2 MB; pool/b*.jpg: 40 of about 1-8 MB;
# pool/c*.mov: 40 H.264 clips of varied length; pool/th_*.jpg: a thumbnail of each photo.
set -euo pipefail
pool=$1
mkdir -p "$pool"; cd "$pool"
for i in $(seq 1 60); do
  w=$((1024 + (i * 97) % 1100)); h=$((w * 3 / 4)); q=$((70 + (i * 7) % 23)); a=$(( (i * 13) % 6 ))
  echo "/usr/bin/convert -seed $i -size ${w}x${h} plasma:fractal -attenuate 0.$a +noise Gaussian -quality $q s$i.jpg"
done > jobs.txt
for i in $(seq 1 40); do
  w=$((2400 + (i * 131) % 1700)); h=$((w * 3 / 4)); q=$((88 + (i * 5) % 11)); a=$(( 2 + (i * 7) % 7 ))
  echo "/usr/bin/convert -seed $((100 + i)) -size ${w}x${h} plasma:fractal -attenuate 0.$a +noise Gaussian -quality $q b$i.jpg"
done >> jobs.txt
for i in $(seq 1 40); do
  d=$((2 + (i * 7) % 11)); src=$([ $((i % 2)) = 0 ] && echo "testsrc2=size=1280x720:rate=30" || echo "mandelbrot=size=1280x720:rate=30:start_scale=$((i+2))")
  echo "ffmpeg -loglevel error -y -f lavfi -i $src -f lavfi -i sine=frequency=$((200 + i * 20)):sample_rate=48000 -t $d -c:v libx264 -preset veryfast -crf $((20 + i % 10)) -pix_fmt yuv420p -c:a aac -metadata title=clip$i -f mov c$i.mov"
done >> jobs.txt
xargs -P 4 -I{} sh -c '{}' < jobs.txt
for f in s*.jpg b*.jpg; do echo "/usr/bin/convert $f -resize 160x120 -quality 75 th_$f"; done > jobs.txt
xargs -P 4 -I{} sh -c '{}' < jobs.txt
rm jobs.txt
