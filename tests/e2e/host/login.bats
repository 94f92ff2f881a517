#!/usr/bin/env bats
# shellcheck disable=SC2154  # step and step_status are set by login_run
# The module service in a booted system (sandbox/boot) with the system's own
# logind, polkit, logname and loginctl: the user logs in for real, with login
# on a pseudo-terminal, runs the installer there (a display that answers, no
# terminal emulator, so the run stops at the set-up window after the module's part),
# logs out, and the system reboots with nobody logged in. Nothing starts or
# stops graphical-session.target in such a login, as in ALT's MATE session;
# one test adds a desktop session shaped as GNOME's, which does; the last one
# refuses the user's lingering through a polkit rule. The tests run in
# file order and share one system; they run as root beside it.

load ../../../sandbox/login
# shellcheck source=tests/lib/product.bash
source "${BATS_TEST_DIRNAME}/../../lib/product.bash"
# shellcheck source=tests/lib/expected_unit.bash
source "${BATS_TEST_DIRNAME}/../../lib/expected_unit.bash"
# shellcheck source=tests/lib/failure_line.bash
source "${BATS_TEST_DIRNAME}/../../lib/failure_line.bash"

USER_HOME="${ZLVR_BOOT_HOME}"
WORK_DIR="${USER_HOME}/${DOWNLOAD_DIR_NAME}"
MODULE_HOME="${USER_HOME}/${MODULE_HOME_NAME}"
UNIT_FILE="${USER_HOME}/.config/systemd/user/${SERVICE_NAME}.service"
LINGER_FILE="/var/lib/systemd/linger/${ZLVR_BOOT_USER}"
NOT_INSTALLED="Локальный модуль ${SERVICE_NAME} не установлен: см. сообщения выше."
# A step of the package's (the installer, a service script) at the prompt:
# seconds on an idle machine, the module's start and its port among them.
readonly PACKAGE_STEP_SECONDS=60
# The desktop session's targets started at the prompt, and the module with them.
readonly SESSION_STEP_SECONDS=30
# A socket of systemd's starting to listen: at once.
readonly SOCKET_SECONDS=10
# logind closing the sessions of logins that have ended.
readonly SESSIONS_END_SECONDS=20
# The lingering user's manager, started by logind after a boot, and its own
# start-up.
readonly USER_MANAGER_SECONDS=30
# The module's service reaching a state the session's targets asked for.
readonly MODULE_STATE_SECONDS=15

setup_file() {
  # The user downloaded the installer into their download folder.
  user_in_system mkdir -p "${WORK_DIR}"
  cp "${ZLVR_INSTALLER}" "${ZLVR_BOOT}/root${WORK_DIR}/install_zlvr"
  chown "$(in_system id -u "${ZLVR_BOOT_USER}"):$(in_system id -g "${ZLVR_BOOT_USER}")" \
    "${ZLVR_BOOT}/root${WORK_DIR}/install_zlvr"
}

# session_property SESSION PROPERTY: one property of a logind session.
session_property() {
  in_system loginctl show-session "$1" --property="$2" --value
}

# user_property PROPERTY: one property of the user in logind.
user_property() {
  in_system loginctl show-user "${ZLVR_BOOT_USER}" --property="$1" --value
}

# no_user_sessions: the user has no session of class user left.
no_user_sessions() {
  [ -z "$(user_sessions)" ]
}

# user_sessions: the user's sessions of class user (logind's own session of
# the user's manager, class manager since systemd 256, is none of them).
user_sessions() {
  local session
  for session in $(in_system loginctl list-sessions --no-legend | awk -v user="${ZLVR_BOOT_USER}" '$3 == user { print $1 }'); do
    if [ "$(session_property "${session}" Class)" = user ]; then
      echo "${session}"
    fi
  done
}

# module_state: the module service's state as the user's manager has it.
module_state() {
  user_in_system systemctl --user is-active "${SERVICE_NAME}"
}

