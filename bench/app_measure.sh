#!/usr/bin/env bash
# Measurements of the real program from outside, under a private Xvfb with
# openbox (the end-to-end test functions, tests/e2e/lib.sh):
#  a) start to main window shown (mapped, menu bar painted): Vistrel (with the
#     virtual webcam, and without any camera) against a bare Qt window with a
#     menu bar and four buttons (bench_startup_bare); median of N runs, and the
#     peak RSS (GNU time) of a run that ends once the window shows;
#  b) "Take Picture" of a 1920 x 1080 frame, from the click to the new picture
#     painted in the right panel, against writing and reading back a file of
#     the same size (dd with fsync, then cat);
#     with a PipeWire daemon running, start-up with its cameras listed against
#     VISTREL_CAPTURE=v4l2;
#  c) freshness: the frame number shown in the left panel just before the click
#     against the frame number of the picture taken (256 x 192 frames).
# Pixels are read with xwd (a few ms per look) in a tight loop.
#
#   bench/app_measure.sh [build folder, default build] [runs, default 9] [startup]
#   (startup: part a alone)
#
# Latest start-up figures (`bench/app_measure.sh build 11 startup`, 2 cores
# shared, load average 1.8-1.9): bare Qt window 224 ms; vistrel without a
# camera 241 ms (1.08x), with the virtual webcam 254 ms (1.13x); the window
# program started directly 256 ms; with a PipeWire daemon 268 ms (258 ms with
# VISTREL_CAPTURE=v4l2). A run minutes before, at a higher load, had 495 ms
# for the bare window and 453-479 ms for vistrel, single runs 270-1354 ms.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-9}
parts=${3:-all}
export VISTREL_APP=$build/app/vistrel
export VISTREL_VCAM_LIB=$build/tools/virtualcam/libvistrel_virtualcam.so
export E2E_WORK_ROOT=$build/bench_app
BARE=$build/bench/bench_startup_bare
for f in "$VISTREL_APP" "$VISTREL_VCAM_LIB" "$BARE"; do
  [ -e "$f" ] || { echo "missing $f (build vistrel, vistrel_virtualcam, bench_startup_bare)" >&2; exit 1; }
done
source "$root/tests/e2e/lib.sh"
e2e_begin measure
x_session

now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{a[NR] = $1} END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# xwd_px WID X Y: "R G B" of a window pixel (32-bit TrueColor, LSB first).
xwd_px() {
  local f=$E2E_WORK/look.xwd h
  xwd -id "$1" -silent >"$f" 2>/dev/null || return 1
  read -r -a h < <(od -An -tu4 --endian=big -N 80 -v "$f" | xargs)
  local off=$((h[0] + h[19] * 12 + $3 * h[12] + $2 * 4)) b
  read -r -a b < <(od -An -tu1 -v -j "$off" -N 3 "$f")
  echo "${b[2]} ${b[1]} ${b[0]}"
}

# ---------------------------------------------------------------- a) start-up
# start_once LABEL CMD...: ms from exec to a visible window of the process
# whose pixel (5,5), in the menu bar, is painted (light grey).
start_once() {
  local t0 pid wid t1
  t0=$(now_ms)
  "$@" >/dev/null 2>&1 &
  pid=$!
  while :; do
    wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
    [[ -n $wid ]] && near "$(xwd_px "$wid" 5 5)" "239 239 239" 20 && break
    (($(now_ms) - t0 > 10000)) && { echo "timeout" >&2; break; }
  done
  t1=$(now_ms)
  kill "$pid"
  wait "$pid" 2>/dev/null
  echo $((t1 - t0))
}

# peak_rss CMD...: maximum resident set (kB) of a run ended once shown.
peak_rss() {
  local out=$E2E_WORK/time.txt pid wid
  /usr/bin/time -v -o "$out" "$@" >/dev/null 2>&1 &
  pid=$!
  poll 10 _shown_any || true
  sleep 0.3
  pkill -TERM -P "$pid"
  wait "$pid" 2>/dev/null
  awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$out"
}
_shown_any() { [[ -n $(xdotool search --onlyvisible --name '.' 2>/dev/null | head -1) ]]; }

