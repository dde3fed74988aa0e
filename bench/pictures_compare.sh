#!/usr/bin/env bash
# Saving a 1920 x 1080 picture: bmp2jpeg on a 24-bit bitmap file against the
# reference encoder (cjpeg) on the same pixels as PPM, whole process, many
# runs interleaved. bmp2jpeg saves as Save Picture does, flushed to disk before
# it takes the file's name, so cjpeg is charged the same flush: `sync FILE` on
# its fresh output, less the same `sync` with nothing to write (the cost of
# starting it). Then the two files compared, each one's page faults, and
# bmp2jpeg's peak memory beyond its baseline (a run that stops at once).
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

cjpeg="cjpeg -dct float -quality 90 -baseline"
# The flushed copy is removed before cjpeg writes it anew: rewriting a file in
# place makes ext4 start writing it back early, which would hide the flush.
hyperfine -N --warmup 10 --runs "${RUNS:-100}" --export-json "$dir/times.json" \
  --prepare true --prepare "sh -c 'rm -f $dir/flushed.jpg && $cjpeg -outfile $dir/flushed.jpg $dir/frame.ppm'" \
  --prepare true --prepare true \
  -n cjpeg "$cjpeg -outfile $dir/ref.jpg $dir/frame.ppm" \
  -n flush "sync $dir/flushed.jpg" \
  -n sync0 "sync $dir/flushed.jpg" \
  -n bmp2jpeg "$bmp2jpeg $dir/frame.bmp $dir/ours.jpg" >/dev/null
python3 - "$dir/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
def cpu(x): return (x["user"] + x["system"]) * 1e3
def line(name, median, low, user, sys_):
    print("%-15s median %6.2f ms  min %6.2f ms  user %5.2f ms  sys %5.2f ms  cpu %5.2f ms" % (
        name, median, low, user, sys_, user + sys_))
def show(name, x):
    line(name, x["median"] * 1e3, x["min"] * 1e3, x["user"] * 1e3, x["system"] * 1e3)
c, f, z, o = r["cjpeg"], r["flush"], r["sync0"], r["bmp2jpeg"]
show("cjpeg", c)
d = {k: f[k] - z[k] for k in ("median", "min", "user", "system")}
show("  its flush", d)
both = {k: c[k] + d[k] for k in ("median", "min", "user", "system")}
show("cjpeg + flush", both)
show("bmp2jpeg", o)
print("ratio to cjpeg + flush: cpu %.3f, median %.3f" % (
    cpu(o) / ((both["user"] + both["system"]) * 1e3), o["median"] / both["median"]))
PY

if cmp -s "$dir/ref.jpg" "$dir/ours.jpg"; then echo "files: byte-identical"; else echo "files: DIFFER"; fi

# Minor page faults include the pages that are mapped in advance.
faults() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Minor/ {print $NF}'; }
echo "page faults: cjpeg $(faults $cjpeg -outfile "$dir/ref.jpg" "$dir/frame.ppm")," \
  "bmp2jpeg $(faults "$bmp2jpeg" "$dir/frame.bmp" "$dir/ours.jpg")"

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident/ {print $6}'; }
base=$(peak "$bmp2jpeg" "$dir/missing.bmp" "$dir/none.jpg" || true)
full=$(peak "$bmp2jpeg" "$dir/frame.bmp" "$dir/ours.jpg")
echo "peak RSS: baseline ${base} KB, saving ${full} KB, beyond baseline $((full - base)) KB" \
  "(24-bit picture: $((1920 * 1080 * 3 / 1024)) KB)"
