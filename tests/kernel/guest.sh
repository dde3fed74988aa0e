#!/bin/bash
# Second stage inside the test machine, its first process on the host's root:
# runs the command the harness wrote (WORK/.vm/command.sh), leaves its exit
# code in WORK/.vm/status, the kernel's messages in WORK/dmesg.log, and
# switches the machine off.
work=$1
vm=$work/.vm
read -r up _ </proc/uptime
echo "${up/./}0" >"$vm/boot_ms"

export HOME=/root TERM=dumb LANG=C.UTF-8
hostname vistrel-vm
ip link set lo up 2>/dev/null || /run/vm/busybox ip link set lo up

start=$(date +%s%N)
# Its own session and process group, so nothing it leaves behind outlives it.
setsid bash "$vm/command.sh" </dev/null >/dev/console 2>&1 &
wait $!
rc=$?
echo $((($(date +%s%N) - start) / 1000000)) >"$vm/command_ms"
dmesg >"$work/dmesg.log" 2>/dev/null
echo "$rc" >"$vm/status"
sync
/run/vm/busybox poweroff -f
