#!/usr/bin/env bats
# Failure paths of the installer on the real platform, each in a sandbox of its
# own that is kept in the test's directory for the checks. The cases that run
# Windows programs are tagged "wine", those of a WoW64 Wine "wow64": ctest runs
# each kind as a suite of its own (tests/e2e/CMakeLists.txt), so that the
# cases without Wine do not wait for the Wine suites' turn.

load sandboxes
# shellcheck source=tests/lib/failure_line.bash
source "${BATS_TEST_DIRNAME}/../../lib/failure_line.bash"
# shellcheck source=tests/lib/wine.bash
source "${BATS_TEST_DIRNAME}/../../lib/wine.bash"

# run_failing_installer SANDBOX_OPTION...: runs the installer in a sandbox with
# those options (and run-installer's argument installer_mode, if set) and
# checks that it failed with exactly one failure line; sets state (the kept
# sandbox directory), home (the user's home there) and lines (that failure
# line).
run_failing_installer() {
  state="${test_dir}/sandbox"
  run "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --keep-in "${state}" "$@" -- "${RUN_INSTALLER}" \
    ${installer_mode:+"${installer_mode}"}
  # What the sandbox said, shown if the case fails.
  echo "${output}"
  [ "${status}" -eq 0 ]
  home="$(cat "${state}/user-home")"
  [ "$(cat "${state}/installer.status")" = 1 ]
  run failure_lines "${state}/installer.err"
  [ "${#lines[@]}" -eq 1 ]
}

@test "a failing loginctl is named and does not stop the installation: the run goes on to the set-up window" {
  # No terminal emulator: the run stops at the window, after the module's part.
  # Started with no terminal, it shows that failure on the desktop too.
  installer_mode=notice
  run_failing_installer --loginctl-fails --hide x-terminal-emulator
  [ -s "${state}/installer.notice" ]
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}exec:\ \"x-terminal-emulator\":\ executable\ file\ not\ found\ in\ \$PATH$ ]]
  [ "$(tail -n 1 "${state}/installer.err")" = "${lines[0]}" ]

  run cat "${state}/record/loginctl"
  [ "${output}" = "loginctl [enable-linger] [$(cat "${state}/user-name")]" ]
  grep -qF "Постоянная работа служб пользователя (lingering) не включена" "${state}/installer.err"
  [ "$(grep -cF "Локальный модуль ${SERVICE_NAME} не установлен" "${state}/installer.err")" -eq 0 ]
  # The service stays installed and enabled.
  [ -f "${home}/.config/systemd/user/${SERVICE_NAME}.service" ]
  [ -L "${home}/.config/systemd/user/default.target.wants/${SERVICE_NAME}.service" ]
}

@test "a missing tar stops the run with the not-found text and leaves the archive" {
  run_failing_installer --hide tar
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}exec:\ \"tar\":\ executable\ file\ not\ found\ in\ \$PATH$ ]]

  local downloads="${home}/${DOWNLOAD_DIR_NAME}"
  [ -f "${downloads}/zlvr_installer.tar.gz" ]
  # The package directory was made ready for tar, which never ran.
  [ -z "$(ls -A "${downloads}/${PACKAGE_DIR_NAME}")" ]
  run tar -tzf "${downloads}/zlvr_installer.tar.gz"
  [ "${lines[0]}" = "./${PACKAGE_DIR_NAME}/" ]
  # Nothing after the unpacking ran.
  [ ! -e "${state}/record/loginctl" ]
  [ ! -e "${state}/record/x-terminal-emulator" ]
}

# package_dir: the package directory in the kept sandbox's home.
package_dir() {
  echo "${home}/${DOWNLOAD_DIR_NAME}/${PACKAGE_DIR_NAME}"
}