# check_module_answer: the module answers on its port from the
# service's own process, with the unit's parameters.
check_module_answer() {
  local answer pid
  answer="$(in_system curl --silent --show-error --max-time 20 --retry 10 --retry-delay 1 \
    --retry-connrefused "http://localhost:${MODULE_PORT}/")" || return 1
  pid="$(user_in_system systemctl --user show --property=MainPID --value "${SERVICE_NAME}")"
  local expected wrong=0
  for expected in '"status":"running"' "\"port\":${MODULE_PORT}" "\"workDir\":\"${MODULE_HOME}/tmp\"" "\"pid\":${pid}}"; do
    if [[ "${answer}" != *"${expected}"* ]]; then
      printf 'answer %s lacks %s\n' "${answer}" "${expected}"
      wrong=1
    fi
  done
  return "${wrong}"
}

# module_silent: nothing answers on the module's port.
module_silent() {
  ! in_system curl --silent --max-time 20 "http://localhost:${MODULE_PORT}/"
}

# unit_active UNIT: the system's unit UNIT is active.
unit_active() {
  [ "$(in_system systemctl is-active "$1")" = active ]
}

# wait_for_user_manager: logind starts the manager of a lingering user
# (user@UID.service) once it runs itself; waits USER_MANAGER_SECONDS at most
# for it and for the manager's own start-up.
wait_for_user_manager() {
  local unit
  unit="user@$(in_system id -u "${ZLVR_BOOT_USER}").service"
  if ! wait_until "${USER_MANAGER_SECONDS}" "${unit} starting" unit_active "${unit}" 2>/dev/null; then
    echo "${unit} did not start within ${USER_MANAGER_SECONDS} s"
    return 1
  fi
  user_in_system timeout "${USER_MANAGER_SECONDS}" systemctl --user is-system-running --wait || true
}

# check_lingering: logind lingers for the user, and its file says so.
check_lingering() {
  [ "$(user_property Linger)" = yes ]
  in_system test -f "${LINGER_FILE}"
}

