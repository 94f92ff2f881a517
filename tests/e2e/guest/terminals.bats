#!/usr/bin/env bats
# The client set-up's window on one real terminal emulator, the only one the
# sandbox has (ZLVR_TERMINAL: one of sandbox/terminals.table, reached by its
# own name or as a desktop offers it, x-terminal-emulator), run by
# sandbox/run --terminal, in
# an X session or a Wayland one (sandbox/run --session wayland). Each case
# opens the set-up as a user would, fresh or with a window of that terminal
# already open, or from an interactive shell in a terminal of the user's own
# that then hangs up or gets Ctrl+C, and types Enter into the set-up window
# once it waits at its closing prompt. Where the sandbox hides Wine
# (sandbox/run --hide wine), the set-up ends at once, honestly incomplete, and
# the launcher must report exactly that: such a row tests the terminal, not
# Wine. Each case carries a tag (fresh, window-open, single-process, server,
# shortcut, xterm-log, hang-up, ctrl-c), and the cases that need Wine also
# "wine": a row runs its own cases with bats' --filter-tags (see
# tests/e2e/CMakeLists.txt). The tests run in file order and share one
# sandbox.

load helpers

# expected_args: the arguments the sandbox's terminal must receive, as its
# record shows them (sandbox/lib/record.bash): its options in the table
# (sandbox/terminals.table), then the set-up's command.
expected_args() {
  local -a args
  mapfile -t args < <(terminal_options "${ZLVR_TERMINAL}")
  args+=(bash ./install_ondrela.sh)
  printf '[%s]\n' "${args[@]}" | paste -sd' '
}

setup_file() {
  : "${ZLVR_TERMINAL:?must name the terminal of the sandbox}"
}

# expected_window_kind: how the set-up window must reach the display: in a
# Wayland session a terminal with Wayland app ids in the table is a Wayland
# client of its own, as on GNOME's and Plasma's Wayland desktops.
expected_window_kind() {
  if [ "${XDG_SESSION_TYPE:-}" = wayland ] && terminal_is_wayland_client "${ZLVR_TERMINAL}"; then
    echo wayland
  else
    echo x11
  fi
}

# reset_setup: removes what an earlier case installed, so that each run must
# install the client and write the shortcuts anew. The prefix stays (the
# whole-installation suite makes one and reads back what the set-up writes
# into it); its client, the installer's copy and the shortcuts go.
reset_setup() {
  rm -rf "${CLIENT_DIR}" "${PREFIX}/drive_c/ZLVR_1030_Full.exe"
  rm -f "$(xdg-user-dir DESKTOP)/${SHORTCUT_NAME}" "${MENU_ENTRY}"
}

teardown() {
  if [ -n "${first_window_pid:-}" ]; then
    kill "${first_window_pid}" 2>/dev/null || true
  fi
}

# wine_hidden: the sandbox has no Wine (sandbox/run --hide wine).
wine_hidden() {
  ! command -v wine >/dev/null
}

# record_name: the file under record/ where the sandbox's terminal records
# its openings: the name the launcher reaches it by (sandbox/terminals.table).
record_name() {
  if [ "$(terminal_field "${ZLVR_TERMINAL}" 2)" = x-terminal-emulator ]; then
    echo x-terminal-emulator
  else
    echo "${ZLVR_TERMINAL}"
  fi
}

# How long a terminal's first window may take to show: seconds; more on a
# loaded machine, where a start that takes longer is tried again.
readonly FIRST_WINDOW_SECONDS=30
# The display taking connections again before a terminal that could not reach
# it starts again: at once, unless the machine is loaded.
readonly DISPLAY_ANSWERS_SECONDS=10

# display_answers: the session's display takes a connection: sway in a
# Wayland session, the X server otherwise.
display_answers() {
  if in_wayland_session; then
    swaymsg -t get_version >/dev/null 2>&1
    return
  fi
  xdotool getdisplaygeometry >/dev/null 2>&1
}

# first_window_shown_or_failed: for wait_until: true once a window of the
# terminal shows (first_windows holds their ids), or once the terminal's
# program (first_window_pid) has ended with a status other than 0, which
# first_window_status keeps. gnome-terminal's client ends with 0 once its
# server has the window, which may be shown a moment later.
first_window_shown_or_failed() {
  first_windows="$(terminal_windows)"
  if [ -n "${first_windows}" ]; then
    return 0
  fi
  if [ -z "${first_window_status}" ] && process_ended "${first_window_pid}"; then
    first_window_status=0
    wait "${first_window_pid}" || first_window_status=$?
  fi
  [ -n "${first_window_status}" ] && [ "${first_window_status}" -ne 0 ]
}

