#!/usr/bin/env bash
# Captions and labels fit their controls in the layouts' font: each button's
# caption ink lies inside the button's face with at least 3 pixels to spare on
# either side (in the system's default DejaVu Sans "Take Picture" and "Save
# Picture" come within 2 pixels of the face's edges), and each label of the
# About box shows whole in its 13-pixel row without reaching the control below
# it.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
app_start
measure_menu "$MAIN_WID" || die "menu bar not found"

MARGIN=3

lum() {
  local v
  read -ra v <<<"$1"
  echo $(((v[0] * 299 + v[1] * 587 + v[2] * 114) / 1000))
}

# face_edges SHOT X Y W H: the light face of a button whose outer rectangle
# is given in shot coordinates; sets FACE_L FACE_R (along the middle row) and
# FACE_T FACE_B (along a column near the left edge, clear of the caption).
face_edges() {
  local s=$1 x=$2 y=$3 w=$4 h=$5 i
  FACE_L= FACE_R= FACE_T= FACE_B=
  for ((i = x; i < x + w; i++)); do
    (($(lum "$(px "$s" "$i" $((y + h / 2)))") >= 200)) && { FACE_L=$i; break; }
  done
  for ((i = x + w - 1; i >= x; i--)); do
    (($(lum "$(px "$s" "$i" $((y + h / 2)))") >= 200)) && { FACE_R=$i; break; }
  done
  for ((i = y; i < y + h; i++)); do
    (($(lum "$(px "$s" $((x + 4)) "$i")") >= 200)) && { FACE_T=$i; break; }
  done
  for ((i = y + h - 1; i >= y; i--)); do
    (($(lum "$(px "$s" $((x + 4)) "$i")") >= 200)) && { FACE_B=$i; break; }
  done
  [[ -n $FACE_L && -n $FACE_R && -n $FACE_T && -n $FACE_B ]]
}

# ink_box SHOT X Y W H: the bounding box "left top right bottom" (inclusive,
# shot coordinates) of the dark pixels inside a rectangle; empty when none.
ink_box() {
  local g
  g=$(convert "$1.png" -crop "$4x$5+$2+$3" +repage -colorspace gray -threshold 62% \
    -bordercolor white -border 1 -format '%@' info: 2>/dev/null)
  _box_of "$g" $(($2 - 1)) $(($3 - 1)) $(($4 + 2))
}

# _box_of GEOMETRY X Y W: a trim geometry ("WxH+X+Y") inside a crop at (X,Y)
# of width W as "left top right bottom"; empty for an empty or whole crop.
_box_of() {
  local iw ih ix iy
  IFS='x+' read -r iw ih ix iy <<<"$1"
  ((iw > 0 && iw < $4)) || return 0
  echo "$(($2 + ix)) $(($3 + iy)) $(($2 + ix + iw - 1)) $(($3 + iy + ih - 1))"
}

# check_caption SHOT NAME X Y: the button at shot coordinates (X,Y), 75 x 25.
check_caption() {
  local s=$1 name=$2 x=$3 y=$4 l t r b
  face_edges "$s" "$x" "$y" 75 25 || {
    fail "$name: no button face found at $x,$y"
    return
  }
  # The face the layouts were made for: the button less its 2-pixel bevel
  # (71 x 21), where the style draws a wider one.
  ((FACE_L < x + 2)) && FACE_L=$((x + 2))
  ((FACE_R > x + 72)) && FACE_R=$((x + 72))
  ((FACE_T < y + 2)) && FACE_T=$((y + 2))
  ((FACE_B > y + 22)) && FACE_B=$((y + 22))
  # The face's full width, its rows but the two at either end, where the
  # rounded corners of the frame lie.
  read -r l t r b < <(ink_box "$s" "$FACE_L" $((FACE_T + 2)) $((FACE_R - FACE_L + 1)) \
    $((FACE_B - FACE_T - 3)))
  if [[ -z $l ]]; then
    fail "$name: no caption ink inside the face"
    return
  fi
  log "$name: face x $FACE_L..$FACE_R y $FACE_T..$FACE_B, ink x $l..$r y $t..$b;" \
    "margins left $((l - FACE_L)) right $((FACE_R - r)) top $((t - FACE_T)) bottom $((FACE_B - b))"
  ((l - FACE_L >= MARGIN)) || fail "$name: caption $((l - FACE_L)) px from the face's left edge"
  ((FACE_R - r >= MARGIN)) || fail "$name: caption $((FACE_R - r)) px from the face's right edge"
  ((t > FACE_T + 2 && b < FACE_B - 2)) || fail "$name: caption reaches the face's top or bottom"
}

s=$(shot "$MAIN_WID" main)
for b in start source take save; do
  check_caption "$s" "$b button" "${BUTTON_X[$b]}" $((BUTTON_Y + MENU_H))
done

# The About box: its Close button and its lime labels.
known=$(app_windows | xargs)
open_menu_entry 1 || die "menu"
box=$(wait_new_window "$known") || die "About Jemsor opened nothing"
wait_painted "$box" || die "the About box is not painted"
s=$(shot "$box" about)
check_caption "$s" "Close button" 312 200

# lime_box SHOT X Y W H: bounding box of the lime ink in a rectangle.
lime_box() {
  local g
  g=$(convert "$1.png" -crop "$4x$5+$2+$3" +repage -fuzz 60% -fill black +opaque lime \
    -fuzz 0 -bordercolor black -border 1 -format '%@' info: 2>/dev/null)
  _box_of "$g" $(($2 - 1)) $(($3 - 1)) $(($4 + 2))
}
read -r AW _ < <(identify -format '%w %h' "$s.png")
# Each label: its place, the row below which the next control begins, and
# the column its text must stay left of.
for label in "Label1 8 0 16 $AW" "Label3 296 40 56 $AW" "Label4 312 56 72 $AW" \
  "Label2 288 184 200 $AW"; do
  read -r name x y below right <<<"$label"
  # Everything from the label's place to the window's right edge, down to
  # the next control, and one row above it.
  top=$((y > 0 ? y - 1 : 0))
  read -r l t r b < <(lime_box "$s" "$x" "$top" $((right - x)) $((below - top)))
  if [[ -z $l ]]; then
    fail "$name: no text"
    continue
  fi
  log "$name: ink x $l..$r y $t..$b"
  ((t >= y && b <= y + 12)) || fail "$name: text rows $t..$b outside its 13-pixel row at $y"
  ((r < right - 1)) || fail "$name: text reaches the window's right edge"
  # Nothing of the text is cut: the lime column right of the ink is black.
  check_eq "$(region_max "$s" $((r + 1)) "$y" 1 13)" 0 "$name: column right of its text"
done
click_win "$box" $((312 + 37)) $((200 + 12))
window_gone "$box" || fail "Close does not close the About box"

e2e_end
