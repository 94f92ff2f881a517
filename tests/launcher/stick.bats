#!/usr/bin/env bats
# The installer run from a USB stick: a FAT or an exFAT file system, mounted as
# a desktop mounts one (owned by the user through uid= and gid=, every file's
# mode fixed by a mask), here through FUSE, as the kernel may have no driver
# for either, in a mount namespace of the test's own (on-stick), where no
# other test's sandbox meets it. The package cannot keep its modes there: the run stops before it
# writes anything, naming the directory and the file system, and a run from a
# folder of the home completes.
#
# Environment (set by ctest):
#   ZLVR_FIXTURE_INSTALLER  installer around a package whose scripts record their runs
#   ZLVR_DISPLAY_SOCKET     see display_socket.cc

setup() {
  bats_require_minimum_version 1.5.0
  : "${ZLVR_FIXTURE_INSTALLER:?}"
  # shellcheck source=tests/launcher/helpers.bash
  source "$BATS_TEST_DIRNAME/helpers.bash"
  if [ "$(id -u)" -ne 0 ]; then
    skip "needs root to mount the sticks"
  fi
  setup_launcher_test
  cp "$BATS_TEST_DIRNAME/recorders/which" "$bin/which"
  cp "$BATS_TEST_DIRNAME/recorders/terminal" "$bin/mate-terminal"
  stick="$scratch/stick"
  mkdir "$stick"
}

teardown() {
  teardown_launcher_test
}

# Each case: the stick's kind and the type its mount has.
@test "run from a FAT or exFAT stick: stops before anything is written, naming the drive; from the home it completes" {
  local kind type
  while read -r kind type; do
    echo "case: $kind"
    run_launcher_via unshare --mount --propagation private "$BATS_TEST_DIRNAME/on-stick" "$scratch" "$kind" "$user_id" "${as_ordinary_user[@]}" "$ZLVR_FIXTURE_INSTALLER"
    assert_only_failure_line "the current directory $stick is on a drive without Unix permissions ($type): copy install_zlvr into your home folder and run it there"
    [ "$(cat "$scratch/left")" = install_zlvr ]
    [ -z "$(record)" ]
    [ -z "$(ls -A "$HOME")" ]
  done <<'CASES'
exfat fuseblk
fat fuse.fusefat
CASES

  # As told: copied into a folder of the home and run there.
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ -x zlvr_installer/service_install.sh ]
}
