#!/bin/sh
# Shows the whole job on real media: makes fresh FLV, ASF and RealMedia clips,
# hides them in a sample cache beside a title whose first piece is gone, a
# title whose second piece is gone and an index slot without blocks, lists the
# cache, recovers the complete titles, saves them again cut to their streams'
# true ends (--trim), and says what ffprobe makes of each recovered file.
#
# Usage: scripts/sample_demo.sh [BUILD_DIR]   (default: build)
# Needs BUILD_DIR/zorva-cache, python3 and ffmpeg. Writes BUILD_DIR/sample/
# (or $ZORVA_SAMPLE_DIR): clips/, sample.pgf (1 GiB, sparse), sample.json,
# recovered/, trimmed/ and trimmed/report.csv, and a damaged cache damaged.pgf
# recovered into cut/ and (with --join-gaps) joined/, and h264.pgf, an H.264
# recording and the flv1 clip, saved with --to mp4 into mp4/. Exits non-zero
# when a complete title is not recovered.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cli=$build/zorva-cache
sample=${ZORVA_SAMPLE_DIR:-$build/sample}
cache=$sample/sample.pgf

if [ ! -x "$cli" ]; then
  echo "$0: $cli not found; build first: cmake -S . -B $build && cmake --build $build" >&2
  exit 2
fi
for tool in python3 ffmpeg ffprobe cmp; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: $tool is not installed" >&2
    exit 2
  fi
done

rm -rf "$sample/clips" "$sample/recovered" "$sample/trimmed" "$cache" \
  "$sample/sample.json"
mkdir -p "$sample/recovered" "$sample/trimmed"

echo "== Making test clips in $sample/clips"
"$here/scripts/make_test_clips.sh" "$sample/clips"
ls -l "$sample/clips"

echo
echo "== Building the sample cache $cache"
clips=$sample/clips
python3 "$here/scripts/make_sample_cache.py" "$cache" --seed 2024 \
  --title "$clips/clip.flv,name=测试视频.flv,id=DEMOFLV" \
  --title "$clips/clip.asf,name=test pattern.asf,id=DEMOASF" \
  --title "$clips/clip.rm,name=test pattern.rm,id=DEMORM" \
  --title "$clips/clip.rm,name=first piece lost.rm,id=DEMOLOST,incomplete" \
  --title "$clips/clip.asf,name=second piece lost.asf,id=DEMOPART,drop=1" \
  --empty-slot "evicted.flv,id=DEMOGONE" \
  --manifest "$sample/sample.json"

echo
echo "== zorva-cache list"
"$cli" list "$cache"

echo
echo "== zorva-cache extract (the complete titles)"
"$cli" extract --id DEMOFLV --id DEMOASF --id DEMORM "$cache" "$sample/recovered"

echo
echo "== What ffprobe says of the recovered files"
failed=0
# clip, recovered name
for pair in "clip.flv:测试视频.flv" "clip.asf:test pattern.asf" \
            "clip.rm:test pattern.rm"; do
  clip=$clips/${pair%%:*}
  recovered=$sample/recovered/${pair#*:}
  if [ ! -f "$recovered" ]; then
    echo "MISSING  $recovered" >&2
    failed=1
    continue
  fi
  # The recovered file is the clip followed by the zeros of its last piece.
  if ! cmp -s -n "$(wc -c < "$clip")" "$clip" "$recovered"; then
    echo "DIFFERS  $recovered does not begin with the bytes of $clip" >&2
    failed=1
    continue
  fi
  format=$(ffprobe -v error -show_entries format=format_name,duration \
             -of csv=p=0 "$recovered")
  streams=$(ffprobe -v error -show_entries stream=codec_type,codec_name \
              -of csv=p=0 "$recovered" |
            awk -F, '{ printf "%s%s %s", sep, $2, $1; sep = ", " }')
  echo "${pair#*:}: format ${format%%,*}, ${format#*,} s; $streams"
done

echo
echo "== zorva-cache extract --trim (cut at each stream's true end)"
"$cli" extract --trim --report "$sample/trimmed/report.csv" \
  --id DEMOFLV --id DEMOASF --id DEMORM --id DEMOPART "$cache" "$sample/trimmed"

echo
echo "== What ffprobe says of the trimmed files"
for pair in "clip.flv:测试视频.flv" "clip.asf:test pattern.asf" \
            "clip.rm:test pattern.rm" ":second piece lost.asf"; do
  clip=${pair%%:*}
  trimmed=$sample/trimmed/${pair#*:}
  if [ ! -f "$trimmed" ]; then
    echo "MISSING  $trimmed" >&2
    failed=1
    continue
  fi
  # A whole title comes back as the very clip that was cached.
  same=""
  if [ -n "$clip" ]; then
    if cmp -s "$clips/$clip" "$trimmed"; then
      same=" (the clip, byte for byte)"
    else
      echo "DIFFERS  $trimmed is not $clips/$clip" >&2
      failed=1
    fi
  fi
  format=$(ffprobe -v error -show_entries format=format_name,duration \
             -of csv=p=0 "$trimmed")
  echo "${pair#*:}: format ${format%%,*}, ${format#*,} s, $(wc -c < "$trimmed") bytes$same"
done

echo
echo "== A damaged title: the cache lost the third piece of clip.flv"
damaged=$sample/damaged.pgf
rm -rf "$damaged" "$sample/cut" "$sample/joined"
mkdir -p "$sample/cut" "$sample/joined"
python3 "$here/scripts/make_sample_cache.py" "$damaged" --seed 2024 \
  --title "$clips/clip.flv,name=damaged.flv,id=DEMOGAP,drop=2"
echo "-- zorva-cache extract"
"$cli" extract "$damaged" "$sample/cut"
echo "-- zorva-cache extract --join-gaps"
"$cli" extract --join-gaps "$damaged" "$sample/joined"
for recovered in "$sample/cut/damaged.flv" "$sample/joined/damaged.flv"; do
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 \
               "$recovered")
  errors=$(ffmpeg -nostdin -v error -i "$recovered" -f null - 2>&1 | wc -l)
  echo "${recovered#$sample/}: $duration s, $errors decoding error lines"
done

echo
echo "== Saved as MP4: an H.264 recording and the flv1 clip (--to mp4)"
mp4cache=$sample/h264.pgf
rm -rf "$mp4cache" "$sample/mp4"
mkdir -p "$sample/mp4"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 12 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 2 -g 50 \
  -c:a aac -b:a 96k "$clips/h264.flv"
python3 "$here/scripts/make_sample_cache.py" "$mp4cache" --seed 2024 \
  --title "$clips/h264.flv,name=recording.flv,id=DEMOH264" \
  --title "$clips/clip.flv,name=old clip.flv,id=DEMOFLV1"
"$cli" extract --to mp4 "$mp4cache" "$sample/mp4"
mp4=$sample/mp4/recording.mp4
if [ -f "$mp4" ]; then
  errors=$(ffmpeg -nostdin -v error -i "$mp4" -f null - 2>&1 | wc -l)
  streams=$(ffprobe -v error -show_entries stream=codec_name \
              -of csv=p=0 "$mp4" | paste -sd, -)
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$mp4")
  echo "mp4/recording.mp4: $streams, $duration s, $errors decoding error lines"
else
  echo "MISSING  $mp4" >&2
  failed=1
fi

echo
if [ "$failed" -ne 0 ]; then
  echo "Some complete titles were not recovered." >&2
  exit 1
fi
echo "Recovered 3 of 3 complete titles into $sample/recovered"
echo "(the incomplete title and the slot without blocks cannot be recovered)."
