# Inside the test machine: the steps of the end-to-end scenarios on our USB
# Video Class camera (tools/uvccam, bars at 256 x 192) that do not depend on
# how the camera is reached. Sourced after tests/e2e/lib.sh and uvccam.sh,
# with the main window up; each step records what it finds wrong.

# cam_measure: MENU_H, and X0 Y0, the frame's top-left pixel in shots of the
# main window (Video1 at (8,8) of Panel1).
cam_measure() {
  measure_menu "$MAIN_WID" || die "menu bar not found"
  X0=8 Y0=$((8 + MENU_H))
}

# file_bars FILE WHAT: the camera's eight bars in a 256-pixel-wide picture file.
file_bars() {
  local i got
  for i in "${!BAR_COLOURS[@]}"; do
    got=$(convert "$1" -crop "1x1+$((i * 32 + 16))+72" -depth 8 rgb:- | od -An -tu1 | xargs)
    near "$got" "${BAR_COLOURS[i]}" 24 || fail "bar $i of $2 is '$got'"
  done
}

_showing() {
  s=$(shot "$MAIN_WID" live1) && near "$(px "$s" $((X0 + 16)) $((Y0 + 60)))" "255 255 255" 24
}
_moving() { s2=$(shot "$MAIN_WID" live2) && region_differs "$s" "$s2" $X0 $((Y0 + 150)) 256 12; }

# cam_preview: Start Cam shows the bars, and they move.
cam_preview() {
  local i started=$SECONDS
  press start
  poll "$E2E_TIMEOUT" _showing || die "no preview of the camera"
  log "the preview shows after $((SECONDS - started)) s"
  for i in "${!BAR_COLOURS[@]}"; do
    check_px "$s" $((X0 + 32 * i + 16)) $((Y0 + 72)) "${BAR_COLOURS[i]}" "bar $i of the preview"
  done
  poll "$E2E_TIMEOUT" _moving || fail "the preview does not move within $E2E_TIMEOUT s"
  # For the log: the rate of the frames shown, by the frame numbers the
  # pattern carries.
  local t0 t1 n0 n1
  t0=$(date +%s%N) && n0=$(frame_number "$(shot "$MAIN_WID" rate1)" $X0 $Y0)
  sleep 4
  t1=$(date +%s%N) && n1=$(frame_number "$(shot "$MAIN_WID" rate2)" $X0 $Y0)
  log "frames $n0 to $n1 in $(((t1 - t0) / 1000000)) ms: $(((n1 - n0) * 1000000000 / (t1 - t0))) a second"
}

# cam_take: Take Picture shows the frame on the right and writes the bars,
# at the camera's 256 x 192, to the frame file.
cam_take() {
  _taken() { s=$(shot "$MAIN_WID" taken) && near "$(form_px "$s" 338 60)" "255 255 255" 24; }
  press take
  poll "$E2E_TIMEOUT" _taken || die "Take Picture shows nothing"
  check_eq "$(identify -format '%wx%h' "$FRAME_FILE")" 256x192 "size of the frame file"
  file_bars "$FRAME_FILE" "the frame file"
}

# cam_unplug NAME COMMAND...: COMMAND unplugs the camera NAME while it is
# previewed: its nodes go; the last picture stays, still, and no window
# opens. Sets KNOWN (the program's windows) and s (the shot held).
cam_unplug() {
  local name=$1 a b
  shift
  KNOWN=$(app_windows | xargs)
  "$@" || die "could not unplug the camera"
  uvc_wait_nodes "$name" 0 || die "the nodes stayed after the unplug"
  # Still: two shots a second apart alike (the live pattern moves with every
  # frame), once the program has taken in that the frames stopped.
  _held() {
    a=$(shot "$MAIN_WID" gone1) && sleep 1 && b=$(shot "$MAIN_WID" gone2) &&
      ! region_differs "$a" "$b" $X0 $Y0 256 192
  }
  poll "$E2E_TIMEOUT" _held ||
    fail "the preview still changes $E2E_TIMEOUT s after the camera was unplugged"
  check_px "$b" $((X0 + 16)) $((Y0 + 60)) "255 255 255" "the last picture, held"
  # No window, as long after the unplug as the program used to be given.
  no_new_window "$KNOWN" 3 || fail "a window opened when the camera was unplugged"
  s=$b
}

# cam_replug NAME COMMAND...: COMMAND plugs the camera back in: new nodes,
# and the preview goes on by itself, with no window opened.
cam_replug() {
  local name=$1
  shift
  "$@" || die "could not plug the camera back in"
  uvc_wait_nodes "$name" 2 || die "the camera did not come back"
  poll "$E2E_TIMEOUT" _moving || fail "the preview did not resume after the camera came back"
  no_new_window "$KNOWN" 1 || fail "a window opened when the camera came back"
}
