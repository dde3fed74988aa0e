# The colour bars of our test cameras, checked in a picture file: eight bars
# across, white to black, each within 24 of its colour. Sourced.
#
#   check_bars FILE [WIDTHxHEIGHT [Y...]]   (default 640x480, the row a third
#                                           of the way down); says what is wrong
#   check_grey_bars ...                     the same bars as a greyscale
#                                           camera sends them
#
# The picture is read once: in an emulated machine every ImageMagick run
# costs seconds.
check_bars() {
  local f=$1 size=${2:-640x480} w h got i k d y x rgb row a b
  local bars=("255 255 255" "255 255 0" "0 255 255" "0 255 0" "255 0 255" "255 0 0" "0 0 255" "0 0 0")
  # From a greyscale format: each bar's luma (BT.601, full range).
  ((${BARS_GREY:-0})) &&
    bars=("255 255 255" "226 226 226" "179 179 179" "150 150 150" "105 105 105" "76 76 76" "29 29 29" "0 0 0")
  shift 2 2>/dev/null || shift $#
  w=${size%x*} h=${size#*x}
  (($# > 0)) || set -- $((h / 3))
  rgb=$(mktemp) || return 1
  if ! convert "$f" -depth 8 "rgb:$rgb" 2>/dev/null || (($(stat -c %s "$rgb") != w * h * 3)); then
    echo "FAIL: $f is not $size ($(identify -format '%wx%h' "$f" 2>&1))" >&2
    rm -f "$rgb"
    return 1
  fi
  for y in "$@"; do
    # The row's bytes, one number each (one process a row: each costs).
    read -ra row <<<"$(od -An -tu1 -v -w$((w * 3)) -j $((y * w * 3)) -N $((w * 3)) "$rgb")"
    for i in "${!bars[@]}"; do
      x=$((i * w / 8 + w / 16))
      a=("${row[@]:x*3:3}")
      got="${a[*]}"
      read -ra b <<<"${bars[i]}"
      for k in 0 1 2; do
        d=$((a[k] - b[k]))
        ((d < 0)) && d=$((-d))
        ((d <= 24)) || {
          echo "FAIL: bar $i of $f at ($x,$y) is '$got'" >&2
          rm -f "$rgb"
          return 1
        }
      done
    done
  done
  rm -f "$rgb"
}

check_grey_bars() {
  BARS_GREY=1 check_bars "$@"
}
