#!/usr/bin/env bats
# The zlv5local unit on the real user service manager, run by sandbox/run with
# x-terminal-emulator hidden: the installer then installs the service and stops
# before the client set-up, which keeps these tests free of Wine. The tests run
# in file order and share one sandbox.

load helpers

setup_file() {
  run_installer_unattended "${BATS_FILE_TMPDIR}/run"
}

@test "with no terminal emulator the run stops after installing the service" {
  [ "$(cat "${BATS_FILE_TMPDIR}/run.status")" = 1 ]
  run failure_lines "${BATS_FILE_TMPDIR}/run.err"
  [ "${#lines[@]}" -eq 1 ]
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}exec:\ \"x-terminal-emulator\":\ executable\ file\ not\ found\ in\ \$PATH$ ]]
  [ ! -e "${ZLVR_SANDBOX}/record/x-terminal-emulator" ]
  run systemctl --user is-active "${SERVICE_NAME}"
  [ "${output}" = active ]
  check_module_answer
}

@test "service_status.sh shows the running service" {
  run bash -c 'cd "$1" && ./service_status.sh' status "${PACKAGE_DIR}"
  [ "${status}" -eq 0 ]
  [[ "${output}" == *"${SERVICE_NAME}.service - OndrelaModule installed by ${LOGIN_NAME}"* ]]
  [[ "${output}" == *"Active: active (running)"* ]]
}

@test "when the desktop session ends, the module keeps running and keeps graphical-session.target up" {
  # The unit binds to and requires graphical-session.target, so the target is
  # still needed after the session's own target stops.
  systemctl --user stop sandbox-desktop.target
  run systemctl --user is-active sandbox-desktop.target graphical-session.target "${SERVICE_NAME}"
  [ "${output}" = $'inactive\nactive\nactive' ]
}

@test "when graphical-session.target stops, the module stops and is not restarted" {
  systemctl --user stop graphical-session.target
  run systemctl --user is-active graphical-session.target "${SERVICE_NAME}"
  [ "${output}" = $'inactive\ninactive' ]
  run systemctl --user show --property=SubState --value "${SERVICE_NAME}"
  [ "${output}" = dead ]
  run systemctl --user show --property=NRestarts --value "${SERVICE_NAME}"
  [ "${output}" = 0 ]
  module_silent
}

@test "when a new desktop session starts graphical-session.target, the module starts with it" {
  # As after a logout and a new login on desktops that stop the target when
  # their session ends (GNOME's). The module's start is a job of its own,
  # which the start of the session's target does not wait for: a module that
  # takes a while to start (here 5 s more, through a drop-in) is still
  # starting when the session's start returns, and comes up after it.
  local drop_in="${HOME}/.config/systemd/user/${SERVICE_NAME}.service.d"
  mkdir -p "${drop_in}"
  printf '%s\n' '[Service]' 'ExecStartPre=/bin/sleep 5' >"${drop_in}/slow-start.conf"
  systemctl --user daemon-reload
  systemctl --user start sandbox-desktop.target
  run systemctl --user is-active "${SERVICE_NAME}"
  [ "${output}" = activating ]
  wait_until 30 "the module starting with the new session" systemctl --user is-active --quiet "${SERVICE_NAME}"
  run systemctl --user is-active graphical-session.target "${SERVICE_NAME}"
  [ "${output}" = $'active\nactive' ]
  check_module_answer
  rm -r "${drop_in}"
  systemctl --user daemon-reload
  systemctl --user stop sandbox-desktop.target graphical-session.target
}

@test "with no graphical session, starting the module starts graphical-session.target with it" {
  # Requisite= would refuse, but BindsTo= pulls the target into the same
  # transaction, so the start succeeds.
  run systemctl --user is-active graphical-session.target
  [ "${output}" = inactive ]
  systemctl --user start "${SERVICE_NAME}"
  run systemctl --user is-active sandbox-desktop.target graphical-session.target "${SERVICE_NAME}"
  [ "${output}" = $'inactive\nactive\nactive' ]
  check_module_answer
}

@test "with no graphical session, service_install.sh starts the module and reports success" {
  systemctl --user stop graphical-session.target
  run bash -c 'cd "$1" && ./service_install.sh' install "${PACKAGE_DIR}"
  [ "${status}" -eq 0 ]
  run systemctl --user is-active graphical-session.target "${SERVICE_NAME}"
  [ "${output}" = $'active\nactive' ]
  check_module_answer
}

@test "without its work directory the service manager skips the module" {
  systemctl --user stop "${SERVICE_NAME}"
  mv "${MODULE_HOME}/tmp" "${MODULE_HOME}/tmp.moved"
  systemctl --user start "${SERVICE_NAME}"
  run systemctl --user show --property=ActiveState --property=ConditionResult "${SERVICE_NAME}"
  [ "${output}" = $'ActiveState=inactive\nConditionResult=no' ]
  mv "${MODULE_HOME}/tmp.moved" "${MODULE_HOME}/tmp"
  systemctl --user start "${SERVICE_NAME}"
  run systemctl --user is-active "${SERVICE_NAME}"
  [ "${output}" = active ]
}

@test "service_remove.sh stops the module and removes it, its home and its unit" {
  run bash -c 'cd "$1" && ./service_remove.sh' remove "${PACKAGE_DIR}"
  run systemctl --user show --property=LoadState --property=ActiveState "${SERVICE_NAME}"
  [ "${output}" = $'LoadState=not-found\nActiveState=inactive' ]
  [ ! -e "${MODULE_HOME}" ]
  [ ! -e "${UNIT_FILE}" ]
  # No target wants it any more.
  run find "${HOME}/.config/systemd/user" -name "${SERVICE_NAME}.service"
  [ -z "${output}" ]
  module_silent
}
