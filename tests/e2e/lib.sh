# Shared functions of the end-to-end scenarios: a private X server with a
# window manager, the program started with the virtual webcam, clicks at form
# coordinates, screenshots and their pixels. Sourced by each scenario script.
#
# Environment (set by CTest, see CMakeLists.txt):
#   VISTREL_APP       the program
#   VISTREL_VCAM_LIB  the virtual webcam preload library
#   E2E_WORK_ROOT     folder under the build tree for the scenarios' files
#   E2E_TIMEOUT       the bound of each wait in seconds (default 60)
# Every check waits for the state it checks (a window mapped, titled and
# painted, a picture changed, a window gone), polling with short sleeps up to
# E2E_TIMEOUT seconds: on a loaded machine a state comes late, and a wait that
# ends when its state comes costs nothing for a long bound. A wait that fails
# says what it waited for. Actions retried within a wait (an Enter a
# completion list took, a triple click turned into a double click) wait
# E2E_STEP seconds for their effect before they are tried again.

set -uo pipefail

# 30 s were once too few for the PipeWire camera's first preview with one busy
# process per core and six emulated machines beside it.
export E2E_TIMEOUT=${E2E_TIMEOUT:-60}
E2E_STEP=${E2E_STEP:-$(((E2E_TIMEOUT + 5) / 6))}
E2E_FAILED=0
E2E_SHOTS=0
E2E_PIDS=()
APP_PID=
APP_CODE=
MAIN_WID=

log() { printf '[%s] %s\n' "${E2E_NAME:-e2e}" "$*"; }

# e2e_begin NAME: a fresh work folder with its own home and data folder,
# everything started later is stopped when the script ends.
e2e_begin() {
  E2E_NAME=$1
  : "${VISTREL_APP:?}" "${VISTREL_VCAM_LIB:?}" "${E2E_WORK_ROOT:?}"
  E2E_WORK=$E2E_WORK_ROOT/$E2E_NAME
  rm -rf "$E2E_WORK"
  mkdir -p "$E2E_WORK/home" "$E2E_WORK/data"
  export HOME=$E2E_WORK/home XDG_DATA_HOME=$E2E_WORK/data
  export XDG_CONFIG_HOME=$E2E_WORK/home/.config XDG_CACHE_HOME=$E2E_WORK/home/.cache
  export XDG_RUNTIME_DIR=$E2E_WORK/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  FRAME_FILE=$XDG_DATA_HOME/vistrel/drive_c/img.BMP
  trap e2e_cleanup EXIT
  trap 'exit 130' INT TERM
}

