#!/usr/bin/env bats
# The installer end to end on the real desktop parts, run by sandbox/run with
# mate-terminal, the target desktop's terminal, in the target's language
# (ru_RU.UTF-8) and, as on ALT's MATE, with nothing that starts
# graphical-session.target before the module does: a first installation, a second
# run in the same directory, then the uninstall script; then a run into a
# 64-bit prefix that the user made earlier with Wine's 64-bit loader, and its
# uninstall (on the Debian 13 root: tests/e2e/CMakeLists.txt). The user presses Enter
# in the set-up window once it waits at its closing prompt. The client that the
# wizard's finish page starts stays open until the user closes it: after the
# first run, and after the second only by the uninstallation. The tests run in
# file order and share one sandbox.

load helpers

# The user's own files, and files beside the home that a path split at its
# space would reach; all of them must outlive install and uninstall.
USER_FILES=(
  "${HOME}/${DESKTOP_DIR_NAME}/Документ.txt"
  "${HOME}/.local/share/applications/editor.desktop"
  "${HOME}/.config/systemd/user/notes.txt"
  "${HOME}/${MODULE_HOME_NAME}.backup/keep"
  "${HOME}/${PREFIX_DIR_NAME}.old/keep"
  "${HOME% *}/${MODULE_HOME_NAME}/keep"
  "${HOME% *}/${PREFIX_DIR_NAME}/keep"
  "${HOME% *}/.config/systemd/user/${SERVICE_NAME}.service"
)

setup_file() {
  local file
  for file in "${USER_FILES[@]}"; do
    mkdir -p "$(dirname "${file}")"
    echo "user data" >"${file}"
  done
  run_installer_in_window "${BATS_FILE_TMPDIR}/first"
  # The wizard's finish page started the client, which the set-up leaves
  # running; the user closes it, and Wine's session ends with it.
  if check_client_runs; then
    echo "client-runs-after-setup" >>"${BATS_FILE_TMPDIR}/first.events"
    if close_client "${WIZARD_SECONDS}"; then
      echo "client-closed" >>"${BATS_FILE_TMPDIR}/first.events"
    fi
  fi
  wine_end "the first set-up"
}

# try_uninstall NAME: the user runs uninstall.sh from the package directory;
# its output goes to NAME.uninstall.out and NAME.uninstall.err, its status
# to NAME.uninstall.status.
try_uninstall() {
  local status=0
  (cd "${PACKAGE_DIR}" && ./uninstall.sh </dev/null >"$1.uninstall.out" 2>"$1.uninstall.err" 3>&-) || status=$?
  echo "${status}" >"$1.uninstall.status"
}

# How long a removed prefix must stay gone: Wine's programs that outlived
# its removal would write into it again at once.
readonly PREFIX_GONE_SECONDS=5

@test "the first run waits for the set-up window and ends with status 0 after Enter, leaving no archive" {
  check_window_run "${BATS_FILE_TMPDIR}/first"
  check_setup_log
  [ ! -e "${WORK_DIR}/zlvr_installer.tar.gz" ]
  # tar showed the unpacked entries on the user's terminal.
  grep -qxF "./zlvr_installer/service_install.sh" "${BATS_FILE_TMPDIR}/first.out"
}

@test "the client that the wizard's finish page started runs on after the set-up has ended, until the user closes it" {
  skip_unless_wine_runs
  grep -qx client-runs-after-setup "${BATS_FILE_TMPDIR}/first.events"
  grep -qx client-closed "${BATS_FILE_TMPDIR}/first.events"
  # The summary came once the client ran, without waiting for Wine's session to end.
  grep -qE "^Удаленный клиент запущен из префикса ${PREFIX} \(процесс [0-9 ]+\) и работает дальше: установка его не останавливает\.$" "${PACKAGE_DIR}/${SETUP_LOG_NAME}"
}

@test "the set-up's log is UTF-8 and shows Wine's own messages in the session's language" {
  local log="${PACKAGE_DIR}/${SETUP_LOG_NAME}"
  iconv -f UTF-8 -t UTF-8 "${log}" >/dev/null
  skip_unless_wine_runs
  # reg's message after each of the ten entries, decoded from Wine's OEM code
  # page: Cyrillic letters where the session is Russian.
  local letters='[A-Za-z]'
  if [[ "${LANG}" == ru_RU.* ]]; then
    letters='[А-Яа-я]'
  fi
  grep '^reg: ' "${log}"
  [ "$(grep -c "^reg: ${letters}" "${log}")" -eq 10 ]
}

