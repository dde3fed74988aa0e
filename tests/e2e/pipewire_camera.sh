#!/usr/bin/env bash
# Start Cam, Take Picture and Save Picture with a PipeWire camera (the PipeWire
# test camera in a private session that this scenario starts and stops): the
# preview runs, the frame file is the camera's 640 x 480 picture, and the JPEG
# is written from it.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
SESSION=$(mktemp -d /tmp/vistrel-e2e-session-XXXXXX)
trap 'e2e_cleanup; "$VISTREL_SESSION" stop "$SESSION"' EXIT
"$VISTREL_SESSION" start "$SESSION" || die "no PipeWire session"
x_session
XDG_RUNTIME_DIR=$SESSION "$VISTREL_PWCAM" "E2E Camera:formats=MJPG+YUY2,sizes=320x240+640x480" \
  >>"$E2E_WORK/pwcam.log" 2>&1 &
E2E_PIDS+=("$!")
# The camera is there before the program looks for it.
_published() { grep -q "camera(s) published" "$E2E_WORK/pwcam.log"; }
poll "$E2E_TIMEOUT" _published || die "the PipeWire test camera was not published within $E2E_TIMEOUT s"
E2E_PRELOAD="" app_start VISTREL_CAPTURE=pipewire XDG_RUNTIME_DIR="$SESSION" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$SESSION/bus"
measure_menu "$MAIN_WID" || die "menu bar not found"
OUT=$E2E_WORK/out
mkdir -p "$OUT"

press start
_live() { s=$(shot "$MAIN_WID" live) && near "$(form_px "$s" 24 68)" "255 255 255"; }
poll "$E2E_TIMEOUT" _live || die "no preview from the PipeWire camera within $E2E_TIMEOUT s"
check_px "$s" 24 $((200 + MENU_H)) "255 255 255" "first bar of the preview" 16

press take
_taken() { s=$(shot "$MAIN_WID" taken) && near "$(form_px "$s" 322 68)" "255 255 255"; }
poll "$E2E_TIMEOUT" _taken || die "Take Picture shows nothing within $E2E_TIMEOUT s"
check_eq "$(identify -format '%wx%h' "$FRAME_FILE")" 640x480 "size of the frame file"

save_as "$OUT/shot.jpg" || die "save dialog"
poll "$E2E_TIMEOUT" file_settled "$OUT/shot.jpg" || die "Save Picture wrote no file within $E2E_TIMEOUT s"
hex=$(hexdump_of "$OUT/shot.jpg")
[[ " $hex " == *" ff c0 00 11 08 01 e0 02 80 03 01 22 00 02 11 01 03 11 01 "* ]] ||
  fail "no SOF0 of 640 x 480"
e2e_end
