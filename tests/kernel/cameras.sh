#!/usr/bin/env bash
# Inside the test machine: real cameras replayed from their own descriptors
# (tests/data/cameras) to uvcvideo, one after the other. For each it records
# in WORK/NAME/ what the machine made of it, for cameras_check.sh to judge on
# the host once the machine is off (ImageMagick in an emulated machine costs
# seconds a picture):
#   usb.txt        the kernel's lines from the camera's plugging in to its
#                  binding or refusal, and "bound" or "refused" last
#   videoN.txt     v4l2-ctl --list-formats-ext of each of its nodes
#   list.txt       vistrel --list, list.err its errors
#   shots.txt      a line a picture: FILE SECONDS STATUS [CAMERA FORMAT SIZE]
#                  (the first with the defaults; "fps" at another rate of the
#                  default mode, with --fps), FILE.err its errors
#   parm-default.txt, parm-fps.txt
#                  v4l2-ctl -P of camera 0's node after those two pictures:
#                  the rate uvcvideo ran them at
#   readback.lsusb Debian's lsusb -v of it (raw-byte cameras)
#
#   cameras.sh UVCCAM PROGRAM CORPUS WORK CAMERA...   (file names in CORPUS)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
uvccam=$1 app=$2 corpus=$3 work=$4
shift 4
export VISTREL_CAPTURE=v4l2
for tool in v4l2-ctl lsusb; do
  command -v "$tool" >/dev/null || { echo "cameras.sh: $tool is missing" >&2; exit 1; }
done
pid=
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; wait' EXIT

# The faults a camera of the corpus really has, beside its file.
faults() {
  sed -n "s/^${1%.*}[[:space:]]\+//p" "$corpus/faults.txt" 2>/dev/null
}

# The camera's USB interfaces that are video control interfaces (class 14,
# subclass 1), as sysfs names them. Builtins only: in an emulated machine
# every process started costs a tenth of a second or more.
control_interfaces() {
  local i class subclass
  for i in /sys/bus/usb/devices/*:*; do
    read -r class 2>/dev/null <"$i/bInterfaceClass" || continue
    read -r subclass 2>/dev/null <"$i/bInterfaceSubClass" || continue
    [[ $class == 0e && $subclass == 01 ]] && echo "${i##*/}"
  done
}

# settle MARK: waits (up to 60 s) until every video control interface of the
# camera is bound to uvcvideo or uvcvideo gave up on it (one of its lines
# "Failed to initialize the device", "Unable to parse UVC descriptors", "No
# valid video chain found" a refused function), after the kernel's log line
# MARK; says "bound", "refused" (none bound) or "bound in part".
settle() {
  local mark=$1 end=$((SECONDS + 60)) i log interfaces bound unbound refusals
  while ((SECONDS < end)); do
    log=$(dmesg | tail -n +"$mark")
    interfaces=$(control_interfaces)
    if [[ $log == *"New USB device found"* && -n $interfaces ]]; then
      bound=0 unbound=0
      for i in $interfaces; do
        [[ -e /sys/bus/usb/devices/$i/driver ]] && bound=$((bound + 1)) || unbound=$((unbound + 1))
      done
      refusals=$(grep -c "Failed to initialize the device\|Unable to parse UVC descriptors\|No valid video chain found" <<<"$log")
      if ((unbound <= refusals)); then
        if ((unbound == 0)); then
          echo bound
        elif ((bound == 0)); then
          echo refused
        else
          echo "bound in part"
        fi
        return
      fi
    fi
    sleep 0.2
  done
  echo "no answer within 60 s"
}

# shot DIR NAME SECONDS_LIMIT [vistrel options]: one picture, its line in shots.txt.
shot() {
  local dir=$1 name=$2 started=$SECONDS rc
  shift 2
  "$app" --snapshot "$dir/$name.bmp" "$@" 2>"$dir/$name.err"
  rc=$?
  echo "$name.bmp $((SECONDS - started)) $rc $*" >>"$dir/shots.txt"
}

