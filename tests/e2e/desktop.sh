#!/usr/bin/env bash
# How the desktop knows the program: the window class is the desktop entry's
# StartupWMClass (launchers group the windows under the entry and its icon),
# every window carries the icon, and a second launch opens a second main
# window beside the first.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
app_start VISTREL_VIRTUALCAM="$VCAM_SMALL"
measure_menu "$MAIN_WID" || die "menu bar not found"

entry=$(ls "${VISTREL_RESOURCES:?}"/*.desktop | head -1)
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
app_id=$(basename "$entry" .desktop)
check_eq "$(xprop -id "$MAIN_WID" WM_CLASS | sed 's/.*= //')" "\"$wm_class\", \"$wm_class\"" \
  "WM_CLASS of the main window"

# has_icon WID WHAT: the window carries an icon (_NET_WM_ICON) of 16 pixels
# or more (waited for: it may be set after the window shows).
has_icon() {
  _icon() {
    local v
    v=$(xprop -id "$1" _NET_WM_ICON 2>/dev/null | head -c 200)
    [[ $v =~ Icon\ \(([0-9]+)\ x\ ([0-9]+)\) ]] &&
      ((BASH_REMATCH[1] >= 16 && BASH_REMATCH[2] >= 16))
  }
  poll "$E2E_TIMEOUT" _icon "$1" && return 0
  fail "$2: no window icon within $E2E_TIMEOUT s"
}
has_icon "$MAIN_WID" "main window"

# The About box.
known=$(app_windows | xargs)
open_menu_entry 1 || die "menu"
box=$(wait_new_window "$known") || die "About Jemsor opened nothing"
has_icon "$box" "About box"
wait_painted "$box" || die "the About box is not painted"
click_win "$box" $((312 + 37)) $((200 + 12))
window_gone "$box" || die "Close does not close the About box"

# The save dialog and the Source dialog.
known=$(app_windows | xargs)
press save
dlg=$(wait_new_window "$known") || die "Save Picture opened no dialog"
has_icon "$dlg" "save dialog"
activate "$dlg" || die "the save dialog does not become the active window"
xdotool key Escape
window_gone "$dlg" || die "the save dialog does not close on Escape"
press start
_live() { s=$(shot "$MAIN_WID" live) && near "$(form_px "$s" 24 68)" "255 255 255"; }
poll "$E2E_TIMEOUT" _live || die "no live picture within $E2E_TIMEOUT s"
known=$(app_windows | xargs)
press source
dlg=$(wait_new_window "$known") || die "Source opened no dialog"
has_icon "$dlg" "Source dialog"
activate "$dlg" || die "the Source dialog does not become the active window"
xdotool key Escape
window_gone "$dlg" || die "the Source dialog does not close on Escape"

# A second launch: a second process with its own main window; the first
# stays.
first_pid=$APP_PID first_wid=$MAIN_WID
env QT_QPA_PLATFORM=xcb VISTREL_VIRTUALCAM=none "$VISTREL_APP" >>"$E2E_WORK/app2.log" 2>&1 &
second_pid=$!
E2E_PIDS+=("$second_pid")
_second() {
  second_wid=$(xdotool search --all --onlyvisible --pid "$second_pid" --name "^Vistrel +Designed" \
    2>/dev/null | head -1)
  [[ -n $second_wid ]]
}
poll "$E2E_TIMEOUT" _second || die "a second launch shows no main window within $E2E_TIMEOUT s"
wait_painted "$second_wid" || die "the second main window is not painted"
check test "$second_wid" != "$first_wid"
check kill -0 "$first_pid"
check_eq "$(xprop -id "$second_wid" WM_CLASS | sed 's/.*= //')" "\"$wm_class\", \"$wm_class\"" \
  "WM_CLASS of the second main window"
xwininfo -id "$first_wid" | grep -q IsViewable || fail "the first main window went away"

# Both end with Exit, each with code 0. The two windows open at the same
# place: the one clicked is raised first.
APP_PID=$second_pid MAIN_WID=$second_wid
activate "$MAIN_WID" || fail "the second main window does not become the active window"
open_menu_entry 2 || fail "Exit of the second window"
if app_wait_exit; then
  check_eq "$APP_CODE" 0 "exit code of the second launch"
else
  fail "the second launch does not end within $E2E_TIMEOUT s of Exit"
fi
APP_PID=$first_pid MAIN_WID=$first_wid
activate "$MAIN_WID" || fail "the first main window does not become the active window"
open_menu_entry 2 || fail "Exit of the first window"
if app_wait_exit; then
  check_eq "$APP_CODE" 0 "exit code of the first launch"
else
  fail "the first launch does not end within $E2E_TIMEOUT s of Exit"
fi
log "desktop entry $app_id, window class $wm_class"
e2e_end