@test "the package directory holds its ten entries with their modes, the set-up's log and its result" {
  run package_listing "${PACKAGE_DIR}"
  [ "${output}" = "$(expected_package_listing)" ]
}

@test "the set-up window opened once, as mate-terminal on bash ./install_ondrela.sh in the package directory" {
  run cat "${ZLVR_SANDBOX}/record/mate-terminal"
  [ "${output}" = "mate-terminal [--disable-factory] [-x] [bash] [./install_ondrela.sh] cwd=[${PACKAGE_DIR}]" ]
}

@test "zlv5local is enabled and active, from the unit file the scripts wrote" {
  run systemctl --user is-enabled "${SERVICE_NAME}"
  [ "${output}" = enabled ]
  run systemctl --user is-active "${SERVICE_NAME}"
  [ "${output}" = active ]
  diff -u <(expected_unit) "${UNIT_FILE}"
  run systemctl --user show --property=FragmentPath --value "${SERVICE_NAME}"
  [ "${output}" = "${UNIT_FILE}" ]
  # service_install.sh showed the unit it wrote.
  [[ "$(cat "${BATS_FILE_TMPDIR}/first.out")" == *"$(expected_unit)"* ]]
  cmp "${PACKAGE_DIR}/apiserver" "${MODULE_HOME}/${MODULE_NAME}"
}

@test "the module answers on localhost:9443 with the unit's command line" {
  check_module_answer
}

@test "lingering was requested once, for the login name" {
  [ -n "${LOGIN_NAME}" ]
  run cat "${ZLVR_SANDBOX}/record/loginctl"
  [ "${output}" = "loginctl [enable-linger] [${LOGIN_NAME}]" ]
}

@test "the Wine prefix is a 32-bit one" {
  skip_unless_wine_runs
  grep -qx '#arch=win32' "${PREFIX}/system.reg"
  [ -d "${PREFIX}/drive_c/windows/system32" ]
  [ ! -e "${PREFIX}/drive_c/windows/syswow64" ]
}

@test "the prefix's registry holds the ten .tif entries exactly" {
  skip_unless_wine_runs
  check_tif_entries
}

@test "the client is installed, its DLL registered and its .reg file imported" {
  skip_unless_wine_runs
  cmp "${PACKAGE_DIR}/ZLVR_1030_Full.exe" "${PREFIX}/drive_c/ZLVR_1030_Full.exe"
  check_registered_client "${CLIENT_DIR}" 'HKCR\CLSID' 'C:\Program Files\OndrelaRemote_1.0'
}

@test "the desktop shortcut starts the installed client through gio launch" {
  local desktop_dir
  desktop_dir="$(xdg-user-dir DESKTOP)"
  [ "${desktop_dir}" = "${HOME}/${DESKTOP_DIR_NAME}" ]
  local shortcut="${desktop_dir}/${SHORTCUT_NAME}"
  run stat -c %a "${shortcut}"
  [ "${output}" = 755 ]
  desktop-file-validate "${shortcut}"
  skip_unless_wine_runs
  check_shortcut_launch "${shortcut}"
}

@test "the menu entry is in place, the same as the desktop shortcut" {
  desktop-file-validate "${MENU_ENTRY}"
  cmp "${MENU_ENTRY}" "$(xdg-user-dir DESKTOP)/${SHORTCUT_NAME}"
}

