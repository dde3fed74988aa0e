#!/usr/bin/env bash
# A private desktop session for tests: a session bus, PipeWire and WirePlumber,
# all under one private runtime folder, so no test touches the machine's own.
#
#   session.sh start DIR    starts them (stopping what an earlier run left in DIR)
#   session.sh stop DIR     stops them and removes DIR
#   session.sh env DIR      prints the variables that reach the session
#   session.sh restart DIR  stops and starts PipeWire and WirePlumber (the bus stays)
#
# VISTREL_WP_CONFIG: a folder copied in as WirePlumber's own configuration.
#
# Each daemon runs under `timeout`, so a run that never reaches `stop` leaves
# nothing behind for long.
set -uo pipefail
cmd=${1:?start|stop|env} dir=${2:?runtime folder}
lifetime=${VISTREL_SESSION_LIFETIME:-3600}

# within SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds or
# SECONDS have passed (each daemon may take its time on a busy machine).
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}
_joined() { timeout 5 pw-cli ls Client 2>/dev/null | grep -qi wireplumber; }

stop() {
  local pids=()
  for name in ${1:-wireplumber pipewire dbus}; do
    [ -f "$dir/$name.pid" ] || continue
    pids+=("$(cat "$dir/$name.pid")")
    rm -f "$dir/$name.pid"
  done
  [ ${#pids[@]} -eq 0 ] && return
  kill "${pids[@]}" 2>/dev/null
  for _ in $(seq 50); do kill -0 "${pids[@]}" 2>/dev/null || break; sleep 0.1; done
  kill -9 "${pids[@]}" 2>/dev/null
}

# Starts PipeWire and WirePlumber; true once the session manager has joined.
start_pipewire() {
  timeout "$lifetime" pipewire >>"$dir/pipewire.log" 2>&1 &
  echo $! >"$dir/pipewire.pid"
  within 60 test -S "$dir/pipewire-0" || return 1
  timeout "$lifetime" wireplumber >>"$dir/wireplumber.log" 2>&1 &
  echo $! >"$dir/wireplumber.pid"
  within 60 _joined
}

case $cmd in
  env)
    echo "XDG_RUNTIME_DIR=$dir"
    echo "DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus"
    ;;
  stop)
    stop
    rm -rf "$dir"
    ;;
  start)
    [ -d "$dir" ] && stop
    rm -rf "$dir"
    mkdir -p "$dir" && chmod 700 "$dir" || exit 1
    export XDG_RUNTIME_DIR=$dir DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
    unset PIPEWIRE_REMOTE
    # Configuration of the machine's user stays out of the way.
    export XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state
    # A test's own wireplumber configuration (e.g. main.lua.d snippets).
    if [[ -n ${VISTREL_WP_CONFIG:-} ]]; then
      mkdir -p "$XDG_CONFIG_HOME" && cp -r "$VISTREL_WP_CONFIG" "$XDG_CONFIG_HOME/wireplumber" || exit 1
    fi
    for tool in dbus-daemon pipewire wireplumber pw-cli; do
      command -v "$tool" >/dev/null || { echo "session: $tool is missing" >&2; exit 1; }
    done
    timeout "$lifetime" dbus-daemon --session --nofork --nopidfile \
      --address="unix:path=$dir/bus" >"$dir/dbus.log" 2>&1 &
    echo $! >"$dir/dbus.pid"
    within 60 test -S "$dir/bus" || {
      echo "session: the session bus did not start within 60 s" >&2
      stop
      exit 1
    }
    start_pipewire && exit 0
    echo "session: PipeWire did not come up; logs in $dir" >&2
    tail -n 20 "$dir"/*.log >&2
    stop
    exit 1
    ;;
  restart)
    export XDG_RUNTIME_DIR=$dir DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
    export XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state
    stop "wireplumber pipewire"
    rm -f "$dir/pipewire-0" "$dir/pipewire-0.lock" "$dir/pipewire-0-manager" "$dir/pipewire-0-manager.lock"
    start_pipewire || { echo "session: PipeWire did not come back" >&2; exit 1; }
    ;;
  *)
    echo "usage: session.sh start|stop|restart|env DIR" >&2
    exit 2
    ;;
esac