# open_first_window: the terminal's own first window, with a shell in it, as the
# user would have it open; started from the program itself, so it is not
# recorded. gnome-terminal's client returns once its server shows the window.
# The window is only the stage for the case: a start that shows nothing in
# FIRST_WINDOW_SECONDS (seen once with mate-terminal on a loaded machine), or
# that fails without a window (seen with tilix, "cannot open display", and
# konsole, "could not connect to display", twice in a row, on a loaded
# machine), is tried again, twice at most, in the second case once the
# display answers.
open_first_window() {
  local log="${BATS_TEST_TMPDIR}/first-window.log"
  local attempt
  first_window_status=""
  for attempt in 1 2 3; do
    if [ "${attempt}" -gt 1 ]; then
      echo "# the first ${ZLVR_TERMINAL} window did not open; trying again; it printed:" >&3
      sed 's/^/#   /' "${log}" >&3
      : >"${log}"
      if [ -n "${first_window_status}" ]; then
        wait_until "${DISPLAY_ANSWERS_SECONDS}" "the display answering before ${ZLVR_TERMINAL} starts again" display_answers || true
      fi
    fi
    "/usr/bin/${ZLVR_TERMINAL}" >>"${log}" 2>&1 3>&- &
    first_window_pid="$!"
    first_window_status=""
    wait_until "${FIRST_WINDOW_SECONDS}" "the first ${ZLVR_TERMINAL} window showing" first_window_shown_or_failed 2>/dev/null || true
    if [ -n "${first_windows}" ]; then
      return 0
    fi
    kill "${first_window_pid}" 2>/dev/null || true
  done
  echo "the first ${ZLVR_TERMINAL} window did not open; it printed:"
  cat "${log}"
  return 1
}

# check_case NAME: the run went as it must, through the expected arguments,
# and the set-up put the shortcut in place. Without Wine: the launcher still
# waited for the set-up, and reported what the set-up reported.
check_case() {
  local name="$1"
  if wine_hidden; then
    check_window_run "${name}" 1
    [[ "$(failure_lines "${name}.err")" =~ ${FAILURE_LINE_START}the\ client\ set-up\ did\ not\ complete:\ see\ "${PACKAGE_DIR_NAME}/${SETUP_LOG_NAME}"$ ]]
    check_setup_log incomplete
    grep -qxF "Ошибка: Wine не установлен. Установите Wine вместе с его 32-битной частью и запустите установку снова." \
      "${PACKAGE_DIR}/${SETUP_LOG_NAME}"
  else
    check_window_run "${name}"
    check_setup_log
    [ -f "$(xdg-user-dir DESKTOP)/${SHORTCUT_NAME}" ]
    [ -f "${MENU_ENTRY}" ]
  fi
  grep -qx "window-kind $(expected_window_kind)" "${name}.events"
  run tail -n 1 "${ZLVR_SANDBOX}/record/$(record_name)"
  [ "${output}" = "$(record_name) $(expected_args) cwd=[${PACKAGE_DIR}]" ]
  local prompt returned
  prompt="$(sed -n 's/^prompt //p' "${name}.events")"
  returned="$(sed -n 's/^returned //p' "${name}.events")"
  echo "# ${ZLVR_TERMINAL}, ${BATS_TEST_DESCRIPTION}: prompt after ${prompt} s, launcher ended ${returned} s after Enter" >&3
}

# check_wine_setup: the client that the wizard started runs until closed; the
# set-up's own account of its steps (its log) is complete; Wine found a display for its windows (through Xwayland in a
# Wayland session); the prefix is a 32-bit one and holds the client it
# installed. What the set-up wrote into the registry, the whole-installation
# suite reads back.
check_wine_setup() {
  # The client that the wizard's finish page started, closed by the user.
  close_client "${WIZARD_SECONDS}"
  wine_end "the set-up in the window"
  if grep -F nodrv_CreateWindow "${PACKAGE_DIR}/${SETUP_LOG_NAME}"; then
    return 1
  fi
  grep -qx '#arch=win32' "${PREFIX}/system.reg"
  [ -s "${CLIENT_DIR}/${CLIENT_LAUNCHER_NAME}" ]
  [ -s "${CLIENT_DIR}/FastReport3.dll" ]
}

# bats test_tags=fresh
@test "fresh: the launcher waits for the set-up window, which stays open until Enter" {
  reset_setup
  run_installer_in_window "${BATS_FILE_TMPDIR}/fresh"
  check_case "${BATS_FILE_TMPDIR}/fresh"
  # mate-terminal names its Wayland display in DISPLAY; the set-up took the
  # session's X display (Xwayland) from the launcher instead, for Wine.
  if [ "${XDG_SESSION_TYPE:-}" = wayland ] && [ "${ZLVR_TERMINAL}" = mate-terminal ]; then
    grep -qxF "Дисплей X сеанса для Wine: ${DISPLAY} (терминал указал: ${WAYLAND_DISPLAY})." "${PACKAGE_DIR}/${SETUP_LOG_NAME}"
  fi
}

