# The user at the installer, played as a desktop user plays it: runs it from
# the download folder, answers or cancels the client installer's wizard on the
# display, waits for the set-up window's closing prompt and types Enter there,
# or closes that window early. Used inside a sandbox, by the guest suites and
# by tools/demo-run. With PICTURES_DIR set, a picture of the wizard's first
# page (client-installer-wizard.png) and of the set-up window at its prompt
# (set-up-window.png) are saved there on the way.
# shellcheck shell=bash disable=SC2034  # the variables are used by the scripts that source this

# shellcheck source=tests/lib/product.bash
source "$(dirname "${BASH_SOURCE[0]}")/product.bash"
# shellcheck source=tests/lib/window.bash
source "$(dirname "${BASH_SOURCE[0]}")/window.bash"
# shellcheck source=tests/lib/wizard.bash
source "$(dirname "${BASH_SOURCE[0]}")/wizard.bash"

# Where a user would run the installer from, and the package directory it
# unpacks there.
WORK_DIR="${HOME}/${DOWNLOAD_DIR_NAME}"
PACKAGE_DIR="${WORK_DIR}/${PACKAGE_DIR_NAME}"

# new_window NAME: prints the terminal window opened since NAME.windows-before
# was taken, where exactly one has, and adds "new-window" to NAME.events;
# prints nothing otherwise. The windows now are kept in NAME.windows-at-prompt.
new_window() {
  local name="$1"
  local new_windows
  terminal_windows >"${name}.windows-at-prompt"
  new_windows="$(comm -13 "${name}.windows-before" "${name}.windows-at-prompt")"
  if [ -n "${new_windows}" ] && [ "$(wc -l <<<"${new_windows}")" -eq 1 ]; then
    echo "new-window" >>"${name}.events"
    echo "${new_windows}"
  fi
}

# found_new_window NAME: new_window, for wait_until: true once the one new
# window has shown, which is then kept in NAME.window.
found_new_window() {
  local window
  window="$(new_window "$1")"
  [ -n "${window}" ] && echo "${window}" >"$1.window"
}

# How long a set-up may take to reach its closing prompt: far below the
# suites' own limit, so that a hang names its step.
PROMPT_SECONDS=400
# How long the launcher and the set-up window must stay, once the prompt has
# come, before Enter: a launcher that does not wait ends at once.
readonly OPEN_BEFORE_ENTER_SECONDS=2
# What follows a key or a signal at once (a window closing, the installer
# ending, the shell's answer): a moment; far more on a loaded machine.
readonly REACTION_SECONDS=10
# The launcher's end once its set-up window has gone: it reports and ends;
# far more than that needs, so that a launcher that hangs names its step.
readonly LAUNCHER_END_SECONDS=60
# How long a set-up may take to begin in its new window, the installer's own
# part before it: as PROMPT_SECONDS, far below the suites' own limit.
readonly SETUP_START_SECONDS=600

# prepare_run: the installer is named and the directory to run it from exists.
prepare_run() {
  if [ -z "${ZLVR_INSTALLER:-}" ]; then
    echo "ZLVR_INSTALLER must name the installer under test" >&2
    return 1
  fi
  mkdir -p "${WORK_DIR}"
}

# run_installer_unattended NAME: runs the installer from WORK_DIR with no
# input, nobody at the set-up window, keeping its output in NAME.out and
# NAME.err and its exit status in NAME.status.
run_installer_unattended() {
  local name="$1"
  prepare_run || return 1
  local status=0
  (cd "${WORK_DIR}" && "${ZLVR_INSTALLER}" </dev/null >"${name}.out" 2>"${name}.err") || status=$?
  echo "${status}" >"${name}.status"
}

# How long each page of the client installer's wizard may take to show.
WIZARD_SECONDS=120

