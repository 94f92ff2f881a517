# Shared by the end-to-end tests. Inside the sandbox HOME, ZLVR_SANDBOX and the
# desktop's environment are set by sandbox/run; ZLVR_INSTALLER names the
# installer under test.
# shellcheck shell=bash disable=SC2034  # the variables are used by the test files

# shellcheck source=tests/lib/expected_unit.bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/expected_unit.bash"
# shellcheck source=tests/lib/wine.bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/wine.bash"
# shellcheck source=sandbox/window.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../sandbox/window.bash"
# shellcheck source=tests/lib/wizard.bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/wizard.bash"
# shellcheck source=tests/lib/registry.bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/registry.bash"

# Where a user would run the installer from, and what it puts in place.
WORK_DIR="${HOME}/Загрузки"
PACKAGE_DIR="${WORK_DIR}/zlvr_installer"
MODULE_HOME="${HOME}/zlv5local"
UNIT_FILE="${HOME}/.config/systemd/user/zlv5local.service"
PREFIX="${HOME}/Wine32_OndrelaRemote"
CLIENT_DIR="${PREFIX}/drive_c/Program Files/OndrelaRemote_1.0"
SHORTCUT_NAME="Удаленный клиент Ондрела.desktop"
MENU_ENTRY="${HOME}/.local/share/applications/${SHORTCUT_NAME}"
LOGIN_NAME="${ZLVR_SANDBOX_LOGIN_NAME:-}"

# The start of the launcher's failure line: local date and time.
FAILURE_LINE_START='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

# The package's entries and their modes once unpacked under umask 022.
PACKAGE_ENTRIES=(
  "755 ."
  "644 ZLVR_1030_Full.exe"
  "755 apiserver"
  "755 service_install.sh"
  "755 service_remove.sh"
  "755 service_status.sh"
  "755 install_ondrela.sh"
  "644 README.md"
  "755 uninstall.sh"
  "755 ${SHORTCUT_NAME}"
)

# prepare_run: the installer is named and the directory to run it from exists.
prepare_run() {
  if [ -z "${ZLVR_INSTALLER:-}" ]; then
    echo "ZLVR_INSTALLER must name the installer under test" >&2
    return 1
  fi
  mkdir -p "${WORK_DIR}"
}

# run_installer NAME: runs the installer from WORK_DIR with no input, keeping
# its output in NAME.out and NAME.err and its exit status in NAME.status.
run_installer() {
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
  local deadline=$((SECONDS + $2))
  local pid window action="${WIZARD_ACTION:-answer}"
  local wizard_seen=no
  while [ "${SECONDS}" -lt "${deadline}" ]; do
    if pid="$(setup_script_pid)" && waits_at_prompt "${pid}"; then
      echo "${pid}"
      return 0
    fi
    if [ "${wizard_seen}" = no ]; then
      window="$(wizard_candidate_windows | head -n 1)"
      if [ -n "${window}" ]; then
        wizard_seen=yes
        echo "wizard-title $(wizard_window_title "${window}")" >>"${name}.events"
        if [ "${action}" = cancel ] && cancel_wizard "${WIZARD_SECONDS}" >/dev/null; then
          echo "wizard-cancelled" >>"${name}.events"
        elif [ "${action}" != cancel ] && answer_wizard "${WIZARD_SECONDS}" >/dev/null; then
          echo "wizard-answered" >>"${name}.events"
        else
          echo "wizard-failed" >>"${name}.events"
        fi
      fi
    fi
    sleep 0.5
  done
  if [ "${wizard_seen}" = no ]; then
    echo "the client installer's wizard never showed on the display" >&2
  fi
  return 1
}

