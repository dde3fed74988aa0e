#!/usr/bin/env bash
# Inside the test machine: the real program under Xvfb against our USB Video
# Class camera served over usb-redir (redir.sh), reached only through
# PipeWire's libcamera source (wireplumber's libcamera monitor alone, as for
# cameras only libcamera can drive):
#   - the program lists the one camera, the libcamera node, and Start Cam
#     shows its bars through that node;
#   - Take Picture writes them to the frame file, Save Picture to a JPEG of
#     the camera's size;
#   - the Source dialog shows the controls the node offers, and one changed
#     there reaches the camera;
#   - unplugged while previewing, the last picture stays, with no message
#     box; plugged back in, a new node stands for it and the preview goes on
#     by itself.
# libcamera 0.0.3 may abort PipeWire's daemon when the camera goes while it
# streams; the daemon is then started again as its user unit
# (Restart=on-failure) would, the program must find the camera again, and
# WORK_ROOT/daemon.txt says what happened.
#
#   e2e_libcamera.sh WORK_ROOT PROGRAM RESOURCES
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${1:-} != --in-session ]]; then
  compgen -G "/usr/lib/*/spa-0.2/libcamera/libspa-libcamera.so" >/dev/null ||
    { echo "e2e_libcamera.sh: PipeWire's libcamera source is missing (pipewire-libcamera)" >&2; exit 1; }
  mkdir -p "$1"
  VISTREL_PW_CAMERA=given VISTREL_PW_WAIT='object.path = "libcamera:' \
    VISTREL_WP_CONFIG=$here/wireplumber-libcamera-only \
    exec bash "$here/pipewire.sh" bash "$here/e2e_libcamera.sh" --in-session "$@"
fi
shift
# The PipeWire session of pipewire.sh; e2e_begin gives the program a runtime
# folder of its own.
session=$XDG_RUNTIME_DIR
export PIPEWIRE_RUNTIME_DIR=$session
export E2E_WORK_ROOT=$1 VISTREL_APP=$2 VISTREL_RESOURCES=$3 VISTREL_VCAM_LIB=none
# The machine is likely emulated: beside other busy ones a screenshot and
# its reading take it 20 s or more, so a wait of 60 s is two or three looks.
export E2E_TIMEOUT=180 E2E_X_TIMEOUT=60
source "$here/../e2e/lib.sh"
source "$here/uvccam.sh"
source "$here/e2e_camera.sh"
name="Desk Cam"
# Where Brightness's slider handle sits in the Source dialog (at the middle).
BRIGHTNESS_X=232 BRIGHTNESS_Y=201
e2e_begin libcamera
OUT=$E2E_WORK/out
mkdir -p "$OUT"
daemon_log=$E2E_WORK_ROOT/daemon.txt
: >"$daemon_log"

# libcamera_node: the id of the libcamera node ("" when there is none).
libcamera_node() {
  pw-cli ls Node 2>/dev/null | awk '/^\tid [0-9]+,/ { id = $2 + 0 }
    /object.path = "libcamera:/ { print id; exit }'
}

# node_serial ID: the node's serial (ids are used again, serials are not).
node_serial() { pw-cli info "$1" 2>/dev/null | sed -n 's/.*object.serial = "\([0-9]*\)".*/\1/p'; }

node=$(libcamera_node)
[[ -n $node ]] || die "no libcamera node"
serial=$(node_serial "$node")
# What the node offers, kept to look at: its formats, its controls and their values.
pw-cli ls Node >"$E2E_WORK/nodes.txt"
pw-cli enum-params "$node" EnumFormat >"$E2E_WORK/formats.txt" 2>&1
pw-cli enum-params "$node" PropInfo >"$E2E_WORK/propinfo.txt" 2>&1
pw-cli enum-params "$node" Props >"$E2E_WORK/props.txt" 2>&1
list=$(VISTREL_CAPTURE= "$VISTREL_APP" --list 2>&1)
echo "$list" | tee "$E2E_WORK/list.txt"
[[ $(grep -c '^[0-9]*: ' <<<"$list") -eq 1 && $list == "0: $name $name (PipeWire)"* ]] ||
  fail "the libcamera node is not the one camera listed"

# Settings kept through the camera's V4L2 device (V4L2 ids and units) are
# applied through the libcamera node as the same controls: Saturation
# (libcamera's 1.25 for uvcvideo's 80 of 0..100, default 64) and Auto
# Exposure in manual mode (libcamera's AeEnable off).
dev=$(uvc_nodes "$name" | head -1)
usb=$(readlink -f "/sys/class/video4linux/${dev##*/}/device/..")
identity="usb $(cat "$usb/idVendor"):$(cat "$usb/idProduct")"
if [[ -s $usb/serial ]]; then identity+=" serial $(cat "$usb/serial")"; else
  identity+=" port $(cat "$usb/busnum")-$(cat "$usb/devpath")"; fi
kept=$XDG_CONFIG_HOME/vistrel/cameras.conf
mkdir -p "${kept%/*}"
printf '[%s]\ncamera = %s\nAuto Exposure (0x009a0901) = 1\nSaturation (0x00980902) = 80\n' \
  "$identity" "$name" >"$kept"

x_session
# The way a desktop's user gets: PipeWire, as the program picks it.
E2E_PRELOAD="" app_start VISTREL_CAPTURE=
cam_measure
cam_preview
_kept_applied() {
  [[ $(v4l2-ctl -d "$dev" --get-ctrl saturation,auto_exposure | xargs) == "saturation: 80 auto_exposure: 1 (Manual Mode)" ]]
}
poll "$E2E_TIMEOUT" _kept_applied ||
  fail "the settings kept through the V4L2 device do not reach the camera through the libcamera node: $(v4l2-ctl -d "$dev" --get-ctrl saturation,auto_exposure | xargs)"
