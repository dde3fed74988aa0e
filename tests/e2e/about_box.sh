#!/usr/bin/env bash
# The About box from the menu: no title and no frame buttons, lime labels,
# the picture and the logo with its black strips; modal; closed by "Close";
# the same each time it opens.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
app_start
measure_menu "$MAIN_WID" || die "menu bar not found"
RES=${VISTREL_RESOURCES:?}

known=$(app_windows | xargs)
open_menu_entry 1 || die "menu"
box=$(wait_new_window "$known") || die "About Jemsor opened nothing"
wait_painted "$box" || die "the About box is not painted"
# X11 shows the box under the program's name until its empty title is set.
wait_eq "" "About box title" window_title "$box"
# outer_place WID: "X,Y WxH" of the window with its frame.
outer_place() {
  win_geometry "$1" && frame_extents "$1" &&
    echo "$((WX - FL)),$((WY - FT)) $((WW + FL + FR))x$((WH + FT + FB))"
}
wait_eq "346,223 478x266" "About box place and outer size" outer_place "$box"
# No frame functions but moving and resizing. (openbox draws its buttons
# whatever the hints say; the close button is tried below.)
read -r flags functions _ < <(xprop -id "$box" _MOTIF_WM_HINTS | sed -n 's/.*= *//p' | tr -d ',')
check test $((flags & 1)) -eq 1 -a $((functions & 0x39)) -eq 0  # no ALL/MINIMIZE/MAXIMIZE/CLOSE

s=$(shot "$box" about1)
first=$s
# Labels: lime text on black, nothing else.
for label in "8 0 120" "296 40 50" "312 56 70" "288 184 120"; do
  read -r x y w <<<"$label"
  read -r lime others < <(convert "$s.png" -crop "${w}x13+$x+$y" +repage -format %c \
    histogram:info: | sed -E 's/^ *([0-9]+): *\( *([0-9]+), *([0-9]+), *([0-9]+).*/\1 \2 \3 \4/' |
    awk '$2 > 8 || $4 > 8 { o += $1 } $3 > 150 && $2 <= 8 && $4 <= 8 { l += $1 }
         END { print l + 0, o + 0 }')
  ((lime > 5)) || fail "label at $x,$y: no lime text"
  ((others == 0)) || fail "label at $x,$y: $others pixels other than lime on black"
done
# The picture (237 x 214, exact) and the logo (100 x 100) with black strips.
convert "$s.png" -crop 237x214+8+16 +repage "$E2E_WORK/picture.png"
check_eq "$(compare -metric AE "$E2E_WORK/picture.png" "$RES/about.bmp" null: 2>&1)" 0 \
  "pixels of the picture that differ from about.bmp"
convert "$s.png" -crop 100x100+296+72 +repage "$E2E_WORK/logo.png"
djpeg -ppm "$RES/logo.jpg" >"$E2E_WORK/logo_ref.ppm"
err=$(rmse "$E2E_WORK/logo.png" "$E2E_WORK/logo_ref.ppm")
awk -v e="$err" 'BEGIN { exit !(e != "" && e < 0.02) }' || fail "logo differs: RMSE $err"
check_eq "$(region_max "$s" 396 72 5 105)" 0 "right strip of the logo area (max component)"
check_eq "$(region_max "$s" 296 172 105 5)" 0 "bottom strip of the logo area (max component)"

# Modal: the main window takes no click; closing from the frame does nothing.
press start
activate "$box" || fail "the About box does not become the active window"
xdotool key alt+F4
# What must not happen: the box closing within a second.
poll 1 _not_viewable "$box" && fail "Alt+F4 closed the About box"
click_win "$box" $((312 + 37)) $((200 + 12))
window_gone "$box" || die "Close does not close the About box"
s=$(shot "$MAIN_WID" main_after)
check_px "$s" 24 $((68 + MENU_H)) "0 0 0" "left panel: Start Cam went through while the box was open" 8
# The main window works again.
press start
_live() { s=$(shot "$MAIN_WID" live) && near "$(form_px "$s" 24 68)" "255 255 255"; }
poll "$E2E_TIMEOUT" _live || fail "Start Cam does nothing after the About box"

# Opened again: the same picture.
known=$(app_windows | xargs)
open_menu_entry 1 || die "menu"
box=$(wait_new_window "$known") || die "About Jemsor opened nothing the second time"
wait_painted "$box" || die "the About box is not painted the second time"
s2=$(shot "$box" about2)
# Everything but the Close button, which keeps the focus it got from the click.
for f in "$first" "$s2"; do
  convert "$f.png" -fill black -draw "rectangle 312,200 386,224" "$f.masked.png"
done
check_eq "$(compare -metric AE "$first.masked.png" "$s2.masked.png" null: 2>&1)" 0 \
  "pixels that changed on reopening"
wait_eq "346,223 478x266" "About box place and outer size the second time" outer_place "$box"

e2e_end
