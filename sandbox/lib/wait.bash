# wait_until: the one bounded wait of the sandbox and the tests.
# shellcheck shell=bash

# wait_until SECONDS STEP COMMAND [ARG...]: runs COMMAND until it
# succeeds, for SECONDS at most; then fails, saying on standard error which
# STEP did not come. COMMAND's own output is passed on. It looks again after
# 0.1 s, then less and less often, at last every second: what comes at once
# is seen at once, and a long wait (a set-up of minutes) does not keep
# waking up beside the programs it waits for. A wait that must run out (a
# window that must stay open) is one whose COMMAND must never succeed: it
# lasts SECONDS in full.
wait_until() {
  # Its own names, which COMMAND (a function of the caller's) cannot mistake
  # for the caller's variables of the same name.
  local wait_seconds="$1"
  local wait_step="$2"
  shift 2
  # In microseconds, not in the shell's whole SECONDS, which may be a second
  # short of the wait's length; the last pause ends at the deadline, where
  # COMMAND is run once more.
  local wait_deadline=$((${EPOCHREALTIME//[!0-9]/} + wait_seconds * 1000000))
  local wait_pauses=(100000 200000 500000 1000000)
  local wait_tries=0
  local wait_left wait_pause wait_pause_text
  while true; do
    if "$@"; then
      return 0
    fi
    wait_left=$((wait_deadline - ${EPOCHREALTIME//[!0-9]/}))
    if [ "${wait_left}" -le 0 ]; then
      echo "${wait_step}: not within ${wait_seconds} s" >&2
      return 1
    fi
    wait_pause="${wait_pauses[wait_tries]}"
    if [ "${wait_left}" -lt "${wait_pause}" ]; then
      wait_pause="${wait_left}"
    fi
    printf -v wait_pause_text '%d.%06d' "$((wait_pause / 1000000))" "$((wait_pause % 1000000))"
    sleep "${wait_pause_text}"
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

# ready_or_ended PID TEST [ARG...]: for wait_until, a wait that the end of a
# process it depends on cuts short: true once TEST passes, or once the
# process PID has ended (nothing would come then). The caller runs TEST
# again to tell which.
ready_or_ended() {
  local pid="$1"
  shift
  "$@" || process_ended "${pid}"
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
