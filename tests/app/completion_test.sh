#!/usr/bin/env bash
# The bash completion: options, picture files for --snapshot, and cameras,
# formats, sizes and rates as `vistrel --list` shows them (a stand-in program prints
# the list here).
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
source "$1" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

cat >"$work/vistrel" <<'EOF'
#!/bin/sh
[ "$1" = --list ] || exit 2
printf '%s\n' "0: Vistrel Virtual Camera (/dev/video0)" "   YUYV 320x240 (30, 15 fps) 640x480* (30, 7.5 fps)" \
  "   MJPG 640x480 1920x1080 (5 fps)" "1: Desk Cam (PipeWire)" "   NV12 1280x720* (1–60 fps)"
EOF
chmod +x "$work/vistrel"
mkdir "$work/pictures"
touch "$work/pictures/a.jpg" "$work/pictures/b.JPEG" "$work/pictures/c.bmp" "$work/pictures/d.png"

# expect "WORDS..." "EXPECTED" : completes the last word of WORDS.
expect() {
  local words
  read -ra words <<<"$1"
  COMP_WORDS=("$work/vistrel" "${words[@]}")
  [[ $1 == *" " || -z $1 ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vistrel
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ')
  if [[ $got != "$2" ]]; then
    echo "FAIL: '$1': got '$got', expected '$2'" >&2
    failed=1
  fi
}

expect "--s" "--size --skip --snapshot"
expect "" "--camera --count --format --fps --help --interval --list --no-settings --size --skip --snapshot --timeout --version"
expect "--format " "MJPG NV12 YUYV"
expect "--format M" "MJPG"
expect "--size " "1280x720 1920x1080 320x240 640x480"
expect "--camera " "/dev/video0 0 1 Desk\\ Cam Vistrel\\ Virtual\\ Camera"
expect "--camera D" "Desk\\ Cam"
expect "--snapshot $work/pictures/" "$work/pictures/a.jpg $work/pictures/b.JPEG $work/pictures/c.bmp"
expect "--snapshot -" "-"
expect "--skip " ""
expect "--count " ""
expect "--fps " "15 30 5 7.5"
expect "--fps 1" "15"
expect "--f" "--format --fps"
expect "--i" "--interval"

((failed)) && exit 1
echo "completion checked"
