#!/usr/bin/env bash
# Judges what cameras.sh recorded of each real camera in the test machine:
# uvcvideo binds each (the one that really fails is refused), the formats,
# sizes and rates it lists are those of the descriptors, `vistrel --list`
# lists it, and every picture (with the defaults, and each format the program
# shows at its smallest and its largest size) came and is the test pattern. A
# raw-byte camera read back by Debian's lsusb converts to the bytes it was
# replayed from. A table of the cameras goes to the output and WORK/cameras.txt.
#
#   cameras_judge.sh WORK UVCCAM CORPUS CAMERA...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 uvccam=$2 corpus=$3
shift 3
cameras=("$@")
for tool in convert identify; do
  command -v "$tool" >/dev/null || { echo "cameras_judge.sh: $tool is missing" >&2; exit 1; }
done
source "$here/bars.sh"
failed=0
fail() {
  echo "FAIL: $camera: $*" >&2
  failed=1
}

# The formats of each node in v4l2-ctl's listing, as vistrel_uvccam --formats
# writes those of the descriptors: a block a video node, one line each.
node_formats() {
  awk '
    function flush() { if (cur != "") print cur; cur = "" }
    /Type: / { flush(); video = ($0 ~ /Video Capture$/); next }
    !video { next }
    /^\t\[[0-9]+\]: / { flush(); s = $0; sub(/^[^'"'"']*'"'"'/, "", s); s = substr(s, 1, 4)
                        gsub(/[^ -~]/, "?", s); if (s == "" || s ~ /^\.*$/) s = "????"; print s; next }
    /Size: Discrete/ { flush(); cur = $3; next }
    /Interval: Discrete/ { f = $0; sub(/.*\(/, "", f); sub(/ fps\).*/, "", f); cur = cur " " f; next }
    /Interval: Stepwise/ { a = $3; b = $5; c = $8; sub(/s$/, "", a); sub(/s$/, "", b); sub(/s$/, "", c)
                           cur = cur " " a "-" b "/" c; next }
    END { flush() }' "$1"
}

# blocks: the "stream N" blocks of vistrel_uvccam --formats, a line each, sorted.
blocks() {
  awk '/^stream / { if (b != "") print b; b = ""; next } { b = b (b == "" ? "" : "; ") $0 }
       END { if (b != "") print b }' | sort
}

# The default format and size vistrel --list marks for camera 0.
list_default() {
  awk '/^[0-9]+: / { entry = $1 } entry == "0:" && /\*/ {
         for (i = 2; i <= NF; i++) if ($i ~ /\*$/) { sub(/\*$/, "", $i); print $1, $i; exit } }' "$1"
}

# rate FORMAT SIZE: the frame rate uvcvideo runs FORMAT at SIZE at when the
# program asks for 30 fps, from the descriptors' listing on stdin: the
# nearest the frame offers (a continuous range: 30 within it).
rate() {
  awk -v format="$1" -v size="$2" '
    /^stream / { next }
    /^[^0-9]/ { in_format = ($0 == format); next }
    in_format && $1 == size {
      best = ""
      for (i = 2; i <= NF; i++) {
        if ($i ~ /-/) {
          split($i, r, /[-\/]/); fast = 1 / r[1]; slow = 1 / r[2]
          f = 30 > fast ? fast : (30 < slow ? slow : 30)
        } else f = $i
        d = f - 30; if (d < 0) d = -d
        if (best == "" || d < bestd) { best = f; bestd = d }
      }
      printf "%g fps", best; exit
    }'
}

# check_picture FILE FORMAT SIZE: the pattern, in colour or, from a
# greyscale format, in grey; says what is wrong.
check_picture() {
  local h=${3#*x}
  case $2 in
    GREY | Y16 | Y8*) check_grey_bars "$1" "$3" $((h / 3)) $((h * 7 / 10)) ;;
    *) check_bars "$1" "$3" $((h / 3)) $((h * 7 / 10)) ;;
  esac
}

table=$work/cameras.txt
: >"$table"
for camera in "${cameras[@]}"; do
  name=${camera%.*} dir=$work/$name
  case $camera in
    *.lsusb) options="lsusb=$corpus/$camera" ;;
    *.bin) options="descriptors=$corpus/$camera"
      [[ -e $corpus/$name.strings.txt ]] && options+=",strings=$corpus/$name.strings.txt" ;;
  esac
  if [[ ! -s $dir/usb.txt ]]; then
    fail "the machine recorded nothing of it"
    continue
  fi
  result=$(tail -n 1 "$dir/usb.txt")
  expected=bound
  grep -q "^$name[[:space:]].*probe_length=26" "$corpus/faults.txt" 2>/dev/null && expected=refused
  [[ $result == "$expected" ]] || fail "uvcvideo: $result, expected $expected