# bats test_tags=wine
@test "without Wine's 32-bit half the set-up says so, the run fails naming its log, and the module stays" {
  # Wine's own script then falls back to the 64-bit loader, which cannot make
  # a 32-bit prefix: as with Debian's wine64 alone.
  installer_mode=window
  run_failing_installer --hide /usr/lib/wine/wine
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}the\ client\ set-up\ did\ not\ complete:\ see\ "${PACKAGE_DIR_NAME}/${SETUP_LOG_NAME}"$ ]]
  cat "${state}/installer.events"
  grep -qx enter-pressed "${state}/installer.events"

  local log
  log="$(package_dir)/${SETUP_LOG_NAME}"
  echo "The set-up's log:"
  cat "${log}"
  grep -qxF -e "- префикс Wine: не создан: 32-битная часть Wine отсутствует или не запускается" "${log}"
  # It names the package that holds that half, on the target and here.
  grep -qxF "Пакеты Wine: в Альт — wine и i586-wine, в Debian — wine и wine32:i386." "${log}"
  grep -qxF "Установка не завершена. Журнал установки: $(package_dir)/${SETUP_LOG_NAME}" "${log}"
  [ "$(tail -n 1 "${log}")" = "Нажмите Enter, чтобы закрыть окно." ]
  # The window, the first opened, showed the same summary (xterm keeps a log
  # of its window).
  grep -qF "32-битная часть Wine отсутствует или не запускается" "${state}/log/terminal-1.log"
  run grep -c "Ассоциации для .tif файлов успешно" "${log}"
  [ "${output}" = 0 ]

  # The module is installed and runs; nothing points to a client that is not there.
  [ "$(cat "${state}/installer.module")" = active ]
  [ -f "${home}/.config/systemd/user/${SERVICE_NAME}.service" ]
  [ ! -e "${home}/${DESKTOP_DIR_NAME}/${SHORTCUT_NAME}" ]
  [ ! -e "${home}/.local/share/applications/${SHORTCUT_NAME}" ]
}

# bats test_tags=wine
@test "the client's installer cancelled in its wizard: the run fails naming the log, which says so, and no shortcut is made" {
  installer_mode=cancel
  # What is tested is the wizard, not the prefix: a home with an earlier prefix.
  run_failing_installer --home-tar "${ZLVR_PREFIX_TAR}"
  cat "${state}/installer.events"
  grep -qx wizard-cancelled "${state}/installer.events"
  grep -qx enter-pressed "${state}/installer.events"
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}the\ client\ set-up\ did\ not\ complete:\ see\ "${PACKAGE_DIR_NAME}/${SETUP_LOG_NAME}"$ ]]

  local log
  log="$(package_dir)/${SETUP_LOG_NAME}"
  echo "The set-up's log:"
  cat "${log}"
  grep -qxF -e "- удаленный клиент: не установлен: установка отменена или не удалась" "${log}"
  grep -qxF -e "- ярлык: пропущено: клиент не установлен" "${log}"
  grep -qxF "Установка не завершена. Журнал установки: $(package_dir)/${SETUP_LOG_NAME}" "${log}"
  [ "$(tail -n 1 "${log}")" = "Нажмите Enter, чтобы закрыть окно." ]
  [ "$(cat "$(package_dir)/${SETUP_RESULT_NAME}")" = failed ]
  [ ! -e "${home}/${PREFIX_DIR_NAME}/${CLIENT_DIR_IN_PREFIX}/${CLIENT_LAUNCHER_NAME}" ]
  [ ! -e "${home}/${DESKTOP_DIR_NAME}/${SHORTCUT_NAME}" ]
  [ ! -e "${home}/.local/share/applications/${SHORTCUT_NAME}" ]
}

@test "with the module's port taken by another program the module's installation fails, its unit is stopped and disabled, and no window opens" {
  installer_mode=port-taken
  run_failing_installer
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}exit\ status\ 1$ ]]
  echo "What the installation showed:"
  cat "${state}/installer.out" "${state}/installer.err"
  grep -qF "Локальный модуль ${SERVICE_NAME} завершился сразу после запуска" "${state}/installer.err"
  grep -qxF "Локальный модуль ${SERVICE_NAME} не установлен: см. сообщения выше." "${state}/installer.err"
  [ ! -e "${state}/record/x-terminal-emulator" ]
  # The failed module is not left restarting every 10 s.
  grep -qxF "Служба ${SERVICE_NAME} остановлена и отключена, чтобы модуль не перезапускался каждые 10 секунд. Устраните причину и запустите установку снова." "${state}/installer.err"
  run cat "${state}/installer.module"
  [ "${lines[0]}" = disabled ]
  [[ "${lines[1]}" =~ ^(inactive|failed)$ ]]
}