@test "a second run in the same directory, from an 80-column terminal where nobody types, behaves like the first" {
  local first_pid
  first_pid="$(systemctl --user show --property=MainPID --value "${SERVICE_NAME}")"
  note_unless_wine_runs
  if runs_32bit_programs; then
    # Entries the second run must overwrite without asking, changed in the
    # registry's file while Wine does not run.
    wine_end "changing the entries before the second run"
    registry_set_string "${PREFIX}" 'HKCR\.tif' changed
    registry_set_string "${PREFIX}" 'HKCR\tiffile\shell\open\ddeexec\Topic' changed
    registry_delete_key "${PREFIX}" 'HKCR\tiffile\shell\open\command'
    run check_tif_entries
    [ "${status}" -eq 1 ]
  fi

  # While the set-up window waits at its prompt, the user tries to uninstall.
  AT_PROMPT=try_uninstall run_installer_in_window "${BATS_FILE_TMPDIR}/second" 80x24

  check_window_run "${BATS_FILE_TMPDIR}/second"
  # The uninstallation refused, naming the set-up's window, and removed nothing.
  [ "$(cat "${BATS_FILE_TMPDIR}/second.uninstall.status")" = 1 ]
  [ "$(cat "${BATS_FILE_TMPDIR}/second.uninstall.err")" = "Удаление отменено: открыто окно установки клиента (оно держит ${HOME}/.zlvr_setup.lock). Завершите установку в том окне или закройте его и запустите удаление снова." ]
  [ ! -s "${BATS_FILE_TMPDIR}/second.uninstall.out" ]
  check_setup_log
  [ ! -e "${WORK_DIR}/zlvr_installer.tar.gz" ]
  run package_listing "${PACKAGE_DIR}"
  [ "${output}" = "$(expected_package_listing)" ]

  # One unit, the same text, the service running again in a new process.
  run systemctl --user list-unit-files --no-legend "${SERVICE_NAME}*"
  [ "${#lines[@]}" -eq 1 ]
  [[ "${lines[0]}" == "${SERVICE_NAME}.service "*enabled* ]]
  diff -u <(expected_unit) "${UNIT_FILE}"
  run systemctl --user is-active "${SERVICE_NAME}"
  [ "${output}" = active ]
  [ "$(systemctl --user show --property=MainPID --value "${SERVICE_NAME}")" != "${first_pid}" ]
  check_module_answer

  run cat "${ZLVR_SANDBOX}/record/loginctl"
  [ "${output}" = "loginctl [enable-linger] [${LOGIN_NAME}]"$'\n'"loginctl [enable-linger] [${LOGIN_NAME}]" ]
  run cat "${ZLVR_SANDBOX}/record/mate-terminal"
  [ "${#lines[@]}" -eq 2 ]
  [ "${lines[1]}" = "mate-terminal [--disable-factory] [-x] [bash] [./install_ondrela.sh] cwd=[${PACKAGE_DIR}]" ]
  note_unless_wine_runs
  if runs_32bit_programs; then
    # The client that this run's finish page started stays open for the
    # uninstallation.
    check_client_runs
    check_tif_entries running
  fi
}

@test "uninstall.sh ends the client, removes the service and the client and leaves everything else; a second run succeeds" {
  note_unless_wine_runs
  if runs_32bit_programs; then
    # The client of the second run is still open.
    check_client_runs
  fi
  local before="${BATS_FILE_TMPDIR}/home-before-uninstall"
  find "${HOME}" -mindepth 1 | LC_ALL=C sort >"${before}"

  run bash -c 'cd "$1" && ./uninstall.sh' uninstall "${PACKAGE_DIR}"
  echo "${output}"
  [ "${status}" -eq 0 ]
  # Wine's programs ended before the prefix went, and it stays gone.
  if runs_32bit_programs; then
    [[ "${output}" == *"Программы Wine в префиксе ${PREFIX} завершены."* ]]
  fi
  run client_processes
  [ "${status}" -eq 1 ]
  run client_window
  [ "${status}" -eq 1 ]
  [ ! -e "${PREFIX}" ]
  # This wait running out is the outcome wanted.
  if wait_until "${PREFIX_GONE_SECONDS}" "the removed prefix coming back" test -e "${PREFIX}" 2>/dev/null; then
    echo "the prefix is there again: $(find "${PREFIX}" | head -n 5)"
    return 1
  fi

  run systemctl --user is-active "${SERVICE_NAME}"
  [ "${output}" = inactive ]
  run systemctl --user show --property=LoadState --value "${SERVICE_NAME}"
  [ "${output}" = not-found ]
  module_silent
  [ ! -e "${MODULE_HOME}" ]
  [ ! -e "${UNIT_FILE}" ]
  [ ! -e "${PREFIX}" ]
  [ ! -e "$(xdg-user-dir DESKTOP)/${SHORTCUT_NAME}" ]
  [ ! -e "${MENU_ENTRY}" ]

  # The package directory and lingering stay.
  run package_listing "${PACKAGE_DIR}"
  [ "${output}" = "$(expected_package_listing)" ]
  run grep -c . "${ZLVR_SANDBOX}/record/loginctl"
  [ "${output}" = 2 ]

  # Every other file of the home is still there, and so are the user's files.
  local removed="${BATS_FILE_TMPDIR}/removed"
  printf '%s\n' "${MODULE_HOME}" "${UNIT_FILE}" "${PREFIX}" \
    "$(xdg-user-dir DESKTOP)/${SHORTCUT_NAME}" "${MENU_ENTRY}" >"${removed}"
  local unit_dir="${HOME}/.config/systemd/user"
  local path gone=0
  while IFS= read -r path; do
    if grep -qxF -e "${path}" "${removed}" || [[ "${path}" == "${MODULE_HOME}/"* ]] || [[ "${path}" == "${PREFIX}/"* ]]; then
      continue
    fi
    # systemctl disable removes the enabling links and their emptied directories.
    case "${path}" in
      "${unit_dir}/default.target.wants" | "${unit_dir}/default.target.wants/${SERVICE_NAME}.service") continue ;;
      "${unit_dir}/graphical-session.target.wants" | "${unit_dir}/graphical-session.target.wants/${SERVICE_NAME}.service") continue ;;
    esac
    if [ ! -e "${path}" ]; then
      echo "removed: ${path}"
      gone=1
    fi
  done <"${before}"
  [ "${gone}" = 0 ]
  local file
  for file in "${USER_FILES[@]}"; do
    [ "$(cat "${file}")" = "user data" ]
  done

  # Again, where nothing is left: the complaints, and success.
  run bash -c 'cd "$1" && ./uninstall.sh' uninstall "${PACKAGE_DIR}"
  echo "${output}"
  [ "${status}" -eq 0 ]
  for file in "${USER_FILES[@]}"; do
    [ "$(cat "${file}")" = "user data" ]
  done
}

