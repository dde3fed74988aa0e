#!/usr/bin/env bash
# Every real camera of the corpus (tests/data/cameras) replayed from its own
# descriptors to uvcvideo in the test machine (cameras.sh), then judged here
# once the machine is off (cameras_judge.sh).
#
#   cameras_test.sh VM CACHE WORK SECONDS UVCCAM PROGRAM CORPUS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vm=$1 cache=$2 work=$3 seconds=$4 uvccam=$5 app=$6 corpus=$7

cameras=()
for f in "$corpus"/*.lsusb "$corpus"/*.bin; do cameras+=("${f##*/}"); done
((${#cameras[@]} > 0)) || { echo "cameras_test.sh: no cameras in $corpus" >&2; exit 1; }

bash "$vm" run "$cache" "$work" "$seconds" bash "$here/cameras.sh" "$uvccam" "$app" "$corpus" \
  "$work" "${cameras[@]}"
rc=$?
((rc == 0)) || echo "FAIL: the machine's run ended with status $rc" >&2
bash "$here/cameras_judge.sh" "$work" "$uvccam" "$corpus" "${cameras[@]}" || rc=1
exit $rc