# wait_for_prompt_as_user NAME SECONDS: waits until a set-up script waits at
# its closing prompt and prints its process id, failing after SECONDS. On
# the way it plays the user at the client installer's wizard as soon as its
# window shows: with WIZARD_ACTION=cancel it cancels it (Escape, Enter),
# otherwise it presses Enter through its pages. Adds to NAME.events:
#   wizard-title TITLE        the wizard's window showed, titled TITLE
#   wizard-answered           its pages were gone through to the end
#   wizard-cancelled          it was cancelled and closed
#   wizard-failed             a page did not come (its own lines say which)
wait_for_prompt_as_user() {
  local name="$1"
  local wizard_seen=no
  if wait_until "$2" "the set-up script waiting at its closing prompt" prompt_reached_as_user "${name}" "${WIZARD_ACTION:-answer}"; then
    return 0
  fi
  if [ "${wizard_seen}" = no ]; then
    echo "the client installer's wizard never showed on the display" >&2
  fi
  return 1
}

# prompt_reached_as_user NAME ACTION: for wait_until, in
# wait_for_prompt_as_user: prints the set-up script's process id once it
# waits at its closing prompt; until then, the first time the wizard's window
# shows, plays the user there (ACTION: answer or cancel) and sets wizard_seen.
prompt_reached_as_user() {
  local name="$1"
  local action="$2"
  local pid window
  if pid="$(setup_script_pid)" && waits_at_prompt "${pid}"; then
    echo "${pid}"
    return 0
  fi
  if [ "${wizard_seen}" = yes ]; then
    return 1
  fi
  window="$(wizard_candidate_windows | head -n 1)"
  if [ -z "${window}" ]; then
    return 1
  fi
  wizard_seen=yes
  echo "wizard-title $(wizard_window_title "${window}")" >>"${name}.events"
  if [ -n "${PICTURES_DIR:-}" ]; then
    save_wizard_picture "${PICTURES_DIR}/client-installer-wizard.png" "${WIZARD_SECONDS}" || true
  fi
  if [ "${action}" = cancel ] && cancel_wizard "${WIZARD_SECONDS}" >/dev/null; then
    echo "wizard-cancelled" >>"${name}.events"
  elif [ "${action}" != cancel ] && answer_wizard "${WIZARD_SECONDS}" >/dev/null; then
    echo "wizard-answered" >>"${name}.events"
  else
    echo "wizard-failed" >>"${name}.events"
  fi
  return 1
}

