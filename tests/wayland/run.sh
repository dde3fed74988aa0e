#!/usr/bin/env bash
# Runs one Wayland scenario: a private headless Weston (with XWayland for the
# "xwayland" scenario), the scenario program with the virtual webcam, and the
# compositor stopped whatever happens. Screenshots and logs stay in
# work/<scenario> under the build folder.
#
#   run.sh native|busy|xwayland
# Environment: VISTREL_SCENARIOS, VISTREL_VCAM_LIB, WAYLAND_WORK_ROOT;
# E2E_TIMEOUT, the bound in seconds of each wait here and of each step of
# the scenario (default 30).
set -uo pipefail
export E2E_TIMEOUT=${E2E_TIMEOUT:-30}
scenario=$1
: "${VISTREL_SCENARIOS:?}" "${VISTREL_VCAM_LIB:?}" "${WAYLAND_WORK_ROOT:?}"
work=$WAYLAND_WORK_ROOT/$scenario
rm -rf "$work"
mkdir -p "$work/home" "$work/data" "$work/run" "$work/out"
chmod 700 "$work/run"
printf 'not a folder' >"$work/out/plain"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
export XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM WAYLAND_SOCKET

weston_pid=
cleanup() {
  [[ -n $weston_pid ]] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# poll SECONDS COMMAND...: every 100 ms until the command succeeds; at once
# when it answers 2 (what it waits for cannot come any more).
poll() {
  local n=$(($1 * 10)) rc
  shift
  while ((n-- > 0)); do
    "$@"
    rc=$?
    ((rc == 0)) && return 0
    ((rc == 2)) && return 1
    sleep 0.1
  done
  return 1
}

socket=vistrel-$scenario
xwayland=()
[[ $scenario == xwayland ]] && xwayland=(--xwayland)
weston --backend=headless-backend.so --use-pixman --idle-time=0 --debug \
  --socket="$socket" --width=1024 --height=768 "${xwayland[@]}" >"$work/weston.log" 2>&1 &
weston_pid=$!
_ready() {
  [[ -S $XDG_RUNTIME_DIR/$socket ]] || { ! kill -0 "$weston_pid" 2>/dev/null && return 2; }
}
poll "$E2E_TIMEOUT" _ready && kill -0 "$weston_pid" 2>/dev/null || {
  echo "weston did not start within $E2E_TIMEOUT s:" >&2
  tail -20 "$work/weston.log" >&2
  exit 1
}
export WAYLAND_DISPLAY=$socket

camera="0:sizes=256x192"
if [[ $scenario == xwayland ]]; then
  # Weston announces the X display it listens on for XWayland.
  _x() { grep -q 'xserver listening on display' "$work/weston.log"; }
  poll "$E2E_TIMEOUT" _x || {
    echo "XWayland did not come up within $E2E_TIMEOUT s" >&2
    exit 1
  }
  export DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log" | head -1)
elif [[ $scenario == busy ]]; then
  camera="0:sizes=256x192,busy=format"
fi

# The headless compositor has no seat (no keyboard or pointer), and Qt 6.4's
# Wayland text input dereferences the missing seat when a text field paints
# its cursor: no input method in this test session.
export QT_IM_MODULE=none

echo "weston on $WAYLAND_DISPLAY${DISPLAY:+, XWayland on $DISPLAY}"
VISTREL_VIRTUALCAM=$camera LD_PRELOAD=$VISTREL_VCAM_LIB "$VISTREL_SCENARIOS" "$scenario" "$work"
code=$?
echo "screenshots and logs: $work"
exit $code
