#!/usr/bin/env bash
# The program inside a sandbox as Flatpak lays one out, against the desktop's
# real camera portal (desktop.sh): sandbox.sh CASE [REPEAT]
#   granted        permission "yes": --list and --snapshot REPEAT times in a
#                  row, the window's preview and Take Picture; each run and
#                  the window's session ask the portal for one connection
#   refused        permission "no": the command line and the window say so
#   dialog         nothing stored: the window comes up at once, the real
#                  dialog (naming Vistrel) is answered "Grant Access", the next Start Cam
#                  previews; a command line's question answered "Deny Access"
#   unanswered     the window closed while the dialog waits: the question
#                  stays open (nothing stored) until it is answered
#   no_camera      permission "yes", no camera node
#   no_portal      no portal service on the bus
#   portal_restart the portal restarted while the window runs
#   restarts       while the window previews, the camera ends and starts
#                  again (the preview comes back on the run's connection),
#                  then PipeWire and WirePlumber (on a new one)
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/desktop.sh"
CASE=${1:?case} REPEAT=${2:-10} DIALOGS=0
e2e_begin "sandbox_$CASE"
export E2E_WORK

# cli ARGS...: the command line in the sandbox; OUT, ERR and RC are its output.
cli() {
  in_sandbox "$VISTREL_APP" "$@" >"$E2E_WORK/cli.out" 2>"$E2E_WORK/cli.err"
  RC=$? OUT=$(cat "$E2E_WORK/cli.out") ERR=$(cat "$E2E_WORK/cli.err")
}
# window: the window program in the sandbox, its main window shown.
window() {
  setsid bash -c 'source "$1"; source "$2"; shift 2; in_sandbox "$@"' _ \
    "$(dirname "$0")/../e2e/lib.sh" "$(dirname "$0")/desktop.sh" \
    env QT_QPA_PLATFORM=xcb "$VISTREL_APP" >>"$E2E_WORK/app.log" 2>&1 &
  E2E_PIDS+=("-$!")
  APP_GROUP=$!
  MAIN_WID=$(wait_window_named "^Vistrel +Designed by Jemsor\$") || die "main window not shown within $E2E_TIMEOUT s"
  APP_PID=$(xdotool getwindowpid "$MAIN_WID")
  wait_painted "$MAIN_WID" || die "main window not painted within $E2E_TIMEOUT s"
  measure_menu "$MAIN_WID" || die "menu bar not found"
}
_live() { s=$(shot "$MAIN_WID" live) && near "$(form_px "$s" 24 68)" "255 255 255"; }
# box_says WORDS: a message box of the program comes up whose text holds
# WORDS (read by selecting its lines); it is closed with its OK button.
box_says() {
  local box= text= y
  _box() {
    local w
    for w in $(app_windows); do
      [[ $w != "$MAIN_WID" && $(window_title "$w") == Vistrel ]] && box=$w && return 0
    done
    return 1
  }
  poll "$E2E_TIMEOUT" _box || { fail "no message box saying '$1' within $E2E_TIMEOUT s"; return 1; }
  wait_painted "$box"
  shot "$box" "box-$2" >/dev/null
  activate "$box"
  win_geometry "$box" || return 1
  for y in 17 30 60; do
    printf '' | xclip -selection primary -i >/dev/null 2>&1
    pointer_to $((WX + WW / 2)) $((WY + y))
    xdotool click --repeat 3 --delay 60 1
    sleep 0.3
    text+=$(xclip -o -selection primary 2>/dev/null)
  done
  [[ $text == *"$1"* ]] || fail "box: got '$text', expected it to hold '$1'"
  pointer_to $((WX + WW - 50)) $((WY + WH - 22))
  xdotool click 1
  window_gone "$box" || fail "the box does not close with OK"
}
# dialog: the portal's Access dialog on screen (DIALOG, its window).
_dialog() { DIALOG=$(xdotool search --onlyvisible --class xdg-desktop-portal-gtk 2>/dev/null | tail -1) && [[ -n $DIALOG ]]; }
dialog_up() {
  poll "$E2E_TIMEOUT" _dialog || die "the portal's Access dialog did not come up within $E2E_TIMEOUT s"
  wait_painted "$DIALOG"
  shot "$DIALOG" "dialog-$((++DIALOGS))" >/dev/null
}
# one_connection WHAT: the portal was asked for one PipeWire connection since
# the last mark.
one_connection() {
  bus_mark
  check_eq "$(portal_calls OpenPipeWireRemote)" 1 "calls of OpenPipeWireRemote by $1"
}
# moving: the preview shows new frames (the test pattern's square moves
# along its top).
_moving() {
  local a b
  a=$(shot "$MAIN_WID" move-a) && b=$(shot "$MAIN_WID" move-b) &&
    region_differs "$a" "$b" 8 $((MENU_H + 16)) 296 48
}
# answer grant|deny: a click on the dialog's button, as a user would.
answer() {
  win_geometry "$DIALOG" || die "the dialog's geometry"
  local x=$((WX + WW / 4))
  [[ $1 == grant ]] && x=$((WX + WW * 3 / 4))
  pointer_to "$x" $((WY + WH - 16))
  xdotool click 1
  window_gone "$DIALOG" || fail "the dialog does not close after '$1'"
}
wait_stored() { wait_eq "$1" "the stored permission" stored_permission; }