# unplug NAME: the camera started last goes, and is gone before the next.
unplug() {
  kill "$pid"
  wait "$pid" 2>/dev/null
  pid=
  local end=$((SECONDS + 30))
  while nodes=(/sys/class/video4linux/*) && [[ -e ${nodes[0]} || -n $(control_interfaces) ]]; do
    ((SECONDS < end)) || { echo "cameras.sh: $1 did not go away" >&2; exit 1; }
    sleep 0.2
  done
}

for camera in "$@"; do
  name=${camera%.*} dir=$work/${camera%.*}
  mkdir -p "$dir"
  case $camera in
    *.lsusb) options="lsusb=$corpus/$camera" ;;
    *.bin) options="descriptors=$corpus/$camera"
      [[ -e $corpus/$name.strings.txt ]] && options+=",strings=$corpus/$name.strings.txt" ;;
  esac
  extra=$(faults "$camera")
  started=$SECONDS
  mark=$(($(dmesg | wc -l) + 1))
  "$uvccam" "$options${extra:+,$extra}" >"$dir/uvccam.log" 2>&1 &
  pid=$!
  result=$(settle "$mark")
  settled=$SECONDS
  dmesg | tail -n +"$mark" | grep -E 'usb|uvc|video' >"$dir/usb.txt"
  echo "$result" >>"$dir/usb.txt"
  echo "cameras.sh: $name: $result after $((SECONDS - started)) s"
  for n in /sys/class/video4linux/video*; do
    [[ -e $n ]] && v4l2-ctl -d "/dev/${n##*/}" --list-formats-ext >"$dir/${n##*/}.txt" 2>&1
  done
  listed=$SECONDS
  "$app" --list >"$dir/list.txt" 2>"$dir/list.err"
  pictures=$SECONDS
  if [[ $result == bound ]]; then
    : >"$dir/shots.txt"
    # With the defaults but the time allowed: an emulated machine beside busy
    # ones makes the camera's first frames of a large MJPEG mode in seconds each.
    shot "$dir" default --timeout 60
    # The node of camera 0 ("0: NAME (/dev/videoN)"), and the rates of its
    # default mode ("640x480* (30, 15, 5 fps)").
    node= rates=
    while read -r line; do
      [[ -z $node && $line =~ ^0:\ .*\((/dev/video[0-9]+)\)$ ]] && node=${BASH_REMATCH[1]} && continue
      [[ $line =~ ^[0-9]+:\  ]] && break
      [[ $line =~ [0-9]+x[0-9]+\*\ \(([^\)]*)\) ]] && rates=${BASH_REMATCH[1]}
    done <"$dir/list.txt"
    if [[ -n $node ]]; then
      v4l2-ctl -d "$node" -P >"$dir/parm-default.txt" 2>&1
      # Another of the rates listed, asked for with --fps: the slowest.
      if [[ $rates == *,* ]]; then
        slowest=${rates##*, } slowest=${slowest% fps}
        shot "$dir" fps --camera 0 --fps "$slowest" --skip 1 --timeout 60
        v4l2-ctl -d "$node" -P >"$dir/parm-fps.txt" 2>&1
      fi
    fi
    # Each format of each listed camera at its smallest and its largest size.
    entry=
    while read -r line; do
      if [[ $line =~ ^([0-9]+):\  ]]; then
        entry=${BASH_REMATCH[1]}
        continue
      fi
      read -ra words <<<"$line"
      # "FOURCC WxH ...", and nothing else ("(no pixel format that ...)").
      [[ -n $entry && ${#words[@]} -ge 2 && ${words[1]} =~ ^[0-9]+x[0-9]+ ]] || continue
      format=${words[0]} small= large=
      for size in "${words[@]:1}"; do
        [[ $size =~ ^[0-9]+x[0-9]+\*?$ ]] || continue  # the rates after each size
        size=${size%\*} w=${size%x*} h=${size#*x}
        [[ -z $small ]] || ((w * h < ${small%x*} * ${small#*x})) && small=$size
        [[ -z $large ]] || ((w * h > ${large%x*} * ${large#*x})) && large=$size
      done
      for size in $(printf '%s\n' "$small" "$large" | sort -u); do
        shot "$dir" "$entry-$format-$size" --camera "$entry" --format "$format" --size "$size" \
          --skip 1 --timeout 60
      done
    done <"$dir/list.txt"
  fi
  read_back=$SECONDS
  if [[ $camera == *.bin ]]; then
    id=$(od -An -tx1 -j8 -N4 "$corpus/$camera" | awk '{print $2 $1 ":" $4 $3}')
    lsusb -v -d "$id" >"$dir/readback.lsusb" 2>"$dir/readback.err"
  fi
  unplugged=$SECONDS
  unplug "$name"
  echo "cameras.sh: $name done in $((SECONDS - started)) s: bound $((settled - started)), nodes $((listed - settled)), list $((pictures - listed)), pictures $((read_back - pictures)), lsusb $((unplugged - read_back)), gone $((SECONDS - unplugged))"
done

# Last, a mode of one frame a second (as large camera modules offer at full
# size), with the defaults all through: its picture comes all the same.
dir=$work/slow-1fps
mkdir -p "$dir"
: >"$dir/shots.txt"
mark=$(($(dmesg | wc -l) + 1))
"$uvccam" "name=Slow Cam,formats=yuyv,sizes=640x480,fps=1" >"$dir/uvccam.log" 2>&1 &
pid=$!
settle "$mark" >"$dir/usb.txt"
shot "$dir" default
unplug "Slow Cam"
echo "cameras.sh: the one-frame-a-second camera done"
