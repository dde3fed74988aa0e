#!/usr/bin/env bash
# Boots Debian's own kernel in qemu and runs one command inside it, against
# the kernel's own drivers (vivid). The guest sees this machine's root
# filesystem read-only over virtio-9p under a writable overlay in memory, so
# the build tree's programs run inside unchanged; a work folder is shared
# writable at the same path and brings the results back.
#
#   vm.sh prepare CACHE
#       Fetches the kernel package that linux-image-amd64 depends on (apt-get
#       download, kept in CACHE), unpacks it with dpkg-deb and builds the
#       initramfs: busybox-static and the package's modules for virtio, 9p,
#       overlay, vivid, vhci-hcd (USB/IP), the xHCI host controller and
#       uvcvideo with everything they depend on. CACHE keeps the package, the
#       kernel and the initramfs.
#   vm.sh run CACHE WORK TIMEOUT COMMAND [ARGS...]
#       Boots, runs COMMAND inside (as root, from the current folder, with the
#       VISTREL_* variables and PATH of this environment) and answers its exit
#       code. WORK (new, or emptied when an earlier run left it) is the
#       shared folder: the console log (console.log) and whatever the command
#       writes there. After TIMEOUT
#       seconds the machine is stopped and the run fails.
#
#   vm.sh accel CACHE
#       Chooses the accelerator for the machines of this test run and keeps
#       it in CACHE/accel (prepare does this too). KVM only when a machine
#       under it proves it starts: /dev/kvm can be opened, and a probe boot
#       prints the first stage's first line within VISTREL_VM_PROBE_SECONDS
#       (default 10). Else qemu's own emulation (TCG). VISTREL_VM_KVM_DEVICE
#       names another device to check (the harness's own test). Says in one line which
#       and why. VISTREL_VM_ACCEL=kvm|tcg forces one, for this and for run.
#
# run takes the accelerator from VISTREL_VM_ACCEL, else from CACHE/accel,
# else probes. A machine that does not reach its first stage within its
# start bound (3 x VISTREL_VM_PROBE_SECONDS under KVM, under TCG
# VISTREL_VM_TCG_START_SECONDS or 120, never
# more than TIMEOUT) is stopped and the run fails saying so; under TCG it is
# started once more first, unless its USB devices are served from outside.
# VISTREL_VM_MEMORY (MiB, default 1536) and VISTREL_VM_CPUS (default 2) size
# the machine. VISTREL_VM_USBREDIR=SOCK[,SOCK...] gives it an emulated xHCI
# controller with a usb-redir device on each UNIX socket: a USB device served
# from this machine (tools/uvccam with redir=SOCK, listening before the boot).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

die() {
  echo "vm: $*" >&2
  exit 1
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      die "$tool is missing (scripts/install-deps installs what the kernel tests need)"
  done
}

# The kernel package linux-image-amd64 points at, e.g. linux-image-6.1.0-58-amd64.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -1
}

# mod_file DIR NAME: the module file of NAME under DIR (- and _ are the same).
mod_file() {
  local alt=${2//-/_}
  find "$1" \( -name "$2.ko*" -o -name "$alt.ko*" -o -name "${2//_/-}.ko*" \) -print -quit
}

# Copies module NAME and, first, every module it depends on into DEST, in
# loading order (ORDER, one name a line). The package has no modules.dep:
# each module names its own dependencies.
declare -A SEEN
add_module() {
  local tree=$1 name=$2 dest=$3 file deps dep
  [[ -n ${SEEN[$name]:-} ]] && return 0
  SEEN[$name]=1
  file=$(mod_file "$tree" "$name")
  if [[ -z $file ]]; then
    # Built into the kernel: nothing to load.
    grep -qE "/(${name}|${name//_/-}|${name//-/_})\.ko$" "$tree/modules.builtin" && return 0
    die "module $name is not in the kernel package"
  fi
  deps=$(modinfo -F depends "$file") || die "cannot read $file"
  for dep in ${deps//,/ }; do add_module "$tree" "$dep" "$dest"; done
  case $file in
    *.ko.xz) xz -dc "$file" >"$dest/$name.ko" ;;
    *.ko.zst) zstd -qdc "$file" >"$dest/$name.ko" ;;
    *.ko.gz) gzip -dc "$file" >"$dest/$name.ko" ;;
    *) cp "$file" "$dest/$name.ko" ;;
  esac || die "cannot unpack $file"
  echo "$name" >>"$dest/order"
}

