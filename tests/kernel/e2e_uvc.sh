#!/usr/bin/env bash
# Inside the test machine: the real program under Xvfb against a USB Video
# Class camera of our own (tools/uvccam) driven by uvcvideo: Start Cam shows
# its bars and they move, Take Picture writes them to the frame file; the
# camera unplugged while previewing (its nodes vanish) leaves the last picture
# still, with no message box; plugged back in (new nodes) the preview goes on
# by itself.
#
#   e2e_uvc.sh WORK_ROOT PROGRAM RESOURCES UVCCAM
export E2E_WORK_ROOT=$1 VISTREL_APP=$2 VISTREL_RESOURCES=$3 VISTREL_VCAM_LIB=none
# The machine is likely emulated: beside other busy ones a screenshot and
# its reading take it 20 s or more, so a wait of 60 s is two or three looks.
export E2E_TIMEOUT=180 E2E_X_TIMEOUT=60
export UVCCAM=$4 UVC_LOG=$1/uvccam.log
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib.sh"
source "$here/uvccam.sh"
source "$here/e2e_camera.sh"
e2e_begin uvc
mkdir -p "$E2E_WORK_ROOT"
uvc_start "Desk Cam" "formats=yuyv+mjpeg,sizes=256x192+160x120,fps=30+15" || die "no camera"
E2E_PIDS+=("$UVC_PID")
x_session
E2E_PRELOAD="" app_start
cam_measure
cam_preview
cam_take
cam_unplug "Desk Cam" kill -USR1 "$UVC_PID"
cam_replug "Desk Cam" kill -USR2 "$UVC_PID"
e2e_end
