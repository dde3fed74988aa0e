#!/usr/bin/env bash
# CPU use of previewing 1920x1080 MJPEG at 30 fps from the virtual webcam, in
# one run on one Xvfb display: Vistrel's capture window as the program's
# 297x297 panel and showing the whole picture, beside the GStreamer pipeline
# v4l2src ! jpegdec ! videoconvert ! ximagesink, and v4l2-ctl streaming alone
# (what the virtual camera itself costs inside each process: it encodes the
# frames there).
#
#   bench/preview_cpu.sh [build-dir=build] [seconds=10]
#   (needs Xvfb; gst-launch-1.0 with gstreamer1.0-plugins-good and -x)
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
lib=$(realpath "$build/tools/virtualcam/libvistrel_virtualcam.so")
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 2200x1300x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=$display VISTREL_VIRTUALCAM="0:formats=mjpeg,sizes=1920x1080"
frames=$((seconds * 30))

# user + system CPU seconds of a command, as percent of one core over its run
measure() {
  local label=$1
  shift
  local out
  out=$(mktemp)
  /usr/bin/time -o "$out" -f "%U %S %e" "$@" >/dev/null 2>&1 || true
  awk -v l="$label" '{ printf "%-56s %5.1f%% of one core (%.1f s CPU in %.1f s)\n", l, 100 * ($1 + $2) / $3, $1 + $2, $3 }' "$out"
  rm -f "$out"
}

echo "1920x1080 MJPEG at 30 fps, $seconds s each:"
measure "vistrel capture window, 297x297 panel" \
  env LD_PRELOAD="$lib" QT_QPA_PLATFORM=xcb "$build/bench/capture_preview" "$seconds" 33 297
measure "vistrel capture window, whole picture" \
  env LD_PRELOAD="$lib" QT_QPA_PLATFORM=xcb "$build/bench/capture_preview" "$seconds" 33 0
measure "gst-launch-1.0 ... jpegdec ! videoconvert ! ximagesink" \
  env LD_PRELOAD="$lib" gst-launch-1.0 -q v4l2src device=/dev/video0 num-buffers=$frames \
  ! image/jpeg,width=1920,height=1080,framerate=30/1 ! jpegdec ! videoconvert ! ximagesink
measure "v4l2-ctl streaming only (the camera's cost)" \
  env LD_PRELOAD="$lib" v4l2-ctl -d /dev/video0 --stream-mmap --stream-count=$frames
