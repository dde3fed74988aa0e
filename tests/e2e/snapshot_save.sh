#!/usr/bin/env bash
# "Take Picture" shows the frame (its top-left 289 x 289) in the right panel;
# "Save Picture" writes it as a baseline JFIF file, replaces that file without
# a question the next time, and opens the dialog with the last name. Saving
# before any picture writes an empty file.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
app_start
measure_menu "$MAIN_WID" || die "menu bar not found"
OUT=$E2E_WORK/out
mkdir -p "$OUT"

# check_jpeg_of JPEG BMP: the JPEG decodes to the pixels that libjpeg gives
# for the bitmap at quality 90 with the floating-point DCT (within rounding),
# and so stays close to the bitmap.
check_jpeg_of() {
  local ref=$E2E_WORK/ref
  cjpeg -quality 90 -dct float -baseline "$2" >"$ref.jpg" && djpeg -ppm "$ref.jpg" >"$ref.ppm"
  djpeg -ppm "$1" >"$ref.got.ppm" || { fail "djpeg cannot decode $1"; return; }
  local e1 e2
  e1=$(rmse "$ref.got.ppm" "$ref.ppm")
  e2=$(rmse "$ref.got.ppm" "$2")
  awk -v a="$e1" -v b="$e2" 'BEGIN { exit !(a != "" && a < 0.002 && b < 0.04) }' ||
    fail "$1: RMSE $e1 against the reference encoding, $e2 against the frame"
}

save_as "$OUT/empty.jpg" || die "save dialog"
poll "$E2E_TIMEOUT" file_settled "$OUT/empty.jpg" ||
  fail "no file written by Save Picture before Take Picture within $E2E_TIMEOUT s"
check_eq "$(stat -c %s "$OUT/empty.jpg" 2>/dev/null)" 0 "size of a save before any picture"

press start
_live() { s=$(shot "$MAIN_WID" live) && near "$(form_px "$s" 24 68)" "255 255 255"; }
poll "$E2E_TIMEOUT" _live || die "no preview within $E2E_TIMEOUT s"

# Take Picture: the frame file, and its top-left 289 x 289 in Image1.
press take
_taken() { s=$(shot "$MAIN_WID" taken) && near "$(form_px "$s" 322 68)" "255 255 255"; }
poll "$E2E_TIMEOUT" _taken || die "Take Picture shows nothing within $E2E_TIMEOUT s"
[[ $(identify -format '%wx%h' "$FRAME_FILE") == 640x480 ]] || fail "frame file is not 640x480"
convert "$s.png" -crop "289x289+312+$((8 + MENU_H))" +repage "$E2E_WORK/panel.png"
convert "$FRAME_FILE" -crop 289x289+0+0 +repage "$E2E_WORK/frame_crop.png"
ae=$(compare -metric AE -fuzz 1% "$E2E_WORK/panel.png" "$E2E_WORK/frame_crop.png" null: 2>&1)
check_eq "$ae" 0 "pixels of Image1 that differ from the frame file"
check_px "$s" 304 $((200 + MENU_H)) "255 255 255" "Panel2 left bevel" 40
check_px "$s" 603 $((68 + MENU_H)) "0 0 0" "right of Image1 (cut at 289)" 8
check_px "$s" 400 $((300 + MENU_H)) "0 0 0" "below Image1 (cut at 289)" 8
cp "$FRAME_FILE" "$E2E_WORK/frame1.bmp"

# Save Picture: baseline JFIF 1.01 with density 1:1, the frame's pixels.
save_as "$OUT/shot.jpg" || die "save dialog"
poll "$E2E_TIMEOUT" file_settled "$OUT/shot.jpg" || die "Save Picture wrote no file within $E2E_TIMEOUT s"
hex=$(hexdump_of "$OUT/shot.jpg")
check_eq "${hex:0:59}" "ff d8 ff e0 00 10 4a 46 49 46 00 01 01 00 00 01 00 01 00 00" \
  "SOI and APP0 (JFIF 1.01, 1:1)"
[[ " $hex " == *" ff c0 00 11 08 01 e0 02 80 03 01 22 00 02 11 01 03 11 01 "* ]] ||
  fail "no SOF0 of 640 x 480, 3 components sampled 2x2, 1x1, 1x1"
[[ " $hex " != *" ff c2 "* ]] || fail "progressive frame"
check_jpeg_of "$OUT/shot.jpg" "$E2E_WORK/frame1.bmp"
first=$(md5sum <"$OUT/shot.jpg")

# A second picture saved under the same name: the dialog shows that name,
# Enter replaces the file and no question comes up.
press take
_new_frame() { ! cmp -s "$FRAME_FILE" "$E2E_WORK/frame1.bmp"; }
poll "$E2E_TIMEOUT" _new_frame || fail "second Take Picture wrote no new frame within $E2E_TIMEOUT s"
cp "$FRAME_FILE" "$E2E_WORK/frame2.bmp"
known=$(app_windows | xargs)
press save
dlg=$(wait_new_window "$known") || die "save dialog"
# The name field's text, copied out; again while the copy comes back empty
# or the dialog, still reading its folder, has not settled on its name.
_named() {
  activate "$dlg" || return 1
  clipboard_clear
  xdotool key --clearmodifiers ctrl+a ctrl+c
  _copied() { name=$(clipboard) && [[ -n $name ]]; }
  poll "$E2E_STEP" _copied && [[ $name == "shot.jpg" || $name == "$OUT/shot.jpg" ]]
}
name=
poll "$E2E_TIMEOUT" _named || fail "save dialog opens with '$name'"
dialog_enter "$dlg" || die "save dialog does not close"
no_new_window "$known" 1 || fail "a question came up when replacing the file"
_replaced() { [[ $(md5sum <"$OUT/shot.jpg") != "$first" ]]; }
poll "$E2E_TIMEOUT" _replaced || fail "the file was not replaced within $E2E_TIMEOUT s"
check_jpeg_of "$OUT/shot.jpg" "$E2E_WORK/frame2.bmp"
check_eq "$(ls "$OUT" | xargs)" "empty.jpg shot.jpg" "files in the output folder"

e2e_end
