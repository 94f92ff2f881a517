# wait_until: the one bounded wait of the sandbox and the tests.
# shellcheck shell=bash

# wait_until SECONDS STEP COMMAND [ARG...]: runs COMMAND until it
# succeeds (every 0.2 s), for SECONDS at most; then fails, saying on standard error which
# STEP did not come. COMMAND's own output is passed on.
wait_until() {
  local seconds="$1"
  local step="$2"
  shift 2
  local deadline=$((SECONDS + seconds))
  while true; do
    if "$@"; then
      return 0
    fi
    if [ "${SECONDS}" -ge "${deadline}" ]; then
      echo "${step}: not within ${seconds} s" >&2
      return 1
    fi
    sleep 0.2
  done
}

# process_running PID: the process exists and has not ended (a zombie has).
process_running() {
  local state
  state="$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" || return 1
  [ -n "${state}" ] && [ "${state}" != Z ]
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