# run_installer_in_window NAME [80x24]: runs the installer from WORK_DIR as
# run_installer_unattended does (with 80x24: on a pseudo-terminal of 80
# columns and 24 rows where nobody types, its output in NAME.out) and plays
# the user at the set-up window: answers the client installer's wizard on the
# way (see wait_for_prompt_as_user), and once the set-up script waits at its
# closing prompt, checks that the launcher still waits and that the window
# stays open, then (with AT_PROMPT naming a command, after running it with NAME,
# as what the user does meanwhile) types Enter into that window and waits for
# the launcher to end.
# Keeps what it saw, one fact a line, in NAME.events:
#   prompt SECONDS            the prompt came SECONDS after the start
#   script-cwd DIR            the set-up script's working directory
#   launcher-waits-at-prompt  the launcher had not ended at the prompt
#   new-window                exactly one new terminal window had opened
#   window-kind KIND          that window's kind (window_kind: wayland or x11)
#   open-before-enter         launcher and window stayed there for
#                             OPEN_BEFORE_ENTER_SECONDS
#   enter-pressed
#   returned SECONDS          the launcher ended SECONDS after Enter
#   window-closed             the window was gone once the launcher had ended
#                             (within REACTION_SECONDS)
# A launcher that has not ended LAUNCHER_END_SECONDS after Enter is killed.
run_installer_in_window() {
  local name="$1"
  prepare_run || return 1
  : >"${name}.events"
  terminal_windows >"${name}.windows-before"
  local started="${SECONDS}"
  local silence=""
  if [ "${2:-}" = 80x24 ]; then
    # script's input stays open and silent, as a terminal's where nobody types.
    mkfifo "${name}.input"
    sleep 3600 >"${name}.input" 3>&- &
    silence="$!"
    # shellcheck disable=SC2016  # expanded by script's shell
    (cd "${WORK_DIR}" && exec script -qfec 'stty cols 80 rows 24 && exec "${ZLVR_INSTALLER}"' /dev/null \
      <"${name}.input" >"${name}.out" 2>"${name}.err" 3>&-) &
  else
    (cd "${WORK_DIR}" && exec "${ZLVR_INSTALLER}" </dev/null >"${name}.out" 2>"${name}.err" 3>&-) &
  fi
  local launcher="$!"
  local script window="" entered=""
  if ! script="$(wait_for_prompt_as_user "${name}" "${PROMPT_SECONDS}")"; then
    echo "the set-up window did not wait at its closing prompt within ${PROMPT_SECONDS} s" >&2
    # What there was instead: the user's processes, and what the launcher said.
    ps -o pid,ppid,stat,etime,args -u "$(id -u)" >&2
    tail -n 20 "${name}.out" "${name}.err" >&2
    script=""
  fi
  if [ -n "${script}" ]; then
    echo "prompt $((SECONDS - started))" >>"${name}.events"
    echo "script-cwd $(readlink "/proc/${script}/cwd")" >>"${name}.events"
    if process_running "${launcher}"; then
      echo "launcher-waits-at-prompt" >>"${name}.events"
    fi
    # A loaded display may show the window a moment after the prompt.
    if wait_until "${REACTION_SECONDS}" "the set-up window showing" found_new_window "${name}"; then
      window="$(cat "${name}.window")"
      echo "window-kind $(window_kind "${window}")" >>"${name}.events"
    fi
    # Launcher and window must stay: this wait running out is the outcome
    # wanted, so its complaint is not shown.
    if [ -n "${window}" ] && ! wait_until "${OPEN_BEFORE_ENTER_SECONDS}" "the launcher ending or the set-up window closing before Enter" \
      launcher_or_window_gone "${launcher}" "${window}" 2>/dev/null; then
      echo "open-before-enter" >>"${name}.events"
    fi
    if [ -n "${window}" ] && [ -n "${PICTURES_DIR:-}" ]; then
      save_window_picture "${window}" "${PICTURES_DIR}/set-up-window.png" || true
    fi
    # What the user does meanwhile, with the set-up window open at its prompt.
    if [ -n "${AT_PROMPT:-}" ]; then
      "${AT_PROMPT}" "${name}"
    fi
    if [ -n "${window}" ]; then
      press_enter "${window}"
      entered="${SECONDS}"
      echo "enter-pressed" >>"${name}.events"
    fi
  fi
  if ! wait_until "${LAUNCHER_END_SECONDS}" "the launcher ending after Enter (or after the prompt's wait)" process_ended "${launcher}"; then
    echo "the launcher was killed" >&2
    kill "${launcher}"
  elif [ -n "${entered}" ]; then
    echo "returned $((SECONDS - entered))" >>"${name}.events"
  fi
  local status=0
  wait "${launcher}" || status=$?
  echo "${status}" >"${name}.status"
  if [ -n "${silence}" ]; then
    kill "${silence}"
  fi
  # A terminal that runs the set-up in a process it already had (tilix,
  # xfce4-terminal with a window open) takes its window down a moment after
  # the script has ended, and the launcher may have ended first.
  if [ -n "${window}" ]; then
    if wait_until "${REACTION_SECONDS}" "the set-up window closing" window_gone "${window}"; then
      echo "window-closed" >>"${name}.events"
    fi
  fi
}

# How long the set-up window must stay once the installer has gone from the
# user's own terminal: a window that goes with the installer goes at once.
WINDOW_STAYS_SECONDS=5

