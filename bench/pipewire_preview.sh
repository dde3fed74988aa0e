#!/usr/bin/env bash
# CPU per previewed frame through PipeWire beside the same frames through the
# V4L2 driver, in one run: the capture window showing the whole picture at
# 30 fps, the GUI thread's and the whole process's CPU time.
#
#   bench/pipewire_preview.sh [build-dir=build] [seconds=20]
#
# V4L2: the virtual webcam preloaded into the process (it renders its frames
# there, on a thread of its own). PipeWire: the PipeWire test camera in a
# private session (it renders in its own process; ours copies each frame once
# on the PipeWire thread).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
seconds=${2:-20}
session=$(mktemp -d)
trap '"$root/tests/pipewire/session.sh" stop "$session"; kill $pwcam 2>/dev/null || true' EXIT
pwcam=
"$root/tests/pipewire/session.sh" start "$session" >/dev/null
export $("$root/tests/pipewire/session.sh" env "$session")

run() {
  local label=$1
  shift
  printf '%-34s ' "$label"
  env QT_QPA_PLATFORM=offscreen "$@" "$build/bench/capture_preview" "$seconds" 33 0 | tail -1
}

for case in "YUY2 yuyv 640x480" "MJPG mjpeg 1920x1080"; do
  read -r pwname v4l2name size <<<"$case"
  VISTREL_PWCAM="Bench Cam:formats=$pwname,sizes=$size" "$build/tools/virtualcam/vistrel_pwcam" &
  pwcam=$!
  sleep 1
  run "$pwname $size through V4L2" VISTREL_CAPTURE=v4l2 \
    LD_PRELOAD="$build/tools/virtualcam/libvistrel_virtualcam.so" \
    VISTREL_VIRTUALCAM="0:formats=$v4l2name,sizes=$size"
  run "$pwname $size through PipeWire" VISTREL_CAPTURE=pipewire
  kill $pwcam
  wait $pwcam 2>/dev/null || true
done