# A prefix made earlier with the classic Wine's 64-bit loader, as a user may
# have, with a file of the user's in it: the set-up uses it as 64-bit, where
# the 32-bit client installs into the program folder for 32-bit programs and
# registers itself in the 32-bit view, and never replaces it.
# bats test_tags=win64-prefix
@test "a 64-bit prefix made earlier by Wine's 64-bit loader is used as it is: the client in Program Files (x86), registered in the 32-bit view, its shortcut, and uninstall" {
  skip_unless_wine_runs
  WINEPREFIX="${PREFIX}" timeout 300 /usr/lib/wine/wine64 wineboot -i
  wine_end "making the 64-bit prefix"
  grep -qx '#arch=win64' "${PREFIX}/system.reg"
  local notes="${PREFIX}/drive_c/users/notes.txt"
  echo "user data" >"${notes}"

  run_installer_in_window "${BATS_FILE_TMPDIR}/win64"
  # The client that the finish page started, closed by the user.
  close_client "${WIZARD_SECONDS}"
  wine_end "the set-up in the 64-bit prefix"
  check_window_run "${BATS_FILE_TMPDIR}/win64"
  check_setup_log
  local log="${PACKAGE_DIR}/${SETUP_LOG_NAME}"
  grep -qxF -- "- префикс Wine: готов (64-битный, Wine: wine)" "${log}"
  grep -qF "; префикс Wine ${PREFIX} 64-битный." "${log}"
  grep -qx '#arch=win64' "${PREFIX}/system.reg"
  [ "$(cat "${notes}")" = "user data" ]

  [ ! -e "${PREFIX}/${CLIENT_DIR_IN_PREFIX}" ]
  check_registered_client "${PREFIX}/${CLIENT_DIR_IN_64BIT_PREFIX}" 'HKCR\Wow6432Node\CLSID' 'C:\Program Files (x86)\OndrelaRemote_1.0'
  check_tif_entries

  local shortcut
  shortcut="$(xdg-user-dir DESKTOP)/${SHORTCUT_NAME}"
  desktop-file-validate "${shortcut}"
  check_shortcut_launch "${shortcut}" "${CLIENT_LAUNCHER_WINDOWS_PATH_64BIT}"

  run bash -c 'cd "$1" && ./uninstall.sh' uninstall "${PACKAGE_DIR}"
  echo "${output}"
  [ ! -e "${PREFIX}" ]
  [ ! -e "${shortcut}" ]
  [ ! -e "${MENU_ENTRY}" ]
  [ ! -e "${UNIT_FILE}" ]
}
