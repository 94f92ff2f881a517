# Shared fixture of the package script tests: a copy of the package directory with
# small dummy components, recording stand-ins first on PATH, and a throwaway HOME.
# ZLVR_PACKAGE_DIR names the package's source directory.

setup_package() {
  pkg="$BATS_TEST_TMPDIR/pkg/zlvr_installer"
  mkdir -p "$pkg"
  cp "$ZLVR_PACKAGE_DIR"/* "$pkg/"
  printf 'MZ dummy windows installer\n' > "$pkg/ZLVR_1030_Full.exe"
  printf '#!/bin/sh\nexit 0\n' > "$pkg/apiserver"
  chmod 0755 "$pkg/apiserver"

  stubs="$BATS_TEST_TMPDIR/stubs"
  mkdir -p "$stubs"
  local name
  for name in systemctl loginctl logname wine wineboot; do
    ln -s "$BATS_TEST_DIRNAME/recorder" "$stubs/$name"
  done
  export RECORD_LOG="$BATS_TEST_TMPDIR/calls.log"
  : > "$RECORD_LOG"
  export PATH="$stubs:$PATH"
  export STUB_LOGNAME=user
  unset XDG_CONFIG_HOME XDG_DATA_HOME WINEARCH WINEPREFIX STUB_LOGINCTL_STATUS STUB_INSTALLER_CANCELLED
  use_home home
}

# Makes a fresh home directory named $1 inside the test's directory and exports it.
use_home() {
  export HOME="$BATS_TEST_TMPDIR/$1"
  mkdir -p "$HOME"
}

# Adds a recording stand-in named $1 for a program that the tests usually leave real.
stub() {
  ln -s "$BATS_TEST_DIRNAME/recorder" "$stubs/$1"
}

# Runs a package script the way the installer does: bash, relative path, package dir.
# shellcheck disable=SC2016 # the inner script expands its own arguments
run_script() {
  run bash -c 'cd "$1" && bash "./$2"' _ "$pkg" "$1"
}

# Like run_script, but with standard output and standard error apart.
# shellcheck disable=SC2016 # the inner script expands its own arguments
run_script_split() {
  run --separate-stderr bash -c 'cd "$1" && bash "./$2"' _ "$pkg" "$1"
}

# Prints the calls recorded so far without the Wine variables (for non-Wine scripts).
calls() {
  sed -e 's/ WINEARCH=\[.*$//' "$RECORD_LOG"
}
