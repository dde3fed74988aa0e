#!/usr/bin/env bash
# On this machine: serves a USB Video Class camera of our own (tools/uvccam)
# over usb-redir to the test machine, runs COMMAND (a `vm.sh run`) with
# VISTREL_VM_USBREDIR pointing at it, and stops the camera whatever happens.
# Inside the machine, VISTREL_UVC_CONTROL is the camera's control file (in
# the shared WORK folder: `uvc_request unplug|plug` of uvccam.sh writes it);
# the camera's output ends up in WORK/uvccam.log.
#
#   redir.sh UVCCAM OPTIONS WORK COMMAND [ARGS...]
set -uo pipefail
[[ $# -ge 4 ]] || { echo "usage: redir.sh UVCCAM OPTIONS WORK COMMAND [ARGS...]" >&2; exit 2; }
uvccam=$1 options=$2 work=$3
shift 3
[[ -x $uvccam ]] || { echo "redir.sh: no camera program at $uvccam" >&2; exit 1; }
# Socket paths are short: the socket lives in a folder of its own under /tmp.
dir=$(mktemp -d "${TMPDIR:-/tmp}/vistrel-redir.XXXXXX") || exit 1
pid=
cleanup() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  [[ -d $work ]] && cp "$dir/uvccam.log" "$work/uvccam.log" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export VISTREL_UVC_CONTROL=$work/uvccam.control
"$uvccam" "$options,redir=$dir/cam.sock,control=$VISTREL_UVC_CONTROL" >"$dir/uvccam.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  [[ -S $dir/cam.sock ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if [[ ! -S $dir/cam.sock ]]; then
  echo "redir.sh: the camera does not listen on its socket" >&2
  cat "$dir/uvccam.log" >&2
  exit 1
fi
VISTREL_VM_USBREDIR=$dir/cam.sock "$@"
