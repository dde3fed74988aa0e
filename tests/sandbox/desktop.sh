# A sandboxed desktop for the sandbox scenarios, sourced after tests/e2e/lib.sh:
# a private session bus that activates nothing by itself, Xvfb and openbox,
# PipeWire and WirePlumber, and the desktop's portals as Debian ships them
# (xdg-desktop-portal with its GTK backend for the Access dialog, and
# xdg-permission-store), each started here and stopped at the end. The
# program runs inside bwrap as Flatpak lays out an application: its own
# /.flatpak-info naming com.ostrevo.Vistrel, no /dev/video*, no PipeWire
# socket, the session bus in reach. The program's desktop entry is exported
# as a Flatpak install exports it (the portal names the program by it), and
# dbus-monitor records the portal's calls (monitor.log).
#
# Environment (set by CTest): VISTREL_APP, VISTREL_PWCAM as for the
# end-to-end scenarios.

APP_ID=com.ostrevo.Vistrel
PORTAL_LIBEXEC=/usr/libexec
SANDBOX_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
CAMERA_STARTS=0 BUS_MARKS=0 BUS_AT=0 BUS_PREV=0

# sandbox_need: every part of the desktop is installed, or the scenario fails
# saying which is missing.
sandbox_need() {
  local tool
  for tool in bwrap flatpak dbus-daemon dbus-send dbus-monitor pipewire wireplumber pw-cli Xvfb openbox xdotool; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps installs it)"
  done
  for tool in xdg-desktop-portal xdg-desktop-portal-gtk xdg-permission-store; do
    [[ -x $PORTAL_LIBEXEC/$tool ]] || die "$PORTAL_LIBEXEC/$tool is missing (scripts/install-deps installs it)"
  done
  : "${VISTREL_PWCAM:?}"
}

# _bus_has NAME: the name has an owner on the session bus.
_bus_has() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
_wp_joined() { timeout 5 pw-cli ls Client 2>/dev/null | grep -qi wireplumber; }

# daemon NAME COMMAND...: starts a daemon of the session, its output in
# NAME.log, its pid in PID_<NAME>; stopped at the end with everything else.
daemon() {
  local name=$1
  shift
  timeout 900 "$@" >>"$E2E_WORK/$name.log" 2>&1 &
  E2E_PIDS+=("$!")
  printf -v "PID_${name//-/_}" '%s' "$!"
}

# sandbox_desktop [--no-portal]: the whole desktop, ready. The portal is left
# out with --no-portal (a desktop that offers none).
sandbox_desktop() {
  sandbox_need
  export XDG_CURRENT_DESKTOP=GNOME
  export XDG_DATA_HOME=$E2E_WORK/data XDG_CONFIG_HOME=$E2E_WORK/home/.config
  export GSETTINGS_BACKEND=memory GTK_A11Y=none NO_AT_BRIDGE=1
  unset PIPEWIRE_REMOTE
  x_session
  # A bus that activates nothing: every service on it is one started here.
  mkdir -p "$E2E_WORK/services"
  cat >"$E2E_WORK/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$XDG_RUNTIME_DIR/bus</listen>
  <servicedir>$E2E_WORK/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  daemon dbus dbus-daemon --nofork --nopidfile --config-file="$E2E_WORK/bus.conf"
  poll "$E2E_TIMEOUT" test -S "$XDG_RUNTIME_DIR/bus" || die "the session bus did not start within $E2E_TIMEOUT s"
  bus_watch
  daemon permission-store "$PORTAL_LIBEXEC/xdg-permission-store" --replace
  poll "$E2E_TIMEOUT" _bus_has org.freedesktop.impl.portal.PermissionStore ||
    die "xdg-permission-store did not take its name within $E2E_TIMEOUT s"
  media_start
  export_desktop_entry
  daemon portal-gtk "$PORTAL_LIBEXEC/xdg-desktop-portal-gtk" --replace
  poll "$E2E_TIMEOUT" _bus_has org.freedesktop.impl.portal.desktop.gtk ||
    die "xdg-desktop-portal-gtk did not take its name within $E2E_TIMEOUT s"
  [[ ${1:-} == --no-portal ]] || portal_start
}