# run_installer_from_shell NAME ENDING: the user types the installer's name
# into an interactive bash in a terminal of their own: a pseudo-terminal that
# script holds, the keys typed there going through the pipe NAME.keys, what
# it shows into NAME.out. Once the set-up window waits at its closing prompt,
# the user ends the installer from that terminal: with ENDING "hang-up" the
# terminal goes away (script is killed, its side of the pseudo-terminal
# closes, the kernel hangs up the shell, which passes SIGHUP on to its jobs);
# with "ctrl-c", Ctrl+C is typed there (the terminal sends SIGINT to the
# foreground job). Then Enter is typed into the set-up window. Keeps what it
# saw, one fact a line, in NAME.events:
#   prompt SECONDS            the prompt came SECONDS after the start
#   new-window                exactly one new terminal window had opened
#   launcher-in-foreground    the installer ran as the shell's foreground job
#   launcher-ended SECONDS    it ended SECONDS after the ending (within
#                             REACTION_SECONDS)
#   launcher-status STATUS    (ctrl-c) its exit status, as the shell tells it
#   window-stayed             WINDOW_STAYS_SECONDS later, the window was still
#                             there and its script still waited at the prompt
#   enter-pressed
#   window-closed             window and script were gone within
#                             REACTION_SECONDS of Enter
# An installer still running at the end is killed, and so is the terminal.
run_installer_from_shell() {
  local name="$1"
  local ending="$2"
  prepare_run || return 1
  : >"${name}.events"
  terminal_windows >"${name}.windows-before"
  local started="${SECONDS}"
  mkfifo "${name}.keys"
  # The keys' pipe stays open between keystrokes, as the keyboard stays.
  sleep 3600 >"${name}.keys" 3>&- &
  local keyboard="$!"
  # A terminal starts its shell with every signal at its default action. A
  # program started in the background here has SIGINT and SIGQUIT ignored,
  # and an interactive bash started so lets Ctrl+C reach no job.
  (cd "${WORK_DIR}" && exec script -qfec 'exec env --default-signal bash -i' /dev/null \
    <"${name}.keys" >"${name}.out" 2>&1 3>&-) &
  local terminal="$!"
  # shellcheck disable=SC2016  # expanded by the shell in the terminal
  printf '%s\n' '"${ZLVR_INSTALLER}"' >"${name}.keys"
  local script window="" shell="" launcher=""
  if ! script="$(wait_for_prompt_as_user "${name}" "${PROMPT_SECONDS}")"; then
    echo "the set-up window did not wait at its closing prompt within ${PROMPT_SECONDS} s" >&2
    ps -o pid,ppid,stat,etime,args -u "$(id -u)" >&2
    tail -n 20 "${name}.out" >&2
    script=""
  fi
  if [ -n "${script}" ]; then
    echo "prompt $((SECONDS - started))" >>"${name}.events"
    # The shell is script's one child, the installer the shell's.
    shell="$(pgrep -P "${terminal}" || true)"
    if [ -n "${shell}" ]; then
      launcher="$(pgrep -P "${shell}" || true)"
    fi
    if [ -n "${launcher}" ] && foreground_job "${launcher}"; then
      echo "launcher-in-foreground" >>"${name}.events"
    fi
    window="$(new_window "${name}")"
  fi
  if [ -n "${window}" ] && [ -n "${launcher}" ]; then
    local signalled="${SECONDS}"
    if [ "${ending}" = hang-up ]; then
      kill -KILL "${terminal}"
    else
      printf '\003' >"${name}.keys"
    fi
    if wait_until "${REACTION_SECONDS}" "the installer ending after ${ending}" process_ended "${launcher}"; then
      echo "launcher-ended $((SECONDS - signalled))" >>"${name}.events"
    else
      # Who had the terminal instead, and what it showed.
      ps -o pid,ppid,pgid,tpgid,stat,etime,args -u "$(id -u)" >&2
      tail -c 2000 "${name}.out" | od -c | tail -n 20 >&2
    fi
    if [ "${ending}" = ctrl-c ]; then
      # The user asks the shell how the installer ended.
      # shellcheck disable=SC2016  # expanded by the shell in the terminal
      printf '%s\n' 'echo "launcher-status $?"' >"${name}.keys"
      if wait_until "${REACTION_SECONDS}" "the shell telling the installer's status" grep -qaE 'launcher-status [0-9]+' "${name}.out"; then
        grep -aoE 'launcher-status [0-9]+' "${name}.out" | tail -n 1 >>"${name}.events"
      fi
    fi
    # The window must not close: this wait running out is the outcome
    # wanted, so its complaint is not shown.
    local closed=no
    if wait_until "${WINDOW_STAYS_SECONDS}" "the set-up window closing" window_gone "${window}" 2>/dev/null; then
      closed=yes
    fi
    if [ "${closed}" = no ] && waits_at_prompt "${script}"; then
      echo "window-stayed" >>"${name}.events"
    fi
    if [ "${closed}" = no ] && press_enter "${window}"; then
      echo "enter-pressed" >>"${name}.events"
      if wait_until "${REACTION_SECONDS}" "the set-up window closing after Enter" setup_gone "${window}" "${script}"; then
        echo "window-closed" >>"${name}.events"
      fi
    fi
  fi
  if [ -n "${launcher}" ] && process_running "${launcher}"; then
    echo "the installer was killed" >&2
    kill -KILL "${launcher}"
  fi
  if process_running "${terminal}"; then
    kill -KILL "${terminal}"
  fi
  # The shell's note that script was killed is no news: it was killed here.
  wait "${terminal}" 2>/dev/null || true
  kill "${keyboard}"
}

