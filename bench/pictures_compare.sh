#!/usr/bin/env bash
# Saving a 1920 x 1080 picture: bmp2jpeg on a 24-bit bitmap file against the
# reference encoder (cjpeg) on the same pixels as PPM, whole process, median
# of many runs; then the two files compared, and bmp2jpeg's peak memory beyond
# its baseline (a run that stops at once).
#
#   bench/pictures_compare.sh BUILD_DIR   (e.g. build; needs hyperfine,
#   cjpeg, ImageMagick's convert, python3, /usr/bin/time)
set -euo pipefail
build=${1:-build}
bmp2jpeg=$(realpath "$build/bench/bmp2jpeg")
dir=$(mktemp -d /tmp/vistrel-pictures-XXXXXX)
trap 'rm -rf "$dir"' EXIT

convert -size 1920x1080 -seed 7 plasma:fractal -depth 8 "$dir/frame.ppm"
convert "$dir/frame.ppm" -type TrueColor BMP3:"$dir/frame.bmp"

hyperfine -N --warmup 10 --runs "${RUNS:-60}" --export-json "$dir/times.json" \
  "cjpeg -dct float -quality 90 -baseline -outfile $dir/ref.jpg $dir/frame.ppm" \
  "$bmp2jpeg $dir/frame.bmp $dir/ours.jpg" >/dev/null
python3 - "$dir/times.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
for x in r:
    print("%-8s median %6.2f ms  min %6.2f ms  user %5.2f ms  sys %5.2f ms" % (
        x["command"].split()[0].split("/")[-1], x["median"] * 1e3, x["min"] * 1e3,
        x["user"] * 1e3, x["system"] * 1e3))
print("ratio of medians: %.3f" % (r[1]["median"] / r[0]["median"]))
PY

if cmp -s "$dir/ref.jpg" "$dir/ours.jpg"; then echo "files: byte-identical"; else echo "files: DIFFER"; fi

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident/ {print $6}'; }
base=$(peak "$bmp2jpeg" "$dir/missing.bmp" "$dir/none.jpg" || true)
full=$(peak "$bmp2jpeg" "$dir/frame.bmp" "$dir/ours.jpg")
echo "peak RSS: baseline ${base} KB, saving ${full} KB, beyond baseline $((full - base)) KB" \
  "(24-bit picture: $((1920 * 1080 * 3 / 1024)) KB)"
