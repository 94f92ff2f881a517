# wait_until: the one bounded wait of the sandbox and the tests.
# shellcheck shell=bash

# wait_until SECONDS STEP COMMAND [ARG...]: runs COMMAND until it
# succeeds, for SECONDS at most; then fails, saying on standard error which
# STEP did not come. COMMAND's own output is passed on. It looks again after
# 0.1 s, then less and less often, at last every second: what comes at once
# is seen at once, and a long wait (a set-up of minutes) does not keep
# waking up beside the programs it waits for.
wait_until() {
  # Its own names, which COMMAND (a function of the caller's) cannot mistake
  # for the caller's variables of the same name.
  local wait_seconds="$1"
  local wait_step="$2"
  shift 2
  local wait_deadline=$((SECONDS + wait_seconds))
  local wait_pauses=(0.1 0.2 0.5 1)
  local wait_tries=0
  while true; do
    if "$@"; then
      return 0
    fi
    if [ "${SECONDS}" -ge "${wait_deadline}" ]; then
      echo "${wait_step}: not within ${wait_seconds} s" >&2
      return 1
    fi
    sleep "${wait_pauses[wait_tries]}"
    if [ "${wait_tries}" -lt 3 ]; then
      wait_tries=$((wait_tries + 1))
    fi
  done
}

# process_running PID: the process exists and has not ended (a zombie has).
# Read by the shell itself: the waits call it often.
process_running() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  # The state follows the program's name, which is in parentheses and may
  # hold spaces and parentheses itself.
  stat="${stat##*) }"
  [ -n "${stat}" ] && [ "${stat:0:1}" != Z ]
}

# process_ended PID: the process has ended (it may be a zombie), for wait_until.
process_ended() {
  ! process_running "$1"
}

# ready_unless_ended PID WHAT LOG TEST [ARG...]: for wait_until, while a
# program of the sandbox's starts: true once TEST passes, false while the
# program PID still runs; once it has ended, the sandbox stops, saying
# "WHAT ended at start-up (see LOG)".
ready_unless_ended() {
  local pid="$1"
  local what="$2"
  local log_file="$3"
  shift 3
  if "$@"; then
    return 0
  fi
  if ! kill -0 "${pid}" 2>/dev/null; then
    echo "sandbox: ${what} ended at start-up (see ${log_file})" >&2
    exit 1
  fi
  return 1
}