@test "without the cryptography provider the module's installation names its missing libraries, not the port, and no window opens" {
  # Without a terminal a run that went past the module would end at once.
  run_failing_installer --no-bind-ro --hide x-terminal-emulator
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}exit\ status\ 1$ ]]
  echo "What the installation showed:"
  cat "${state}/installer.out" "${state}/installer.err"
  grep -qxF "Локальный модуль ${SERVICE_NAME} не запускается: системный загрузчик не находит библиотеки libcapi10.so.4, libcapi20.so.4, librdrsup.so.4." "${state}/installer.err"
  grep -qF "Установите КриптоПро CSP 4.0 R4 или новее" "${state}/installer.err"
  run grep -c "порт ${MODULE_PORT}" "${state}/installer.err"
  [ "${output}" = 0 ]
  grep -qxF "Локальный модуль ${SERVICE_NAME} не установлен: см. сообщения выше." "${state}/installer.err"
}

# One sandbox a session: X11 with xterm, and a Wayland one with mate-terminal,
# a Wayland client of its own there.
# bats test_tags=wine
@test "the set-up window closed while the set-up runs fails the run, naming the log, in an X and a Wayland session" {
  installer_mode=close-window
  local session
  for session in x11 wayland; do
    echo "session: ${session}"
    rm -rf "${test_dir}/sandbox"
    if [ "${session}" = x11 ]; then
      run_failing_installer
    else
      run_failing_installer --session wayland --terminal mate-terminal
    fi
    grep -qx closed-during-setup "${state}/installer.events"
    [[ "${lines[0]}" =~ ${FAILURE_LINE_START}the\ client\ set-up\ window\ was\ closed\ before\ the\ set-up\ ended:\ see\ "${PACKAGE_DIR_NAME}/${SETUP_LOG_NAME}"$ ]]
    [ "$(cat "$(package_dir)/${SETUP_RESULT_NAME}")" = started ]
  done
}

# Wine makes a 32-bit prefix for minutes while the window shows little: a set-up
# cut off then (a window closed, a logout, a power cut) must leave nothing that
# stops the next run. In an X session, with xterm.
# bats test_tags=wine,cut-off
@test "a set-up whose processes are all killed while Wine makes the prefix completes when the installer is run again, making that prefix again" {
  installer_mode=cut-off-in-prefix-then-again
  run_failing_installer
  cat "${state}/installer.events" "${state}/installer.killed"
  grep -qx killed-in-prefix "${state}/installer.events"
  # The launcher, left running, tells the set-up's end as that of a closed window.
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}the\ client\ set-up\ window\ was\ closed\ before\ the\ set-up\ ended:\ see\ "${PACKAGE_DIR_NAME}/${SETUP_LOG_NAME}"$ ]]
  [ "$(cat "${state}/installer.setup-result")" = started ]

  local log prefix
  log="$(package_dir)/${SETUP_LOG_NAME}"
  prefix="${home}/${PREFIX_DIR_NAME}"
  echo "The second set-up's log:"
  cat "${log}"
  cat "${state}/installer-again.events"
  [ "$(cat "${state}/installer-again.status")" = 0 ]
  grep -qx wizard-answered "${state}/installer-again.events"
  grep -qx enter-pressed "${state}/installer-again.events"
  grep -qxF "Префикс Wine ${prefix} не достроен: установка, которая его начала, была прервана. Он будет создан заново." "${log}"
  grep -qxF -- "- префикс Wine: готов (32-битный, Wine: wine)" "${log}"
  grep -qx "Установка завершена." "${log}"
  [ "$(cat "$(package_dir)/${SETUP_RESULT_NAME}")" = complete ]
  grep -qx '#arch=win32' "${prefix}/system.reg"
  [ -f "${prefix}/${CLIENT_DIR_IN_PREFIX}/${CLIENT_LAUNCHER_NAME}" ]
  [ ! -e "${prefix}/${SETUP_MARK_NAME}" ]
}