# run_installer_in_window NAME [80x24]: runs the installer from WORK_DIR as
# run_installer does (with 80x24: on a pseudo-terminal of 80 columns and 24
# rows where nobody types, its output in NAME.out) and plays the user at the
# set-up window: answers the client installer's wizard on the way (see
# wait_for_prompt_as_user), and once the set-up script waits at its closing
# prompt, checks that the launcher still waits and that the window stays
# open, then types Enter into that window and waits for the launcher to end.
# Keeps what it saw, one fact a line, in NAME.events:
#   prompt SECONDS            the prompt came SECONDS after the start
#   script-cwd DIR            the set-up script's working directory
#   launcher-waits-at-prompt  the launcher had not ended at the prompt
#   new-window                exactly one new terminal window had opened
#   window-kind KIND          that window's kind (window_kind: wayland or x11)
#   open-before-enter         2 s later, launcher and window were still there
#   enter-pressed
#   returned SECONDS          the launcher ended SECONDS after Enter
#   window-closed             the window was gone once the launcher had ended
#                             (within 10 s)
# A launcher that has not ended 60 s after Enter is killed.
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
    sleep 3600 >"${name}.input" &
    silence="$!"
    # shellcheck disable=SC2016  # expanded by script's shell
    (cd "${WORK_DIR}" && exec script -qfec 'stty cols 80 rows 24 && exec "${ZLVR_INSTALLER}"' /dev/null \
      <"${name}.input" >"${name}.out" 2>"${name}.err") &
  else
    (cd "${WORK_DIR}" && exec "${ZLVR_INSTALLER}" </dev/null >"${name}.out" 2>"${name}.err") &
  fi
  local launcher="$!"
  local script window="" entered=""
  if ! script="$(wait_for_prompt_as_user "${name}" "${PROMPT_SECONDS}")"; then
    echo "the set-up window did not wait at its closing prompt within ${PROMPT_SECONDS} s" >&2
    script=""
  fi
  if [ -n "${script}" ]; then
    echo "prompt $((SECONDS - started))" >>"${name}.events"
    echo "script-cwd $(readlink "/proc/${script}/cwd")" >>"${name}.events"
    if process_running "${launcher}"; then
      echo "launcher-waits-at-prompt" >>"${name}.events"
    fi
    terminal_windows >"${name}.windows-at-prompt"
    local new_windows
    new_windows="$(comm -13 "${name}.windows-before" "${name}.windows-at-prompt")"
    if [ -n "${new_windows}" ] && [ "$(wc -l <<<"${new_windows}")" -eq 1 ]; then
      window="${new_windows}"
      echo "new-window" >>"${name}.events"
      echo "window-kind $(window_kind "${window}")" >>"${name}.events"
    fi
    sleep 2
    if [ -n "${window}" ] && process_running "${launcher}" && window_exists "${window}"; then
      echo "open-before-enter" >>"${name}.events"
    fi
    if [ -n "${window}" ]; then
      press_enter "${window}"
      entered="${SECONDS}"
      echo "enter-pressed" >>"${name}.events"
    fi
  fi
  local deadline=$((SECONDS + 60))
  while process_running "${launcher}" && [ "${SECONDS}" -lt "${deadline}" ]; do
    sleep 0.2
  done
  if process_running "${launcher}"; then
    echo "the launcher had not ended 60 s after Enter (or after the prompt's wait): killed" >&2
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
    deadline=$((SECONDS + 10))
    while window_exists "${window}" && [ "${SECONDS}" -lt "${deadline}" ]; do
      sleep 0.2
    done
    if ! window_exists "${window}"; then
      echo "window-closed" >>"${name}.events"
    fi
  fi
}

# run_installer_closing_window NAME: runs the installer from WORK_DIR as
# run_installer does and, once the set-up has begun in its new window (its
# result file says "started"), closes that window as a user would who gives up:
# the terminal loses its display connection and its script the terminal. Keeps
# the exit status in NAME.status and what it saw in NAME.events:
#   closed-during-setup   the window was closed while the set-up still ran
# A launcher that has not ended 60 s later is killed.
run_installer_closing_window() {
  local name="$1"
  prepare_run || return 1
  : >"${name}.events"
  terminal_windows >"${name}.windows-before"
  (cd "${WORK_DIR}" && exec "${ZLVR_INSTALLER}" </dev/null >"${name}.out" 2>"${name}.err") &
  local launcher="$!"
  local result="${PACKAGE_DIR}/install_ondrela.result"
  local deadline=$((SECONDS + 600))
  local window=""
  while [ -z "${window}" ] && [ "${SECONDS}" -lt "${deadline}" ] && process_running "${launcher}"; do
    if [ "$(cat "${result}" 2>/dev/null)" = started ]; then
      terminal_windows >"${name}.windows-now"
      window="$(comm -13 "${name}.windows-before" "${name}.windows-now")"
    fi
    sleep 0.2
  done
  if [ -n "${window}" ] && [ "$(wc -l <<<"${window}")" -eq 1 ]; then
    close_window "${window}"
    if [ "$(cat "${result}")" = started ]; then
      echo "closed-during-setup" >>"${name}.events"
    fi
  fi
  deadline=$((SECONDS + 60))
  while process_running "${launcher}" && [ "${SECONDS}" -lt "${deadline}" ]; do
    sleep 0.2
  done
  if process_running "${launcher}"; then
    kill "${launcher}"
  fi
  local status=0
  wait "${launcher}" || status=$?
  echo "${status}" >"${name}.status"
}

