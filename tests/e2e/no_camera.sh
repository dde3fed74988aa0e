#!/usr/bin/env bash
# Without any camera: "Start Cam" and "Source" do nothing; "Take Picture" with
# no frame file shows the error box; one left by an earlier run is shown
# without a message.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
app_start VISTREL_VIRTUALCAM=none
measure_menu "$MAIN_WID" || die "menu bar not found"
known=$(app_windows | xargs)

press start
no_new_window "$known" 1 || fail "Start Cam without a camera opened a window"
press source
no_new_window "$known" 1 || fail "Source without a camera opened a window"
s=$(shot "$MAIN_WID" after_start)
check_px "$s" 100 $((100 + MENU_H)) "0 0 0" "left panel without a camera" 8

press take
check_box "$known" "Cannot open file C://img.BMP." "Take Picture without a frame file"
s=$(shot "$MAIN_WID" after_error)
check_px "$s" 322 $((68 + MENU_H)) "0 0 0" "right panel after the error" 8
[[ ! -e $FRAME_FILE ]] || fail "a frame file appeared"

# A 160 x 120 frame file from an earlier run: shown at Image1's top-left
# corner, the rest of Image1 black, no message.
mkdir -p "$(dirname "$FRAME_FILE")"
convert -size 80x120 xc:'rgb(255,0,0)' -size 80x120 xc:'rgb(0,0,255)' +append \
  -type TrueColor "BMP3:$FRAME_FILE"
press take
_shown() { s=$(shot "$MAIN_WID" old_frame) && near "$(form_px "$s" 322 68)" "255 0 0" 8; }
poll "$E2E_TIMEOUT" _shown || fail "the earlier frame file is not shown within $E2E_TIMEOUT s"
check_px "$s" $((312 + 120)) $((68 + MENU_H)) "0 0 255" "right half of the earlier frame" 8
check_px "$s" $((312 + 170)) $((68 + MENU_H)) "0 0 0" "Image1 right of the frame" 8
check_px "$s" $((312 + 40)) $((8 + 130 + MENU_H)) "0 0 0" "Image1 below the frame" 8
no_new_window "$known" 0.5 || fail "a message came up for an existing frame file"

e2e_end
