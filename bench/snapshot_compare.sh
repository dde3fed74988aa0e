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
# Then, at 1920x1080 MJPEG, the peak memory (maximum resident set, GNU time)
# of one picture by each tool; and a timed capture of 30 pictures at
# --interval 1 (640x480 YUYV) beside `fswebcam --loop 1`: CPU per picture (of
# the whole process, and of its main thread alone: the virtual webcam renders
# its frames in a thread of its own, work that a real camera's hardware does),
# and how often the process wakes between pictures (voluntary context switches
# of its main thread per second); the main thread's figures are read from /proc
# between the 5th and the 25th second.
#
#   bench/snapshot_compare.sh [build-dir=build] [rounds=40] [series=yes]
#   (needs fswebcam, Debian's package of that name, and v4l2-ctl from v4l-utils)
#
# Latest figures (2 cores shared with two other builds: load average 3.09
# before, 2.27 after; `bench/snapshot_compare.sh build 25`; medians):
#   640x480 YUYV:    vistrel 56 ms wall / 20 ms CPU; fswebcam 111 / 65;
#                    v4l2-ctl one frame 53 / 16. CPU 0.31x fswebcam (goal
#                    0.3x; 0.30x in the run before, 18 / 60 ms), wall 1.06x
#                    v4l2-ctl (goal 1.2x).
#   1920x1080 MJPEG: vistrel 72 / 36; fswebcam 355 / 321; v4l2-ctl 60 / 24.
#                    CPU 0.11x fswebcam, wall 1.20x v4l2-ctl (1.24x the run
#                    before).
#   peak memory of a 1920x1080 picture: vistrel 14916 kB, fswebcam 35060 kB
#                    (0.43x).
#   30 pictures at --interval 1 (640x480 YUYV): CPU per picture 6.0 ms whole
#                    process (1.46 ms main thread) against fswebcam --loop 1's
#                    16.6 ms (11.64 ms): 0.36x (0.13x), goal 0.2x; 6.0 wake-ups
#                    per second between pictures (fswebcam 5.0), the camera
#                    making 30 frames per second. The rest of the whole
#                    process is the virtual webcam's frame thread, which wakes
#                    for every frame period whether a buffer waits or not.
# Before (the command program on Qt Core, a second process, every frame
# taken): 640x480 CPU 0.64x, wall 1.91x; 1080p wall 1.64x; series 0.87x
# (0.42x main thread), at load 2.4-4.4.
# The flush of the saved file (fsync, as Save Picture does) is not what the
# wall time waits for here: with it made a no-op (libeatmydata preloaded) a
# 640x480 picture took 67 ms wall against 64 ms with it (21 runs each).
#
# Both write into the same folder. vistrel writes as Save Picture does (a
# temporary file flushed to disk, then renamed); fswebcam writes in place.
set -euo pipefail
build=${1:-build}
rounds=${2:-40}
series=${3:-yes}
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
    -v kw="$(median_of "v4l2-ctl_$tag" 1)" \
    'BEGIN { printf "vistrel / fswebcam (medians): wall %.2f, CPU %.2f (goal <= 0.3)\n", vw / fw, vc / fc
      printf "vistrel / v4l2-ctl one frame (medians): wall %.2f (goal <= 1.2)\n", vw / kw }'
done

# Peak memory of one 1920x1080 picture (MJPEG), median of 5 runs each.
export VISTREL_VIRTUALCAM="0:formats=mjpeg,sizes=1920x1080"
peak() {
  local label=$1 i
  shift
  for ((i = 0; i < 5; i++)); do
    /usr/bin/time -f %M -a -o "$work/$label.rss" env LD_PRELOAD=$lib "$@" >/dev/null 2>&1
  done
  sort -n "$work/$label.rss" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
vr=$(peak vistrel_rss "$app" --snapshot "$work/vistrel.jpg" --skip 0)
fr=$(peak fswebcam_rss fswebcam -q -d /dev/video0 -r 1920x1080 -p MJPEG -S 0 --no-banner --jpeg 90 \
  "$work/fswebcam.jpg")
echo "1920x1080 MJPEG peak memory (median of 5): vistrel $vr kB, fswebcam $fr kB ($(awk \
  -v a="$vr" -v b="$fr" 'BEGIN { printf "%.2f", a / b }')x)"

[[ $series == yes ]] || { echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"; exit 0; }

# series_run LABEL NAME-PATTERN COMMAND...: runs COMMAND for 29.5 s under GNU
# time; prints "CPU-ms pictures main-thread-CPU-ms-per-picture
# wakeups-per-second": the whole process's CPU time (the virtual webcam's
# rendering included), and its main thread's alone from the 5th to the 25th
# second (20 pictures), with its voluntary context switches per second.
series_run() {
  local label=$1 pattern=$2 tpid pid c1 c2 n1 n2
  shift 2
  rm -f "$work"/$pattern
  /usr/bin/time -f '%U %S' -o "$work/$label.cpu" timeout -s TERM 29.5 env LD_PRELOAD=$lib "$@" \
    >/dev/null 2>&1 &
  tpid=$!
  sleep 5
  pid=$(pgrep -P "$(pgrep -P "$tpid")")
  c1=$(awk '/^voluntary_ctxt/ { print $2 }' "/proc/$pid/task/$pid/status")
  n1=$(cut -d' ' -f1 "/proc/$pid/task/$pid/schedstat")
  sleep 20
  c2=$(awk '/^voluntary_ctxt/ { print $2 }' "/proc/$pid/task/$pid/status")
  n2=$(cut -d' ' -f1 "/proc/$pid/task/$pid/schedstat")
  wait "$tpid" || true # timeout's status 124
  # GNU time notes the status first; the times are the last line.
  tail -1 "$work/$label.cpu" | awk -v n="$(ls "$work"/$pattern | wc -l)" -v w="$((c2 - c1))" \
    -v m="$((n2 - n1))" '{ printf "%.0f %d %.2f %.1f\n", ($1 + $2) * 1000, n, m / 20e6, w / 20 }'
}
export VISTREL_VIRTUALCAM="0:formats=yuyv,sizes=640x480"
read -r vc vn vm vw < <(series_run vistrel_series 's*.jpg' "$app" --snapshot "$work/s%02d.jpg" \
  --count 30 --interval 1)
read -r fc fn fm fw < <(series_run fswebcam_series 'f*.jpg' fswebcam -q -d /dev/video0 -r 640x480 \
  -p YUYV -S 0 --no-banner --jpeg 90 --loop 1 "$work/f%H%M%S.jpg")
echo "30 pictures at --interval 1, 640x480 YUYV (29.5 s; per picture: whole process / main thread):"
awk -v vc="$vc" -v vn="$vn" -v vm="$vm" -v vw="$vw" -v fc="$fc" -v fn="$fn" -v fm="$fm" -v fw="$fw" 'BEGIN {
  printf "vistrel  --count 30 --interval 1: %d pictures, CPU %.1f / %.2f ms per picture, %.1f wake-ups/s\n", vn, vc / vn, vm, vw
  printf "fswebcam --loop 1:                %d pictures, CPU %.1f / %.2f ms per picture, %.1f wake-ups/s\n", fn, fc / fn, fm, fw
  printf "vistrel / fswebcam CPU per picture: %.2f whole process, %.2f main thread (goal <= 0.2)\n", (vc / vn) / (fc / fn), vm / fm }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