# How long a set-up may take to reach its closing prompt, and Wine's processes
# to end: far below the suites' own limit, so that a hang names its step.
PROMPT_SECONDS=400
WINE_END_SECONDS=120

# wine_end STEP: waits until the processes of the installation's prefix have
# ended (nothing of Wine's runs then, and the registry is saved); fails naming
# STEP if they have not ended within WINE_END_SECONDS.
wine_end() {
  if [ ! -d "${PREFIX}" ]; then
    return 0
  fi
  if ! WINEPREFIX="${PREFIX}" timeout "${WINE_END_SECONDS}" wineserver -w; then
    echo "${1}: Wine's processes did not end within ${WINE_END_SECONDS} s:" >&2
    ps -o pid,etime,args -u "$(id -u)" >&2
    return 1
  fi
}

# check_shortcut_launch SHORTCUT: gio launch SHORTCUT, as a desktop starts it,
# runs the installed client in the installation's prefix. The client records
# its run in the prefix's registry and ends; the registry file has it once
# Wine's session has ended, and is read there, not through another Wine
# session. No Wine command of the test's runs meanwhile: Wine's session is
# the client's alone.
check_shortcut_launch() {
  # A set-up never runs the client; a record left by an earlier run goes first.
  wine_end "before the client's start" || return 1
  if registry_string "${PREFIX}" 'HKCU\Software\OndrelaRemote' LastRunPath >/dev/null; then
    registry_delete_key "${PREFIX}" 'HKCU\Software\OndrelaRemote' || return 1
  fi
  gio launch "$1" || return 1
  local attempt
  for attempt in $(seq 1 "${WINE_END_SECONDS}"); do
    if grep -q '^"LastRunPath"=' "${PREFIX}/user.reg"; then
      break
    fi
    sleep 1
  done
  wine_end "the client started by the shortcut" || return 1
  local recorded
  recorded="$(registry_string "${PREFIX}" 'HKCU\Software\OndrelaRemote' LastRunPath)" ||
    { echo "the client did not run within ${WINE_END_SECONDS} s"; return 1; }
  [ "${recorded}" = 'C:\Program Files\OndrelaRemote_1.0\zlvr_launcher.exe' ] ||
    { echo "the client ran as ${recorded}"; return 1; }
}

# hold_port PORT: another program of the user's listens on localhost:PORT
# (127.0.0.1) from now on, until the sandbox ends. Perl's base, which every
# Debian system has, serves as that program.
hold_port() {
  perl -MIO::Socket::INET -e '
my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[0], Listen => 5, ReuseAddr => 1)
  or die "listen: $!";
sleep 3600;' "$1" &
  local attempt
  for attempt in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# process_running PID: the child PID has not ended (a zombie has).
process_running() {
  local state
  state="$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" || return 1
  [ -n "${state}" ] && [ "${state}" != Z ]
}

# check_window_run NAME [STATUS]: the run NAME of run_installer_in_window went
# as it must: the set-up ran in the package directory and waited at its prompt
# while the launcher waited for it; Enter closed the window and ended the
# launcher with STATUS (0: with no failure line; else with one).
check_window_run() {
  local name="$1"
  local expected_status="${2:-0}"
  local event
  cat "${name}.events"
  for event in launcher-waits-at-prompt new-window open-before-enter enter-pressed window-closed; do
    grep -qx "${event}" "${name}.events" || { echo "missing: ${event}"; return 1; }
  done
  # The script waits at its prompt in the package directory: the set-up's own
  # steps (changing into the client's directory among them) ran in a pipeline
  # of their own, through the log.
  grep -qxF "script-cwd ${PACKAGE_DIR}" "${name}.events"
  grep -qx 'returned [0-9]*' "${name}.events"
  [ "$(cat "${name}.status")" = "${expected_status}" ] || { cat "${name}.err" "${name}.out"; return 1; }
  if [ "${expected_status}" = 0 ]; then
    # The client was installed through its wizard, answered on the display.
    grep -qxF "wizard-title ${WIZARD_TITLE_WELCOME}" "${name}.events"
    grep -qx wizard-answered "${name}.events"
    [ -z "$(failure_lines "${name}.err")" ]
  else
    [ "$(failure_lines "${name}.err" | wc -l)" -eq 1 ]
  fi
  [ -z "$(failure_lines "${name}.out")" ]
}

