#!/bin/sh
# The movietool scenario that `make demo` runs: a movie made from generated pictures and a
# generated tone, given a title, edited through the clipboard, flattened with fast start,
# and then described by movietool and by ffprobe. Everything lands in one folder (the first
# argument, by default demo-output beside this script) to look at and play afterwards.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
tool="$here/movietool"
out=${1:-"$here/demo-output"}
mkdir -p "$out"
cd "$out"
rm -f frame-*.png tone.mov demo.mov edited.mov final.mov

step() { printf '\n== %s\n' "$*"; }
run() { printf '$ %s\n' "$*"; "$@"; }

step "Pictures and a tone to build from (ffmpeg's test sources)"
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=1 -frames:v 4 frame-%d.png
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -c:a pcm_s16le tone.mov
ls frame-*.png tone.mov

step "A movie: each picture held one second, H.264, with the tone as its sound"
run "$tool" new demo.mov --size 320x240 --fps 25 --codec h264 --quality high --hold 1 \
    --sound-from tone.mov frame-1.png frame-2.png frame-3.png frame-4.png

step "A title, written into the movie itself"
run "$tool" meta demo.mov --set '©nam=movietool demo' --in-place
run "$tool" meta demo.mov

step "Edits: the first second copied to the end, then the second picture cut out"
run "$tool" copy demo.mov --from 0 --to 1
run "$tool" paste demo.mov --at 4 -o edited.mov
run "$tool" cut edited.mov --from 0:00:01 --to 0:00:02 --in-place

step "Flattened with fast start: the movie header before the media"
run "$tool" flatten edited.mov final.mov --fast-start

step "What movietool says of the result"
run "$tool" info final.mov

step "What ffprobe says of it"
ffprobe -v error -show_entries format=duration:format_tags=title:stream=codec_name,width,height,sample_rate,nb_frames \
    -of default=nw=1 final.mov

step "ffmpeg plays it to the end"
ffmpeg -v error -i final.mov -f null - && echo "final.mov decodes without an error: $out/final.mov"
