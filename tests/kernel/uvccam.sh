# Inside the test machine: helpers to plug in USB Video Class cameras of our
# own (tools/uvccam) and find the nodes uvcvideo makes for them. Sourced;
# needs UVCCAM (the camera program) and UVC_LOG (where its output goes).

UVC_PIDS=()

# uvc_nodes NAME: the /dev/videoN nodes uvcvideo made for the camera NAME
# (its video node and its metadata node), one a line. uvcvideo names them
# "PRODUCT: FUNCTION", and the camera's function is named as the product.
uvc_nodes() {
  local n name
  for n in /sys/class/video4linux/video*; do
    read -r name 2>/dev/null <"$n/name" || continue
    [[ $name == "$1" || $name == "$1: "* ]] && echo "/dev/${n##*/}"
  done | sort -V
}

# uvc_wait_nodes NAME COUNT: waits (up to 60 s) until the camera has COUNT nodes.
uvc_wait_nodes() {
  local end=$((SECONDS + 60)) nodes
  while ((SECONDS < end)); do
    nodes=$(uvc_nodes "$1")
    [[ $(printf '%s' "$nodes" | grep -c .) -eq $2 ]] && return 0
    sleep 0.1
  done
  echo "uvccam.sh: camera '$1' has $(uvc_nodes "$1" | wc -l) nodes, not $2" >&2
  return 1
}

# uvc_start NAME OPTIONS [NODES]: plugs in a camera named NAME with OPTIONS
# and waits for its two nodes; UVC_PID is its process (SIGUSR1 unplugs it,
# SIGUSR2 plugs it back in). With NODES 0: waits until the USB core has
# found it (the kernel's log), gives uvcvideo a few seconds, and checks that
# no node came of it.
uvc_start() {
  local seen
  seen=$(dmesg | grep -c "Product: $1\$")
  "$UVCCAM" "name=$1${2:+,$2}" >>"$UVC_LOG" 2>&1 &
  UVC_PID=$!
  UVC_PIDS+=("$UVC_PID")
  if [[ ${3:-2} == 0 ]]; then
    local end=$((SECONDS + 60))
    while ((SECONDS < end)); do
      if (($(dmesg | grep -c "Product: $1\$") > seen)); then
        sleep 5
        dmesg | sed -n "/Product: $1\$/,\$p" | tail -n +2
        [[ -z $(uvc_nodes "$1") ]]
        return
      fi
      sleep 0.2
    done
    echo "uvccam.sh: the USB core did not find camera '$1'" >&2
    return 1
  fi
  uvc_wait_nodes "$1" 2
}

# uvc_stop_all: unplugs every camera started here.
uvc_stop_all() {
  local pid
  for pid in "${UVC_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${UVC_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  UVC_PIDS=()
}

# uvc_request unplug|plug: asks the camera served from outside the machine
# over usb-redir (tests/kernel/redir.sh) to unplug or plug back in, through
# its control file in the shared folder, and waits (up to 30 s) until it has.
uvc_request() {
  local file=${VISTREL_UVC_CONTROL:?no usb-redir camera control file} end=$((SECONDS + 30))
  echo "$1" >"$file.new" && mv "$file.new" "$file" || return 1
  while [[ -e $file ]]; do
    ((SECONDS < end)) || { echo "uvccam.sh: the camera did not take '$1'" >&2; return 1; }
    sleep 0.1
  done
}
