#!/usr/bin/env bash
# Inside the test machine: the program against USB Video Class cameras of our
# own (tools/uvccam) driven by the kernel's uvcvideo through USB/IP: uvcvideo
# binds them, `vistrel --list` lists each once (never its metadata node) in a
# stable order, also after one is unplugged and plugged back in; `vistrel
# --snapshot` of every format and size shows the colour bars, over
# isochronous and bulk transfers, with frames the camera flags as bad and
# frames cut short in between; a camera with broken descriptors is refused
# and leaves the list alone; v4l2-compliance finds no failure in the camera
# under uvcvideo but those of uvcvideo's own; a control request the camera
# stalls fails without harm; the settings kept for a camera are applied by
# its USB serial number, in the order uvcvideo needs, after an unplug and on
# another port.
#
# Last, capture windows on a camera of their own (uvc_test.cpp, TESTS).
#
#   uvc.sh UVCCAM PROGRAM WORK TESTS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export UVCCAM=$1 UVC_LOG=$3/uvccam.log
app=$2 work=$3 tests=$4
source "$here/uvccam.sh"
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
trap uvc_stop_all EXIT
export VISTREL_CAPTURE=v4l2
for tool in v4l2-compliance v4l2-ctl convert; do
  command -v "$tool" >/dev/null || { echo "uvc.sh: $tool is missing" >&2; exit 1; }
done

source "$here/bars.sh"

