# Whether Wine can run Windows programs here at all.
# shellcheck shell=bash

no_wine_reason="NO WINE: neither this kernel nor QEMU's emulator runs 32-bit programs here, so 32-bit Wine cannot start (see sandbox/emulated)"

# kernel_runs_32bit: 32-bit x86 programs run here, as 32-bit Wine needs: by
# the kernel itself, or under QEMU's emulator inside sandbox/emulated (which
# every sandbox and every Wine suite runs in).
kernel_runs_32bit() {
  /lib/ld-linux.so.2 --help >/dev/null 2>&1
}

# skip_unless_wine_runs: a test that needs Wine to run Windows programs is
# skipped only where nothing here runs 32-bit programs, and it says so loudly;
# under CI (CI=true) that is a failure, since the half of the installation
# that runs under Wine would go untested.
skip_unless_wine_runs() {
  if kernel_runs_32bit; then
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
# and leaves its Wine checks out (the caller asks kernel_runs_32bit).
note_unless_wine_runs() {
  if kernel_runs_32bit; then
    return 0
  fi
  echo "${no_wine_reason}; its Wine checks are left out" >&3
  [ "${CI:-}" != true ]
}

# wine_loads_installers [ROOT]: Wine in ROOT (this system without one) can load
# Windows programs that carry no relocations and must lie at 0x400000, as
# installers made with NSIS (and most others) do. Not so where 32-bit programs
# run under QEMU's emulator (sandbox/emulated sets ZLVR_32BIT_EMULATED; outside
# a sandbox, ZLVR_EMULATE_32BIT=1 or a kernel that runs none) and Wine's 32-bit
# loader is a position-independent executable (Debian 13's Wine 10): QEMU puts
# that loader itself at 0x400000, and Wine fails with "failed to create main
# module" (status c0000018). Debian 12's Wine 8 has a loader at a fixed address.
wine_loads_installers() {
  local loader="${1:-}/usr/lib/wine/wine"
  if [ "${ZLVR_32BIT_EMULATED:-}" != 1 ] && [ "${ZLVR_EMULATE_32BIT:-}" != 1 ] && kernel_runs_32bit; then
    return 0
  fi
  # The ELF type, at offset 16: 3 for a position-independent executable.
  [ "$(od -An -tu1 -j16 -N1 "${loader}" | tr -d ' ')" != 3 ]
}

no_installer_reason="EMULATED WINE LOADS NO INSTALLER: under QEMU's emulator, Wine's position-independent 32-bit loader lies at 0x400000, where the client installer (NSIS, no relocations) must lie; Wine cannot start it here (see README)"

# skip_unless_wine_loads_installers [ROOT]: a test that needs the client's
# installer to run under Wine is skipped where it cannot (see above), loudly.
skip_unless_wine_loads_installers() {
  if wine_loads_installers "${1:-}"; then
    return 0
  fi
  skip "${no_installer_reason}"
}
