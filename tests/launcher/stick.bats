#!/usr/bin/env bats
# The installer run from a USB stick: a FAT or an exFAT file system, mounted as
# a desktop mounts one (owned by the user through uid= and gid=, every file's
# mode fixed by a mask), here through FUSE, as the kernel may have no driver
# for either. The package cannot keep its modes there: the run stops before it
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
  loop=""
}

teardown() {
  cd / || true
  if mountpoint -q "$stick"; then
    umount "$stick"
  fi
  if [ -n "$loop" ]; then
    losetup -d "$loop"
  fi
  teardown_launcher_test
}

# mount_stick KIND: a 64 MiB stick of that kind at $stick, the user's, files
# 0755 and directories 0755 as a desktop's umask=022 makes them.
mount_stick() {
  local image="$scratch/stick.img"
  truncate -s 64M "$image"
  case "$1" in
    exfat)
      mkfs.exfat "$image" > /dev/null
      # exfat-fuse reads a block device.
      loop="$(losetup --find --show "$image")"
      mount.exfat-fuse -o "uid=$user_id,gid=$user_id,umask=022,allow_other" "$loop" "$stick"
      ;;
    fat)
      mkfs.vfat "$image" > /dev/null
      fusefat -o "rw+,uid=$user_id,gid=$user_id,umask=022,allow_other" "$image" "$stick" > /dev/null
      ;;
  esac
}

# Each case: the stick's kind and the type its mount has.
@test "run from a FAT or exFAT stick: stops before anything is written, naming the drive; from the home it completes" {
  local kind type
  while read -r kind type; do
    echo "case: $kind"
    mount_stick "$kind"
    "${as_user[@]}" cp "$(installer_copy "$ZLVR_FIXTURE_INSTALLER")" "$stick/install_zlvr"
    cd "$stick"
    run_installer_via "${as_user[@]}" "$stick/install_zlvr"
    assert_only_failure_line "the current directory $stick is on a drive without Unix permissions ($type): copy install_zlvr into your home folder and run it there"
    [ "$(ls -A "$stick")" = install_zlvr ]
    [ -z "$(record)" ]
    [ -z "$(ls -A "$HOME")" ]

    # As told: copied into a folder of the home and run there.
    cd "$work"
    run_installer "$ZLVR_FIXTURE_INSTALLER"
    [ "$status" -eq 0 ]
    [ -x zlvr_installer/service_install.sh ]
    rm -rf "$work/zlvr_installer" "$ZLVR_RECORD"
    find "$HOME" -mindepth 1 -delete
    cd /
    umount "$stick"
    if [ -n "$loop" ]; then
      losetup -d "$loop"
      loop=""
    fi
  done <<'CASES'
exfat fuseblk
fat fuse.fusefat
CASES
}
