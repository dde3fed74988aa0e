#!/usr/bin/env bash
# Inside the test machine: a USB Video Class camera of our own served from
# outside over usb-redir (tests/kernel/redir.sh), so it sits behind the
# machine's emulated xHCI controller as a laptop's camera sits behind its PCI
# USB controller, where libcamera's UVC pipeline can name it.
#   - with udev running, `cam --list` lists it and `cam` captures from it;
#   - the program's snapshot through uvcvideo's node shows the bars;
#   - PipeWire with both of wireplumber's monitors publishes it twice (a
#     V4L2 node and a libcamera node): both nodes and their devices are
#     recorded in WORK/pw-dump.json and the program's list in WORK/list.txt;
#   - with wireplumber's libcamera monitor alone, the program lists the one
#     libcamera node and its snapshot through it shows the bars, also when
#     the device was busy at first; unplugged, the node goes and the list is
#     empty; plugged back, it is listed again; unplugged during a series of
#     pictures, the series ends at once, saying so.
#
#   libcamera.sh PROGRAM WORK
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/bars.sh"
source "$here/uvccam.sh"
name="Desk Cam"

fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# wait_node PATTERN [GONE]: waits (up to 60 s) until a node's properties
# have PATTERN, or with GONE until none has.
wait_node() {
  local end=$((SECONDS + 60)) want=yes has
  [[ -n ${2:-} ]] && want=no
  while ((SECONDS < end)); do
    has=no
    # A daemon that hangs (it did once at an unplug) must not hang the test.
    timeout 10 pw-cli ls Node 2>/dev/null | grep -qF "$1" && has=yes
    [[ $has == "$want" ]] && return 0
    sleep 0.2
  done
  return 1
}

if [[ ${1:-} == --both ]]; then
  app=$2 work=$3 failed=0
  wait_node 'object.path = "libcamera:' || fail "no libcamera node beside the V4L2 node"
  pw-dump >"$work/pw-dump.json" || fail "pw-dump failed"
  "$app" --list >"$work/list.txt" 2>&1 || fail "--list failed"
  cat "$work/list.txt"
  # Listed once, as PipeWire's V4L2 node: all the camera's formats and controls.
  [[ $(grep -c '^[0-9]*: ' "$work/list.txt") -eq 1 ]] && grep -q "^0: $name (V4L2) (PipeWire)" "$work/list.txt" ||
    fail "the camera is not listed once, as its V4L2 node"
  "$app" --snapshot "$work/both.bmp" --timeout 60 || fail "no snapshot of the one camera listed"
  [[ -e $work/both.bmp ]] && { check_bars "$work/both.bmp" || failed=1; }
  exit "$failed"
fi

