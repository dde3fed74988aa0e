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
export E2E_TIMEOUT=60 E2E_X_TIMEOUT=60  # the machine is likely emulated
export UVCCAM=$4 UVC_LOG=$1/uvccam.log
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/lib.sh"
source "$here/uvccam.sh"
e2e_begin uvc
mkdir -p "$E2E_WORK_ROOT"
uvc_start "Desk Cam" "formats=yuyv+mjpeg,sizes=256x192+160x120,fps=30+15" || die "no camera"
E2E_PIDS+=("$UVC_PID")
x_session
E2E_PRELOAD="" app_start
measure_menu "$MAIN_WID" || die "menu bar not found"
# The frame's top-left pixel in shots of the main window: Video1 at (8,8) of Panel1.
X0=8 Y0=$((8 + MENU_H))

press start
_showing() {
  s=$(shot "$MAIN_WID" live1) && near "$(px "$s" $((X0 + 16)) $((Y0 + 60)))" "255 255 255" 24
}
poll "$E2E_TIMEOUT" _showing || die "no preview of the UVC camera"
for i in "${!BAR_COLOURS[@]}"; do
  check_px "$s" $((X0 + 32 * i + 16)) $((Y0 + 72)) "${BAR_COLOURS[i]}" "bar $i of the preview"
done
_moving() { s2=$(shot "$MAIN_WID" live2) && region_differs "$s" "$s2" $X0 $((Y0 + 150)) 256 12; }
poll 20 _moving || fail "the preview does not move"

press take
_taken() { s=$(shot "$MAIN_WID" taken) && near "$(form_px "$s" 338 60)" "255 255 255" 24; }
poll "$E2E_TIMEOUT" _taken || die "Take Picture shows nothing"
check_eq "$(identify -format '%wx%h' "$FRAME_FILE")" 256x192 "size of the frame file"
for i in "${!BAR_COLOURS[@]}"; do
  got=$(convert "$FRAME_FILE" -crop "1x1+$((i * 32 + 16))+72" -depth 8 rgb:- | od -An -tu1 | xargs)
  near "$got" "${BAR_COLOURS[i]}" 24 || fail "bar $i of the frame file is '$got'"
done

# Unplugged while previewing: the nodes go; the last picture stays, still.
known=$(app_windows | xargs)
kill -USR1 "$UVC_PID"
uvc_wait_nodes "Desk Cam" 0 || die "the nodes stayed after the unplug"
sleep 2
a=$(shot "$MAIN_WID" gone1)
sleep 1
b=$(shot "$MAIN_WID" gone2)
region_differs "$a" "$b" $X0 $Y0 256 192 && fail "the preview changes with the camera unplugged"
check_px "$b" $((X0 + 16)) $((Y0 + 60)) "255 255 255" "the last picture, held"
no_new_window "$known" 1 || fail "a window opened when the camera was unplugged"

# Plugged back in: new nodes, and the preview goes on by itself.
kill -USR2 "$UVC_PID"
uvc_wait_nodes "Desk Cam" 2 || die "the camera did not come back"
s=$b
poll "$E2E_TIMEOUT" _moving || fail "the preview did not resume after the camera came back"
no_new_window "$known" 1 || fail "a window opened when the camera came back"
e2e_end
