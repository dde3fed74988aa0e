#!/usr/bin/env bash
# Inside the test machine: the real program against vivid under Xvfb: Start
# Cam shows vivid's colour bars, Take Picture writes them to the frame file
# (640 x 480), Save Picture writes a 640 x 480 JPEG.
#
#   e2e_vivid.sh WORK_ROOT PROGRAM RESOURCES
export E2E_WORK_ROOT=$1 VISTREL_APP=$2 VISTREL_RESOURCES=$3 VISTREL_VCAM_LIB=none
# The machine is likely emulated: beside other busy ones a screenshot and
# its reading take it 20 s or more, so a wait of 60 s is two or three looks.
export E2E_TIMEOUT=180 E2E_X_TIMEOUT=60
source "$(dirname "$0")/../e2e/lib.sh"
bash "$(dirname "$0")/vivid.sh" load || exit 1
e2e_begin vivid
x_session
E2E_PRELOAD="" app_start
measure_menu "$MAIN_WID" || die "menu bar not found"
OUT=$E2E_WORK/out
mkdir -p "$OUT"

# vivid's 75% bars, 80 pixels each at 640 x 480; its text covers the top rows.
BARS=("191 191 191" "191 191 0" "0 191 191" "0 191 0" "191 0 191" "191 0 0" "0 0 191" "0 0 0")

press start
_live() { s=$(shot "$MAIN_WID" live) && near "$(form_px "$s" 24 250)" "191 191 191" 16; }
poll "$E2E_TIMEOUT" _live || die "no preview of vivid"
check_px "$s" 104 $((250 + MENU_H)) "191 191 0" "second bar of the preview" 16

press take
_taken() { s=$(shot "$MAIN_WID" taken) && near "$(form_px "$s" 338 250)" "191 191 191" 16; }
poll "$E2E_TIMEOUT" _taken || die "Take Picture shows nothing"
check_eq "$(identify -format '%wx%h' "$FRAME_FILE")" 640x480 "size of the frame file"
for i in "${!BARS[@]}"; do
  got=$(convert "$FRAME_FILE" -crop "1x1+$((i * 80 + 40))+420" -depth 8 rgb:- | od -An -tu1 | xargs)
  near "$got" "${BARS[i]}" 8 || fail "bar $i of the frame file is '$got', expected '${BARS[i]}'"
done

save_as "$OUT/vivid.jpg" || die "save dialog"
poll "$E2E_TIMEOUT" file_settled "$OUT/vivid.jpg" || die "Save Picture wrote no file within $E2E_TIMEOUT s"
hex=$(hexdump_of "$OUT/vivid.jpg")
[[ " $hex " == *" ff c0 00 11 08 01 e0 02 80 03 01 22 00 02 11 01 03 11 01 "* ]] ||
  fail "no SOF0 of 640 x 480"
e2e_end