case $CASE in
  granted)
    sandbox_desktop
    camera_start
    permission yes
    bus_mark
    for ((i = 1; i <= REPEAT; i++)); do
      cli --list
      [[ $RC == 0 && $OUT == *"Probe Cam (PipeWire)"* ]] || fail "--list run $i: status $RC, '$OUT' '$ERR'"
      one_connection "--list run $i"
      cli --snapshot "$E2E_WORK/shot.jpg" --skip 2
      [[ $RC == 0 ]] || fail "--snapshot run $i: status $RC, '$ERR'"
      check_eq "$(identify -format '%wx%h' "$E2E_WORK/shot.jpg" 2>/dev/null)" 640x480 "picture of run $i"
      # The test pattern's first bar is white.
      bars=$(convert "$E2E_WORK/shot.jpg" -crop 1x1+40+240 -crop 1x1+0+0 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}')
      [[ $bars =~ ^#F[A-F0-9]F[A-F0-9]F[A-F0-9]$ ]] || fail "picture of run $i: the first bar is $bars, not white"
      one_connection "--snapshot run $i"  # the listing's connection carries the picture
    done
    window
    press start
    poll "$E2E_TIMEOUT" _live || die "no preview through the portal within $E2E_TIMEOUT s"
    press take
    _taken() { s=$(shot "$MAIN_WID" taken) && near "$(form_px "$s" 322 68)" "255 255 255"; }
    poll "$E2E_TIMEOUT" _taken || fail "Take Picture shows nothing within $E2E_TIMEOUT s"
    one_connection "the window's session"
    ;;
  refused)
    sandbox_desktop
    camera_start
    permission no
    cli --snapshot "$E2E_WORK/shot.jpg"
    check_eq "$RC" 7 "exit status when not allowed"
    check_eq "$ERR" "vistrel: the camera is not allowed for Vistrel; allow it in the desktop's privacy settings, or with: flatpak permission-set devices camera $APP_ID yes" "the refusal"
    window
    press start
    box_says "not allowed for Vistrel" refused
    check_eq "$(stored_permission)" no "the stored permission"
    ;;
  dialog)
    sandbox_desktop
    camera_start
    permission reset
    window
    dialog_up  # asked when the window listed the cameras; the window is up meanwhile
    bus_mark
    check_eq "$(dialog_text)" "Turn On Camera? Vistrel wants to use your camera." "the dialog's words"
    press start
    box_says "waits for the desktop's permission" waiting
    answer grant
    wait_stored yes
    press start
    poll "$E2E_TIMEOUT" _live || die "no preview after Grant Access within $E2E_TIMEOUT s"
    # A command line's question, answered "Deny Access".
    permission reset
    in_sandbox "$VISTREL_APP" --snapshot "$E2E_WORK/shot.jpg" --timeout 120 >"$E2E_WORK/cli.out" 2>"$E2E_WORK/cli.err" &
    CLI=$!
    E2E_PIDS+=("$CLI")
    dialog_up
    _says_waiting() { grep -q "waiting for the desktop's permission" "$E2E_WORK/cli.err"; }
    poll "$E2E_TIMEOUT" _says_waiting || fail "the command line did not say it waits within $E2E_TIMEOUT s"
    answer deny
    wait "$CLI"
    check_eq "$?" 7 "exit status after Deny Access"
    check_eq "$(head -1 "$E2E_WORK/cli.err")" "vistrel: waiting for the desktop's permission to use the camera" "the waiting line"
    wait_stored no
    ;;
  unanswered)
    sandbox_desktop
    camera_start
    permission reset
    window
    dialog_up
    wmctrl -ic "$MAIN_WID"  # the window manager's close, as the title bar's button
    _closed() { ! xwininfo -id "$MAIN_WID" >/dev/null 2>&1 || ! xwininfo -id "$MAIN_WID" | grep -q IsViewable; }
    poll "$E2E_TIMEOUT" _closed || fail "the main window did not close"
    sleep 2  # the program would have given up by now
    _dialog || fail "the dialog closed with the window"
    check_eq "$(stored_permission)" "" "the stored permission while the question is open"
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended with its question open"
    answer grant
    wait_stored yes
    poll "$E2E_TIMEOUT" eval '! kill -0 $APP_PID 2>/dev/null' || fail "the program did not end once answered"
    ;;
  no_camera)
    sandbox_desktop
    permission yes
    cli --list
    check_eq "$RC" 3 "exit status without a camera"
    check_eq "$ERR" "vistrel: no camera found" "without a camera"
    ;;
  no_portal)
    sandbox_desktop --no-portal
    camera_start
    cli --list
    check_eq "$RC" 3 "exit status without a portal"
    check_eq "$ERR" "vistrel: the desktop offers no camera portal, so Vistrel cannot reach a camera from its sandbox" "without a portal"
    window
    press start
    box_says "no camera portal" no-portal
    ;;
  portal_restart)
    sandbox_desktop
    camera_start
    permission yes
    window
    portal_stop
    portal_start
    press start
    poll "$E2E_TIMEOUT" _live || die "no preview after the portal restarted within $E2E_TIMEOUT s"
    ;;
  restarts)
    sandbox_desktop
    camera_start
    permission yes
    window
    press start
    poll "$E2E_TIMEOUT" _live || die "no preview through the portal within $E2E_TIMEOUT s"
    bus_mark
    kill "$PID_camera"
    poll "$E2E_TIMEOUT" eval "! kill -0 $PID_camera 2>/dev/null" || die "the test camera did not end within $E2E_TIMEOUT s"
    camera_start
    poll "$E2E_TIMEOUT" _moving || die "no preview after the camera came back within $E2E_TIMEOUT s"
    bus_mark
    check_eq "$(portal_calls OpenPipeWireRemote)" 0 "calls of OpenPipeWireRemote for a camera that came back"
    media_stop
    media_start
    camera_start
    poll "$E2E_TIMEOUT" _moving || die "no preview after PipeWire restarted within $E2E_TIMEOUT s"
    bus_mark
    (($(portal_calls OpenPipeWireRemote) >= 1)) || fail "no new connection asked of the portal after PipeWire restarted"
    ;;
  *) die "no case $CASE" ;;
esac
e2e_end