# bats test_tags=wine
@test "in a Wayland session without Xwayland the set-up is honest: an older Wine is not started and the run fails naming the log; a newer one draws through its own Wayland driver" {
  installer_mode=window
  # A home with an earlier prefix: what is tested is how Wine shows its windows.
  state="${test_dir}/sandbox"
  run "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --keep-in "${state}" --home-tar "${ZLVR_PREFIX_TAR}" --session wayland-no-xwayland --terminal gnome-terminal \
    -- "${RUN_INSTALLER}" window
  echo "${output}"
  [ "${status}" -eq 0 ]
  home="$(cat "${state}/user-home")"
  cat "${state}/installer.events" "${state}/installer.session"
  grep -qx enter-pressed "${state}/installer.events"
  grep -qx "DISPLAY=" "${state}/installer.session"
  local log wine_major
  log="$(package_dir)/${SETUP_LOG_NAME}"
  echo "The set-up's log:"
  cat "${log}"
  [ "$(tail -n 1 "${log}")" = "Нажмите Enter, чтобы закрыть окно." ]
  wine_major="$(sed -n 's/^wine-\([0-9]*\).*/\1/p' "${state}/installer.session")"
  if [ "${wine_major}" -ge 9 ]; then
    # The wizard showed as a Wayland window of Wine's own and was answered there.
    grep -qx wizard-answered "${state}/installer.events"
    run grep -c nodrv_CreateWindow "${log}"
    [ "${output}" = 0 ]
    [ -f "${home}/${PREFIX_DIR_NAME}/${CLIENT_DIR_IN_PREFIX}/${CLIENT_LAUNCHER_NAME}" ]
    if ! wine_runs_emulated || [ "$(cat "${state}/installer.status")" = 0 ]; then
      [ "$(cat "${state}/installer.status")" = 0 ]
      grep -qx "Установка завершена." "${log}"
      return 0
    fi
    # Under QEMU's emulator a Windows program with a window of this driver
    # mostly ends with status 1, the installer too, after its work: a thread
    # faults as the process ends ("segv_handler Got unexpected trap -1"); now
    # and then it ends with 0. The set-up must say which, not report the
    # client installed after a failure.
    [ "$(cat "${state}/installer.status")" = 1 ]
    grep -qxF "Ошибка: установщик клиента завершился с кодом 1." "${log}"
    grep -qxF -- "- удаленный клиент: ошибка: установщик завершился с кодом 1" "${log}"
    run grep -c "Установка завершена." "${log}"
    [ "${output}" = 0 ]
  else
    [ "$(cat "${state}/installer.status")" = 1 ]
    run failure_lines "${state}/installer.err"
    [ "${#lines[@]}" -eq 1 ]
    [[ "${lines[0]}" =~ ${FAILURE_LINE_START}the\ client\ set-up\ did\ not\ complete:\ see\ "${PACKAGE_DIR_NAME}/${SETUP_LOG_NAME}"$ ]]
    grep -qxF "Ошибка: Wine нужен X-сервер (Xwayland), а в этом сеансе Wayland его нет: установите Xwayland или войдите в сеанс X11 и запустите установку снова." "${log}"
    run grep -c "Установка завершена." "${log}"
    [ "${output}" = 0 ]
  fi
}

# The cases of a WoW64 Wine (Debian unstable's, whose "wine" runs its 64-bit
# WoW64 build whenever that is installed, and which has no wineserver on
# PATH) run on that root alone.

# wow64_root_wine: notes, on the suite's own stream, which Wine the root holds:
# unstable moves, and a row must say which version it met.
wow64_root_wine() {
  local version
  version="$(dpkg-query --admindir="${ZLVR_SANDBOX_ROOT}/var/lib/dpkg" -W -f '${Version}' wine64)"
  echo "# Debian unstable's Wine: wine64 ${version}" >&3
  [ -n "${version}" ]
  # Each build's server lies beside its loader, none on PATH.
  [ ! -e "${ZLVR_SANDBOX_ROOT}/usr/bin/wineserver" ]
}

# A home with a 32-bit prefix of the same Wine version, made by the Debian 13
# root's classic Wine (ZLVR_PREFIX_TAR): what is tested is the choice, and a
# prefix made from nothing costs a minute of emulated Wine where the kernel
# runs no 32-bit programs (the package suite makes one through wine32).
# bats test_tags=wow64
@test "beside a WoW64 default Wine the set-up uses wine32 for the 32-bit prefix and waits for its server, found beside its loader" {
  wow64_root_wine
  installer_mode=cancel
  run_failing_installer --home-tar "${ZLVR_PREFIX_TAR}"
  cat "${state}/installer.events"
  grep -qx wizard-cancelled "${state}/installer.events"
  local log
  log="$(package_dir)/${SETUP_LOG_NAME}"
  echo "The set-up's log:"
  cat "${log}"
  # The default Wine refused the 32-bit prefix in its own words; wine32 took it.
  grep -qxF "wine: WINEARCH is set to 'win32' but this is not supported in wow64 mode." "${log}"
  grep -qxF "Wine для установки: wine32 (загрузчик /usr/lib/i386-linux-gnu/wine/wine); префикс Wine ${home}/${PREFIX_DIR_NAME} 32-битный." "${log}"
  grep -qxF -- "- префикс Wine: готов (32-битный, Wine: wine32)" "${log}"
  grep -qx '#arch=win32' "${home}/${PREFIX_DIR_NAME}/system.reg"
  grep -qxF -- "- удаленный клиент: не установлен: установка отменена или не удалась" "${log}"
  # The server was found and waited for: no word of a missing one or of a stop.
  run grep -c -e "Сервер Wine не найден" -e "Процессы Wine не завершились" "${log}"
  [ "${output}" = 0 ]
  [ "$(tail -n 1 "${log}")" = "Нажмите Enter, чтобы закрыть окно." ]
}

