# Whether Wine can run Windows programs here at all.
# shellcheck shell=bash

no_wine_reason="NO WINE: neither this kernel nor QEMU's emulator runs 32-bit programs here, so 32-bit Wine cannot start (see sandbox/emulated)"

# runs_32bit_programs: 32-bit x86 programs run here, as 32-bit Wine needs: by
# the kernel itself, or under QEMU's emulator inside sandbox/emulated (which
# every sandbox and every Wine suite runs in): true in both cases.
runs_32bit_programs() {
  /lib/ld-linux.so.2 --help >/dev/null 2>&1
}

# skip_unless_wine_runs: a test that needs Wine to run Windows programs is
# skipped only where nothing here runs 32-bit programs, and it says so loudly;
# under CI (CI=true) that is a failure, since the half of the installation
# that runs under Wine would go untested.
skip_unless_wine_runs() {
  if runs_32bit_programs; then
    return 0
  fi
  if [ "${CI:-}" = true ]; then
    echo "${no_wine_reason}" >&2
    return 1
  fi
  skip "${no_wine_reason}"
}

# note_unless_wine_runs: the same for a test whose Wine checks are only a part
# of it: it says so loudly and, under CI, fails; elsewhere the test goes on
# and leaves its Wine checks out (the caller asks runs_32bit_programs).
note_unless_wine_runs() {
  if runs_32bit_programs; then
    return 0
  fi
  echo "${no_wine_reason}; its Wine checks are left out" >&3
  [ "${CI:-}" != true ]
}

# wine_runs_emulated: 32-bit Wine here runs under QEMU's emulator: inside
# sandbox/emulated, which says so (ZLVR_32BIT_UNDER_QEMU=1); outside it,
# where the kernel runs no 32-bit programs or ZLVR_EMULATE_32BIT=1 asks for
# the emulator anyway.
wine_runs_emulated() {
  [ "${ZLVR_32BIT_UNDER_QEMU:-}" = 1 ] || [ "${ZLVR_EMULATE_32BIT:-}" = 1 ] || ! runs_32bit_programs
}

# kernel_runs_32bit_code: this machine's kernel runs 32-bit x86 code itself,
# as a WoW64 Wine's 32-bit half needs: QEMU's user-mode emulator, which runs
# a classic 32-bit Wine here otherwise, cannot run that half (its 64-bit
# process switches to 32-bit code, and the emulated process ends with a
# segmentation fault, as natively). Asked outside sandbox/emulated.
kernel_runs_32bit_code() {
  [ "${ZLVR_32BIT_UNDER_QEMU:-}" != 1 ] && /lib/ld-linux.so.2 --help >/dev/null 2>&1
}

# shellcheck disable=SC2034  # for the suites that skip without it
no_wow64_reason="NO WOW64 RUN: this machine's kernel runs no 32-bit code, so a WoW64 Wine's 32-bit half cannot start (neither natively nor under QEMU's emulator); the client's installation through WoW64 waits for a machine whose kernel runs 32-bit programs"
