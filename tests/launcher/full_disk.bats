#!/usr/bin/env bats
# The installer run where the disk is full: a size-limited tmpfs, the user's,
# in a mount namespace of the test's own, as the current directory. Too small
# for the archive, or for the package unpacked from it: the failure line names
# the full disk, the free space and where, and says what to do; a run with
# space completes.
#
# Environment (set by ctest):
#   ZLVR_LARGE_INSTALLER  installer around a package of 6 MiB that do not compress
#   ZLVR_LARGE_TEXT_FILE  its package text
#   ZLVR_DISPLAY_SOCKET   see display_socket.cc

setup() {
  bats_require_minimum_version 1.5.0
  : "${ZLVR_LARGE_INSTALLER:?}" "${ZLVR_LARGE_TEXT_FILE:?}"
  # shellcheck source=tests/launcher/helpers.bash
  source "$BATS_TEST_DIRNAME/helpers.bash"
  if [ "$(id -u)" -ne 0 ]; then
    skip "needs root to mount the small disk"
  fi
  setup_launcher_test
  cp "$BATS_TEST_DIRNAME/recorders/which" "$bin/which"
  cp "$BATS_TEST_DIRNAME/recorders/terminal" "$bin/mate-terminal"
  mkdir "$scratch/disk"
  # small-disk SIZE COMMAND...: runs COMMAND in a tmpfs of SIZE, the user's,
  # then lists what the tmpfs holds into $scratch/left.
  printf '%s\n' '#!/bin/bash' \
    'size="$1"' \
    'shift' \
    "mount -t tmpfs -o \"size=\$size,mode=0755,uid=$user_id,gid=$user_id\" tmpfs '$scratch/disk' || exit 99" \
    "cd '$scratch/disk' || exit 99" \
    'status=0' \
    '"$@" || status=$?' \
    "ls -A > '$scratch/left'" \
    'exit "$status"' > "$scratch/small-disk"
  chmod 755 "$scratch/small-disk"
}

teardown() {
  teardown_launcher_test
}

# Each case: the tmpfs's size, the failure's own text, and what the disk
# holds afterwards.
@test "a disk too full for the archive or for the package: the failure line names the full disk, a run with space completes" {
  local size failure left last
  local disk="$scratch/disk"
  local needed=$(( ($(stat -c %s "$ZLVR_LARGE_TEXT_FILE") / 4 * 3 + 1023) / 1024 ))
  while IFS='|' read -r size failure left; do
    echo "case: $size"
    run_launcher_via unshare --mount --propagation private "$scratch/small-disk" "$size" "${as_ordinary_user[@]}" "$ZLVR_LARGE_INSTALLER"
    echo "stderr: $stderr"
    [ "$status" -eq 1 ]
    last="$(tail -n 1 "$scratch/stderr")"
    [[ "$last" =~ ^[0-9/]{10}\ [0-9:]{8}\ "$failure: the disk is full ("([0-9]+)" KiB free on the file system of $disk, $needed KiB needed): free some space, then run install_zlvr again"$ ]]
    [ "${BASH_REMATCH[1]}" -lt "$needed" ]
    [ "$(paste -sd ' ' "$scratch/left")" = "$left" ]
  done <<'CASES'
1M|write zlvr_installer.tar.gz: no space left on device|
7M|exit status 2|zlvr_installer zlvr_installer.tar.gz
CASES

  run_launcher "$ZLVR_LARGE_INSTALLER"
  [ "$status" -eq 0 ]
  [ -s zlvr_installer/padding.bin ]
}