# fetch PACKAGE DIR: DIR/kernel.deb from apt-get download.
fetch() {
  local deb
  rm -rf "$2" && mkdir -p "$2/download" || die "cannot make $2"
  (cd "$2/download" && apt-get download -q "$1" 2>&1) | grep -v '^W: Download is performed unsandboxed'
  deb=$(ls "$2"/download/*.deb 2>/dev/null | head -1)
  [[ -n $deb ]] && mv "$deb" "$2/kernel.deb"
  rm -rf "$2/download"
  [[ -e $2/kernel.deb ]]
}

# unpack_kernel BZIMAGE VMLINUX: the kernel inside Debian's bzImage (xz),
# which qemu boots directly through its PVH entry point. Emulated, unpacking
# the bzImage takes the machine six seconds or more at every boot; where the
# kernel is not found, VMLINUX is the bzImage itself.
unpack_kernel() {
  local at
  for at in $(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$1" | cut -d: -f1); do
    tail -c +$((at + 1)) "$1" | xz -dc --single-stream >"$2.new" 2>/dev/null
    if [[ $(head -c 4 "$2.new" | od -An -tx1 | tr -d ' ') == 7f454c46 ]]; then
      mv "$2.new" "$2"
      return 0
    fi
  done
  rm -f "$2.new"
  cp "$1" "$2"
}

prepare() {
  local cache=$1 pkg dir deb tree initrd stage name unpacked
  need apt-get apt-cache dpkg-deb modinfo busybox xz zstd
  mkdir -p "$cache" || die "cannot make $cache"
  cache=$(cd "$cache" && pwd)
  pkg=$(kernel_package)
  dir=$cache/${pkg:-none}
  if [[ -n $pkg && ! -e $dir/kernel.deb ]]; then
    echo "vm: fetching $pkg"
    if ! fetch "$pkg" "$dir" && [[ $(id -u) -eq 0 ]]; then
      # Package lists older than the archive name a kernel it no longer has.
      apt-get update -qq && pkg=$(kernel_package) && dir=$cache/${pkg:-none} &&
        [[ -n $pkg ]] && fetch "$pkg" "$dir"
    fi
  fi
  if [[ ! -e $dir/kernel.deb ]]; then
    # Offline, or no package lists: the newest kernel fetched before, if any.
    deb=$(ls "$cache"/linux-image-*/kernel.deb 2>/dev/null | sort -V | tail -1)
    [[ -n $deb ]] ||
      die "cannot fetch the kernel package of linux-image-amd64 (apt-get update first?)"
    dir=$(dirname "$deb")
    echo "vm: using $(basename "$dir"), fetched before"
  fi
  ln -sfn "$(basename "$dir")" "$cache/current"
  initrd=$dir/initrd.cpio
  # Built again whenever busybox, the guest's first stage or this script changed.
  if [[ -e $dir/vmlinuz && -e $dir/vmlinux && -e $initrd && $initrd -nt $dir/kernel.deb &&
    $initrd -nt $here/init.sh && $initrd -nt $here/vm.sh && $initrd -nt $(command -v busybox) ]]; then
    return 0
  fi
  # Only the kernel and the initramfs are kept; the package stays packed.
  unpacked=$dir/unpacked stage=$dir/initrd
  rm -rf "$unpacked" "$stage"
  dpkg-deb -x "$dir/kernel.deb" "$unpacked" || die "cannot unpack $dir/kernel.deb"
  cp "$(ls "$unpacked"/boot/vmlinuz-* | head -1)" "$dir/vmlinuz" || die "no kernel in the package"
  unpack_kernel "$dir/vmlinuz" "$dir/vmlinux"
  tree=$(ls -d "$unpacked"/lib/modules/* | head -1)
  [[ -d $tree ]] || die "no modules in the package"
  mkdir -p "$stage/bin" "$stage/modules" || die "cannot make $stage"
  cp "$(command -v busybox)" "$stage/bin/busybox"
  cp "$here/init.sh" "$stage/init" && chmod 755 "$stage/init"
  for name in virtio_pci 9pnet_virtio 9p overlay vivid usbip-core vhci-hcd xhci-pci uvcvideo; do
    add_module "$tree" "$name" "$stage/modules"
  done
  (cd "$stage" && find . | busybox cpio -o -H newc -R 0:0 >"$initrd.new" 2>/dev/null) ||
    die "cannot build the initramfs"
  mv "$initrd.new" "$initrd"
  echo "vm: initramfs for $(basename "$dir"): $(wc -l <"$stage/modules/order") modules"
  rm -rf "$unpacked" "$stage"
}

# The first stage's first line: the machine runs.
STARTED_LINE='vm init: up'
probe_seconds() { echo "${VISTREL_VM_PROBE_SECONDS:-10}"; }

# boot_bound ACCEL LIMIT: seconds a machine may take to reach its first stage.
boot_bound() {
  local bound
  # A KVM machine starts within a second or two; beside other busy
  # machines it gets three times the probe's bound.
  if [[ $1 == kvm ]]; then bound=$(($(probe_seconds) * 3)); else bound=${VISTREL_VM_TCG_START_SECONDS:-120}; fi
  ((bound > $2)) && bound=$2
  echo "$bound"
}

# wait_started LOG PID BOUND: 0 once LOG has the first stage's line, 1 when
# BOUND seconds pass first, 2 when PID ends first.
wait_started() {
  local log=$1 pid=$2 deadline=$(($(date +%s%N) + $3 * 1000000000))
  while :; do
    grep -qF "$STARTED_LINE" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || {
      grep -qF "$STARTED_LINE" "$log" 2>/dev/null && return 0
      return 2
    }
    (($(date +%s%N) >= deadline)) && return 1
    sleep 0.1
  done
}

# probe CACHE: "kvm", or "tcg: WHY". A short boot under KVM that must print
# the first stage's line; qemu's own complaint when it cannot use KVM at all.
probe() {
  local cache=$1 dev=${VISTREL_VM_KVM_DEVICE:-/dev/kvm} bound dir pid rc why
  bound=$(probe_seconds)
  [[ -e $dev ]] || { echo "tcg: $dev missing"; return; }
  if ! { [[ -r $dev && -w $dev ]] && : 2>/dev/null <>"$dev"; }; then
    echo "tcg: $dev cannot be opened"
    return
  fi
  dir=$(mktemp -d "${TMPDIR:-/tmp}/vistrel-vm-probe.XXXXXX") || { echo "tcg: no folder for the probe"; return; }
  : >"$dir/console.log"
  qemu-system-x86_64 -nodefaults -no-user-config -no-reboot \
    -machine pc -accel kvm -cpu host -m 256 -smp 1 \
    -display none -monitor none -chardev "file,id=con,path=$dir/console.log" -serial chardev:con \
    -kernel "$cache/current/vmlinux" -initrd "$cache/current/initrd.cpio" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3 vm.probe" \
    </dev/null >"$dir/qemu.log" 2>&1 &
  pid=$!
  wait_started "$dir/console.log" "$pid" "$bound"
  rc=$?
  case $rc in
    0) why=kvm ;;
    1) why="tcg: a KVM guest did not start within ${bound} s" ;;
    *) why="tcg: qemu cannot run a KVM guest ($(head -1 "$dir/qemu.log" | cut -c1-160))" ;;
  esac
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$dir"
  echo "$why"
}

# choose CACHE: decides the run's accelerator, keeps and says it.
choose() {
  local cache=$1 why
  need qemu-system-x86_64
  [[ -e $cache/current/vmlinux && -e $cache/current/initrd.cpio ]] || die "no kernel in $cache (vm.sh prepare)"
  case ${VISTREL_VM_ACCEL:-} in
    kvm | tcg) why="${VISTREL_VM_ACCEL}: forced by VISTREL_VM_ACCEL" ;;
    "") why=$(probe "$cache") ;;
    *) die "VISTREL_VM_ACCEL is '${VISTREL_VM_ACCEL}', not kvm or tcg" ;;
  esac
  echo "$why" >"$cache/accel.new" && mv "$cache/accel.new" "$cache/accel" || die "cannot write $cache/accel"
  echo "vm: accelerator: $why"
}

run() {
  local cache=$1 work=$2 limit=$3 kernel accel why cpu log rc started qpid= tpid sock bound try left n=0
  local -a usb=()
  shift 3
  [[ $# -gt 0 ]] || die "no command"
  need qemu-system-x86_64 timeout
  kernel=$cache/current/vmlinux
  [[ -e $kernel && -e $cache/current/initrd.cpio ]] || die "no kernel in $cache (vm.sh prepare)"
  mkdir -p "$work" || die "cannot make $work"
  work=$(cd "$work" && pwd)
  # Emptied below: only a new folder or an earlier run's.
  [[ -d $work/.vm || -z $(ls -A "$work") ]] || die "$work is neither empty nor an earlier run's"
  [[ $work != *[[:space:]]* && $here != *[[:space:]]* ]] || die "paths with spaces: $work"
  rm -rf "${work:?}"/* "$work"/.vm 2>/dev/null
  mkdir -p "$work/.vm"

  # What the guest runs: this folder, these variables, this command.
  {
    echo "cd $(printf '%q' "$PWD")"
    declare -px PATH
    compgen -e | grep '^VISTREL_' | while read -r name; do declare -px "$name"; done
    printf 'exec'
    printf ' %q' "$@"
    echo
  } >"$work/.vm/command.sh"

  case ${VISTREL_VM_ACCEL:-} in
    kvm | tcg) accel=$VISTREL_VM_ACCEL why="$accel: forced by VISTREL_VM_ACCEL" ;;
    "")
      [[ -s $cache/accel ]] || choose "$cache" >&2
      read -r why <"$cache/accel"
      accel=${why%%:*}
      ;;
    *) die "VISTREL_VM_ACCEL is '${VISTREL_VM_ACCEL}', not kvm or tcg" ;;
  esac
  if [[ $accel == kvm ]]; then cpu=host; else cpu=max; fi
  # USB devices served from this machine, behind an emulated xHCI controller.
  if [[ -n ${VISTREL_VM_USBREDIR:-} ]]; then
    usb=(-device qemu-xhci,id=xhci)
    for sock in ${VISTREL_VM_USBREDIR//,/ }; do
      [[ -S $sock ]] || die "no usb-redir server listens on $sock"
      usb+=(-chardev "socket,id=usbredir$n,path=$sock" -device "usb-redir,chardev=usbredir$n,bus=xhci.0")
      n=$((n + 1))
    done
  fi
  log=$work/console.log
  started=$(date +%s%N)
  bound=$(boot_bound "$accel" "$limit")
  # Interrupted: the machine goes too (background commands ignore SIGINT).
  trap 'kill "$qpid" 2>/dev/null; exit 130' INT TERM
  for try in 1 2; do
    : >"$log"
    # A second start has what is left of the time limit.
    left=$((limit - ($(date +%s%N) - started) / 1000000000))
    timeout -k 5 "$left" qemu-system-x86_64 -nodefaults -no-user-config -no-reboot \
      -machine pc -accel "$accel" -cpu "$cpu" \
      -m "${VISTREL_VM_MEMORY:-1536}" -smp "${VISTREL_VM_CPUS:-2}" \
      -display none -monitor none -chardev "file,id=con,path=$log" -serial chardev:con \
      -kernel "$kernel" -initrd "$cache/current/initrd.cpio" \
      -append "console=ttyS0 panic=-1 no_timer_check quiet loglevel=3 vm.work=$work vm.stage2=$here/guest.sh" \
      -fsdev "local,id=root,path=/,security_model=none,readonly=on,multidevs=remap" \
      -device virtio-9p-pci,fsdev=root,mount_tag=hostroot \
      -fsdev "local,id=work,path=$work,security_model=none,multidevs=remap" \
      -device virtio-9p-pci,fsdev=work,mount_tag=work \
      "${usb[@]}" \
      </dev/null >"$work/.vm/qemu.log" 2>&1 &
    qpid=$!
    # The console as it comes.
    tail -n +1 -f --pid="$qpid" "$log" 2>/dev/null &
    tpid=$!
    wait_started "$log" "$qpid" "$bound"
    (($? == 1)) || break
    # timeout hands the signal on to qemu (and kills it 5 s later).
    kill -TERM "$qpid" 2>/dev/null
    wait "$qpid" 2>/dev/null
    wait "$tpid" 2>/dev/null
    if [[ $accel == kvm ]]; then
      die "a KVM guest did not start within ${bound} s (VISTREL_VM_ACCEL=tcg uses qemu's emulation); console in $log"
    fi
    # Seen once in a few hundred emulated boots on a busy machine: no sign
    # of life at all. A machine whose USB devices are served from outside
    # cannot start again (they end with it).
    if ((try == 2)) || [[ -n ${VISTREL_VM_USBREDIR:-} ]]; then
      die "the machine did not start within ${bound} s ($accel); console in $log"
    fi
    echo "vm: the machine did not start within ${bound} s ($accel); starting it again" >&2
  done
  wait "$qpid"
  rc=$?
  wait "$tpid" 2>/dev/null
  if ((rc == 124 || rc == 137)); then
    die "the machine did not finish within ${limit}s ($accel); console in $log"
  fi
  if [[ ! -s $work/.vm/status ]]; then
    cat "$work/.vm/qemu.log" >&2
    die "the command did not finish inside the machine (qemu: $rc); console in $log"
  fi
  read -r rc <"$work/.vm/status"
  echo "vm: $why; booted in $(cat "$work/.vm/boot_ms" 2>/dev/null || echo '?') ms," \
    "command exited $rc after $(cat "$work/.vm/command_ms" 2>/dev/null || echo '?') ms," \
    "$((($(date +%s%N) - started) / 1000000)) ms in all"
  return "$rc"
}

case ${1:-} in
  prepare)
    [[ $# -eq 2 ]] || die "usage: vm.sh prepare CACHE"
    prepare "$2" && choose "$2"
    ;;
  accel)
    [[ $# -eq 2 ]] || die "usage: vm.sh accel CACHE"
    choose "$2"
    ;;
  run)
    [[ $# -ge 5 ]] || die "usage: vm.sh run CACHE WORK TIMEOUT COMMAND [ARGS...]"
    shift
    run "$@"
    ;;
  *) die "usage: vm.sh prepare CACHE | vm.sh accel CACHE | vm.sh run CACHE WORK TIMEOUT COMMAND [ARGS...]" ;;
esac