# snapshot CAMERA FORMAT WxH: vistrel --snapshot of it shows the bars, in
# rows a third and seven tenths of the way down (the bottom quarter is black).
snapshot() {
  local f=$work/$1-$2-$3.bmp h=${3#*x} started=$SECONDS took wrong
  if ! "$app" --snapshot "$f" --camera "$1" --format "$2" --size "$3" --skip 1 --timeout 60 \
    2>"$f.err"; then
    fail "snapshot of camera $1 $2 $3: $(cat "$f.err")"
    return
  fi
  took=$((SECONDS - started))
  wrong=$(check_bars "$f" "$3" $((h / 3)) $((h * 7 / 10)) 2>&1) || fail "snapshot of $1 $2 $3: $wrong"
  echo "uvc.sh: snapshot of $1 $2 $3 in $took s (checked in $((SECONDS - started - took)) s)"
}

# list EXPECTED: vistrel --list prints exactly EXPECTED.
list() {
  local got
  got=$("$app" --list 2>&1)
  [[ $got == "$1" ]] || fail "vistrel --list printed
$got
expected
$1"
}

uvc_start "Desk Cam" "formats=yuyv+nv12+mjpeg,sizes=640x480+320x240+1280x720,fps=30+15+5" ||
  exit 1
echo "uvc.sh: Desk Cam at $(uvc_nodes "Desk Cam" | xargs) after ${SECONDS}s"
grep -q "uvcvideo" /sys/class/video4linux/video0/device/uevent 2>/dev/null ||
  fail "uvcvideo does not drive /dev/video0"
DESK="0: Desk Cam (/dev/video0)
   YUYV 1280x720 (30, 15, 5 fps) 640x480* (30, 15, 5 fps) 320x240 (30, 15, 5 fps)
   NV12 1280x720 (30, 15, 5 fps) 640x480 (30, 15, 5 fps) 320x240 (30, 15, 5 fps)
   MJPG 1280x720 (30, 15, 5 fps) 640x480 (30, 15, 5 fps) 320x240 (30, 15, 5 fps)"
list "$DESK"

# A second camera, over bulk transfers with a continuous range of intervals,
# sending frames flagged as bad and frames cut short.
uvc_start "Bulk Cam" "transfer=bulk,formats=mjpeg+yuyv,sizes=320x240+640x480,default=640x480,fps=5-30,error_every=2,short_every=3,stall=gamma" ||
  exit 1
BULK="1: Bulk Cam (/dev/video2)
   MJPG 640x480 (5–30 fps) 320x240 (5–30 fps)
   YUYV 640x480* (5–30 fps) 320x240 (5–30 fps)"
list "$DESK
$BULK"
bulk_pid=$UVC_PID

for size in 640x480 1280x720; do snapshot 0 YUYV $size; done
snapshot 0 NV12 320x240
snapshot 0 MJPG 640x480
snapshot 1 YUYV 640x480
snapshot 1 MJPG 320x240

# The continuous range of intervals, as uvcvideo reports it.
v4l2-ctl -d /dev/video2 --list-frameintervals width=640,height=480,pixelformat=YUYV |
  grep -q "0.033s - 0.200s with step" || fail "Bulk Cam's intervals: $(v4l2-ctl -d /dev/video2 --list-frameintervals width=640,height=480,pixelformat=YUYV)"

# Unplugged, the camera's nodes go and the list has the other camera only;
# plugged back in, both again, in the same order.
kill -USR1 "$bulk_pid"
uvc_wait_nodes "Bulk Cam" 0 || fail "Bulk Cam's nodes stayed after the unplug"
list "$DESK"
kill -USR2 "$bulk_pid"
uvc_wait_nodes "Bulk Cam" 2 || fail "Bulk Cam did not come back"
list "$DESK
$BULK"

# A camera with garbage in its descriptors: the USB core finds it, uvcvideo
# refuses it (without a word, in this kernel) and the list is what it was.
uvc_start "Broken Cam" "broken=descriptor" 0 || fail "Broken Cam was not refused"
list "$DESK
$BULK"

# A control request the camera stalls: refused, and the camera goes on.
v4l2-ctl -d /dev/video2 --set-ctrl gamma=200 2>"$work/stall.err" && fail "a stalled SET_CUR succeeded"
[[ $(v4l2-ctl -d /dev/video2 --get-ctrl gamma) == "gamma: 300" ]] ||
  fail "gamma after the stall: $(v4l2-ctl -d /dev/video2 --get-ctrl gamma)"
v4l2-ctl -d /dev/video2 --set-ctrl brightness=10 || fail "brightness after a stalled gamma"

# v4l2-compliance judges uvcvideo and our camera together, on a camera of
# its own (the others' formats and faults are not for it). This kernel's
# uvcvideo fails three of its checks with any camera: it refuses to set a
# control whose automatic mode is on (EACCES), and a STREAMON before any
# REQBUFS on the file gets EBUSY where EINVAL is due; its own description of
# NV12 is not the one the V4L2 core has, so that camera offers YUYV and MJPEG.
# Its blocking-DQBUF check gives a STREAMOFF from a second thread a third of
# a second to end a blocked DQBUF: an emulated machine beside busy others
# stops a USB/IP camera's stream slower than that, so a miss of that wait
# says how fast the machine is, not what the camera does (a STREAMOFF that
# never ends hangs the run instead). Every other failure is one of ours.
uvc_start "Check Cam" "formats=yuyv+mjpeg,sizes=640x480+320x240" || exit 1
check=$(uvc_nodes "Check Cam" | head -1)
started=$SECONDS
v4l2-compliance -d "$check" -s10 >"$work/compliance.log" 2>&1
echo "uvc.sh: v4l2-compliance in $((SECONDS - started)) s: $(grep '^Total' "$work/compliance.log")"
known='s_ctrl returned an error \(13\)|s_ext_ctrls returned an error \(13\)|node->streamon\(q.g_type\(\)\) != EINVAL'
timing='!thread_dqbuf\.running|!thread_dqbuf\.done|!thread_streamoff\.done'
fails=$(grep -E '^\s*fail:' "$work/compliance.log")
# A missed wait is followed by the check's own summary line; another failure
# of that check has a line of its own besides.
grep -qE "$timing" <<<"$fails" && timing+='|testBlockingDQBuf\(node, q\)'
others=$(grep -vE "$known|$timing" <<<"$fails")
[[ -z $others ]] || fail "v4l2-compliance failures (compliance.log):
$others"
grep -q '^Total for uvcvideo device' "$work/compliance.log" || fail "v4l2-compliance did not finish"
uvc_stop_all

# Settings kept for a camera, known by its USB serial number as sysfs gives
# it under uvcvideo: applied by a snapshot in the order the camera needs
# (uvcvideo refuses a manual exposure time or white balance temperature while
# its automatic mode is on, so the file lists them first on purpose), again
# after the camera lost them to an unplug, and on another port; not with
# --no-settings.
config=$work/config
mkdir -p "$config/vistrel"
cat >"$config/vistrel/cameras.conf" <<'EOF'
[usb 1209:0001 serial K1]
camera = Keep Cam
Exposure Time, Absolute (0x009a0902) = 300
White Balance Temperature (0x0098091a) = 5000
Brightness (0x00980900) = 40
Auto Exposure (0x009a0901) = 1
White Balance, Automatic (0x0098090c) = 0
EOF
KEPT=$(printf '%s\n' brightness=40 auto_exposure=1 exposure_time_absolute=300 \
  white_balance_automatic=0 white_balance_temperature=5000 | sort | xargs)
# controls NODE: the kept controls' values, as KEPT lists them.
controls() {
  v4l2-ctl -d "$1" --get-ctrl brightness,auto_exposure,exposure_time_absolute,white_balance_automatic,white_balance_temperature |
    sed 's/: /=/; s/ (.*)$//' | sort | xargs
}
# kept_snapshot NODE EXPECTED [OPTIONS]: a snapshot, then the controls are EXPECTED.
kept_snapshot() {
  local got
  XDG_CONFIG_HOME=$config "$app" --snapshot "$work/kept.jpg" --camera "$1" --skip 0 --timeout 60 \
    ${3:-} 2>"$work/kept.err" || fail "snapshot with kept settings: $(cat "$work/kept.err")"
  got=$(controls "$1")
  [[ $got == "$2" ]] || fail "after a snapshot${3:+ $3} the controls are '$got', not '$2' ($(cat "$work/kept.err"))"
}
uvc_start "Keep Cam" "serial=K1,port=3" || exit 1
keep_pid=$UVC_PID
node=$(uvc_nodes "Keep Cam" | head -1)
factory=$(controls "$node")
kept_snapshot "$node" "$factory" --no-settings
kept_snapshot "$node" "$KEPT"
kill -USR1 "$keep_pid"
uvc_wait_nodes "Keep Cam" 0 || fail "Keep Cam's nodes stayed after the unplug"
kill -USR2 "$keep_pid"
uvc_wait_nodes "Keep Cam" 2 || fail "Keep Cam did not come back"
node=$(uvc_nodes "Keep Cam" | head -1)
[[ $(controls "$node") == "$factory" ]] || fail "Keep Cam kept its controls over an unplug"
kept_snapshot "$node" "$KEPT"
uvc_stop_all
uvc_start "Keep Cam" "serial=K1,port=7" || exit 1
kept_snapshot "$(uvc_nodes "Keep Cam" | head -1)" "$KEPT"
# Another camera of the same model, with another serial: nothing kept for it.
uvc_start "Keep Cam Two" "serial=K2" || exit 1
node=$(uvc_nodes "Keep Cam Two" | head -1)
kept_snapshot "$node" "$(controls "$node")"
uvc_stop_all

uvc_start "Dialog Cam" "stall=gamma" || exit 1
[[ $(uvc_nodes "Dialog Cam" | head -1) == /dev/video0 ]] || fail "Dialog Cam is not /dev/video0"
VISTREL_UVC_PID=$UVC_PID "$tests" || fail "capture windows on the UVC camera"
uvc_stop_all
exit "$failed"
