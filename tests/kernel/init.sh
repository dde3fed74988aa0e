#!/bin/busybox sh
# First stage inside the test machine (the initramfs's /init): loads the
# modules the harness put here, mounts the host's root read-only under a
# writable overlay in memory, the shared work folder at its own path, and
# hands over to the second stage (guest.sh) on that root.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev
# The harness waits for this line: the machine has started. A probe boot
# (vm.probe on the command line) ends here.
echo "vm init: up"
mount -t proc proc /proc
case " $(cat /proc/cmdline) " in
  *" vm.probe "*) poweroff -f ;;
esac

fail() {
  echo "vm init: $*"
  sleep 1
  poweroff -f
}

mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

work= stage2=
for arg in $(cat /proc/cmdline); do
  case $arg in
    vm.work=*) work=${arg#vm.work=} ;;
    vm.stage2=*) stage2=${arg#vm.stage2=} ;;
  esac
done
[ -n "$work" ] && [ -n "$stage2" ] || fail "no vm.work= or vm.stage2= on the command line"

# Every module but vivid, in order; the second stage loads vivid with the
# parameters each test wants.
while read -r name; do
  [ "$name" = vivid ] && continue
  insmod "/modules/$name.ko" || fail "insmod $name failed"
done </modules/order

mkdir -p /lower /upper /newroot
mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=512000,cache=loose hostroot /lower ||
  fail "cannot mount the host's root"
mount -t tmpfs -o mode=755 upper /upper
mkdir -p /upper/data /upper/work
mount -t overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work overlay /newroot ||
  fail "cannot mount the overlay"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 work "/newroot$work" ||
  fail "cannot mount the work folder at $work"

# A system of its own: fresh /run, /dev/shm, /dev/pts; the modules and
# busybox stay reachable under /run/vm.
mount -t tmpfs -o mode=755 run /newroot/run
mkdir -p /newroot/run/vm
cp -a /modules /bin/busybox /newroot/run/vm/
mount --move /dev /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /newroot/dev/pts
mount -t tmpfs -o mode=1777 shm /newroot/dev/shm
mount --move /proc /newroot/proc
mount --move /sys /newroot/sys

exec switch_root /newroot /bin/bash "$stage2" "$work"
