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

# The frame rates of each size of each format in v4l2-ctl's listing of a
# node: "FOURCC WxH 30,15,5" (or "1-30" for a range), the first listing of a
# size kept, rates written as the program writes them (to a hundredth),
# fastest first, each once (descriptors may list one twice, or slowest first).
node_rates() {
  awk '
    function fps(v) { v = sprintf("%.2f", v); sub(/0+$/, "", v); sub(/\.$/, "", v); return v }
    function sorted(list,   n, r, i, j, t, out) {
      if (list ~ /-/) return list
      n = split(list, r, ",")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && r[j] + 0 > r[j - 1] + 0; j--) { t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
      out = ""
      for (i = 1; i <= n; i++) if (i == 1 || r[i] != r[i - 1]) out = out (out == "" ? "" : ",") r[i]
      return out
    }
    function flush() { if (size != "" && !((format " " size) in seen)) { seen[format " " size] = 1
                         print format, size, sorted(rates) } size = "" }
    /Type: / { flush(); video = ($0 ~ /Video Capture$/); next }
    !video { next }
    /^\t\[[0-9]+\]: / { flush(); f = $0; sub(/^[^'"'"']*'"'"'/, "", f); sub(/'"'"'.*/, "", f)
                        gsub(/ /, "", f); format = f; next }
    /Size: Discrete/ { flush(); size = $3; rates = ""; next }
    /Interval: Discrete/ { r = $0; sub(/.*\(/, "", r); sub(/ fps\).*/, "", r)
                           rates = rates (rates == "" ? "" : ",") fps(r); next }
    /Interval: (Stepwise|Continuous)/ { r = $0; sub(/.*\(/, "", r); sub(/ fps\).*/, "", r)
                                        split(r, ends, "-"); rates = fps(ends[1]) "-" fps(ends[2])
                                        if (fps(ends[1]) == fps(ends[2])) rates = fps(ends[1]); next }
    END { flush() }' "$1"
}

# The same of vistrel --list for the entry of NODE, from its "WxH (30, 15,
# 5 fps)" and "WxH (1–30 fps)".
list_rates() {
  awk -v node="$2" '
    /^[0-9]+: / { mine = (index($0, "(" node ")") > 0); next }
    !mine || !/^   [A-Z0-9]/ { next }
    { line = $0; sub(/^   /, "", line); format = line; sub(/ .*/, "", format); sub(/^[^ ]* /, "", line)
      while (line != "") {
        size = line; sub(/ .*/, "", size); sub(/\*$/, "", size); sub(/^[^ ]*/, "", line); sub(/^ /, "", line)
        rates = ""
        if (substr(line, 1, 1) == "(") {
          rates = substr(line, 2, index(line, ")") - 2); line = substr(line, index(line, ")") + 1)
          sub(/^ /, "", line); sub(/ fps$/, "", rates); gsub(/, /, ",", rates); gsub(/\xe2\x80\x93/, "-", rates)
        }
        print format, size, rates
      } }' "$1"
}

# default_rate RATES: the rate the program runs a mode of RATES (as
# node_rates writes them) at: the highest up to 30 fps, else the nearest
# above; in a range, 30 within it.
default_rate() {
  awk -v rates="$1" 'BEGIN {
    if (rates ~ /-/) { split(rates, r, "-"); f = 30 < r[1] ? r[1] : (30 > r[2] ? r[2] : 30); print f + 0; exit }
    n = split(rates, r, ","); under = ""; above = ""
    for (i = 1; i <= n; i++) {
      v = r[i] + 0
      if (v <= 30.005) { if (under == "" || v > under) under = v }
      else if (above == "" || v < above) above = v
    }
    print (under != "" ? under : above) }'
}

# parm_rate FILE: the rate v4l2-ctl -P says, or "none".
parm_rate() {
  sed -n 's/.*Frames per second: \([0-9.]*\).*/\1/p' "$1" 2>/dev/null | head -1 | grep . || echo none
}

# same_rate A B: the same to a twentieth of a frame per second.
same_rate() {
  awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; exit !(a != "none" && b != "none" && d < 0.05 && d > -0.05) }'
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
         if (s !~ /^[0-9]+x[0-9]+$/) continue
         if (s in seen) { print "a size listed twice: " $0; bad = 1 } seen[s] = 1 } }
       END { exit bad }' "$dir/list.txt" >&2 || fail "sizes listed twice"

  # Each size's rates in the program's list are those uvcvideo offers for
  # it on the entry's node.
  for node in $(sed -n 's|^[0-9]*: .* (/dev/\(video[0-9]*\))$|\1|p' "$dir/list.txt"); do
    offered=$(node_rates "$dir/$node.txt")
    while read -r f s r; do
      want=$(awk -v f="$f" -v s="$s" '$1 == f && $2 == s { print $3; exit }' <<<"$offered")
      [[ $r == "$want" ]] || fail "vistrel --list gives $f $s on /dev/$node the rates \"$r\", uvcvideo \"$want\""
    done < <(list_rates "$dir/list.txt" "/dev/$node")
  done
  (($(grep -c '^[0-9]*: ' "$dir/list.txt") == 1)) || ! grep -q "(no pixel format" "$dir/list.txt" ||
    fail "an entry that shows nothing beside one that does"

  # Every picture.
  read -r dformat dsize < <(list_default "$dir/list.txt")
  dnode=$(sed -n 's|^0: .* (/dev/\(video[0-9]*\))$|\1|p' "$dir/list.txt")
  drates=$(awk -v f="$dformat" -v s="$dsize" '$1 == f && $2 == s { print $3; exit }' \
    < <(node_rates "$dir/$dnode.txt"))
  while read -r file took status options_used; do
    set -- $options_used
    at=
    if [[ $file == default.bmp || $file == fps.bmp ]]; then
      # The default mode, run at the rate the program chose for it (the
      # usual, or the one --fps asked for), as uvcvideo says after it.
      format=$dformat size=$dsize
      if [[ $file == default.bmp ]]; then
        options_used="(the defaults)" want=$(default_rate "$drates") ran=$(parm_rate "$dir/parm-default.txt")
      else
        want=$4 ran=$(parm_rate "$dir/parm-fps.txt")
      fi
      same_rate "$want" "$ran" ||
        fail "vistrel --snapshot $options_used ran $format $size (rates $drates) at $ran fps, not $want"
      at=" at $ran fps"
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
