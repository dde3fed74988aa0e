#!/bin/bash
# Inside the test machine: (re)loads the kernel's test driver vivid.
#
#   vivid.sh load [PARAM=VALUE...]   one webcam-like capture device at
#                                    /dev/video0, with PARAMs (e.g.
#                                    multiplanar=2); waits for its node
#   vivid.sh unload
set -uo pipefail
modules=/run/vm/modules

unload() {
  grep -q '^vivid ' /proc/modules || return 0
  rmmod vivid || {
    echo "vivid.sh: vivid is still in use" >&2
    return 1
  }
}

case ${1:-} in
  load)
    shift
    [[ -e $modules/vivid.ko ]] || {
      echo "vivid.sh: not inside the test machine (no $modules)" >&2
      exit 1
    }
    unload || exit 1
    # Only a video capture node; its first input is the webcam.
    insmod "$modules/vivid.ko" n_devs=1 node_types=0x1 "$@" || exit 1
    for _ in $(seq 100); do
      [[ -c /dev/video0 ]] && exit 0
      sleep 0.05
    done
    echo "vivid.sh: no /dev/video0 after loading vivid" >&2
    exit 1
    ;;
  unload) unload ;;
  *)
    echo "usage: vivid.sh load [PARAM=VALUE...] | unload" >&2
    exit 2
    ;;
esac