# media_start: PipeWire and WirePlumber, ready when WirePlumber has joined.
media_start() {
  daemon pipewire pipewire
  poll "$E2E_TIMEOUT" test -S "$XDG_RUNTIME_DIR/pipewire-0" || die "PipeWire did not start within $E2E_TIMEOUT s"
  daemon wireplumber wireplumber
  poll "$E2E_TIMEOUT" _wp_joined || die "WirePlumber did not join PipeWire within $E2E_TIMEOUT s"
}
# media_stop: the test camera, WirePlumber and PipeWire end (the daemon's
# clients see their connections close).
media_stop() {
  local pid
  for pid in "$PID_camera" "$PID_wireplumber" "$PID_pipewire"; do
    kill "$pid" 2>/dev/null
    poll "$E2E_TIMEOUT" eval "! kill -0 $pid 2>/dev/null" || die "process $pid did not end within $E2E_TIMEOUT s"
  done
}

# export_desktop_entry: the program's desktop entry where a Flatpak install
# exports it (its Exec made "flatpak run"), in the portal's XDG_DATA_DIRS.
export_desktop_entry() {
  local exports=$E2E_WORK/flatpak/exports/share
  mkdir -p "$exports/applications"
  sed -e "s|^Exec=.*|Exec=$(command -v flatpak) run --branch=stable --arch=x86_64 --command=vistrel $APP_ID|" \
    -e "\$aX-Flatpak=$APP_ID" "$SANDBOX_SOURCE/resources/$APP_ID.desktop" >"$exports/applications/$APP_ID.desktop" ||
    die "the desktop entry resources/$APP_ID.desktop cannot be read"
  export XDG_DATA_DIRS=$exports:/usr/local/share:/usr/share
}

# bus_watch: dbus-monitor records the portal's calls (and the marks) in
# monitor.log; ready once it records a mark.
bus_watch() {
  daemon monitor dbus-monitor --session \
    "type='method_call',interface='org.freedesktop.portal.Camera'" \
    "type='method_call',interface='org.freedesktop.impl.portal.Access'" \
    "type='signal',interface='com.ostrevo.Vistrel.Test'"
  _watching() { _mark ready && grep -q 'string "ready"' "$E2E_WORK/monitor.log"; }
  poll "$E2E_TIMEOUT" _watching || die "dbus-monitor recorded nothing within $E2E_TIMEOUT s"
  BUS_AT=$(wc -l <"$E2E_WORK/monitor.log")
}
_mark() {
  dbus-send --session --type=signal /com/ostrevo/Vistrel/Test com.ostrevo.Vistrel.Test.Mark "string:$1"
}
# bus_mark: everything the bus carried so far is in the monitor's log (the
# bus hands a monitor its messages in order): the calls since the previous
# mark are counted by portal_calls.
bus_mark() {
  local m=mark$((++BUS_MARKS))
  _mark "$m" || die "dbus-send cannot send a mark"
  _marked() { grep -q "string \"$m\"" "$E2E_WORK/monitor.log"; }
  poll "$E2E_TIMEOUT" _marked || die "dbus-monitor did not record mark $m within $E2E_TIMEOUT s"
  BUS_PREV=$BUS_AT
  BUS_AT=$(grep -n "string \"$m\"" "$E2E_WORK/monitor.log" | cut -d: -f1)
}
# portal_calls MEMBER: how often the portal's MEMBER was called between the
# last two marks.
portal_calls() {
  sed -n "$((BUS_PREV + 1)),${BUS_AT}p" "$E2E_WORK/monitor.log" | grep -c "member=$1\$"
}
# dialog_text: the title and the line under it that the portal gave its
# last Access dialog between the last two marks ("Turn On Camera? Vistrel
# wants to use your camera."; without a desktop entry the line names no one).
dialog_text() {
  sed -n "$((BUS_PREV + 1)),${BUS_AT}p" "$E2E_WORK/monitor.log" |
    awk '/member=AccessDialog$/ { n = 0; t = ""; on = 1; next }
         on && /^   string / { if (++n >= 3) { sub(/^   string "/, ""); sub(/"$/, ""); t = t (n > 3 ? " " : "") $0 } if (n == 4) on = 0 }
         END { print t }'
}