# E2E_PIDS holds process ids, and process groups as -ID. Each is asked to
# end (SIGTERM) and given 15 s in all; one that is still there then is named,
# with where it waits, and killed, and one the kernel holds even so is left
# to end with the machine: the scenario's verdict never waits for ever.
e2e_cleanup() {
  local i id pid end
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    kill -- "${E2E_PIDS[i]}" 2>/dev/null
  done
  end=$((SECONDS + 15))
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    id=${E2E_PIDS[i]} pid=${E2E_PIDS[i]#-}
    while _running "$pid" && ((SECONDS < end)); do sleep 0.1; done
    _running "$pid" || continue
    log "cleanup: $(ps -o pid=,stat=,wchan:32=,comm= -p "$pid" | xargs) did not end within 15 s of SIGTERM; killed"
    [[ -r /proc/$pid/stack ]] && sed 's/^/      /' "/proc/$pid/stack"
    kill -9 -- "$id" 2>/dev/null
  done
  end=$((SECONDS + 5))
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${E2E_PIDS[i]#-}
    while _running "$pid" && ((SECONDS < end)); do sleep 0.1; done
    if _running "$pid"; then
      log "cleanup: $pid still there after SIGKILL; not waited for"
    else
      wait "$pid" 2>/dev/null
    fi
  done
}
# _running PID: the process is there and has not ended (a zombie has).
_running() { kill -0 "$1" 2>/dev/null && [[ $(ps -o stat= -p "$1") != Z* ]]; }

# e2e_end: the scenario's verdict.
e2e_end() {
  if ((E2E_FAILED)); then
    log "FAILED ($E2E_FAILED check(s)); files in $E2E_WORK"
    exit 1
  fi
  log "passed"
  exit 0
}

# shot_root NAME: a screenshot of the whole screen, kept in the work folder.
shot_root() {
  local f=$E2E_WORK/$1.png
  import -window root "$f" 2>/dev/null
  echo "$f"
}

# fail MESSAGE: records a failed check with a screenshot of the moment, and
# what the program's threads were doing then: a check that times out may
# have waited on a program that was stuck.
fail() {
  E2E_FAILED=$((E2E_FAILED + 1))
  E2E_SHOTS=$((E2E_SHOTS + 1))
  local f threads=$E2E_WORK/failure-$E2E_SHOTS.threads.txt
  f=$(shot_root "failure-$E2E_SHOTS")
  log "FAIL: $*"
  log "      screenshot: $f"
  _app_threads "$threads" && log "      threads: $threads"
}

# _app_threads FILE: the running program's threads, with their stacks when
# gdb is at hand, into FILE.
_app_threads() {
  [[ -n $APP_PID ]] && kill -0 "$APP_PID" 2>/dev/null || return 1
  {
    ps -L -o tid,stat,pcpu,wchan:32,comm -p "$APP_PID"
    # What the X server holds: the program's windows, mapped or not, and
    # the window manager's frames around them.
    [[ -n ${DISPLAY:-} ]] && timeout 20 xwininfo -root -tree 2>&1 | head -80
    echo "descriptors:"
    ls -l "/proc/$APP_PID/fd" 2>&1 | tail -n +2 | awk '{ print $(NF-2), $(NF-1), $NF }'
    if command -v gdb >/dev/null; then
      timeout 60 gdb -p "$APP_PID" -batch -nx -ex 'thread apply all bt' </dev/null
    fi
  } >"$1" 2>&1
  return 0
}

# check_eq ACTUAL EXPECTED WHAT
check_eq() {
  if [[ "$1" == "$2" ]]; then return 0; fi
  fail "$3: got '$1', expected '$2'"
  return 1
}

# wait_eq EXPECTED WHAT COMMAND...: waits until the command prints EXPECTED;
# on time-out records "WHAT: got ..., expected ...".
wait_eq() {
  local want=$1 what=$2 got=
  shift 2
  _prints() { got=$("$@") && [[ $got == "$want" ]]; }
  poll "$E2E_TIMEOUT" _prints "$@" && return 0
  fail "$what: got '$got', expected '$want' (waited $E2E_TIMEOUT s)"
  return 1
}

# check COMMAND... : the command must succeed; its words are the message.
check() {
  "$@" && return 0
  fail "$*"
  return 1
}

die() {
  fail "$*"
  e2e_end
}

# poll TIMEOUT COMMAND...: runs the command every 50 ms until it succeeds or
# TIMEOUT seconds (decimals allowed) have passed.
poll() {
  local limit=$1 ms start now
  shift
  if [[ $limit == *.* ]]; then
    local f=${limit#*.}000
    ms=$((${limit%.*} * 1000 + 10#${f:0:3}))
  else
    ms=$((limit * 1000))
  fi
  start=$(date +%s%N)
  while :; do
    "$@" && return 0
    now=$(date +%s%N)
    (((now - start) / 1000000 >= ms)) && return 1
    sleep 0.05
  done
}

# ---------------------------------------------------------------------------
# X server and window manager

# x_start: Xvfb on a free display numbered 100 or above; sets DISPLAY. Each
# try waits E2E_X_TIMEOUT seconds (default E2E_TIMEOUT) for the server.
x_start() {
  local base=$((100 + ($$ * 7 + ${#E2E_NAME} * 31) % 800)) n fdfile pid
  fdfile=$E2E_WORK/displayfd
  for ((n = base; n < base + 100; n++)); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    : >"$fdfile"
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset -displayfd 3 \
      3>"$fdfile" >"$E2E_WORK/xvfb.log" 2>&1 &
    pid=$!
    if poll "${E2E_X_TIMEOUT:-$E2E_TIMEOUT}" _x_ready "$fdfile" "$pid" && kill -0 "$pid" 2>/dev/null; then
      E2E_PIDS+=("$pid")
      export DISPLAY=:$(tr -d '\n' <"$fdfile")
      return 0
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  die "no free X display"
}
_x_ready() { [[ -s $1 ]] || ! kill -0 "$2" 2>/dev/null; }

# wm_start: openbox, ready when it announces itself on the root window.
wm_start() {
  openbox --sm-disable >"$E2E_WORK/openbox.log" 2>&1 &
  E2E_PIDS+=("$!")
  poll "$E2E_TIMEOUT" _wm_ready || die "window manager did not start"
}
_wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# x_session: both of the above.
x_session() {
  x_start
  wm_start
}

# ---------------------------------------------------------------------------
# Screen readers' side: a private session bus with the AT-SPI accessibility
# bus of at-spi2-core on it, switched on as a desktop running a screen reader
# has it. The program started later finds it through DBUS_SESSION_BUS_ADDRESS.

# a11y_start: both buses, ready; they stop with everything else at the end.
a11y_start() {
  local launcher=
  for launcher in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher ""; do
    [[ -x $launcher ]] && break
  done
  [[ -n $launcher ]] || die "at-spi2-core is not installed (no at-spi-bus-launcher)"
  command -v dbus-daemon >/dev/null || die "dbus-daemon is not installed"
  A11Y_PYTHON=$(a11y_python) || die "no python3 with pyatspi (install python3-pyatspi)"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  unset AT_SPI_BUS_ADDRESS
  timeout 900 dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
    >"$E2E_WORK/dbus.log" 2>&1 &
  E2E_PIDS+=("$!")
  poll "$E2E_TIMEOUT" test -S "$XDG_RUNTIME_DIR/bus" || die "the session bus did not start"
  # In a process group of its own: the launcher, its accessibility bus and
  # the registry go together. Its settings stay in memory (no dconf daemon).
  GSETTINGS_BACKEND=memory setsid timeout 900 "$launcher" --launch-immediately --a11y=1 --screen-reader=1 \
    >"$E2E_WORK/at-spi.log" 2>&1 &
  E2E_PIDS+=("-$!")
  poll "$E2E_TIMEOUT" _a11y_ready || die "the accessibility bus did not start"
}
_a11y_ready() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Get string:org.a11y.Status string:IsEnabled 2>/dev/null |
    grep -q 'boolean true'
}

# a11y_python: a python3 that has pyatspi.
a11y_python() {
  local py
  for py in python3 /usr/bin/python3; do
    "$py" -c 'import pyatspi' 2>/dev/null && { echo "$py"; return 0; }
  done
  return 1
}

# ---------------------------------------------------------------------------
# The program

MAIN_TITLE="Vistrel$(printf '%65s' '')Designed by Jemsor"

# app_start [VAR=value...]: starts the program with the virtual webcam (or
# with E2E_PRELOAD when that is set, even empty), its output in app.log; waits
# for the main window (MAIN_WID).
app_start() {
  # The virtual webcam, not the PipeWire cameras of a desktop this runs on
  # (a scenario may still pass VISTREL_CAPTURE=...).
  env VISTREL_CAPTURE=v4l2 "$@" QT_QPA_PLATFORM=xcb LD_PRELOAD="${E2E_PRELOAD-$VISTREL_VCAM_LIB}" "$VISTREL_APP" \
    >>"$E2E_WORK/app.log" 2>&1 &
  APP_PID=$!
  E2E_PIDS+=("$APP_PID")
  MAIN_WID=$(wait_window_named "^Vistrel +Designed by Jemsor\$") ||
    die "main window not shown within $E2E_TIMEOUT s"
  wait_painted "$MAIN_WID" || die "main window not painted within $E2E_TIMEOUT s"
}

# app_wait_exit: waits for the program to end; APP_CODE is its exit code.
app_wait_exit() {
  poll "$E2E_TIMEOUT" _app_gone || return 1
  wait "$APP_PID"
  APP_CODE=$?
  return 0
}
_app_gone() { ! kill -0 "$APP_PID" 2>/dev/null || [[ $(ps -o stat= -p "$APP_PID") == Z* ]]; }

# app_windows: the program's visible top-level windows, one id a line.
app_windows() { xdotool search --onlyvisible --pid "$APP_PID" 2>/dev/null | sort -n; }

# wait_window_named REGEX: the id of a visible window whose title matches.
wait_window_named() {
  local wid
  _find_named() { wid=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [[ -n $wid ]]; }
  poll "$E2E_TIMEOUT" _find_named "$1" || return 1
  echo "$wid"
}

# wait_new_window KNOWN_IDS: the id of a visible window of the program that
# is not among KNOWN_IDS (a space-separated list).
wait_new_window() {
  local known=" $1 " wid
  _find_new() {
    local w
    for w in $(app_windows); do
      [[ $known == *" $w "* ]] && continue
      wid=$w
      return 0
    done
    return 1
  }
  poll "${2:-$E2E_TIMEOUT}" _find_new || return 1
  echo "$wid"
}

# no_new_window KNOWN_IDS SECONDS: true when no other window of the program
# shows up within SECONDS.
no_new_window() { ! wait_new_window "$1" "$2" >/dev/null; }

# window_gone WID
window_gone() { poll "$E2E_TIMEOUT" _not_viewable "$1"; }
_not_viewable() { ! xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }

# is_active WID: WID is the window manager's active window (keys go to it).
is_active() { [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]; }

# wait_active WID: waits for WID to become the active window by itself.
wait_active() { poll "$E2E_TIMEOUT" is_active "$1"; }

# activate WID: asks the window manager for WID as the active window, again
# each second, until it is; fails when WID goes or is not active in time.
activate() {
  local i
  for ((i = 0; i < E2E_TIMEOUT; i++)); do
    is_active "$1" && return 0
    xdotool windowactivate "$1" 2>/dev/null || return 1
    poll 1 is_active "$1" && return 0
  done
  return 1
}

# win_geometry WID: sets WX WY (client origin on the screen), WW WH.
win_geometry() {
  local info
  info=$(xwininfo -id "$1") || return 1
  WX=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  WY=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  WW=$(awk '/^ +Width:/ {print $2}' <<<"$info")
  WH=$(awk '/^ +Height:/ {print $2}' <<<"$info")
}

# frame_extents WID: sets FL FR FT FB from _NET_FRAME_EXTENTS.
frame_extents() {
  local v
  v=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
  [[ -n $v ]] || return 1
  IFS=, read -r FL FR FT FB <<<"$v"
}

# window_title WID: the window's title as the window manager reads it.
window_title() {
  local v
  v=$(xprop -id "$1" -notype _NET_WM_NAME 2>/dev/null)
  [[ $v == *" = "* ]] || v=$(xprop -id "$1" -notype WM_NAME 2>/dev/null)
  [[ $v == *" = "* ]] || return 0
  v=${v#* = }
  v=${v#\"}
  printf '%s' "${v%\"}"
}

# ---------------------------------------------------------------------------
# Screenshots and pixels. A shot is kept as PNG (to look at) and as raw RGB
# (to read pixels from) with its width beside it.

# shot WID NAME: a screenshot of one window (client area) as NAME.png and
# NAME.rgb in the work folder; echoes the path without extension.
shot() {
  local f=$E2E_WORK/$2
  import -window "$1" "$f.png" 2>/dev/null || return 1
  convert "$f.png" -depth 8 "rgb:$f.rgb" || return 1
  identify -format '%w' "$f.png" >"$f.width"
  echo "$f"
}

# px SHOT X Y: "R G B" of a pixel of a shot.
px() {
  local w
  read -r w <"$1.width"
  od -An -tu1 -v -j $(((($3) * w + ($2)) * 3)) -N3 "$1.rgb" | xargs
}

# near "R G B" "R G B" [TOL]: every component within TOL (default 24).
near() {
  local a b tol=${3:-24} i d
  read -ra a <<<"$1"
  read -ra b <<<"$2"
  ((${#a[@]} == 3 && ${#b[@]} == 3)) || return 1
  for i in 0 1 2; do
    d=$((a[i] - b[i]))
    ((d < 0)) && d=$((-d))
    ((d <= tol)) || return 1
  done
}

# check_px SHOT X Y "R G B" WHAT [TOL]
check_px() {
  local got
  got=$(px "$1" "$2" "$3")
  near "$got" "$4" "${6:-24}" && return 0
  fail "$5: pixel ($2,$3) of $(basename "$1").png is '$got', expected about '$4'"
  return 1
}

# region_differs SHOT1 SHOT2 X Y W H: true when the two shots differ inside
# the rectangle.
region_differs() {
  local ae
  ae=$(compare -metric AE -crop "$5x$6+$3+$4" "$1.png" "$2.png" null: 2>&1 >/dev/null)
  [[ ${ae%% *} != 0 ]]
}

# Pixels of the main window are read from shots of the client window: the
# form's client area begins below the menu bar, whose height MENU_H the
# program's first black row tells (Panel1 is black below its 1-pixel bevel).
MENU_H=

# wait_painted WID: the window shows something other than one plain colour.
wait_painted() { poll "$E2E_TIMEOUT" _painted "$1"; }
_painted() {
  local n
  n=$(import -window "$1" -format '%k' info: 2>/dev/null) || return 1
  ((n > 2))
}

# measure_menu WID: sets MENU_H from a shot of the main window, once one
# shows the menu bar above the panel.
measure_menu() { poll "$E2E_TIMEOUT" _menu_bar "$1"; }
_menu_bar() {
  local s y
  s=$(shot "$1" menu) || return 1
  for ((y = 1; y < 80; y++)); do
    if near "$(px "$s" 150 "$y")" "0 0 0" 8; then
      MENU_H=$((y - 1))
      return 0
    fi
  done
  return 1
}

# form_px SHOT X Y: a pixel at form client coordinates.
form_px() { px "$1" "$2" $(($3 + MENU_H)); }

# pointer_to X Y: the pointer to a screen position. (mousemove --sync waits
# for the pointer to move, so it is skipped when the pointer is there.)
pointer_to() {
  local X Y SCREEN WINDOW
  eval "$(xdotool getmouselocation --shell)"
  [[ "$X $Y" == "$1 $2" ]] || xdotool mousemove --sync "$1" "$2"
}

# click_at X Y: a left click at a screen position.
click_at() {
  pointer_to "$1" "$2"
  xdotool click 1
}

# click_form WID X Y: a left click at form client coordinates.
click_form() {
  win_geometry "$1" || return 1
  click_at $((WX + $2)) $((WY + MENU_H + $3))
}

# click_win WID X Y: a left click at window coordinates (menu bar included).
click_win() {
  win_geometry "$1" || return 1
  click_at $((WX + $2)) $((WY + $3))
}

# Main window buttons, by caption: the centre of each button face.
declare -A BUTTON_X=([start]=24 [source]=104 [take]=184 [save]=424)
BUTTON_Y=304
press() { click_form "$MAIN_WID" $((BUTTON_X[$1] + 37)) $((BUTTON_Y + 12)); }

# clipboard_clear: an empty clipboard (xclip keeps it until another program
# takes the clipboard; it must not hold the caller's output open).
clipboard_clear() { printf '' | xclip -selection clipboard -i >/dev/null 2>&1; }

# clipboard: the clipboard's text ("" when empty).
clipboard() { xclip -o -selection clipboard 2>/dev/null; }

# box_text WID: the text of a message box. Its label is selectable with the
# mouse: a triple click selects the text into the primary selection. (The
# box copies itself to the clipboard on Ctrl+C only on Windows.) What one
# try selects: on a loaded machine the third click may come too late for a
# triple click, and the double click selects one word.
box_text() {
  local x y text
  _selected() { text=$(xclip -o -selection primary 2>/dev/null) && [[ -n $text ]]; }
  win_geometry "$1" || return 1
  for y in 17 22 12 28; do
    for x in $((WW / 2)) 70 30; do
      printf '' | xclip -selection primary -i >/dev/null 2>&1
      pointer_to $((WX + x)) $((WY + y))
      xdotool click --repeat 3 --delay 60 1
      if poll "$E2E_STEP" _selected; then
        printf '%s' "$text"
        return 0
      fi
    done
  done
  return 1
}

# ---------------------------------------------------------------------------
# The virtual webcam's test pattern at 256 x 192 (VCAM_SMALL), small enough to
# show whole in both panels: eight 32-pixel bars in rows 0..143, the frame
# number as 16 cells of 16 pixels read in row 174, the moving square in rows
# 150..161.
VCAM_SMALL="0:sizes=256x192"
BAR_COLOURS=("255 255 255" "255 255 0" "0 255 255" "0 255 0" "255 0 255" "255 0 0" "0 0 255"
  "0 0 0")

# frame_number SHOT X0 Y0: the frame number shown by a 256 x 192 pattern whose
# top-left pixel is at (X0,Y0) of the shot.
frame_number() {
  local k n=0 v
  for ((k = 0; k < 16; k++)); do
    v=$(px "$1" $(($2 + k * 16 + 8)) $(($3 + 174)))
    read -ra v <<<"$v"
    n=$((n * 2 + (v[0] + v[1] + v[2] > 384 ? 1 : 0)))
  done
  echo "$n"
}

# save_as PATH: "Save Picture", the name typed into the save dialog, Enter.
# Fails (and says why) when no dialog opens, the name does not take or the
# dialog does not close.
save_as() {
  local known dlg
  known=$(app_windows | xargs)
  press save
  dlg=$(wait_new_window "$known") || { log "Save Picture opened no dialog"; return 1; }
  type_name "$dlg" "$1" || return 1
  dialog_enter "$dlg" || { log "the save dialog does not close on Enter"; return 1; }
}

# type_name DLG TEXT: TEXT typed into the focused field of the dialog, in
# place of what it holds, until the field holds TEXT (copied out with
# Ctrl+C): xdotool may type a character wrong on a loaded machine, and a
# dialog still reading its folder may put its own proposal back.
type_name() {
  local dlg=$1 want=$2 got=
  _typed() {
    activate "$dlg" || return 1
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 4 "$want"
    clipboard_clear
    xdotool key --clearmodifiers ctrl+a ctrl+c
    _copied() { got=$(clipboard) && [[ -n $got ]]; }
    poll "$E2E_STEP" _copied && [[ $got == "$want" ]]
  }
  poll "$E2E_TIMEOUT" _typed && return 0
  log "the name field holds '$got' after typing '$want'"
  return 1
}

# dialog_enter WID: Enter until the dialog closes. A completion list that
# popped up under the name field takes an Enter (and the first name): the
# next Enter follows once the list has gone. Each Enter goes to the dialog,
# made active first: an Enter after the dialog has closed would press the
# main window's focused button, so one that no list took waits E2E_STEP * 2
# seconds for the dialog to close before the next.
dialog_enter() {
  local i lists
  for i in 1 2 3 4; do
    _not_viewable "$1" && return 0
    activate "$1" || { _not_viewable "$1"; return; }
    lists=$(_popups "$1")
    xdotool key Return
    if [[ -n $lists ]]; then
      _list_took() { _not_viewable "$1" || [[ -z $(_popups "$1") ]]; }
      poll "$E2E_STEP" _list_took "$1"
    else
      poll $((E2E_STEP * 2)) _not_viewable "$1" && return 0
    fi
  done
  _not_viewable "$1"
}
# _popups DLG: the program's windows other than the main window and DLG.
_popups() { app_windows | grep -vxF -e "$MAIN_WID" -e "$1"; }

# file_settled PATH: the file exists and its size holds still for 100 ms.
file_settled() {
  local a b
  [[ -e $1 ]] || return 1
  a=$(stat -c %s "$1")
  sleep 0.1
  b=$(stat -c %s "$1")
  [[ $a == "$b" ]]
}

# rmse A B: ImageMagick's normalised root mean square error of two pictures.
rmse() {
  compare -metric RMSE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p'
}

# hexdump_of FILE: the bytes of a (small) file as one line of "ff d8 ...".
hexdump_of() { od -An -tx1 -v "$1" | xargs; }

# check_box KNOWN_IDS TEXT WHAT: a message box of the program appears (a
# window not in KNOWN_IDS), captioned "Vistrel", whose text (copied with the
# mouse) is TEXT; Enter closes it. The box is read once it is mapped, has its
# caption (X11 may show it first under the program's name) and is painted.
check_box() {
  local known=" $1 " want=$2 what=$3 box= title= text=
  _box_up() {
    local w
    for w in $(app_windows); do
      [[ $known == *" $w "* ]] && continue
      box=$w title=$(window_title "$w")
      [[ $title == Vistrel ]] && return 0
    done
    return 1
  }
  if ! poll "$E2E_TIMEOUT" _box_up; then
    if [[ -z $box ]]; then
      fail "$what: no message box within $E2E_TIMEOUT s"
      return 1
    fi
    fail "$what: caption: got '$title', expected 'Vistrel' (waited $E2E_TIMEOUT s)"
  fi
  wait_painted "$box" || fail "$what: the box is not painted within $E2E_TIMEOUT s"
  _box_reads() { text=$(box_text "$box") && [[ $text == "$want" ]]; }
  poll "$E2E_TIMEOUT" _box_reads ||
    fail "$what: text: got '$text', expected '$want' (read for $E2E_TIMEOUT s)"
  activate "$box" || fail "$what: the box does not become the active window"
  xdotool key Return
  window_gone "$box" || fail "$what: box does not close on Enter"
}

# region_max SHOT X Y W H: the largest colour component inside a rectangle.
region_max() {
  convert "$1.png" -crop "$4x$5+$2+$3" +repage -depth 8 rgb:- | od -An -tu1 -v |
    tr -s ' ' '\n' | sed '/^$/d' | sort -n | tail -1
}

# open_menu_entry N: opens the main window's menu "Menu" with a click and
# clicks its entry N (1: "About Jemsor", 2: "Exit") once the menu shows.
open_menu_entry() {
  local known popup
  known=$(app_windows | xargs)
  click_win "$MAIN_WID" 20 $((MENU_H / 2)) || return 1
  popup=$(wait_new_window "$known") || { log "the menu does not open"; return 1; }
  wait_painted "$popup" || { log "the menu is not painted"; return 1; }
  win_geometry "$popup" || return 1
  click_at $((WX + 30)) $((WY + WH * (2 * $1 - 1) / 4))
}
