#!/usr/bin/env bash
# What a screen reader finds: the program on a private AT-SPI bus, read by a
# real accessibility client (accessibility.py, pyatspi): the main window, the
# error box, the Source dialog and the About box with their names, roles,
# states and labels; then the live picture's state while its camera goes
# away and comes back.
source "$(dirname "$0")/lib.sh"
e2e_begin "$1"
x_session
a11y_start
client=$(dirname "$0")/accessibility.py

app_start
"$A11Y_PYTHON" "$client" main || fail "the accessibility walk found faults (above)"
kill "$APP_PID"
app_wait_exit || die "the program does not end"

# The camera vanishes after five seconds of frames and is back five seconds
# later: each state lasts long enough to be read on a loaded machine.
app_start VISTREL_VIRTUALCAM="0:unplug_after=150,replug_ms=5000"
"$A11Y_PYTHON" "$client" frozen || fail "the live picture's state (above)"

e2e_end
