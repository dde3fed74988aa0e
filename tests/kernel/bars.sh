# The colour bars of our test cameras, checked in a picture file: eight bars
# across, white to black, each within 24 of its colour. Sourced.
#
#   check_bars FILE [WIDTHxHEIGHT]   (default 640x480); says what is wrong
check_bars() {
  local f=$1 size=${2:-640x480} w h got i k d
  local bars=("255 255 255" "255 255 0" "0 255 255" "0 255 0" "255 0 255" "255 0 0" "0 0 255" "0 0 0")
  [[ $(identify -format '%wx%h' "$f" 2>/dev/null) == "$size" ]] ||
    { echo "FAIL: $f is not $size" >&2; return 1; }
  w=${size%x*} h=${size#*x}
  for i in "${!bars[@]}"; do
    got=$(convert "$f" -crop "1x1+$((i * w / 8 + w / 16))+$((h / 3))" -depth 8 rgb:- | od -An -tu1 | xargs)
    read -ra a <<<"$got"
    read -ra b <<<"${bars[i]}"
    for k in 0 1 2; do
      d=$((a[k] - b[k]))
      ((d < 0)) && d=$((-d))
      ((d <= 24)) || { echo "FAIL: bar $i of $f is '$got'" >&2; return 1; }
    done
  done
}