echo "== a) start to window shown, median of $runs runs (ms), peak RSS (kB)"
declare -A CMDS=(
  [vistrel+virtualcam]="env QT_QPA_PLATFORM=xcb LD_PRELOAD=$VISTREL_VCAM_LIB $VISTREL_APP"
  [vistrel_no_camera]="env QT_QPA_PLATFORM=xcb $VISTREL_APP"
  [bare_qt]="env QT_QPA_PLATFORM=xcb $BARE"
  [window_program_alone]="env QT_QPA_PLATFORM=xcb LD_PRELOAD=$VISTREL_VCAM_LIB $build/libexec/vistrel/vistrel-window"
)
# window_program_alone: the window program started directly, without the
# command that hands over to it (what the hand-over costs).
labels=(bare_qt vistrel_no_camera vistrel+virtualcam window_program_alone)
# With a PipeWire daemon running (a private session with the PipeWire test
# camera): the usual start-up, which lists the daemon's cameras too, against
# VISTREL_CAPTURE=v4l2, which never asks the daemon.
PW_BIN=$build/tools/virtualcam/vistrel_pwcam
if [ -x "$PW_BIN" ] && command -v pipewire >/dev/null; then
  PW_SESSION=$(mktemp -d /tmp/vistrel-bench-session-XXXXXX)
  trap 'e2e_cleanup; "$root/tests/pipewire/session.sh" stop "$PW_SESSION"' EXIT
  if "$root/tests/pipewire/session.sh" start "$PW_SESSION"; then
    XDG_RUNTIME_DIR=$PW_SESSION "$PW_BIN" "Bench Camera" >/dev/null 2>&1 &
    E2E_PIDS+=("$!")
    CMDS[pipewire_daemon]="env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$PW_SESSION $VISTREL_APP"
    CMDS[pipewire_daemon_v4l2]="env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$PW_SESSION VISTREL_CAPTURE=v4l2 $VISTREL_APP"
    labels+=(pipewire_daemon_v4l2 pipewire_daemon)
  fi
fi
for label in "${labels[@]}"; do
  read -r -a cmd <<<"${CMDS[$label]}"
  start_once "${cmd[@]}" >/dev/null  # warm-up
  times=()
  for ((i = 0; i < runs; i++)); do times+=("$(start_once "${cmd[@]}")"); done
  med=$(printf '%s\n' "${times[@]}" | median)
  rss=$(peak_rss "${cmd[@]}")
  printf '%-22s median %6s ms  (runs: %s)  peak RSS %s kB\n' "$label" "$med" "${times[*]}" "$rss"
done

[[ $parts == startup ]] && exit 0

# ------------------------------------------------------ b) Take Picture 1080p
echo "== b) Take Picture of a 1920x1080 frame: click to picture painted (ms)"
takes=()
for ((i = 0; i < 5; i++)); do
  app_start VISTREL_VIRTUALCAM="0:sizes=1920x1080"
  measure_menu "$MAIN_WID"
  press start
  _live() { near "$(xwd_px "$MAIN_WID" 24 $((68 + MENU_H)))" "255 255 255"; }
  poll 10 _live || { echo "no preview" >&2; exit 1; }
  win_geometry "$MAIN_WID"
  pointer_to $((WX + BUTTON_X[take] + 37)) $((WY + MENU_H + BUTTON_Y + 12))
  t0=$(now_ms)
  xdotool click 1
  while ! near "$(xwd_px "$MAIN_WID" 322 $((68 + MENU_H)))" "255 255 255"; do
    (($(now_ms) - t0 > 10000)) && break
  done
  takes+=($(($(now_ms) - t0)))
  kill "$APP_PID"
  wait "$APP_PID" 2>/dev/null
done
size=$(stat -c %s "$FRAME_FILE")
printf 'take picture: median %s ms (runs: %s), frame file %s bytes\n' \
  "$(printf '%s\n' "${takes[@]}" | median)" "${takes[*]}" "$size"
io=()
for ((i = 0; i < 5; i++)); do
  t0=$(now_ms)
  dd if="$FRAME_FILE" of="$E2E_WORK/copy.bmp" bs=8M conv=fsync status=none
  cat "$E2E_WORK/copy.bmp" >/dev/null
  io+=($(($(now_ms) - t0)))
done
printf 'dd write (fsync) + cat read of the same size: median %s ms (runs: %s)\n' \
  "$(printf '%s\n' "${io[@]}" | median)" "${io[*]}"

# --------------------------------------------------------- c) frame freshness
echo "== c) frame number on screen at the click vs frame number of the picture"
app_start VISTREL_VIRTUALCAM="$VCAM_SMALL"
measure_menu "$MAIN_WID"
press start
_numbered() { s=$(shot "$MAIN_WID" fresh) && (($(frame_number "$s" 8 $((8 + MENU_H))) > 20)); }
poll 10 _numbered || { echo "no frame numbers" >&2; exit 1; }
win_geometry "$MAIN_WID"
pointer_to $((WX + BUTTON_X[take] + 37)) $((WY + MENU_H + BUTTON_Y + 12))
for ((i = 0; i < 8; i++)); do
  s=$(shot "$MAIN_WID" "click$i")
  xdotool click 1
  shown=$(frame_number "$s" 8 $((8 + MENU_H)))
  poll 3 file_settled "$FRAME_FILE"
  sleep 0.2
  f=$E2E_WORK/frame$i
  convert "$FRAME_FILE" -depth 8 "rgb:$f.rgb" && echo 256 >"$f.width"
  taken=$(frame_number "$f" 0 0)
  s2=$(shot "$MAIN_WID" "after$i")
  panel=$(frame_number "$s2" 312 $((8 + MENU_H)))
  echo "shown before the click $shown, frame file $taken, right panel $panel, difference $((taken - shown))"
  sleep 0.3
done
e2e_end >/dev/null