$(cat "$dir/usb.txt")"
  {
    echo "== $name: $result"
    grep -v '^bound$\|^refused$' "$dir/usb.txt" | sed 's/^\[[ 0-9.]*\] /   /' | grep -E 'uvc|UVC|video|probe|Failed|failed'
  } >>"$table"
  [[ $result == bound ]] || continue

  # What uvcvideo lists, node by node, against the descriptors; less the
  # formats this kernel's uvcvideo says it does not know and leaves out.
  unknown=$(sed -n 's/.*Unknown video format \([0-9a-f]\{8\}\)-0000-0010-8000-00aa00389b71.*/\1/p' \
    "$dir/usb.txt" | while read -r g; do printf "\x${g:6:2}\x${g:4:2}\x${g:2:2}\x${g:0:2}\n"; done)
  listing=$("$uvccam" --formats "$options" 2>/dev/null)
  want=$(echo "$listing" |
    awk -v unknown="$unknown" 'BEGIN { n = split(unknown, u, "\n"); for (i = 1; i <= n; i++) skip[u[i]] = 1 }
      /^stream / || /^[^0-9]/ { drop = ($0 in skip) } !drop' | blocks)
  got=$(for f in "$dir"/video*.txt; do echo "stream $f"; node_formats "$f"; done | blocks |
    grep -v '^$')
  [[ $got == "$want" ]] || fail "uvcvideo lists formats other than the descriptors':
$(diff <(echo "$want") <(echo "$got"))"

  # The program's list: the entries the corpus expects of it, in their
  # order (a colour camera first), names clean and never two alike, one
  # entry per camera, and each size of a format once.
  grep -q '^0: ' "$dir/list.txt" || fail "vistrel --list lists nothing: $(cat "$dir/list.err")"
  sed 's/^/   /' "$dir/list.txt" >>"$table"
  names=$(sed -n 's/^[0-9]*: \(.*\) ([^()]*)$/\1/p' "$dir/list.txt")
  expected_names=$(sed -n "s/^$name\t//p" "$corpus/entries.txt" | tr '|' '\n')
  [[ $names == "$expected_names" ]] || fail "vistrel --list names
$names
expected (entries.txt)
$expected_names"
  [[ -z $(sort <<<"$names" | uniq -d) ]] || fail "two entries of one name: $(sort <<<"$names" | uniq -d)"
  grep -n '[[:cntrl:]]\|  \|[: ]$' <<<"$names" && fail "a name not clean"
  awk '/^   [A-Z0-9]/ { delete seen; for (i = 2; i <= NF; i++) { s = $i; sub(/\*$/, "", s)
         if (s in seen) { print "a size listed twice: " $0; bad = 1 } seen[s] = 1 } }
       END { exit bad }' "$dir/list.txt" >&2 || fail "sizes listed twice"
  (($(grep -c '^[0-9]*: ' "$dir/list.txt") == 1)) || ! grep -q "(no pixel format" "$dir/list.txt" ||
    fail "an entry that shows nothing beside one that does"

  # Every picture.
  read -r dformat dsize < <(list_default "$dir/list.txt")
  while read -r file took status options_used; do
    set -- $options_used
    at=
    if [[ $file == default.bmp ]]; then
      options_used="(the defaults)"
      format=$dformat size=$dsize
      at=" at $(rate "$format" "$size" <<<"$listing")"
    else
      format=$4 size=$6
    fi
    if ((status != 0)); then
      fail "vistrel --snapshot $options_used: status $status: $(cat "$dir/${file%.bmp}.err")"
      echo "   ${file%.bmp}: FAILED ($status) in $took s" >>"$table"
      continue
    fi
    wrong=$(check_picture "$dir/$file" "$format" "$size" 2>&1) ||
      fail "vistrel --snapshot $options_used: $wrong"
    echo "   ${file%.bmp} ($format $size$at): ${wrong:+WRONG }picture in $took s" >>"$table"
  done <"$dir/shots.txt"

  # Read back by Debian's lsusb: the bytes it was replayed from.
  if [[ $camera == *.bin ]]; then
    if [[ ! -s $dir/readback.lsusb ]]; then
      fail "lsusb -v printed nothing: $(cat "$dir/readback.err")"
    else
      # Debian's lsusb does not print the class-specific interrupt endpoint
      # descriptor (05 25 03 and wMaxTransferSize): the converter restores
      # it with a value of its own and says so; that value is not compared.
      "$uvccam" --dump "lsusb=$dir/readback.lsusb" >"$dir/readback.dump" 2>"$dir/readback.made-up"
      mask() { cat; }
      grep -q "class-specific interrupt endpoint descriptor" "$dir/readback.made-up" &&
        mask() { sed -E 's/(^| )05 25 03 [0-9a-f]{2} [0-9a-f]{2}/\105 25 03 .. ../g'; }
      diffs=$(diff <("$uvccam" --dump "$options" 2>/dev/null | mask) <(mask <"$dir/readback.dump"))
      [[ -z $diffs ]] || fail "read back by lsusb, it converts to other bytes:
$diffs"
      echo "   lsusb -v read back: ${diffs:+DIFFERENT }bytes ($(grep -c . "$dir/readback.made-up") made up)" >>"$table"
    fi
  fi
done
camera=slow-1fps
if [[ $(tail -n 1 "$work/$camera/usb.txt" 2>/dev/null) != bound ]]; then
  fail "uvcvideo: $(cat "$work/$camera/usb.txt" 2>/dev/null)"
else
  read -r file took status _ <"$work/$camera/shots.txt"
  if [[ $status != 0 ]]; then
    fail "vistrel --snapshot with the defaults: status $status: $(cat "$work/$camera/default.err")"
  else
    wrong=$(check_bars "$work/$camera/default.bmp" 640x480 2>&1) || fail "$wrong"
  fi
  echo "== a 1 fps camera (YUYV 640x480): ${status/#0/picture} in $took s" >>"$table"
fi
cat "$table"
exit $failed