if [[ ${1:-} == --libcamera-only ]]; then
  app=$2 work=$3 failed=0
  pw-cli ls Node | grep -qF 'object.path = "v4l2:' && fail "a V4L2 node with the V4L2 monitor off"
  # The libcamera node stands for the camera; its V4L2 device is not listed
  # beside it.
  list=$("$app" --list 2>&1)
  echo "$list"
  [[ $(grep -c '^[0-9]*: ' <<<"$list") -eq 1 && $list == "0: $name $name (PipeWire)"* ]] ||
    fail "the libcamera node is not the one camera listed"
  f=$work/libcamera.bmp
  "$app" --snapshot "$f" --timeout 60 || { fail "no snapshot through the libcamera node"; exit 1; }
  check_bars "$f" || failed=1
  # The device busy when the node is asked for a picture (as while PipeWire's
  # V4L2 node of the same camera still holds it): the node refuses the format,
  # and once the device is free again the picture comes.
  # The node may hold the device a while after the last picture (until it is
  # suspended): v4l2-ctl takes it once it is free.
  end=$((SECONDS + 60))
  while :; do
    v4l2-ctl -d "$(uvc_nodes "$name" | head -1)" --stream-mmap --stream-count=60 --stream-to=/dev/null \
      2>"$work/holder.err" &
    holder=$!
    sleep 1
    kill -0 "$holder" 2>/dev/null && break
    if ! grep -q 'Device or resource busy' "$work/holder.err" || ((SECONDS >= end)); then
      fail "v4l2-ctl did not hold the device: $(cat "$work/holder.err")"
      break
    fi
  done
  f=$work/libcamera-busy.bmp
  "$app" --snapshot "$f" --timeout 60 || fail "no snapshot after the device was busy"
  wait "$holder"
  [[ -e $f ]] && { check_bars "$f" || failed=1; }
  # Unplugged: the node goes and nothing is listed; plugged back: listed again.
  uvc_request unplug || exit 1
  wait_node 'object.path = "libcamera:' gone || fail "the libcamera node stays after the unplug"
  unplugged=$(timeout 60 "$app" --list 2>&1)
  (($? == 124)) && fail "vistrel --list did not answer within 60 s with the camera unplugged"
  [[ -z $(grep '^[0-9]*: ' <<<"$unplugged") ]] || fail "a camera listed while unplugged: $unplugged"
  # Debian's libcamera (0.0.3) may abort PipeWire's daemon when its camera
  # goes with requests queued ("assertion data->queuedRequests_.empty()
  # failed in stop()"): its user unit would start it again, and so does this
  # (as e2e_libcamera.sh). A daemon that hangs, or ends otherwise, fails.
  if ! timeout 10 pw-cli info 0 >/dev/null 2>&1; then
    if ! pgrep -x pipewire >/dev/null &&
      grep -q 'queuedRequests_.empty()' "$XDG_RUNTIME_DIR/pipewire.log" 2>/dev/null; then
      echo "libcamera.sh: PipeWire's daemon ended at the unplug in libcamera's own assertion; started again"
      bash "$here/../pipewire/session.sh" restart "$XDG_RUNTIME_DIR" ||
        fail "PipeWire did not start again"
    else
      fail "PipeWire's daemon does not answer after the unplug"
    fi
  fi
  uvc_request plug || exit 1
  wait_node 'object.path = "libcamera:' || fail "no libcamera node after the camera came back"
  "$app" --list | grep -q "^0: $name" || fail "the camera is not listed after it came back"
  # Unplugged during a series of pictures: the series ends at once, saying
  # so, with the pictures taken.
  "$app" --snapshot "$work/series%02d.bmp" --count 40 --interval 0.25 --skip 2 --timeout 30 \
    >"$work/series.log" 2>&1 &
  series=$!
  for _ in $(seq 100); do [[ -e $work/series03.bmp ]] && break; sleep 0.2; done
  uvc_request unplug || exit 1
  wait "$series"
  rc=$?
  cat "$work/series.log"
  [[ $rc -eq 1 ]] && grep -q "went away after [0-9]* of 40 pictures" "$work/series.log" ||
    fail "the series did not end with the camera's unplug (exit $rc)"
  check_bars "$work/series03.bmp" || failed=1
  # The session's logs, for a failure.
  ((failed)) && cp "$XDG_RUNTIME_DIR"/*.log "$work/"
  exit "$failed"
fi

app=$1 work=$2 failed=0
for tool in cam pw-dump identify convert; do
  command -v "$tool" >/dev/null || { echo "libcamera.sh: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
compgen -G "/usr/lib/*/spa-0.2/libcamera/libspa-libcamera.so" >/dev/null ||
  { echo "libcamera.sh: PipeWire's libcamera source is missing (pipewire-libcamera)" >&2; exit 1; }
uvc_wait_nodes "$name" 2 || exit 1
source "$here/udev.sh"
udev_start || exit 1

# libcamera names it by the ACPI path of its controller, port and interface.
list=$(cam --list 2>&1)
echo "$list"
grep -qE "^1: '$name: $name' \(.*PCI0.*-1:1\.0-1209:0001\)$" <<<"$list" || fail "cam --list does not list the camera"
mkdir -p "$work/cam"
timeout 120 cam -c 1 --capture=2 --file="$work/cam/" || fail "cam could not capture"
[[ $(find "$work/cam" -type f -size +1k | wc -l) -eq 2 ]] || fail "cam wrote no frames"

VISTREL_CAPTURE=v4l2 "$app" --snapshot "$work/v4l2.bmp" --timeout 60 || fail "no snapshot through uvcvideo"
check_bars "$work/v4l2.bmp" || failed=1
udev_stop

VISTREL_PW_CAMERA=given bash "$here/pipewire.sh" bash "$here/libcamera.sh" --both "$app" "$work" || failed=1
VISTREL_PW_CAMERA=given VISTREL_PW_WAIT='object.path = "libcamera:' \
  VISTREL_WP_CONFIG=$here/wireplumber-libcamera-only \
  bash "$here/pipewire.sh" bash "$here/libcamera.sh" --libcamera-only "$app" "$work" || failed=1
exit "$failed"
