#!/usr/bin/env bash
# Inside the test machine: a USB Video Class camera of our own (tools/uvccam)
# under uvcvideo, wrapped by PipeWire's own V4L2 source (pipewire.sh): the
# program lists it once (not its metadata node, not both the node and the
# device), and a snapshot through the PipeWire node shows its bars.
#
#   pipewire_uvc.sh UVCCAM PROGRAM WORK
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${1:-} == --in-session ]]; then
  app=$2 work=$3 failed=0
  source "$here/bars.sh"
  list=$("$app" --list 2>&1)
  echo "$list"
  # Once, as the node that wraps it (wireplumber names it "Desk Cam (V4L2)").
  [[ $(grep -c '^[0-9]*: ' <<<"$list") -eq 1 && $(head -1 <<<"$list") == "0: Desk Cam"*"(PipeWire)" ]] ||
    { echo "FAIL: the camera is not listed once" >&2; failed=1; }
  f=$work/pipewire.bmp
  VISTREL_CAPTURE=pipewire "$app" --snapshot "$f" --skip 1 --timeout 60 ||
    { echo "FAIL: no snapshot through the PipeWire node" >&2; exit 1; }
  check_bars "$f" || failed=1
  exit "$failed"
fi
export UVCCAM=$1 UVC_LOG=$3/uvccam.log
source "$here/uvccam.sh"
trap uvc_stop_all EXIT
uvc_start "Desk Cam" "formats=yuyv+mjpeg,sizes=640x480+320x240" || exit 1
VISTREL_PW_CAMERA=given bash "$here/pipewire.sh" bash "$here/pipewire_uvc.sh" --in-session "$2" "$3"
