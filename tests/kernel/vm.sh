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
# KVM is used where /dev/kvm can be opened, else qemu's own emulation (TCG).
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
  if [[ -e $dir/vmlinuz && -e $initrd && $initrd -nt $dir/kernel.deb &&
    $initrd -nt $here/init.sh && $initrd -nt $here/vm.sh && $initrd -nt $(command -v busybox) ]]; then
    return 0
  fi
  # Only the kernel and the initramfs are kept; the package stays packed.
  unpacked=$dir/unpacked stage=$dir/initrd
  rm -rf "$unpacked" "$stage"
  dpkg-deb -x "$dir/kernel.deb" "$unpacked" || die "cannot unpack $dir/kernel.deb"
  cp "$(ls "$unpacked"/boot/vmlinuz-* | head -1)" "$dir/vmlinuz" || die "no kernel in the package"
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

run() {
  local cache=$1 work=$2 limit=$3 kernel accel cpu log rc started qpid tpid sock n=0
  local -a usb=()
  shift 3
  [[ $# -gt 0 ]] || die "no command"
  need qemu-system-x86_64 timeout
  kernel=$cache/current/vmlinuz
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

  if [[ -r /dev/kvm && -w /dev/kvm ]] && : 2>/dev/null </dev/kvm; then
    accel=kvm cpu=host
  else
    accel=tcg cpu=max
  fi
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
  : >"$log"
  started=$(date +%s%N)
  timeout -k 5 "$limit" qemu-system-x86_64 -nodefaults -no-user-config -no-reboot \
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
  # Interrupted: the machine goes too (background commands ignore SIGINT).
  trap 'kill "$qpid" 2>/dev/null; exit 130' INT TERM
  # The console as it comes.
  tail -n +1 -f --pid="$qpid" "$log" 2>/dev/null &
  tpid=$!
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
  echo "vm: $accel, booted in $(cat "$work/.vm/boot_ms" 2>/dev/null || echo '?') ms," \
    "command exited $rc after $(cat "$work/.vm/command_ms" 2>/dev/null || echo '?') ms," \
    "$((($(date +%s%N) - started) / 1000000)) ms in all"
  return "$rc"
}

case ${1:-} in
  prepare)
    [[ $# -eq 2 ]] || die "usage: vm.sh prepare CACHE"
    prepare "$2"
    ;;
  run)
    [[ $# -ge 5 ]] || die "usage: vm.sh run CACHE WORK TIMEOUT COMMAND [ARGS...]"
    shift
    run "$@"
    ;;
  *) die "usage: vm.sh prepare CACHE | vm.sh run CACHE WORK TIMEOUT COMMAND [ARGS...]" ;;
esac
