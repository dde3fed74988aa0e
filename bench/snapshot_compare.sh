#!/usr/bin/env bash
# One picture from the command line, start to file written: `vistrel
# --snapshot` beside `fswebcam -S 0 --no-banner --jpeg 90`, both on the same
# virtual webcam (offering just the one format and size), at 640x480 YUYV and
# 1920x1080 MJPEG. Each round runs both tools, in alternating order, so a
# machine whose load changes treats them alike; wall time and CPU time
# (user + system) per picture are reported as medians and means, with the
# load average before and after. `v4l2-ctl` taking one frame shows what the
# virtual camera itself costs inside each process (it draws, and for MJPEG
# encodes, the frames there).
#
#   bench/snapshot_compare.sh [build-dir=build] [rounds=40]
#   (needs fswebcam, Debian's package of that name, and v4l2-ctl from v4l-utils)
#
# Both write into the same folder. vistrel writes as Save Picture does (a
# temporary file flushed to disk, then renamed); fswebcam writes in place.
set -euo pipefail
build=${1:-build}
rounds=${2:-40}
app=$(realpath "$build/app/vistrel")
lib=$(realpath "$build/tools/virtualcam/libvistrel_virtualcam.so")
command -v fswebcam >/dev/null || { echo "fswebcam is missing (apt-get install fswebcam)" >&2; exit 1; }
work=$(mktemp -d /tmp/vistrel-snapshot-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
# No PipeWire daemon to ask, no display: as on a server or over ssh.
unset DISPLAY WAYLAND_DISPLAY PIPEWIRE_REMOTE
export XDG_RUNTIME_DIR=$work/run HOME=$work

# run LABEL COMMAND...: appends "wall user system" (seconds, to the
# millisecond) of one run to $work/LABEL.time.
TIMEFORMAT='%3R %3U %3S'
run() {
  local label=$1
  shift
  { time LD_PRELOAD=$lib "$@" >/dev/null 2>>"$work/$label.err"; } 2>>"$work/$label.time" ||
    echo "$label failed: $(tail -1 "$work/$label.err")" >&2
}

# median_of LABEL FIELD(1 wall, 2 cpu): in milliseconds.
median_of() {
  awk -v f="$2" '{ print (f == 1 ? $1 : $2 + $3) * 1000 }' "$work/$1.time" | sort -n |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# summary LABEL: medians and means of the runs, in milliseconds.
summary() {
  awk -v l="$1" -v mw="$(median_of "$1" 1)" -v mc="$(median_of "$1" 2)" \
    '{ sw += $1 * 1000; sc += ($2 + $3) * 1000 }
    END { printf "%-26s wall %6.1f ms median %6.1f mean   CPU %6.1f ms median %6.1f mean  (%d runs)\n",
      l, mw, sw / NR, mc, sc / NR, NR }' "$work/$1.time"
}

echo "machine: $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for config in "640x480 YUYV yuyv YUYV" "1920x1080 MJPG mjpeg MJPEG"; do
  read -r size fourcc vcam fsw <<<"$config"
  export VISTREL_VIRTUALCAM="0:formats=$vcam,sizes=$size"
  tag=${size}_$fourcc
  rm -f "$work"/*.time
  for ((i = 0; i < rounds; i++)); do
    a=(run "vistrel_$tag" "$app" --snapshot "$work/vistrel.jpg" --size "$size" --format "$fourcc"
      --skip 0)
    b=(run "fswebcam_$tag" fswebcam -q -d /dev/video0 -r "$size" -p "$fsw" -S 0 --no-banner
      --jpeg 90 "$work/fswebcam.jpg")
    if ((i % 2)); then "${a[@]}"; "${b[@]}"; else "${b[@]}"; "${a[@]}"; fi
    run "v4l2-ctl_$tag" v4l2-ctl -d /dev/video0 --set-fmt-video=width=${size%x*},height=${size#*x},pixelformat=$fourcc \
      --stream-mmap --stream-count=1
  done
  for f in vistrel fswebcam; do
    got=$(identify -format '%m %wx%h' "$work/$f.jpg" 2>/dev/null || echo none)
    [[ $got == "JPEG $size" ]] || echo "$f wrote $got, not a $size JPEG" >&2
  done
  echo "$size $fourcc, --skip 0 / -S 0, $rounds rounds:"
  summary "vistrel_$tag"
  summary "fswebcam_$tag"
  summary "v4l2-ctl_$tag"
  awk -v vw="$(median_of "vistrel_$tag" 1)" -v fw="$(median_of "fswebcam_$tag" 1)" \
    -v vc="$(median_of "vistrel_$tag" 2)" -v fc="$(median_of "fswebcam_$tag" 2)" \
    'BEGIN { printf "vistrel / fswebcam (medians): wall %.2f, CPU %.2f\n", vw / fw, vc / fc }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
