#!/usr/bin/env bash
# Inside the test machine: vivid wrapped by PipeWire's own V4L2 source, then
# COMMAND. Starts udev (wireplumber's V4L2 monitor finds devices through its
# data), a session bus, pipewire and wireplumber, waits until wireplumber
# has made vivid a camera node, runs COMMAND in that session and stops
# everything again. With VISTREL_PW_CAMERA=given, the camera at /dev/video0
# is already there (a UVC camera of tools/uvccam) and vivid is not loaded.
# VISTREL_PW_WAIT (default `object.path = "v4l2:/dev/video0"`) is the node
# property to wait for, and VISTREL_WP_CONFIG a wireplumber configuration
# folder for the session (tests/pipewire/session.sh).
#
#   pipewire.sh COMMAND [ARGS...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
session_sh=$here/../pipewire/session.sh
session=/run/vistrel-session
source "$here/udev.sh"

for tool in "$udevd" udevadm pw-cli; do
  command -v "$tool" >/dev/null || { echo "pipewire.sh: $tool is missing" >&2; exit 1; }
done
if [[ ${VISTREL_PW_CAMERA:-} != given ]]; then
  bash "$here/vivid.sh" load || exit 1
fi

cleanup() {
  "$session_sh" stop "$session"
  udev_stop
}
trap cleanup EXIT

udev_start || exit 1
# wireplumber 0.4's logind module gives up unless it can watch logind's folders.
mkdir -p /run/systemd/seats /run/systemd/sessions /run/systemd/users /run/systemd/machines

echo "pipewire.sh: udev ready after ${SECONDS}s"
"$session_sh" start "$session" || exit 1
echo "pipewire.sh: session up after ${SECONDS}s"
export XDG_RUNTIME_DIR=$session DBUS_SESSION_BUS_ADDRESS=unix:path=$session/bus
node=no wait_for=${VISTREL_PW_WAIT:-'object.path = "v4l2:/dev/video0"'}
end=$((SECONDS + 120))
while ((SECONDS < end)); do
  if timeout 10 pw-cli ls Node 2>/dev/null | grep -qF "$wait_for"; then
    node=yes
    break
  fi
  sleep 0.1
done
if [[ $node != yes ]]; then
  echo "pipewire.sh: wireplumber made no node with $wait_for" >&2
  pw-cli ls Node >&2
  tail -n 30 "$session"/*.log >&2
  exit 1
fi
echo "pipewire.sh: the camera is a node after ${SECONDS}s"
"$@"