# bats test_tags=fresh,wine
@test "fresh: the set-up completed in its window" {
  skip_unless_wine_runs
  check_wine_setup
}

# bats test_tags=window-open
@test "with a window of the same terminal already open" {
  open_first_window
  reset_setup
  run_installer_in_window "${BATS_FILE_TMPDIR}/second"
  check_case "${BATS_FILE_TMPDIR}/second"
  # The user's own window is untouched.
  [ "$(terminal_windows)" = "${first_windows}" ]
}

# bats test_tags=single-process
@test "konsole in single-process mode, with a window already open" {
  printf '%s\n' '[KonsoleWindow]' 'UseSingleInstance=true' >"${HOME}/.config/konsolerc"
  open_first_window
  reset_setup
  run_installer_in_window "${BATS_FILE_TMPDIR}/single"
  check_case "${BATS_FILE_TMPDIR}/single"
  [ "$(terminal_windows)" = "${first_windows}" ]
}

# bats test_tags=shortcut,wine
@test "Wayland: the shortcut the set-up made starts the client through gio launch in this session" {
  skip_unless_wine_runs
  check_shortcut_launch "$(xdg-user-dir DESKTOP)/${SHORTCUT_NAME}"
}

# bats test_tags=xterm-log
@test "xterm: the window showed the README, the set-up's messages and the closing prompt" {
  local window
  for window in "${ZLVR_SANDBOX}"/log/terminal-*.log; do
    grep -q "Требования:" "${window}"
    if wine_hidden; then
      grep -qF "Ошибка: Wine не установлен." "${window}"
    else
      grep -qF "Добавление ассоциаций для .tif файлов в реестр Wine..." "${window}"
    fi
    grep -qF "Нажмите Enter, чтобы закрыть окно." "${window}"
  done
}

# bats test_tags=server
@test "gnome-terminal: its server, started by the user's manager for the session bus, has the session's displays" {
  open_first_window
  local server variable value
  server="$(pgrep -x -f /usr/libexec/gnome-terminal-server)"
  grep -qx '0::.*/gnome-terminal-server.service' "/proc/${server}/cgroup"
  for variable in DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE; do
    value="$(tr '\0' '\n' <"/proc/${server}/environ" | sed -n "s/^${variable}=//p")"
    echo "${variable}: session [${!variable:-}], server [${value}]"
    [ "${value}" = "${!variable:-}" ]
  done
}

# check_shell_ending NAME: the run NAME of run_installer_from_shell went as it
# must: the installer, the shell's foreground job, ended; the set-up window
# stayed at its prompt after that, until Enter closed it; the set-up's result
# is its own outcome (without Wine, "failed"), not "started".
check_shell_ending() {
  local name="$1"
  local event
  cat "${name}.events"
  for event in new-window launcher-in-foreground launcher-ended window-stayed enter-pressed window-closed; do
    grep -q "^${event}\( \|$\)" "${name}.events" || { echo "missing: ${event}"; return 1; }
  done
  if wine_hidden; then
    check_setup_log incomplete
  else
    check_setup_log
  fi
  local prompt ended
  prompt="$(sed -n 's/^prompt //p' "${name}.events")"
  ended="$(sed -n 's/^launcher-ended //p' "${name}.events")"
  echo "# ${ZLVR_TERMINAL}, ${BATS_TEST_DESCRIPTION}: prompt after ${prompt} s, installer ended ${ended} s after the signal" >&3
}

# bats test_tags=hang-up
@test "the installer's own terminal hangs up: the installer ends, the set-up window stays until Enter" {
  reset_setup
  run_installer_from_shell "${BATS_FILE_TMPDIR}/hang-up" hang-up
  check_shell_ending "${BATS_FILE_TMPDIR}/hang-up"
}

# bats test_tags=ctrl-c
@test "Ctrl+C in the installer's own terminal: the installer ends, not successfully, the set-up window stays until Enter" {
  reset_setup
  run_installer_from_shell "${BATS_FILE_TMPDIR}/ctrl-c" ctrl-c
  check_shell_ending "${BATS_FILE_TMPDIR}/ctrl-c"
  local launcher_status
  launcher_status="$(sed -n 's/^launcher-status //p' "${BATS_FILE_TMPDIR}/ctrl-c.events")"
  [ -n "${launcher_status}" ]
  [ "${launcher_status}" != 0 ]
}
