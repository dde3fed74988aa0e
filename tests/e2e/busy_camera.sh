#!/usr/bin/env bash
# A camera that another program holds: "Start Cam" shows the failure box, and
# tries again (and fails again) on the next click; the window goes on.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
app_start VISTREL_VIRTUALCAM="0:busy=format"
measure_menu "$MAIN_WID" || die "menu bar not found"
known=$(app_windows | xargs)
for attempt in 1 2; do
  press start
  check_box "$known" "Error: Unable to open video stream." "Start Cam on a busy camera ($attempt)"
done
s=$(shot "$MAIN_WID" after)
check_px "$s" 100 $((100 + MENU_H)) "0 0 0" "left panel after the failures" 8
# Source offers nothing without a running capture.
press source
no_new_window "$known" 1 || fail "Source opened a window after the failures"

e2e_end