# foreground_job PID: PID's process group is the foreground one of its
# terminal, as that of a command the user waits for in a shell.
foreground_job() {
  local groups group foreground
  groups="$(ps -o pgid=,tpgid= -p "$1")" || return 1
  read -r group foreground <<<"${groups}"
  [ "${group}" = "${foreground}" ]
}

# launcher_or_window_gone LAUNCHER WINDOW: the launcher has ended, or the
# set-up window is no longer on the display.
launcher_or_window_gone() {
  process_ended "$1" || window_gone "$2"
}

# setup_gone WINDOW SCRIPT: the set-up window is no longer on the display and
# its script has ended.
setup_gone() {
  window_gone "$1" && process_ended "$2"
}

# run_installer_closing_window NAME: runs the installer from WORK_DIR as
# run_installer_unattended does and, once the set-up has begun in its new
# window (its result file says "started"), closes that window as a user would
# who gives up: the terminal loses its display connection and its script the
# terminal. Keeps
# the exit status in NAME.status and what it saw in NAME.events:
#   closed-during-setup   the window was closed while the set-up still ran
# A launcher that has not ended LAUNCHER_END_SECONDS later is killed.
run_installer_closing_window() {
  local name="$1"
  prepare_run || return 1
  : >"${name}.events"
  terminal_windows >"${name}.windows-before"
  (cd "${WORK_DIR}" && exec "${ZLVR_INSTALLER}" </dev/null >"${name}.out" 2>"${name}.err" 3>&-) &
  local launcher="$!"
  local result="${PACKAGE_DIR}/${SETUP_RESULT_NAME}"
  local window=""
  # A launcher that has ended opens no window any more: the wait ends with it.
  wait_until "${SETUP_START_SECONDS}" "the set-up beginning in a new window" \
    ready_or_ended "${launcher}" setup_window_opened "${name}" "${result}" || true
  if [ -n "${window}" ] && [ "$(wc -l <<<"${window}")" -eq 1 ]; then
    close_window "${window}"
    if [ "$(cat "${result}")" = started ]; then
      echo "closed-during-setup" >>"${name}.events"
    fi
  fi
  end_launcher "${name}" "${launcher}" "its window closed"
}

# end_launcher NAME PID WHAT: waits for the launcher PID to end after WHAT,
# kills it LAUNCHER_END_SECONDS later if it has not, and keeps its exit status
# in NAME.status.
end_launcher() {
  if ! wait_until "${LAUNCHER_END_SECONDS}" "the launcher ending after $3" process_ended "$2"; then
    kill "$2"
  fi
  local status=0
  wait "$2" || status=$?
  echo "${status}" >"$1.status"
}

# setup_window_opened NAME RESULT: for wait_until, in
# run_installer_closing_window: the set-up has begun (its result file RESULT
# says "started") and terminal windows have opened since NAME.windows-before;
# sets window to their ids.
setup_window_opened() {
  if [ "$(cat "$2" 2>/dev/null)" != started ]; then
    return 1
  fi
  terminal_windows >"$1.windows-now"
  window="$(comm -13 "$1.windows-before" "$1.windows-now")"
  [ -n "${window}" ]
}

# window_gone WINDOW: WINDOW is no longer on the display.
window_gone() {
  ! window_exists "$1"
}

