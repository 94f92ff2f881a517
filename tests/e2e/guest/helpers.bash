# Shared by the end-to-end tests. Inside the sandbox HOME, ZLVR_SANDBOX and the
# desktop's environment are set by sandbox/run; ZLVR_INSTALLER names the
# installer under test.
# shellcheck shell=bash disable=SC2034  # the variables are used by the test files

# shellcheck source=tests/lib/product.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/product.bash"
# shellcheck source=tests/lib/expected_unit.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/expected_unit.bash"
# shellcheck source=tests/lib/wine.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/wine.bash"
# shellcheck source=tests/lib/user.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/user.bash"
# shellcheck source=tests/lib/failure_line.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/failure_line.bash"
# shellcheck source=tests/lib/registry.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/registry.bash"

# What the installer puts in place (WORK_DIR and PACKAGE_DIR: tests/lib/user.bash).
MODULE_HOME="${HOME}/${MODULE_HOME_NAME}"
UNIT_FILE="${HOME}/.config/systemd/user/${SERVICE_NAME}.service"
PREFIX="${HOME}/${PREFIX_DIR_NAME}"
CLIENT_DIR="${PREFIX}/${CLIENT_DIR_IN_PREFIX}"
MENU_ENTRY="${HOME}/.local/share/applications/${SHORTCUT_NAME}"
LOGIN_NAME="${ZLVR_SANDBOX_LOGIN_NAME:-}"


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
  "644 package_functions.sh"
  "755 ${SHORTCUT_NAME}"
)

# How long Wine's processes may take to end: far below the suites' own limit,
# so that a hang names its step.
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

# client_processes: the ids of the client's processes (zlvr_launcher.exe),
# one a line; fails where none runs.
client_processes() {
  pgrep -u "$(id -u)" -f "${CLIENT_LAUNCHER_NAME//./\\.}"
}

# check_client_runs: the client runs, its window on the display.
check_client_runs() {
  client_window >/dev/null || { echo "no window titled ${CLIENT_WINDOW_TITLE}"; return 1; }
  client_processes >/dev/null || { echo "no process of ${CLIENT_LAUNCHER_NAME}"; return 1; }
}

# check_shortcut_launch SHORTCUT [WINDOWS_PATH]: gio launch SHORTCUT, as a
# desktop starts it, runs the installed client (at WINDOWS_PATH, by default
# where a 32-bit prefix has it) in the installation's prefix. The client records
# its run in the prefix's registry and stays open; once its window shows, the
# user closes it. The registry file has the run once Wine's session has ended,
# and is read there, not through another Wine session. No Wine command of the
# test's runs meanwhile: Wine's session is the client's alone.
check_shortcut_launch() {
  # A set-up never runs the client; a record left by an earlier run goes first.
  wine_end "before the client's start" || return 1
  if registry_string "${PREFIX}" 'HKCU\Software\OndrelaRemote' LastRunPath >/dev/null; then
    registry_delete_key "${PREFIX}" 'HKCU\Software\OndrelaRemote' || return 1
  fi
  gio launch "$1" || return 1
  close_client "${WINE_END_SECONDS}" || return 1
  wine_end "the client started by the shortcut" || return 1
  local recorded
  recorded="$(registry_string "${PREFIX}" 'HKCU\Software\OndrelaRemote' LastRunPath)" ||
    { echo "the client did not run within ${WINE_END_SECONDS} s"; return 1; }
  [ "${recorded}" = "${2:-${CLIENT_LAUNCHER_WINDOWS_PATH}}" ] ||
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
  wait_until 10 "another program listening on localhost:$1" port_answers "$1"
}

# port_answers PORT: something accepts connections on localhost:PORT.
port_answers() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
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
  local log="${PACKAGE_DIR}/${SETUP_LOG_NAME}"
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
  [ "$(cat "${PACKAGE_DIR}/${SETUP_RESULT_NAME}")" = "${outcome}" ]
  check_crash_reports "${log}"
}

# check_crash_reports LOG: every line of a crash that Wine or the emulator
# reported is one that the set-up keeps out of its window (its own report
# line, the handler's and the debugger's lines, or a debug line), and the
# summary counts the reports. Where 32-bit programs run emulated, Wine's own
# services crash as they end; where they run natively, nothing crashes.
check_crash_reports() {
  local log="$1"
  local reports shown
  # grep finding nothing is an answer here, not a failure.
  reports="$(grep -cE '^(wine: Unhandled |qemu: uncaught target signal )' "${log}" || true)"
  shown="$(grep -E 'Unhandled (exception|page fault|stack overflow)|uncaught target signal|unexpected trap|starting debugger|Developers Guide' "${log}" |
    grep -vE '^(wine: Unhandled |qemu: uncaught target signal |Got unexpected trap |Read the Wine Developers Guide on how to set up winedbg|([0-9a-f]+:)+(err|warn|fixme|trace):)' || true)"
  if [ -n "${shown}" ]; then
    echo "the set-up window showed a crash: ${shown}" >&2
    return 1
  fi
  if [ "${reports}" -eq 0 ]; then
    ! grep -q '^- сбои процессов Wine:' "${log}"
    return
  fi
  echo "# the set-up's log holds ${reports} crash reports of Wine's processes" >&3
  grep -qxF -- "- сбои процессов Wine: ${reports} (подробности в журнале ${log})" "${log}"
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
  printf '%s\n' "${PACKAGE_ENTRIES[@]}" "644 ${SETUP_LOG_NAME}" "600 ${SETUP_RESULT_NAME}" "644 ${SETUP_DISPLAY_NAME}" |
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

