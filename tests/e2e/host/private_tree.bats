#!/usr/bin/env bats
# The sandbox and the tests that run as another user, from a copy of the
# project's tree that only root may reach: below a directory of mode 0700
# whose path has spaces and Cyrillic letters, as a clone in root's home or in
# a private temporary directory is.

bats_require_minimum_version 1.5.0
load sandboxes
# shellcheck source=tests/lib/failure_line.bash
source "${BATS_TEST_DIRNAME}/../../lib/failure_line.bash"
# shellcheck source=sandbox/lib/terminals.bash
source "${BATS_TEST_DIRNAME}/../../../sandbox/lib/terminals.bash"

setup_file() {
  local source_tree
  source_tree="$(cd "${BATS_TEST_DIRNAME}/../../.." && pwd)"
  private="$(mktemp -d "${BATS_TMPDIR:-/tmp}/zlvr private.XXXXXX")"
  export private
  export tree="${private}/клон zlvr"
  mkdir "${tree}"
  # The tree's own files, without any build tree (or the Debian 13 root in it).
  tar -C "${source_tree}" --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . | tar -C "${tree}" -xf -
  mkdir "${tree}/build"
  cp "${ZLVR_INSTALLER}" "${tree}/build/install_zlvr"
  # Every sandbox here runs the installer from the copy.
  export ZLVR_INSTALLER="${tree}/build/install_zlvr"
}

teardown_file() {
  rm -rf "${private}"
}

@test "the tree lies where only root may enter" {
  [ "$(stat -c %a "${private}")" = 700 ]
  run setpriv --reuid=65534 --regid=65534 --clear-groups test -r "${tree}/sandbox/bin/logname"
  [ "${status}" -ne 0 ]
}

@test "from there, the sandbox's user runs the tree's own programs, and a failing installation ends as it does anywhere" {
  run "${tree}/sandbox/run" "${ROOT_OPTIONS[@]}" \
    --keep-in "${test_dir}/sandbox" --loginctl-fails --hide x-terminal-emulator -- "${tree}/tests/e2e/guest/run-installer"
  echo "${output}"
  [ "${status}" -eq 0 ]
  local state="${test_dir}/sandbox"
  [ "$(cat "${state}/installer.status")" = 1 ]
  run failure_lines "${state}/installer.err"
  [ "${#lines[@]}" -eq 1 ]
  # A refused lingering does not stop it; with no terminal emulator the run
  # stops before the set-up window.
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}exec:\ \"x-terminal-emulator\":\ executable\ file\ not\ found\ in\ \$PATH$ ]]
  # The tree's own logname stand-in gave the login name.
  run cat "${state}/record/loginctl"
  [ "${output}" = "loginctl [enable-linger] [$(cat "${state}/user-name")]" ]
  # Nothing outside the sandbox changed its mode.
  [ "$(stat -c %a "${private}")" = 700 ]
}

@test "from there, the programs the sandbox hides stay hidden, its own stand-ins too" {
  local -a own_terminals
  mapfile -t own_terminals < <(terminal_names own)
  run --separate-stderr "${tree}/sandbox/run" "${ROOT_OPTIONS[@]}" --hide tar -- bash -c \
    'command -v "$@" tar; command -v x-terminal-emulator logname' hidden "${own_terminals[@]}"
  [ "${lines[0]}" = "${tree}/sandbox/bin/x-terminal-emulator" ]
  [ "${lines[1]}" = "${tree}/sandbox/bin/logname" ]
  [ "${#lines[@]}" -eq 2 ]
}

@test "from there, a package test that runs the scripts as another user on a terminal passes" {
  if [ -n "${ZLVR_SANDBOX_ROOT:-}" ]; then
    skip "the package scripts run on this machine only"
  fi
  run env ZLVR_PACKAGE_DIR="${tree}/zlvr_installer" bats --filter 'on a terminal' "${tree}/tests/package/uninstall.bats"
  echo "${output}"
  [ "${status}" -eq 0 ]
  [ "${lines[0]}" = 1..1 ]
}