# portal_start: xdg-desktop-portal, ready when it serves the camera portal.
portal_start() {
  daemon portal "$PORTAL_LIBEXEC/xdg-desktop-portal" --replace
  poll "$E2E_TIMEOUT" _camera_portal || die "xdg-desktop-portal serves no camera portal within $E2E_TIMEOUT s"
}
_camera_portal() {
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.Camera string:version 2>/dev/null |
    grep -q uint32
}

# portal_stop: the portal ends (its name leaves the bus).
portal_stop() {
  kill "$PID_portal" 2>/dev/null
  poll "$E2E_TIMEOUT" eval '! _bus_has org.freedesktop.portal.Desktop' ||
    die "xdg-desktop-portal did not end within $E2E_TIMEOUT s"
}

# camera_start [CONFIG]: the PipeWire test camera, published (its output in
# pwcam-N.log, one for each start).
camera_start() {
  local log=$E2E_WORK/pwcam-$((++CAMERA_STARTS)).log
  "$VISTREL_PWCAM" "${1:-Probe Cam:formats=YUY2,sizes=640x480}" >>"$log" 2>&1 &
  E2E_PIDS+=("$!")
  PID_camera=$!
  _published() { grep -q "camera(s) published" "$log"; }
  poll "$E2E_TIMEOUT" _published || die "the PipeWire test camera was not published within $E2E_TIMEOUT s"
}

# permission VALUE: the camera permission stored for the program ("yes",
# "no"), or none with "reset".
permission() {
  if [[ $1 == reset ]]; then
    flatpak permission-reset "$APP_ID" >/dev/null 2>&1 || true
    flatpak permission-remove devices camera "$APP_ID" >/dev/null 2>&1 || true
  else
    flatpak permission-set devices camera "$APP_ID" "$1" || die "flatpak permission-set failed"
  fi
}
# stored_permission: what the permission store holds for the program ("yes",
# "no", or empty).
stored_permission() {
  flatpak permission-show "$APP_ID" 2>/dev/null | awk '$1 == "devices" && $2 == "camera" { print $4 }'
}

# in_sandbox COMMAND...: runs COMMAND as Flatpak runs an application.
in_sandbox() {
  [[ -f $E2E_WORK/flatpak-info ]] || printf '[Application]\nname=%s\nruntime=runtime/org.kde.Platform/x86_64/6.6\n' \
    "$APP_ID" >"$E2E_WORK/flatpak-info"
  # The machine's folders as they are (read-only), save its devices, its
  # runtime folders and its /tmp (of which only the X server's sockets).
  local top binds=()
  for top in /*; do
    case $top in /dev | /proc | /sys | /run | /tmp) continue ;; esac
    [[ -L $top ]] && binds+=(--symlink "$(readlink "$top")" "$top") || binds+=(--ro-bind "$top" "$top")
  done
  # The program's own tree (the build folder and the sources), read-only,
  # wherever it is: a clone under /tmp or /run is hidden with the rest of it.
  local tree trees=()
  for tree in "$(cd "$(dirname "$VISTREL_APP")/.." && pwd -P)" "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)"; do
    case $tree in /tmp/* | /run/*) trees+=(--ro-bind "$tree" "$tree") ;; esac
  done
  bwrap --die-with-parent --tmpfs / "${binds[@]}" --dev /dev --proc /proc --ro-bind /sys /sys \
    --tmpfs /run --tmpfs /tmp --ro-bind /tmp/.X11-unix /tmp/.X11-unix "${trees[@]}" \
    --bind "$E2E_WORK" "$E2E_WORK" --perms 0700 --tmpfs "$XDG_RUNTIME_DIR" \
    --bind "$XDG_RUNTIME_DIR/bus" "$XDG_RUNTIME_DIR/bus" \
    --ro-bind "$E2E_WORK/flatpak-info" /.flatpak-info \
    --unsetenv VISTREL_CAPTURE -- "$@"
}
