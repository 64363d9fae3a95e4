#!/bin/sh
# Makes three short test clips with ffmpeg, one per media kind a cache holds:
#   OUTDIR/clip.flv  FLV, Sorenson Spark (flv1) video + MP3 audio
#   OUTDIR/clip.asf  ASF, wmv2 video + wmav2 audio
#   OUTDIR/clip.rm   RealMedia, rv20 video + AC-3 audio
# Each is 5 to 7 MiB, so it spans several 2 MiB cache pieces. Every frame is
# a key frame at a fine quantiser: a test pattern alone would compress to
# far less. The bit-exact flags keep the files the same from run to run.
set -eu

if [ $# -ne 1 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  echo "Usage: $0 OUTDIR" >&2
  echo "Writes clip.flv, clip.asf and clip.rm into OUTDIR (made if needed)." >&2
  [ $# -eq 1 ] && exit 0
  exit 2
fi
outdir=$1

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "$0: ffmpeg is not installed (Debian package: ffmpeg)" >&2
  exit 3
fi
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
for encoder in flv libmp3lame wmv2 wmav2 rv20 ac3; do
  if ! printf '%s\n' "$encoders" | grep -q " $encoder "; then
    echo "$0: this ffmpeg has no $encoder encoder" >&2
    exit 3
  fi
done
mkdir -p "$outdir"

# make_clip OUTPUT SECONDS VIDEO-OPTIONS AUDIO-OPTIONS
make_clip() {
  output=$1 seconds=$2 video=$3 audio=$4
  # shellcheck disable=SC2086  # the option lists are meant to split
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc=size=640x480:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=44100:duration=$seconds" \
    -map 0:v -map 1:a -g 1 -q:v 2 $video $audio \
    -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1 \
    "$output"
}

make_clip "$outdir/clip.flv" 10 "-c:v flv" "-c:a libmp3lame -b:a 128k"
make_clip "$outdir/clip.asf" 12 "-c:v wmv2" "-c:a wmav2 -b:a 128k"
make_clip "$outdir/clip.rm" 12 "-c:v rv20" "-c:a ac3 -b:a 128k"
