# Helpers for a command run by sandbox/boot: commands in the booted system,
# real logins of its user on pseudo-terminals, a reboot. ZLVR_BOOT,
# ZLVR_BOOT_USER and ZLVR_BOOT_HOME are set by sandbox/boot.
# shellcheck shell=bash

# shellcheck source=sandbox/lib/wait.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/wait.bash"

# Each step of a boot (init started, its manager's socket, the start-up done):
# a container's boot takes a few seconds, far more on a loaded machine.
readonly BOOT_STEP_SECONDS=60
# A login's way to its shell's prompt, and its end after "exit": login, PAM
# and logind's session, a few seconds at most.
readonly LOGIN_SECONDS=30
# A short command typed at the shell's prompt (stty, echo, logname).
readonly LOGIN_SHORT_STEP_SECONDS=10

# system_boot: the number of the running boot (1 the first, 2 after a reboot),
# empty while none runs.
system_boot() {
  cut -d ' ' -f 1 "${ZLVR_BOOT}/leader" 2>/dev/null
}

# system_init: the PID of the running system's init (as this machine sees
# it), empty while none runs.
system_init() {
  cut -d ' ' -f 2 "${ZLVR_BOOT}/leader" 2>/dev/null
}

# in_system COMMAND [ARG...]: runs COMMAND as root in the running system (its
# namespaces and file system), with a plain environment.
in_system() {
  local init
  init="$(system_init)"
  if [ -z "${init}" ]; then
    echo "in_system: the system is not running" >&2
    return 1
  fi
  nsenter --target "${init}" --all -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=xterm "$@"
}

# user_in_system COMMAND [ARG...]: runs COMMAND in the system as its user,
# outside any login (no session of its own), with the user's runtime
# directory: how root looks at the user's service manager.
user_in_system() {
  local uid
  uid="$(in_system id -u "${ZLVR_BOOT_USER}")" || return 1
  in_system setpriv --reuid="${uid}" --regid="${uid}" --init-groups -- \
    env HOME="${ZLVR_BOOT_HOME}" USER="${ZLVR_BOOT_USER}" XDG_RUNTIME_DIR="/run/user/${uid}" "$@"
}

# system_manager_listens: the system's manager has made its socket.
system_manager_listens() {
  in_system test -S /run/systemd/private 2>/dev/null
}

# system_runs_boot BOOT: boot number BOOT runs.
system_runs_boot() {
  [ "$(system_boot)" = "$1" ]
}

# wait_for_boot BOOT: waits until boot number BOOT runs and the system has
# started up ("running" or "degraded"), BOOT_STEP_SECONDS at most for each.
wait_for_boot() {
  wait_until "${BOOT_STEP_SECONDS}" "boot $1: the system's init starting" system_runs_boot "$1" || return 1
  # The manager answers once it has made its socket.
  wait_until "${BOOT_STEP_SECONDS}" "boot $1: the system's manager making its socket" system_manager_listens || return 1
  local state
  state="$(timeout "${BOOT_STEP_SECONDS}" nsenter --target "$(system_init)" --all -- systemctl is-system-running --wait)" || true
  echo "boot $1: ${state}" >>"${ZLVR_BOOT}/log/boots"
  case "${state}" in
    running | degraded) ;;
    *)
      echo "boot $1: the system did not start up within ${BOOT_STEP_SECONDS} s (${state:-no answer})" >&2
      return 1
      ;;
  esac
}

# reboot_system: reboots the system as its administrator would and waits
# until it has started up again.
reboot_system() {
  local boot
  boot="$(system_boot)"
  in_system systemctl reboot || return 1
  wait_for_boot "$((boot + 1))"
}

# session_file NAME EXTENSION: a file of the login NAME.
session_file() {
  echo "${ZLVR_BOOT}/sessions/$1.$2"
}

# close_other_fds: closes every file descriptor but the standard streams, for
# a process that outlives its caller: a test runner (bats) waits for every
# process that holds one of its own descriptors.
close_other_fds() {
  local fd
  for fd in /proc/"${BASHPID}"/fd/*; do
    fd="${fd##*/}"
    if [ "${fd}" -gt 2 ]; then
      exec {fd}>&-
    fi
  done
}

