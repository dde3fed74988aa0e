# Inside the test machine: udev's daemon, which wireplumber's monitors and
# libcamera find devices through (without it libcamera lists nothing and
# says nothing). Sourced.

udevd=/lib/systemd/systemd-udevd

# udev_start: starts the daemon (unless running), announces every device
# and waits until udev has handled them.
udev_start() {
  [[ -x $udevd ]] && command -v udevadm >/dev/null || { echo "udev.sh: udev is missing" >&2; return 1; }
  if ! udevadm control --ping 2>/dev/null; then
    # udev's daemon refuses to run in what it takes for a chroot unless told.
    SYSTEMD_IGNORE_CHROOT=1 "$udevd" --daemon || { echo "udev.sh: udevd did not start" >&2; return 1; }
  fi
  udevadm trigger --action=add && udevadm settle --timeout=60 ||
    { echo "udev.sh: udev did not settle" >&2; return 1; }
}

udev_stop() {
  udevadm control --exit 2>/dev/null
}
