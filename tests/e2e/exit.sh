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
poll "$E2E_TIMEOUT" _live || fail "no preview within $E2E_TIMEOUT s"

case $2 in
  menu)
    how="Menu -> Exit"
    open_menu_entry 2 || die "menu"
    ;;
  close)
    # The window manager closes its active window: the key once it is.
    how="Alt+F4"
    activate "$MAIN_WID" || die "the main window does not become the active window"
    xdotool key alt+F4
    ;;
  *) die "unknown way to end: $2" ;;
esac
window_gone "$MAIN_WID" || fail "the main window is still shown $E2E_TIMEOUT s after $how"
app_wait_exit || die "the program did not end within $E2E_TIMEOUT s of $how"
check_eq "$APP_CODE" 0 "exit code"
grep -Ei 'error|warning|abort|segmentation' "$E2E_WORK/app.log" &&
  fail "the program reported problems (app.log)"

e2e_end
