# Whether Wine can run Windows programs here at all.
# shellcheck shell=bash

# kernel_runs_32bit: this kernel runs 32-bit x86 programs, as 32-bit Wine needs.
# Some virtual machines switch that off ("32-bit emulation disabled").
kernel_runs_32bit() {
  /lib/ld-linux.so.2 --help >/dev/null 2>&1
}

# skip_unless_wine_runs: skips a test that needs Wine to run Windows programs.
skip_unless_wine_runs() {
  if ! kernel_runs_32bit; then
    skip "this kernel cannot run 32-bit programs, so 32-bit Wine cannot start here"
  fi
}
