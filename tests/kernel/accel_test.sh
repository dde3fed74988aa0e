#!/usr/bin/env bash
# The harness's choice of accelerator, against a qemu-system-x86_64 on PATH
# that stands in for this machine's: one whose KVM guests hang (nested
# virtualisation), one whose KVM works, one that cannot use KVM at all. The
# stand-in runs the real qemu under its own emulation wherever it lets a
# machine run, so every case boots the real kernel and initramfs.
#
#   accel_test.sh VM_SH CACHE WORK
set -uo pipefail
vm=$1 cache=$2 work=$3
real=$(command -v qemu-system-x86_64) || {
  echo "FAIL: qemu-system-x86_64 is missing (scripts/install-deps installs it)"
  exit 1
}
rm -rf "$work" && mkdir -p "$work/bin" || exit 1
failed=0
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}

# Its KVM as FAKE_KVM says: hang (never starts), work (runs, as emulation),
# refuse (exits as qemu does without the kernel module).
cat >"$work/bin/qemu-system-x86_64" <<EOF
#!/usr/bin/env bash
args=("\$@") kvm=0
for ((i = 0; i < \${#args[@]}; i++)); do
  if [[ \${args[i]} == -accel && \${args[i + 1]:-} == kvm ]]; then
    kvm=1 args[i + 1]=tcg
  elif [[ \${args[i]} == -cpu && \${args[i + 1]:-} == host ]]; then
    args[i + 1]=max
  fi
done
# FAKE_TCG_HANG_ONCE=FILE: the first emulated machine never starts.
if ((!kvm)) && [[ -n \${FAKE_TCG_HANG_ONCE:-} && ! -e \$FAKE_TCG_HANG_ONCE ]]; then
  echo "\$\$" >"\$FAKE_TCG_HANG_ONCE"
  exec sleep 3600
fi
if ((kvm)); then
  echo "\$\$ \$*" >>"$work/kvm-calls"
  case \${FAKE_KVM:-hang} in
    hang) exec sleep 3600 ;;
    refuse) echo "Could not access KVM kernel module: No such file or directory" >&2; exit 1 ;;
  esac
fi
exec "$real" "\${args[@]}"
EOF
chmod +x "$work/bin/qemu-system-x86_64"
export PATH=$work/bin:$PATH

# cache_of DIR: a cache of its own in DIR, the kernel and initramfs linked
# from the real one.
cache_of() {
  mkdir -p "$1/current" && ln -s "$(cd "$cache/current" && pwd)"/{vmlinux,initrd.cpio} "$1/current/"
}

# accel_of [VAR=value...]: what `vm.sh accel` says, in a cache of its own.
accel_of() {
  local c=$work/cache-$RANDOM
  cache_of "$c"
  env "$@" bash "$vm" accel "$c" 2>&1
  echo "kept: $(cat "$c/accel" 2>/dev/null)"
}

# device (VISTREL_VM_KVM_DEVICE) | qemu's KVM | expected line
cases=(
  "$work/no-such-kvm|hang|tcg: $work/no-such-kvm missing"
  "/dev/null|hang|tcg: a KVM guest did not start within 3 s"
  "/dev/null|refuse|tcg: qemu cannot run a KVM guest (Could not access KVM kernel module: No such file or directory)"
  "/dev/null|work|kvm"
)
for c in "${cases[@]}"; do
  IFS='|' read -r dev mode want <<<"$c"
  # A working KVM reaches the first stage in a second; the stand-in's is
  # emulated, so it gets the time an emulated machine needs.
  seconds=3
  [[ $mode == work ]] && seconds=200
  : >"$work/kvm-calls"
  start=$(date +%s)
  out=$(accel_of VISTREL_VM_KVM_DEVICE="$dev" FAKE_KVM="$mode" VISTREL_VM_PROBE_SECONDS=$seconds)
  took=$(($(date +%s) - start))
  echo "$dev, KVM $mode: $(head -1 <<<"$out") (${took} s)"
  [[ $out == *"vm: accelerator: $want"* && $out == *"kept: $want" ]] ||
    fail "$dev, KVM $mode: expected '$want', got: $out"
  if [[ $dev == /dev/null ]]; then
    [[ -s $work/kvm-calls ]] || fail "$dev, KVM $mode: no probe boot under KVM"
  else
    [[ -s $work/kvm-calls ]] && fail "$dev, KVM $mode: qemu asked for KVM without a device"
  fi
  # The probe's machine is gone with it.
  while read -r pid _; do
    kill -0 "$pid" 2>/dev/null && fail "$dev, KVM $mode: the probe's qemu ($pid) still runs"
  done <"$work/kvm-calls"
done
grep -q kvm <<<"$(VISTREL_VM_ACCEL=kvm accel_of VISTREL_VM_KVM_DEVICE=/nonexistent)" ||
  fail "VISTREL_VM_ACCEL=kvm is not kept as forced"
out=$(accel_of VISTREL_VM_ACCEL=fast)
[[ $out == *"not kvm or tcg"* ]] || fail "VISTREL_VM_ACCEL=fast is not refused: $out"

# A run after a probe that found KVM hanging: the machine boots under TCG and
# runs its command.
c=$work/cache-run
cache_of "$c"
VISTREL_VM_KVM_DEVICE=/dev/null FAKE_KVM=hang VISTREL_VM_PROBE_SECONDS=3 bash "$vm" accel "$c" >/dev/null 2>&1
out=$(bash "$vm" run "$c" "$work/run" 300 sh -c 'echo inside; exit 7' 2>&1)
rc=$?
echo "run after the probe: exit $rc, $(grep '^vm:' <<<"$out")"
[[ $rc == 7 && $out == *inside* && $out == *"vm: tcg: a KVM guest did not start within 3 s; booted"* ]] ||
  fail "a run after the probe did not boot under TCG: exit $rc: $out"

# An emulated machine that shows no sign of life is started once more.
out=$(FAKE_TCG_HANG_ONCE=$work/tcg-hung VISTREL_VM_TCG_START_SECONDS=30 \
  bash "$vm" run "$c" "$work/run" 300 sh -c 'echo inside' 2>&1)
rc=$?
echo "an emulated machine that hangs once: exit $rc, $(grep '^vm:' <<<"$out" | xargs)"
[[ $rc == 0 && $out == *inside* && $out == *"did not start within 30 s (tcg); starting it again"* ]] ||
  fail "an emulated machine that hung once was not started again: exit $rc: $out"
[[ -e $work/tcg-hung ]] && kill -0 "$(cat "$work/tcg-hung")" 2>/dev/null &&
  fail "the machine that hung still runs"

# A forced KVM that hangs: the run says so within the start bound, long
# before its own time limit.
: >"$work/kvm-calls"
start=$(date +%s)
out=$(VISTREL_VM_ACCEL=kvm FAKE_KVM=hang VISTREL_VM_PROBE_SECONDS=2 bash "$vm" run "$c" "$work/run" 300 true 2>&1)
rc=$?
took=$(($(date +%s) - start))
echo "forced KVM that hangs: exit $rc after ${took} s: $out"
[[ $rc != 0 && $out == *"a KVM guest did not start within 6 s"* ]] ||
  fail "a forced KVM that hangs: exit $rc: $out"
((took < 60)) || fail "a forced KVM that hangs took ${took} s to fail"
while read -r pid _; do
  kill -0 "$pid" 2>/dev/null && fail "the hanging machine ($pid) still runs"
done <"$work/kvm-calls"

if ((failed)); then
  echo "accel_test: $failed check(s) failed"
  exit 1
fi
echo "accel_test: passed"
