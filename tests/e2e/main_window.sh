#!/usr/bin/env bash
# The main window as it opens: title, place and outer size, and the four
# buttons where the layout puts them on the black form. With "maximise": the
# window cannot be maximised, not even when the window manager offers it.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
app_start
measure_menu "$MAIN_WID" || die "menu bar not found"

wait_eq "$MAIN_TITLE" "title" window_title "$MAIN_WID"

# Outer frame: the client window plus the frame the window manager adds.
_outer() {
  win_geometry "$MAIN_WID" && frame_extents "$MAIN_WID" &&
    echo "$((WX - FL)),$((WY - FT)) $((WW + FL + FR))x$((WH + FT + FB))"
}
wait_eq "261,150 621x393" "frame position (left,top) and outer size" _outer

if [[ $2 == maximise ]]; then
  # No maximise function or button in the hints ...
  read -r flags functions decorations _ < <(xprop -id "$MAIN_WID" _MOTIF_WM_HINTS |
    sed -n 's/.*= *//p' | tr -d ',')
  check test $((flags & 1)) -eq 1 -a $((functions & 0x11)) -eq 0  # no MWM_FUNC_ALL/MAXIMIZE
  check test $((flags & 2)) -eq 2 -a $((decorations & 0x41)) -eq 0  # no MWM_DECOR_ALL/MAXIMIZE
  # ... and when the window manager maximises anyway (openbox honours the
  # standard request), the window goes back to its place and size. The
  # maximised size may last a few milliseconds: xev records the window's
  # sizes as the server reports them, and a property set once it listens
  # tells that it does.
  win_geometry "$MAIN_WID"
  before="$WX $WY $WW $WH" size="width $WW, height $WH"
  sizes=$E2E_WORK/configure.txt
  xev -id "$MAIN_WID" -event structure -event property >"$sizes" 2>&1 &
  E2E_PIDS+=("$!")
  _listening() {
    xprop -id "$MAIN_WID" -f _VISTREL_E2E_MARK 8s -set _VISTREL_E2E_MARK 1
    poll 0.5 grep -q _VISTREL_E2E_MARK "$sizes"
  }
  poll "$E2E_TIMEOUT" _listening || die "xev does not report the window's events"
  wmctrl -i -r "$MAIN_WID" -b add,maximized_vert,maximized_horz
  _resized() { grep -o 'width [0-9]*, height [0-9]*' "$sizes" | grep -qvxF "$size"; }
  poll "$E2E_TIMEOUT" _resized || log "the window manager did not maximise"
  _restored() {
    win_geometry "$MAIN_WID" && [[ "$WX $WY $WW $WH" == "$before" ]] &&
      ! xprop -id "$MAIN_WID" _NET_WM_STATE | grep -q MAXIMIZED
  }
  poll "$E2E_TIMEOUT" _restored ||
    fail "after a maximise request: client at $WX,$WY size ${WW}x$WH (was $before);" \
      "$(xprop -id "$MAIN_WID" _NET_WM_STATE)"
  e2e_end
fi

# Buttons: a light face inside each, the black form around it.
s=$(shot "$MAIN_WID" window)
for b in start source take save; do
  x=${BUTTON_X[$b]} y=$BUTTON_Y
  for p in "$((x + 4)) $((y + 4))" "$((x + 70)) $((y + 20))" "$((x + 37)) $((y + 3))"; do
    read -r px_x px_y <<<"$p"
    got=$(form_px "$s" "$px_x" "$px_y")
    near "$got" "0 0 0" 40 && fail "$b button: no face at ($px_x,$px_y): '$got'"
  done
  check_px "$s" $((x - 3)) $((y + 12 + MENU_H)) "0 0 0" "$b button: form left of it" 8
  check_px "$s" $((x + 78)) $((y + 12 + MENU_H)) "0 0 0" "$b button: form right of it" 8
  check_px "$s" $((x + 37)) $((y + 28 + MENU_H)) "0 0 0" "$b button: form below it" 8
done
# The panels: black inside, their bevels meeting at column 304.
check_px "$s" 150 $((60 + MENU_H)) "0 0 0" "Panel1 black" 8
check_px "$s" 450 $((60 + MENU_H)) "0 0 0" "Panel2 black" 8
check_px "$s" 200 $((MENU_H)) "255 255 255" "Panel1 top bevel" 40
check_px "$s" 500 $((MENU_H)) "255 255 255" "Panel2 top bevel" 40
check_px "$s" 612 $((60 + MENU_H)) "0 0 0" "form right of the panels" 8

e2e_end
