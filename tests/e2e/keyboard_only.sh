#!/usr/bin/env bash
# The whole path with the keyboard alone (xdotool keys, no pointer): the focus
# starts on "Take Picture" and is seen to move with Tab in the layout's order;
# Enter and Space press the focused button: Start Cam, Take Picture, Save
# Picture (Escape cancels it, then the file name typed), Source (Escape
# closes it); the menu opens with F10 and with Alt: About Jemsor (closed from
# its focused Close button) and Exit.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
app_start
measure_menu "$MAIN_WID" || die "menu bar not found"
OUT=$E2E_WORK/out
mkdir -p "$OUT"

key() { xdotool key --clearmodifiers "$@"; }

# keys_to WID WHAT: waits until WID is the active window, where the keys
# that follow go (the window manager gives a new window the focus a moment
# after it shows, and the main window back after a dialog).
keys_to() { wait_active "$1" || die "$2 is not the active window within $E2E_TIMEOUT s"; }

# button_face SHOT NAME: the face of a main window button, cut from a shot.
button_face() {
  convert "$1.png" -crop "75x25+${BUTTON_X[$2]}+$((BUTTON_Y + MENU_H))" +repage "$1.$2.png"
  echo "$1.$2.png"
}
same_face() { [[ $(compare -metric AE "$1" "$2" null: 2>&1) == 0 ]]; }

# The focus is visible (once keys are in use, as usual): Tab takes it from
# "Take Picture" to "Source", whose face shows it; a second Tab moves it on
# to "Start Cam".
s0=$(shot "$MAIN_WID" focus0)
key Tab
_shows() { s1=$(shot "$MAIN_WID" focus1) && ! same_face "$(button_face "$s0" source)" "$(button_face "$s1" source)"; }
poll "$E2E_TIMEOUT" _shows || fail "Source does not show the focus that Tab gave it"
key Tab
_moved() {
  s2=$(shot "$MAIN_WID" focus2) && same_face "$(button_face "$s0" source)" "$(button_face "$s2" source)" &&
    ! same_face "$(button_face "$s0" start)" "$(button_face "$s2" start)"
}
poll "$E2E_TIMEOUT" _moved || fail "the second Tab does not show the focus moving from Source to Start Cam"

# Enter on Start Cam: the preview runs.
key Return
_live() { s=$(shot "$MAIN_WID" live) && near "$(form_px "$s" 24 68)" "255 255 255"; }
poll "$E2E_TIMEOUT" _live || die "Enter on Start Cam (third in the tab order) shows no preview"

# Back to Take Picture (Shift+Tab twice) and Space: the picture.
key shift+Tab shift+Tab space
_taken() { s=$(shot "$MAIN_WID" taken) && near "$(form_px "$s" 322 68)" "255 255 255"; }
poll "$E2E_TIMEOUT" _taken || die "Space on Take Picture shows no picture"

# Save Picture is last in the tab order: Tab three times, Enter; Escape
# cancels the dialog; Enter again and a name typed saves.
known=$(app_windows | xargs)
key Tab Tab Tab Return
dlg=$(wait_new_window "$known") || die "Enter on Save Picture opens no dialog"
keys_to "$dlg" "the save dialog"
key Escape
window_gone "$dlg" || fail "Escape does not close the save dialog"
keys_to "$MAIN_WID" "the main window after the save dialog"
key Return
dlg=$(wait_new_window "$known") || die "Enter on Save Picture opens no dialog the second time"
keys_to "$dlg" "the save dialog"
type_name "$dlg" "$OUT/keys.jpg" || die "the name does not take in the save dialog"
dialog_enter "$dlg" || die "the save dialog does not close on Enter"
poll "$E2E_TIMEOUT" file_settled "$OUT/keys.jpg" || die "no file saved within $E2E_TIMEOUT s"
check_eq "$(hexdump_of "$OUT/keys.jpg" | cut -c1-11)" "ff d8 ff e0" "start of the saved file"
check_eq "$(ls "$OUT" | xargs)" "keys.jpg" "files saved (the cancelled dialog saved none)"

# Source (two back from Save Picture): its dialog takes the keys; Escape
# closes it.
known=$(app_windows | xargs)
keys_to "$MAIN_WID" "the main window after the save"
key shift+Tab shift+Tab Return
src=$(wait_new_window "$known") || die "Enter on Source opens no dialog"
wait_eq "Video Source" "title of the dialog that Source opened" window_title "$src"
keys_to "$src" "the Source dialog"
key Tab Tab
key Escape
window_gone "$src" || fail "Escape does not close the Source dialog"

# F10 opens the menu on "About Jemsor"; Enter opens the box, whose Close
# button has the focus; Enter closes it.
known=$(app_windows | xargs)
keys_to "$MAIN_WID" "the main window after the Source dialog"
key F10
menu=$(wait_new_window "$known") || die "F10 opens no menu"
key Return
window_gone "$menu" || fail "the menu stays after Enter"
box=$(wait_new_window "$known") || die "Enter on About Jemsor opens no About box"
wait_eq "" "About box title" window_title "$box"
keys_to "$box" "the About box"
key Return
window_gone "$box" || die "Enter on the About box's Close does not close it"

# Alt alone selects the menu bar; Down opens the menu; Down, Enter: Exit.
# (The style shows nothing for the selected menu bar: Down simply follows,
# as the keys reach the program in the order they are sent.)
known=$(app_windows | xargs)
keys_to "$MAIN_WID" "the main window after the About box"
key alt
key Down
menu=$(wait_new_window "$known") || die "Alt, then Down, opens no menu"
key Down Return
app_wait_exit || die "Exit from the keyboard does not end the program"
check_eq "$APP_CODE" 0 "exit code"

e2e_end
