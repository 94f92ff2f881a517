#!/usr/bin/env bats
# One installation at a time for each user: a second installer started while a
# first one runs, at any stage, stops before it writes anything and names what
# runs; once the first has ended, it runs. The first run is held at its stage by
# the fixture's scripts (or a tar that waits), which wait for the test's lock on
# a file of its own.
#
# Environment (set by ctest):
#   ZLVR_FIXTURE_INSTALLER  installer around a package whose scripts record their runs
#   ZLVR_DISPLAY_SOCKET     see display_socket.cc

setup() {
  bats_require_minimum_version 1.5.0
  : "${ZLVR_FIXTURE_INSTALLER:?}"
  # shellcheck source=tests/launcher/helpers.bash
  source "$BATS_TEST_DIRNAME/helpers.bash"
  # shellcheck source=sandbox/lib/wait.bash
  source "$BATS_TEST_DIRNAME/../../sandbox/lib/wait.bash"
  setup_launcher_test
  cp "$BATS_TEST_DIRNAME/recorders/which" "$bin/which"
  cp "$BATS_TEST_DIRNAME/recorders/terminal" "$bin/mate-terminal"
  # tar that waits, with ZLVR_HOLD_AT=package, until the test lets go.
  rm "$bin/tar"
  printf '%s\n' '#!/bin/bash' \
    'if [ "${ZLVR_HOLD_AT:-}" = package ]; then' \
    '  : > "$ZLVR_RECORD.tar-started"' \
    '  flock "$ZLVR_HOLD" true' \
    'fi' \
    "exec $(command -v tar) \"\$@\"" > "$bin/tar"
  chmod 755 "$bin/tar"
  export ZLVR_HOLD="$scratch/hold"
  : > "$ZLVR_HOLD"
  mkdir "$work/first" "$work/second"
  give_to_user "$work/first" "$work/second"
  installer="$(installer_copy "$ZLVR_FIXTURE_INSTALLER")"
}

teardown() {
  # A first run still held is let go and ended.
  exec 7>&-
  if [ -n "${first_pid:-}" ]; then
    kill "$first_pid" 2> /dev/null || true
  fi
  teardown_launcher_test
}

# reached STAGE: the first run, held at STAGE, has got there.
reached() {
  case "$1" in
    package) [ -e "$ZLVR_RECORD.tar-started" ] ;;
    module) grep -q '^\./service_install\.sh ' "$ZLVR_RECORD" 2> /dev/null ;;
    setup) [ "$(cat "$work/first/$PACKAGE_DIR_NAME/$SETUP_RESULT_NAME" 2> /dev/null)" = started ] ;;
  esac
}

# setup_lock_free: no set-up holds the user's set-up lock.
setup_lock_free() {
  flock --nonblock "$HOME/.zlvr_setup.lock" true
}

# Each case: the stage the first run is held at, whether its installer is then
# killed (its set-up window going on without it), and what the second run says.
@test "a second installer started while one runs stops before it writes anything, naming what runs" {
  local stage killed expected
  local installer_lock="another install_zlvr is running for this user (it holds $HOME/.zlvr_installer.lock): let it finish, then run install_zlvr again"
  local setup_lock="the client set-up of an earlier install_zlvr run is still open in its window (it holds $HOME/.zlvr_setup.lock): finish it or close that window, then run install_zlvr again"
  while IFS='|' read -r stage killed expected; do
    echo "case: $stage, killed: $killed"
    rm -rf "$work/first/"* "$work/second/"* "$ZLVR_RECORD" "$ZLVR_RECORD.tar-started"
    exec 7> "$ZLVR_HOLD"
    flock 7
    # Neither the test's hold nor bats' own output goes with it.
    (cd "$work/first" && exec "${as_ordinary_user[@]}" env PATH="$bin" ZLVR_HOLD_AT="$stage" "$installer" > "$scratch/first.out" 2> "$scratch/first.err" 7>&- 3>&-) &
    first_pid="$!"
    wait_until 30 "the first run at its stage $stage" reached "$stage"
    if [ "$killed" = yes ]; then
      kill -KILL "$first_pid"
      wait_until 10 "the first installer ending" process_ended "$first_pid"
    fi

    cd "$work/second"
    run_launcher "$ZLVR_FIXTURE_INSTALLER"
    assert_only_failure_line "${expected//@INSTALLER@/"$installer_lock"}"
    # Nothing was written, and the first run's files are untouched.
    [ -z "$(ls -A "$work/second")" ]
    if [ "$stage" = setup ]; then
      [ "$(cat "$work/first/$PACKAGE_DIR_NAME/$SETUP_RESULT_NAME")" = started ]
    fi

    # Once the first run has ended, the second runs.
    exec 7>&-
    if [ "$killed" = yes ]; then
      wait_until 30 "the first run's set-up ending" setup_lock_free
    else
      wait "$first_pid"
    fi
    first_pid=""
    if [ "$stage" = setup ]; then
      [ "$(cat "$work/first/$PACKAGE_DIR_NAME/$SETUP_RESULT_NAME")" = complete ]
    fi
    run_launcher "$ZLVR_FIXTURE_INSTALLER"
    [ "$status" -eq 0 ]
    [ "$(cat "$work/second/$PACKAGE_DIR_NAME/$SETUP_RESULT_NAME")" = complete ]
    cd "$work"
  done <<CASES
package|no|@INSTALLER@
module|no|@INSTALLER@
setup|no|@INSTALLER@
setup|yes|$setup_lock
CASES
}