# login_start NAME [REMOTE_HOST]: the user logs in with "login -f" on a new
# pseudo-terminal of the system, which its service manager gives to login as
# it gives one to a getty (REMOTE_HOST: as a login from that host, such as
# telnetd's), and waits LOGIN_SECONDS at most for the shell's prompt. Everything on
# that terminal goes to the login's transcript (login_transcript); the
# terminal is 160 columns wide and 50 rows high, as a terminal window.
login_start() {
  local name="$1"
  local login_options=(-f "${ZLVR_BOOT_USER}")
  if [ -n "${2:-}" ]; then
    login_options=(-h "$2" "${login_options[@]}")
  fi
  mkdir -p "${ZLVR_BOOT}/sessions"
  mkfifo "$(session_file "${name}" in)"
  # The terminal's input stays open between the lines typed into it.
  (close_other_fds && exec sleep infinity) >"$(session_file "${name}" in)" 2>/dev/null &
  echo "$!" >"$(session_file "${name}" holder)"
  (close_other_fds && in_system systemd-run --quiet --pty login "${login_options[@]}") \
    <"$(session_file "${name}" in)" >"$(session_file "${name}" tty)" 2>&1 &
  echo "$!" >"$(session_file "${name}" pid)"
  echo 0 >"$(session_file "${name}" steps)"
  # A login that has ended shows no prompt any more: the wait ends with it.
  wait_until "${LOGIN_SECONDS}" "login ${name}: the user's shell's prompt" \
    ready_or_ended "$(cat "$(session_file "${name}" pid)")" login_prompt_shown "${name}" 2>/dev/null || true
  if ! login_prompt_shown "${name}"; then
    echo "login ${name}: no prompt of the user's shell within ${LOGIN_SECONDS} s:" >&2
    login_transcript "${name}" >&2
    return 1
  fi
  login_run "${name}" "${LOGIN_SHORT_STEP_SECONDS}" stty cols 160 rows 50
}

# login_prompt_shown NAME: the terminal of the login NAME ends with the
# prompt of the user's shell.
login_prompt_shown() {
  [ "$(tail -c 2 "$(session_file "$1" tty)")" = '$ ' ]
}

# login_run NAME SECONDS COMMAND...: types the command line COMMAND (its
# words joined by spaces) into the login NAME, as the user would, and waits
# SECONDS at most for it to end; sets step (the step's number, for
# login_step_output) and step_status (its exit status).
login_run() {
  local name="$1"
  local seconds="$2"
  shift 2
  local line="$*"
  step="$(($(cat "$(session_file "${name}" steps)") + 1))"
  echo "${step}" >"$(session_file "${name}" steps)"
  step_status=""
  # The shell prints the status after the command's output; the echo of the
  # typed line holds "$?" itself, not digits.
  printf '%s; echo "zlvr-step-%s $?"\n' "${line}" "${step}" >"$(session_file "${name}" in)"
  if ! wait_until "${seconds}" "login ${name}: \"${line}\" ending" login_step_ended "${name}" "${step}"; then
    login_transcript "${name}" >&2
    return 1
  fi
}

# login_step_ended NAME STEP: for wait_until, step number STEP of the login
# NAME has ended; sets step_status.
login_step_ended() {
  step_status="$(grep -ao "zlvr-step-$2 [0-9][0-9]*" "$(session_file "$1" tty)" | cut -d ' ' -f 2)"
  [ -n "${step_status}" ]
}

# login_transcript NAME: what the login's terminal showed, without carriage
# returns and terminal control sequences.
login_transcript() {
  sed -e 's/\r//g' -e 's/\x1b\][^\x07]*\x07//g' -e 's/\x1b[[?0-9;]*[A-Za-z=>]//g' \
    -e 's/\x1b[=>]//g' "$(session_file "$1" tty)"
}

# login_step_output NAME STEP: what the terminal showed of step STEP of the
# login NAME: the lines after the typed command line, up to its status.
login_step_output() {
  login_transcript "$1" | awk -v typed="echo \"zlvr-step-$2 \$?\"" -v done="^zlvr-step-$2 [0-9]+$" '
    $0 ~ done { exit }
    shown { print }
    index($0, typed) { shown = 1 }'
}

# login_end NAME: the user types "exit" and the login ends, LOGIN_SECONDS at
# most.
login_end() {
  local name="$1"
  local pid
  pid="$(cat "$(session_file "${name}" pid)")"
  printf 'exit\n' >"$(session_file "${name}" in)"
  wait_until "${LOGIN_SECONDS}" "login ${name}: ending after exit" process_ended "${pid}" || return 1
  kill "$(cat "$(session_file "${name}" holder)")" 2>/dev/null || true
}

# login_session NAME: the logind session of the login NAME, as its shell
# knows it.
login_session() {
  # shellcheck disable=SC2016  # expanded by the login's shell
  login_run "$1" "${LOGIN_SHORT_STEP_SECONDS}" 'echo "zlvr-session ${XDG_SESSION_ID}"' || return 1
  login_transcript "$1" | sed -n 's/^zlvr-session \([^ ]*\)$/\1/p' | tail -n 1
}
