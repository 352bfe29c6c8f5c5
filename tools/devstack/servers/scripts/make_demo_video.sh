#!/bin/sh
# Makes the demo video: 12 s of test picture, two audio tracks (English and
# Chinese titles) and one subtitle track, in Matroska. Usage: make_demo_video.sh OUT.mkv
set -eu
out="$1"
work="$out.work"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM

cat > "$work/subs.srt" <<'SRT'
1
00:00:00,500 --> 00:00:03,500
Welcome to your home server.

2
00:00:04,000 --> 00:00:07,500
This clip has two audio tracks.

3
00:00:08,000 --> 00:00:11,500
And one subtitle track.
SRT

if ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264; then
    video="-c:v libx264 -preset veryfast -pix_fmt yuv420p"
else
    video="-c:v mpeg4 -q:v 5"
fi

# shellcheck disable=SC2086
ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25:duration=12" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=12" \
    -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=12" \
    -i "$work/subs.srt" \
    -map 0:v -map 1:a -map 2:a -map 3:s \
    $video -c:a aac -b:a 96k -c:s srt \
    -metadata:s:a:0 language=eng -metadata:s:a:0 title=English \
    -metadata:s:a:1 language=chi -metadata:s:a:1 title=Chinese \
    -metadata:s:s:0 language=eng -metadata:s:s:0 title=English \
    "$work/video.mkv"
mv "$work/video.mkv" "$out"