# check_setup_log [incomplete]: the set-up's log holds a complete set-up (or
# with "incomplete", one that says it did not complete), its summary closing
# with its last line, then the separator and the prompt, the last line:
# nothing of Wine's may follow it.
check_setup_log() {
  local log="${PACKAGE_DIR}/install_ondrela.log"
  local summary_end="Установка завершена."
  local outcome=complete
  if [ "${1:-}" = incomplete ]; then
    summary_end="Установка не завершена. Журнал установки: ${log}"
    outcome=failed
  fi
  [ "$(tail -n 3 "${log}")" = "${summary_end}
=============================================================================
Нажмите Enter, чтобы закрыть окно." ] || { cat "${log}"; return 1; }
  if [ "${outcome}" = complete ]; then
    grep -qxF "Ассоциации для .tif файлов успешно добавлены в реестр Wine!" "${log}"
  fi
  [ "$(cat "${PACKAGE_DIR}/install_ondrela.result")" = "${outcome}" ]
}

# failure_lines FILE: the failure lines among FILE's lines.
failure_lines() {
  grep -E "${FAILURE_LINE_START}" "$1" || true
}

# package_listing DIR: "MODE NAME" for DIR itself and every entry in it, in
# byte order, whatever the session's language.
package_listing() {
  (cd "$1" && stat -c '%a %n' . ./* | sed -e 's| \./| |' | LC_ALL=C sort -k2)
}

# expected_package_listing: the listing the package directory must show after
# a run: the package's entries, the set-up's log, the result file that the
# installer made for the set-up, readable by the user alone, and the session's
# display that it handed on.
expected_package_listing() {
  printf '%s\n' "${PACKAGE_ENTRIES[@]}" "644 install_ondrela.log" "600 install_ondrela.result" "644 install_ondrela.display" |
    LC_ALL=C sort -k2
}

# reg_sz KEY [NAME]: prints the data of the string value NAME of KEY in the
# installation's prefix (the key's default value without NAME), read from
# the prefix's registry files once Wine's session there has ended; fails when
# the value is missing or not a string.
reg_sz() {
  wine_end "reading ${1} from the registry" || return 1
  registry_string "${PREFIX}" "$@"
}

# The ten .tif entries: key, value name (empty: the default value), data.
TIF_ENTRIES=(
  '.tif||tiffile'
  '.tif|Content Type|image/tiff'
  'tiffile||TIF Image'
  'tiffile\shell||'
  'tiffile\shell\open||'
  'tiffile\shell\open\command||"C:\windows\system32\winebrowser.exe" "%1"'
  'tiffile\shell\open\ddeexec||"%1",,-1,0,,,,'
  'tiffile\shell\open\ddeexec|NoActivateHandler|'
  'tiffile\shell\open\ddeexec\Application||IExplore'
  'tiffile\shell\open\ddeexec\Topic||WWW_OpenURL'
)

# check_tif_entries: reads the ten entries back from the prefix's registry;
# prints every entry whose data differs; fails if any does.
check_tif_entries() {
  wine_end "reading the .tif entries" || return 1
  local entry key name data actual
  local wrong=0
  for entry in "${TIF_ENTRIES[@]}"; do
    IFS='|' read -r key name data <<<"${entry}"
    actual="$(registry_string "${PREFIX}" "HKCR\\${key}" "${name}")" || actual="<missing>"
    if [ "${actual}" != "${data}" ]; then
      printf 'HKCR\\%s [%s]: expected [%s], found [%s]\n' "${key}" "${name:-(Default)}" "${data}" "${actual}"
      wrong=1
    fi
  done
  return "${wrong}"
}

# expected_unit: the unit file service_install.sh must write for this home and
# login name (the program path quoted, since the home holds a space).
expected_unit() {
  expected_unit_for "${HOME}" "${LOGIN_NAME}" "\"${MODULE_HOME}/zlv5local\""
}

# module_answer: the local module's answer to GET / on localhost:9443; a
# module that has just been started gets a few seconds to open its port.
module_answer() {
  curl --silent --show-error --max-time 20 --retry 10 --retry-delay 1 --retry-connrefused http://localhost:9443/
}

# module_silent: nothing answers on localhost:9443.
module_silent() {
  ! curl --silent --max-time 20 http://localhost:9443/
}

# check_module_answer: the answer names the unit's parameters and comes from
# the service's own process.
check_module_answer() {
  local answer
  answer="$(module_answer)" || return 1
  local pid
  pid="$(systemctl --user show --property=MainPID --value zlv5local)"
  local expected
  local wrong=0
  for expected in '"status":"running"' '"logLevel":"warn"' '"host":"localhost"' '"port":9443' \
    "\"workDir\":\"${MODULE_HOME}/tmp\"" "\"pid\":${pid}}"; do
    if [[ "${answer}" != *"${expected}"* ]]; then
      printf 'answer %s lacks %s\n' "${answer}" "${expected}"
      wrong=1
    fi
  done
  return "${wrong}"
}