@test "install: in a real login, the installer and service_install.sh install the module for logname's name, with lingering" {
  login_start desk
  local session
  session="$(login_session desk)"
  [ "$(session_property "${session}" Remote)" = no ]
  [ "$(session_property "${session}" Active)" = yes ]
  [ "$(session_property "${session}" Class)" = user ]
  login_run desk "${LOGIN_SHORT_STEP_SECONDS}" logname
  [ "$(login_step_output desk "${step}")" = "${ZLVR_BOOT_USER}" ]
  [ "$(user_property Linger)" = no ]

  # The installer looks for a display that answers: a socket of systemd's
  # that listens stands for the desktop's compositor, which this login has not.
  # shellcheck disable=SC2016  # expanded by the login's shell
  login_run desk "${LOGIN_SHORT_STEP_SECONDS}" '{ systemd-socket-activate --listen="$XDG_RUNTIME_DIR/wayland-9" sleep 600 >/dev/null 2>&1 & }'
  wait_until "${SOCKET_SECONDS}" "the display socket listening" in_system test -S "/run/user/$(in_system id -u "${ZLVR_BOOT_USER}")/wayland-9"
  login_run desk "${PACKAGE_STEP_SECONDS}" "cd ~/${DOWNLOAD_DIR_NAME} && WAYLAND_DISPLAY=wayland-9 ./install_zlvr"
  run login_step_output desk "${step}"
  echo "${output}"
  [ "${step_status}" = 1 ]
  # The module's part ran (the unit shown names the user), then the run
  # stopped at the window with one failure line, its last.
  [[ "${output}" == *"Description=OndrelaModule installed by ${ZLVR_BOOT_USER}"* ]]
  [[ "${lines[-1]}" =~ ${FAILURE_LINE_START}exec:\ \"x-terminal-emulator\":\ executable\ file\ not\ found\ in\ \$PATH$ ]]
  [ "$(grep -cE "${FAILURE_LINE_START}" <<<"${output}")" = 1 ]
  [ "$(module_state)" = active ]
  # The socket's listener ends with the step that stops it, not at logout.
  login_run desk "${LOGIN_SHORT_STEP_SECONDS}" 'kill %1'

  login_run desk "${PACKAGE_STEP_SECONDS}" "cd ~/${DOWNLOAD_DIR_NAME}/${PACKAGE_DIR_NAME} && bash service_install.sh"
  login_step_output desk "${step}"
  [ "${step_status}" = 0 ]
  diff -u <(expected_unit_for "${USER_HOME}" "${ZLVR_BOOT_USER}" "\"${MODULE_HOME}/${MODULE_NAME}\"") \
    <(in_system cat "${UNIT_FILE}")
  check_lingering
  [ "$(module_state)" = active ]
  check_module_answer
}

@test "install from a remote login, which polkit does not count as active and local: loginctl's answer is the script's status" {
  in_system loginctl disable-linger "${ZLVR_BOOT_USER}"
  [ "$(user_property Linger)" = no ]
  login_start remote zlvr-remote.example
  local session
  session="$(login_session remote)"
  [ "$(session_property "${session}" Remote)" = yes ]
  [ "$(session_property "${session}" RemoteHost)" = zlvr-remote.example ]

  # Debian 13's login takes a remote login through the PAM service "remote",
  # which Debian does not configure, so its default ("other") serves, without
  # pam_loginuid: logname finds no login name there.
  login_run remote "${LOGIN_SHORT_STEP_SECONDS}" logname
  local name=""
  if [ "${step_status}" = 0 ]; then
    name="$(login_step_output remote "${step}")"
  fi
  echo "# a remote login's logname: $(login_step_output remote "${step}")" >&3

  # Bounded: a password prompt of polkit's would stop the step here.
  login_run remote "${PACKAGE_STEP_SECONDS}" "cd ~/${DOWNLOAD_DIR_NAME}/${PACKAGE_DIR_NAME} && bash service_install.sh"
  run login_step_output remote "${step}"
  echo "${output}"
  # polkit lets any session of the user ask for their own lingering; without
  # a login name the script asks for the calling user's.
  [ "${step_status}" = 0 ]
  [[ "${output}" != *"${NOT_INSTALLED}"* ]]
  check_lingering
  diff -u <(expected_unit_for "${USER_HOME}" "${name}" "\"${MODULE_HOME}/${MODULE_NAME}\"") \
    <(in_system cat "${UNIT_FILE}")
  # systemd drops the blank that ends the description without a name.
  echo "OndrelaModule installed by${name:+ ${name}}" >"${BATS_FILE_TMPDIR}/description"
  check_module_answer
}

@test "logout: the user's last session ends, the module keeps running" {
  login_end remote
  login_end desk
  wait_until "${SESSIONS_END_SECONDS}" "the user's sessions ending" no_user_sessions
  [ -z "$(user_sessions)" ]
  [ "$(user_property State)" = lingering ]
  [ "$(module_state)" = active ]
  check_module_answer
}

@test "reboot with nobody logged in: the user's manager starts and runs the module" {
  reboot_system
  wait_for_user_manager
  [ -z "$(user_sessions)" ]
  [ "$(module_state)" = active ]
  check_module_answer
  # With nobody logged in, the module's BindsTo= has pulled
  # graphical-session.target up with it, on systemd 252 and 257 alike.
  local target
  target="$(user_in_system systemctl --user show graphical-session.target \
    --property=ActiveState --property=BoundBy)"
  echo "# systemd $(in_system systemctl --version | awk 'NR == 1 { print $2 }') after the reboot: graphical-session.target $(tr '\n' ' ' <<<"${target}")" >&3
  [ "${target}" = "BoundBy=${SERVICE_NAME}.service"$'\nActiveState=active' ]
}

# module_in_state STATE: the module's service is in STATE.
module_in_state() {
  [ "$(module_state)" = "$1" ]
}

# wait_for_module_state STATE: the module reaches STATE within
# MODULE_STATE_SECONDS.
wait_for_module_state() {
  if ! wait_until "${MODULE_STATE_SECONDS}" "the module becoming $1" module_in_state "$1" 2>/dev/null; then
    echo "the module is $(module_state), not $1, after ${MODULE_STATE_SECONDS} s"
    return 1
  fi
}

@test "a desktop session shaped as GNOME's: logout stops the module with graphical-session.target, the next login starts it again" {
  # The desktop's units, as its packages install them for every user.
  mkdir -p "${ZLVR_BOOT}/root/etc/systemd/user"
  cp "${BATS_TEST_DIRNAME}"/fixtures/gnome-like-session/*.target "${ZLVR_BOOT}/root/etc/systemd/user/"
  user_in_system systemctl --user daemon-reload
  login_start gnome
  # The session's start, as gnome-session's.
  login_run gnome "${SESSION_STEP_SECONDS}" systemctl --user start desktop-session.target
  [ "${step_status}" = 0 ]
  [ "$(module_state)" = active ]
  # The session's end, as gnome-session's at logout.
  login_run gnome "${SESSION_STEP_SECONDS}" systemctl --user start desktop-session-shutdown.target
  [ "${step_status}" = 0 ]
  login_end gnome
  # Bound to the graphical session, the module ended with it.
  [ "$(user_in_system systemctl --user is-active graphical-session.target)" = inactive ]
  [ "$(module_state)" = inactive ]
  module_silent

  login_start gnome-again
  login_run gnome-again "${SESSION_STEP_SECONDS}" systemctl --user start desktop-session.target
  [ "${step_status}" = 0 ]
  wait_for_module_state active
  check_module_answer
  login_end gnome-again
}

@test "status, remove, uninstall in a new login: the module goes, the lingering stays" {
  login_start again
  login_run again "${PACKAGE_STEP_SECONDS}" "cd ~/${DOWNLOAD_DIR_NAME}/${PACKAGE_DIR_NAME} && bash service_status.sh"
  run login_step_output again "${step}"
  echo "${output}"
  [ "${step_status}" = 0 ]
  # The description the last installation wrote.
  [[ "${output}" == *"${SERVICE_NAME}.service - $(cat "${BATS_FILE_TMPDIR}/description")"* ]]
  [[ "${output}" == *"Active: active (running)"* ]]

  login_run again "${PACKAGE_STEP_SECONDS}" 'bash service_remove.sh'
  [ "$(user_in_system systemctl --user show --property=LoadState --value "${SERVICE_NAME}")" = not-found ]
  [ "$(module_state)" = inactive ] || [ "$(module_state)" = unknown ]
  module_silent
  in_system test ! -e "${MODULE_HOME}"
  in_system test ! -e "${UNIT_FILE}"
  check_lingering

  login_run again "${PACKAGE_STEP_SECONDS}" 'bash service_install.sh'
  [ "${step_status}" = 0 ]
  check_module_answer
  login_run again "${PACKAGE_STEP_SECONDS}" 'bash uninstall.sh'
  [ "$(user_in_system systemctl --user show --property=LoadState --value "${SERVICE_NAME}")" = not-found ]
  module_silent
  in_system test ! -e "${MODULE_HOME}"
  in_system test ! -e "${UNIT_FILE}"
  check_lingering
  login_end again
}

# An administrator's polkit rule that refuses the user their lingering, as
# domain set-ups have; polkitd is restarted to read it.
LINGER_RULE="/etc/polkit-1/rules.d/60-zlvr-no-linger.rules"

@test "lingering refused by an administrator's polkit rule: named, and the module installed and running all the same" {
  in_system loginctl disable-linger "${ZLVR_BOOT_USER}"
  [ "$(user_property Linger)" = no ]
  mkdir -p "${ZLVR_BOOT}/root$(dirname "${LINGER_RULE}")"
  cat >"${ZLVR_BOOT}/root${LINGER_RULE}" <<RULE
polkit.addRule(function (action, subject) {
  if ((action.id == "org.freedesktop.login1.set-self-linger" ||
       action.id == "org.freedesktop.login1.set-user-linger") &&
      subject.user == "${ZLVR_BOOT_USER}") {
    return polkit.Result.NO;
  }
});
RULE
  in_system systemctl restart polkit
  login_start nolinger
  login_run nolinger "${PACKAGE_STEP_SECONDS}" "cd ~/${DOWNLOAD_DIR_NAME}/${PACKAGE_DIR_NAME} && bash service_install.sh"
  run login_step_output nolinger "${step}"
  echo "${output}"
  rm "${ZLVR_BOOT}/root${LINGER_RULE}"
  in_system systemctl restart polkit
  [ "${step_status}" = 0 ]
  [[ "${output}" == *"Постоянная работа служб пользователя (lingering) не включена"*"работает, пока вы в системе, но не после выхода из неё и не до входа"* ]]
  [[ "${output}" != *"${NOT_INSTALLED}"* ]]
  [ "$(user_property Linger)" = no ]
  in_system test ! -e "${LINGER_FILE}"
  [ "$(module_state)" = active ]
  check_module_answer
  login_end nolinger
}
