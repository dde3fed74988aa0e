#!/usr/bin/env bash
# "Save Picture" to a target that cannot be written: the error box names the
# path, the target is left as it was, nothing else is written, and the picture
# stays.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
# No camera: "Take Picture" shows a frame file left by an earlier run.
mkdir -p "$(dirname "$FRAME_FILE")"
convert -size 64x48 xc:'rgb(255,0,0)' -type TrueColor "BMP3:$FRAME_FILE"
app_start VISTREL_VIRTUALCAM=none
measure_menu "$MAIN_WID" || die "menu bar not found"
press take
_shown() { s=$(shot "$MAIN_WID" picture) && near "$(form_px "$s" 322 30)" "255 0 0" 8; }
poll "$E2E_TIMEOUT" _shown || die "the frame file is not shown within $E2E_TIMEOUT s"

OUT=$E2E_WORK/out
mkdir -p "$OUT"
printf 'not a folder' >"$OUT/plain"
printf 'keep me' >"$OUT/readonly.jpg"
chmod 0444 "$OUT/readonly.jpg"

# target | what it is
cases=(
  "$OUT/plain/file.jpg|a path under a regular file"
  "$OUT/missing/file.jpg|a path in a missing folder"
  "$OUT/readonly.jpg|an existing read-only file"
)
for c in "${cases[@]}"; do
  target=${c%%|*} what=${c#*|}
  known=$(app_windows | xargs)
  save_as "$target" || { fail "$what: save dialog"; continue; }
  check_box "$known" "Cannot create file $target." "$what"
done
check_eq "$(cat "$OUT/plain")" "not a folder" "the regular file"
check_eq "$(cat "$OUT/readonly.jpg")" "keep me" "the read-only file"
check_eq "$(stat -c %a "$OUT/readonly.jpg")" 444 "mode of the read-only file"
check_eq "$(ls -A "$OUT" | xargs)" "plain readonly.jpg" "files in the output folder"
s=$(shot "$MAIN_WID" after)
check_px "$s" 322 $((30 + MENU_H)) "255 0 0" "picture after the failed saves" 8

e2e_end