# run_installer_cut_off_in_prefix NAME: runs the installer from WORK_DIR as
# run_installer_unattended does and, once Wine has begun the prefix
# (prefix_begun), ends every process of the set-up at once, as a power cut or
# the end of a session does (setup_processes).
# Each is first stopped, so that none starts another meanwhile, then all are
# killed by their ids in one kill. The launcher, which only waits for the
# set-up, is left to report. Keeps the exit status in NAME.status, the
# set-up's result file as it was left in NAME.setup-result, the killed
# processes in NAME.killed, and what it saw in NAME.events:
#   killed-in-prefix   the set-up was killed while Wine made the prefix (its
#                      wineboot --init among the processes killed)
# A launcher that has not ended LAUNCHER_END_SECONDS later is killed.
run_installer_cut_off_in_prefix() {
  local name="$1"
  local prefix="${HOME}/${PREFIX_DIR_NAME}"
  prepare_run || return 1
  : >"${name}.events"
  (cd "${WORK_DIR}" && exec "${ZLVR_INSTALLER}" </dev/null >"${name}.out" 2>"${name}.err" 3>&-) &
  local launcher="$!"
  if wait_until "${SETUP_START_SECONDS}" "Wine beginning the prefix" \
    ready_or_ended "${launcher}" prefix_begun "${prefix}" && process_running "${launcher}"; then
    local -a stopped
    mapfile -t stopped < <(stop_setup_processes "${launcher}" "${prefix}")
    if [ "${#stopped[@]}" -gt 0 ]; then
      ps -o pid,ppid,sid,stat,args -p "$(IFS=,; echo "${stopped[*]}")" >"${name}.killed"
      kill -KILL "${stopped[@]}"
    fi
    if grep -qs 'wineboot\.exe --init' "${name}.killed"; then
      echo "killed-in-prefix" >>"${name}.events"
    fi
  fi
  end_launcher "${name}" "${launcher}" "its set-up was killed"
  cp "${PACKAGE_DIR}/${SETUP_RESULT_NAME}" "${name}.setup-result"
}

# prefix_begun PREFIX: Wine has begun to fill the prefix PREFIX: its drive_c
# is there, and so is the stamp of the Wine that made it, after which a later
# start of Wine takes the prefix as made.
prefix_begun() {
  [ -d "$1/drive_c" ] && [ -f "$1/.update-timestamp" ]
}

# setup_processes LAUNCHER PREFIX: the ids of the set-up's processes, one a
# line: those below the launcher LAUNCHER (the set-up window's terminal, the
# set-up's shell and what it started), and every process of the user's with
# the prefix PREFIX in its environment (Wine's server and the programs that
# Wine and the set-up started in sessions of their own). The launcher and
# processes that have ended are not among them.
setup_processes() {
  local launcher="$1"
  local prefix="$2"
  local -A parent=()
  local dir pid stat state ppid up
  for dir in /proc/[0-9]*; do
    [ -O "${dir}" ] || continue
    { read -r stat <"${dir}/stat"; } 2>/dev/null || continue
    # The state and the parent follow the program's name, in parentheses.
    read -r state ppid _ <<<"${stat##*) }"
    if [ "${state}" != Z ]; then
      parent["${dir#/proc/}"]="${ppid}"
    fi
  done
  for pid in "${!parent[@]}"; do
    if [ "${pid}" = "${launcher}" ]; then
      continue
    fi
    up="${parent[${pid}]}"
    while [ -n "${parent[${up}]:-}" ] && [ "${up}" != "${launcher}" ]; do
      up="${parent[${up}]}"
    done
    if [ "${up}" = "${launcher}" ] || tr '\0' '\n' <"/proc/${pid}/environ" 2>/dev/null | grep -qxF "WINEPREFIX=${prefix}"; then
      echo "${pid}"
    fi
  done
}

# stop_setup_processes LAUNCHER PREFIX: stops every process of the set-up
# (setup_processes), looking again until no new one shows (one started while
# the others were being stopped), and prints their ids, one a line. Fails
# where new ones still show after ten looks.
stop_setup_processes() {
  local -A stopped=()
  local -a found new
  local pid look
  for look in 1 2 3 4 5 6 7 8 9 10; do
    mapfile -t found < <(setup_processes "$1" "$2")
    new=()
    for pid in "${found[@]}"; do
      if [ -z "${stopped[${pid}]:-}" ]; then
        new+=("${pid}")
      fi
    done
    if [ "${#new[@]}" -eq 0 ]; then
      printf '%s\n' "${!stopped[@]}"
      return 0
    fi
    # One that has ended since it was listed has nothing left to stop.
    for pid in "${new[@]}"; do
      if kill -STOP "${pid}" 2>/dev/null; then
        stopped["${pid}"]=1
      fi
    done
  done
  echo "the set-up's processes: new ones still started after ${look} looks" >&2
  printf '%s\n' "${!stopped[@]}"
  return 1
}