# check_registered_client DIR CLASSES WINDOWS_DIR: the client's three files
# are in DIR (WINDOWS_DIR as Windows programs name it); regsvr32 registered
# its report component: its ProgID in HKCR, which both views share, names a
# class under CLASSES whose server is the installed DLL: HKCR\CLSID in a
# 32-bit prefix, the 32-bit view HKCR\Wow6432Node\CLSID in a 64-bit one,
# where a 32-bit program finds it; and regedit imported every string value
# of the installed .reg file. Prints what differs.
check_registered_client() {
  local dir="$1" classes="$2" windows_dir="$3"
  local file
  for file in "${CLIENT_LAUNCHER_NAME}" FastReport3.dll FRLanguage.reg; do
    [ -s "${dir}/${file}" ] || { echo "missing: ${dir}/${file}"; return 1; }
  done
  local clsid server
  clsid="$(reg_sz 'HKCR\FastReport3.Report\CLSID')" ||
    { echo 'no HKCR\FastReport3.Report\CLSID; the registry has:'; grep -i '^\[.*fastreport3' "${PREFIX}/system.reg"; return 1; }
  server="$(reg_sz "${classes}\\${clsid}\\InprocServer32")" ||
    { printf 'no %s\\%s\\InprocServer32; the registry has:\n' "${classes}" "${clsid}"; grep -iF "${clsid}" "${PREFIX}/system.reg"; return 1; }
  [ "${server}" = "${windows_dir}\\FastReport3.dll" ] || { echo "InprocServer32: ${server}"; return 1; }

  local key="" line name data actual checked=0
  while IFS= read -r line; do
    line="${line%$'\r'}"
    if [[ "${line}" =~ ^\[(.*)\]$ ]]; then
      key="${BASH_REMATCH[1]}"
    elif [[ "${line}" =~ ^\"([^\"]*)\"=\"([^\"]*)\"$ ]]; then
      name="${BASH_REMATCH[1]}"
      data="${BASH_REMATCH[2]}"
      actual="$(reg_sz "${key}" "${name}")" || actual="<missing>"
      [ "${actual}" = "${data}" ] || { echo "${key} ${name}: [${actual}] instead of [${data}]"; return 1; }
      checked=$((checked + 1))
    fi
  done <"${dir}/FRLanguage.reg"
  [ "${checked}" -gt 0 ]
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

# check_tif_entries [running]: reads the ten entries back from the prefix's
# registry once Wine's session has ended; prints every entry whose data
# differs; fails if any does. With "running", while Wine's session goes on
# (the client open): its server writes the registry into the prefix's files
# every half minute or so, and the files are read once they hold the entries,
# or after WINE_END_SECONDS.
check_tif_entries() {
  if [ "${1:-}" = running ]; then
    wait_until "${WINE_END_SECONDS}" "the .tif entries in the registry's files, saved by Wine's server" tif_entries_saved >/dev/null 2>&1 || true
  else
    wine_end "reading the .tif entries" || return 1
  fi
  tif_entries_saved
}

# tif_entries_saved: reads the ten entries from the prefix's registry files;
# prints every entry whose data differs; fails if any does.
tif_entries_saved() {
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
  expected_unit_for "${HOME}" "${LOGIN_NAME}" "\"${MODULE_HOME}/${MODULE_NAME}\""
}

# module_answer: the local module's answer to GET / on its port; a
# module that has just been started gets a few seconds to open its port.
module_answer() {
  curl --silent --show-error --max-time 20 --retry 10 --retry-delay 1 --retry-connrefused "http://localhost:${MODULE_PORT}/"
}

# module_silent: nothing answers on the module's port.
module_silent() {
  ! curl --silent --max-time 20 "http://localhost:${MODULE_PORT}/"
}

# check_module_answer: the answer names the unit's parameters and comes from
# the service's own process.
check_module_answer() {
  local answer
  answer="$(module_answer)" || return 1
  local pid
  pid="$(systemctl --user show --property=MainPID --value "${SERVICE_NAME}")"
  local expected
  local wrong=0
  for expected in '"status":"running"' '"logLevel":"warn"' '"host":"localhost"' "\"port\":${MODULE_PORT}" \
    "\"workDir\":\"${MODULE_HOME}/tmp\"" "\"pid\":${pid}}"; do
    if [[ "${answer}" != *"${expected}"* ]]; then
      printf 'answer %s lacks %s\n' "${answer}" "${expected}"
      wrong=1
    fi
  done
  return "${wrong}"
}
