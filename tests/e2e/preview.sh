#!/usr/bin/env bash
# "Start Cam" shows the moving test pattern in the left panel; a second
# "Start Cam" changes nothing; "Source" opens the controls dialog, and a
# control changed there changes the picture.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
app_start VISTREL_VIRTUALCAM="$VCAM_SMALL"
measure_menu "$MAIN_WID" || die "menu bar not found"
# The frame's top-left pixel in shots of the main window: Video1 at (8,8) of Panel1.
X0=8 Y0=$((8 + MENU_H))

s=$(shot "$MAIN_WID" before)
check_px "$s" $((X0 + 16)) $((Y0 + 60)) "0 0 0" "left panel before Start Cam" 8
# Source before Start Cam: nothing to show.
known=$(app_windows | xargs)
press source
no_new_window "$known" 1 || fail "Source before Start Cam opened a window"

press start
_showing() {
  s=$(shot "$MAIN_WID" live1) && near "$(px "$s" $((X0 + 16)) $((Y0 + 60)))" "255 255 255" 24
}
poll "$E2E_TIMEOUT" _showing || die "no preview within $E2E_TIMEOUT s of Start Cam"
for i in "${!BAR_COLOURS[@]}"; do
  for y in 4 72 139; do
    check_px "$s" $((X0 + 32 * i + 16)) $((Y0 + y)) "${BAR_COLOURS[i]}" "bar $i, row $y"
  done
done
check_px "$s" $((X0 + 256 + 12)) $((Y0 + 60)) "0 0 0" "panel right of the picture" 8
check_px "$s" $((X0 + 100)) $((Y0 + 192 + 30)) "0 0 0" "panel below the picture" 8

# The picture moves: the square and the frame number change.
n1=$(frame_number "$s" $X0 $Y0)
_moving() {
  s2=$(shot "$MAIN_WID" live2) && region_differs "$s" "$s2" $X0 $((Y0 + 150)) 256 12 &&
    (($(frame_number "$s2" $X0 $Y0) > n1))
}
poll "$E2E_TIMEOUT" _moving ||
  fail "the preview does not move within $E2E_TIMEOUT s (frame number $n1)"

# A second Start Cam neither restarts the stream (its frame numbers would
# start again from 0) nor shows anything. The first number shown after it
# that differs tells: above the one before, or (restarted) below it, as a
# restarted stream needs 1.5 s to pass 45.
_numbered() {
  s=$(shot "$MAIN_WID" live3) && n1=$(frame_number "$s" $X0 $Y0) && ((n1 >= 45))
}
poll "$E2E_TIMEOUT" _numbered || fail "frame numbers do not reach 45 within $E2E_TIMEOUT s"
press start
no_new_window "$known" 1 || fail "a second Start Cam opened a window"
_next_number() { s=$(shot "$MAIN_WID" live4) && n2=$(frame_number "$s" $X0 $Y0) && ((n2 != n1)); }
if ! poll "$E2E_TIMEOUT" _next_number; then
  fail "the frame number stays at $n1 for $E2E_TIMEOUT s after a second Start Cam"
elif ((n2 < n1)); then
  fail "frame number went from $n1 to $n2 after a second Start Cam"
fi
check_px "$s" $((X0 + 16)) $((Y0 + 60)) "255 255 255" "preview after a second Start Cam"

# Source: the controls dialog. Its first row is Brightness: a click on the
# slider's handle, then End, takes it to +64, which lifts the black bar.
press source
dlg=$(wait_new_window "$known") || die "Source opened no dialog"
wait_eq "Video Source" "controls dialog title" window_title "$dlg"
wait_painted "$dlg" || die "the controls dialog is not painted"
xdotool windowmove --sync "$dlg" 820 560
activate "$dlg" || die "the controls dialog does not become the active window"
win_geometry "$dlg"
click_at $((WX + 250)) $((WY + 57))
xdotool key End
_brighter() {
  s=$(shot "$MAIN_WID" bright) && near "$(px "$s" $((X0 + 240)) $((Y0 + 60)))" "64 64 64" 12
}
poll "$E2E_TIMEOUT" _brighter ||
  fail "brightness control does not change the picture within $E2E_TIMEOUT s: $(px "$s" $((X0 + 240)) $((Y0 + 60)))"
activate "$dlg" || fail "the controls dialog is not the active window for Enter"
xdotool key Return
window_gone "$dlg" || fail "controls dialog does not close on Enter"
s=$(shot "$MAIN_WID" after_ok)
check_px "$s" $((X0 + 240)) $((Y0 + 60)) "64 64 64" "black bar after OK" 12
check_px "$s" $((X0 + 48)) $((Y0 + 60)) "255 255 64" "yellow bar after OK (clamped)" 12

e2e_end