# bats test_tags=wow64
@test "with a WoW64 Wine alone the client is set up in a 64-bit prefix, in Program Files (x86), where the kernel runs 32-bit code" {
  wow64_root_wine
  if ! kernel_runs_32bit_code; then
    skip "${no_wow64_reason}"
  fi
  installer_mode=window
  state="${test_dir}/sandbox"
  run "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --keep-in "${state}" --hide wine32 -- "${RUN_INSTALLER}" window
  echo "${output}"
  [ "${status}" -eq 0 ]
  home="$(cat "${state}/user-home")"
  cat "${state}/installer.events"
  local log
  log="$(package_dir)/${SETUP_LOG_NAME}"
  echo "The set-up's log:"
  cat "${log}"
  [ "$(cat "${state}/installer.status")" = 0 ]
  grep -qx wizard-answered "${state}/installer.events"
  grep -qxF "Wine wine собран для WoW64 и 32-битный префикс не создает, а 32-битного Wine рядом с ним нет: клиент будет установлен в 64-битный префикс, где WoW64 запускает 32-битные программы." "${log}"
  grep -qxF "Wine для установки: wine (загрузчик /usr/lib/x86_64-linux-gnu/wine/wine); префикс Wine ${home}/${PREFIX_DIR_NAME} 64-битный." "${log}"
  grep -qxF -- "- префикс Wine: готов (64-битный, Wine: wine)" "${log}"
  grep -qx "Установка завершена." "${log}"
  grep -qx '#arch=win64' "${home}/${PREFIX_DIR_NAME}/system.reg"
  [ -f "${home}/${PREFIX_DIR_NAME}/${CLIENT_DIR_IN_64BIT_PREFIX}/${CLIENT_LAUNCHER_NAME}" ]
  grep -qF 'Program Files (x86)' "${home}/${DESKTOP_DIR_NAME}/${SHORTCUT_NAME}"
}

# bats test_tags=wow64
@test "with a WoW64 Wine alone on a kernel that runs no 32-bit code the set-up names that cause, not a missing package, and removes the prefix it made" {
  wow64_root_wine
  if kernel_runs_32bit_code; then
    skip "this machine's kernel runs 32-bit code: WoW64 runs the client here (the case above), so its failure cannot be met"
  fi
  installer_mode=window
  run_failing_installer --hide wine32
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}the\ client\ set-up\ did\ not\ complete:\ see\ "${PACKAGE_DIR_NAME}/${SETUP_LOG_NAME}"$ ]]
  local log
  log="$(package_dir)/${SETUP_LOG_NAME}"
  echo "The set-up's log:"
  cat "${log}"
  grep -qxF "Ошибка: Wine wine (WoW64) не запускает 32-битные программы Windows: его 32-битная часть (/usr/lib/x86_64-linux-gnu/wine/i386-windows) на месте, но этот компьютер не выполняет 32-битный код (ядро Linux без поддержки 32-битных программ). Клиент — 32-битная программа: установите его на компьютере, ядро которого выполняет 32-битные программы." "${log}"
  grep -qxF -- "- префикс Wine: не создан: компьютер не выполняет 32-битные программы" "${log}"
  run grep -c -e "Пакеты Wine:" -e "Установите 32-битную часть Wine" "${log}"
  [ "${output}" = 0 ]
  [ ! -e "${home}/${PREFIX_DIR_NAME}" ]
  echo "# ${no_wow64_reason}" >&3
}