[[ $(pw-cli info "$node" 2>/dev/null) == *'state: "running"'* ]] ||
  fail "the libcamera node does not run while previewing"

cam_take
save_as "$OUT/libcamera.jpg" || die "save dialog"
poll "$E2E_TIMEOUT" file_settled "$OUT/libcamera.jpg" || die "Save Picture wrote no file within $E2E_TIMEOUT s"
check_eq "$(identify -format '%m %wx%h' "$OUT/libcamera.jpg")" "JPEG 256x192" "the saved picture"
file_bars "$OUT/libcamera.jpg" "the saved picture"

# The Source dialog on the node: the controls libcamera 0.0.3 offers for a
# UVC camera (ExposureTime, AeEnable, Contrast, AnalogueGain, Saturation,
# Brightness, in that order), named and counted as the camera's V4L2
# controls (the device libcamera drives tells their ranges and values).
# Brightness taken to its top reaches the camera: uvcvideo's brightness
# leaves 0.
known=$(app_windows | xargs)
ctrls=brightness,contrast,saturation,gain,auto_exposure,exposure_time_absolute
v4l2-ctl -d "$dev" --get-ctrl "$ctrls" >"$E2E_WORK/controls-before.txt" 2>&1
check_eq "$(v4l2-ctl -d "$dev" --get-ctrl brightness)" "brightness: 0" "the camera's brightness at first"
press source
dlg=$(wait_new_window "$known") || die "Source opened no dialog"
wait_eq "Video Source" "Source dialog title" window_title "$dlg"
wait_painted "$dlg" || die "the Source dialog is not painted"
xdotool windowmove --sync "$dlg" 600 100
activate "$dlg" || die "the Source dialog does not become the active window"
win_geometry "$dlg"
shot_root source-open >/dev/null
# Brightness is the sixth row; its slider's handle sits at the middle.
click_at $((WX + BRIGHTNESS_X)) $((WY + BRIGHTNESS_Y))
xdotool key End
_brighter() { [[ $(v4l2-ctl -d "$dev" --get-ctrl brightness) != "brightness: 0" ]]; }
poll "$E2E_TIMEOUT" _brighter || fail "Brightness in the Source dialog does not reach the camera within $E2E_TIMEOUT s"
v4l2-ctl -d "$dev" --get-ctrl "$ctrls" >"$E2E_WORK/controls-after.txt" 2>&1
shot_root source >/dev/null
# Cancel gives the camera its brightness back.
activate "$dlg" || fail "the Source dialog is not the active window for Escape"
xdotool key Escape
window_gone "$dlg" || die "the Source dialog does not close on Escape"
_restored() { [[ $(v4l2-ctl -d "$dev" --get-ctrl brightness) == "brightness: 0" ]]; }
poll "$E2E_TIMEOUT" _restored ||
  fail "Cancel leaves the camera's $(v4l2-ctl -d "$dev" --get-ctrl brightness) for $E2E_TIMEOUT s"
# Once more, confirmed with OK: kept under the V4L2 control's name, id and
# value (uvcvideo's top), beside what was kept before.
known=$(app_windows | xargs)
press source
dlg=$(wait_new_window "$known") || die "Source opened no dialog the second time"
wait_painted "$dlg" || die "the Source dialog is not painted the second time"
xdotool windowmove --sync "$dlg" 600 100
activate "$dlg" || die "the Source dialog does not become the active window"
win_geometry "$dlg"
click_at $((WX + BRIGHTNESS_X)) $((WY + BRIGHTNESS_Y))
xdotool key End
poll "$E2E_TIMEOUT" _brighter || fail "Brightness does not reach the camera the second time"
top=$(v4l2-ctl -d "$dev" --get-ctrl brightness | sed 's/.*: //')
activate "$dlg" || fail "the Source dialog is not the active window for Enter"
xdotool key Return
window_gone "$dlg" || die "the Source dialog does not close on Enter"
cp "$kept" "$E2E_WORK/cameras.conf"
grep -qxF "Brightness (0x00980900) = $top" "$kept" && grep -qxF "Saturation (0x00980902) = 80" "$kept" ||
  fail "the kept settings are not the V4L2 controls: $(cat "$kept")"

# daemon_back WHEN: when PipeWire's daemon has ended, starts it again as its
# user unit would (Restart=on-failure), wireplumber with it (BindsTo), and
# says so in daemon.txt.
daemon_back() {
  timeout 5 pw-cli info 0 >/dev/null 2>&1 && return 0
  {
    echo "PipeWire's daemon ended $1:"
    grep -iE 'assert|abort' "$session/pipewire.log" | tail -3
  } | tee -a "$daemon_log"
  bash "$here/../pipewire/session.sh" restart "$session" || die "PipeWire did not start again"
  echo "started again" >>"$daemon_log"
}
# plug_back: the camera plugged back in; the daemon started again should it
# have ended only now.
plug_back() {
  uvc_request plug || return 1
  sleep 2
  daemon_back "after the camera came back"
}

# Unplugged while previewing.
cam_unplug "$name" uvc_request unplug
sleep 2
daemon_back "at the unplug"
_node_gone() { [[ -z $(libcamera_node) ]]; }
poll "$E2E_TIMEOUT" _node_gone || fail "the libcamera node stays $E2E_TIMEOUT s after the unplug"

# Plugged back in: a new node, and the preview goes on.
cam_replug "$name" plug_back
again=$(libcamera_node)
again_serial=$(node_serial "$again")
[[ -n $again_serial && $again_serial != "$serial" ]] ||
  fail "the node came back with serial '$again_serial' (was '$serial')"
log "node $node (serial $serial), then $again (serial $again_serial)"
e2e_end
