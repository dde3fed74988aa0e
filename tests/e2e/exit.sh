#!/usr/bin/env bash
# Ending the program while the preview runs: "menu" through "Menu" -> "Exit",
# "close" through the frame's close button (Alt+F4 in openbox). Either way the
# windows go and the process ends with exit code 0.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
app_start
measure_menu "$MAIN_WID" || die "menu bar not found"
press start
_live() { s=$(shot "$MAIN_WID" live) && near "$(form_px "$s" 24 68)" "255 255 255"; }
poll "$E2E_TIMEOUT" _live || fail "no preview"

case $2 in
  menu) open_menu_entry 2 || die "menu" ;;
  close) xdotool windowactivate --sync "$MAIN_WID" key alt+F4 ;;
  *) die "unknown way to end: $2" ;;
esac
app_wait_exit || die "the program did not end"
check_eq "$APP_CODE" 0 "exit code"
grep -Ei 'error|warning|abort|segmentation' "$E2E_WORK/app.log" &&
  fail "the program reported problems (app.log)"

e2e_end
