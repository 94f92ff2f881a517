#!/usr/bin/env bats
# install_ondrela.sh against recording stand-ins for wine and its tools, in a throwaway
# home: whole runs for what the steps do together, its functions called alone for what
# one of them decides. How the shortcuts start the client is in shortcut_launch.bats.

bats_require_minimum_version 1.5.0
load helpers
load setup_helpers

# How long the set-up must still wait at its prompt on a terminal: one that
# does not wait ends at once.
readonly PROMPT_HOLDS_SECONDS=1

setup() {
  setup_package
  stub xdg-user-dir
  stub gio
}

teardown() {
  end_tmpfs_home
  # A client that a failed case left running would keep bats' output open.
  local client
  if [ -f "$RECORD_LOG.client-pid" ]; then
    while read -r client; do
      kill "$client" 2> /dev/null || true
    done < "$RECORD_LOG.client-pid"
  fi
}

expected_output() {
  printf '%s\n' "$separator"
  cat "$pkg/README.md"
  printf '%s\n' "$separator" "Wine для установки: wine (загрузчик $stubs/wine); префикс Wine $(prefix) 32-битный." "Добавление ассоциаций для .tif файлов в реестр Wine..." "$associations_done"
  summary
}

@test "set-up shows the README, prepares the prefix, writes the ten entries and installs the client" {
  run_setup
  diff <(expected_output) <(printf '%s\n' "$output")
  [ "$output" = "$(expected_output)" ]
  check_complete
}

# --- A step that fails: each fault named (break_setup), then repaired and run again in
# the same home, which completes.

# check_fault FAULT STATUS UPTO LINE [STEP=OUTCOME]...: break_setup FAULT, a run and
# check_setup with the rest; then repair_setup FAULT and a run that completes.
check_fault() {
  local fault="$1"
  shift
  break_setup "$fault"
  run_setup
  check_setup "$@"
  repair_setup "$fault"
  run_setup
  check_complete
}

@test "fault: Wine missing" {
  check_fault no-wine 1 "" "Ошибка: Wine не установлен. Установите Wine вместе с его 32-битной частью и запустите установку снова." \
    prefix="не создан: Wine не установлен" associations="$no_prefix" client="$no_prefix" shortcut="$no_prefix" report="$no_prefix"
}

@test "fault: the prefix cannot be updated by wineboot" {
  check_fault prefix-not-updated 1 "[wineboot]" "$wine_packages" \
    prefix="не создан: 32-битная часть Wine отсутствует или не запускается" associations="$no_prefix" client="$no_prefix" shortcut="$no_prefix" report="$no_prefix"
  [[ "$(cat "$pkg/$SETUP_LOG_NAME")" != *"Недостроенный"* ]]
}

@test "fault: one of the ten entries is not written" {
  check_fault entry-fails 1 all "Ошибка: не добавлено записей об ассоциациях для .tif файлов в реестр Wine: 1 из 10." \
    associations="ошибка: не добавлено записей: 1 из 10"
}

@test "fault: the client's installer cancelled" {
  check_fault installer-cancelled 1 'C:\ZLVR_1030_Full.exe' "Ошибка: клиент не установлен (нет файла @L@): установка отменена или не удалась. Компонент отчетов не зарегистрирован, ярлык не создан." \
    client="не установлен: установка отменена или не удалась" shortcut="$no_client" report="$no_client"
}

@test "fault: the report component not registered" {
  check_fault registration-fails 1 all "Ошибка: компонент отчетов FastReport3.dll не зарегистрирован." \
    report="ошибка: не зарегистрирован"
}

@test "fault: another set-up of the user's holds its lock, so no Wine starts" {
  check_fault setup-running 1 "" "Ошибка: установка клиента уже идет в другом окне. Дождитесь ее окончания и запустите установку снова." \
    prefix="не создан: установка клиента уже идет в другом окне" associations="$no_prefix" client="$no_prefix" shortcut="$no_prefix" report="$no_prefix"
}

@test "no fault: a file manager without the trust mark" {
  break_setup trust-mark-unsupported
  run_setup
  check_complete
}

# --- A full home: the step that does not fit names the full disk and its free space,
# not Wine's 32-bit part; the same run with space completes.

# check_full_disk SIZE SETTINGS FAULT INSTALLER_KB UPTO LINE PREFIX CLIENT LEFT: the home
# a tmpfs of SIZE; SETTINGS, the stand-ins' sizes ("-": none: STUB_PREFIX_KB, the KB of
# the prefix's DLLs; STUB_CLIENT_KB, of the client's files); FAULT, a setting that makes a
# step fail otherwise ("-": none); INSTALLER_KB, the package's client installer in KB
# ("-": the fixture's few bytes); UPTO and LINE as check_setup takes them; PREFIX and
# CLIENT, the two steps' outcomes; LEFT, what the run left: "no prefix", "installer cut
# short", "client cut short", "-" (not looked at). Wine's messages and status for a
# prefix that does not fit are those of Wine 8.0 on a full tmpfs. Then the home grows to
# 300 MB and the set-up runs again, without FAULT.
check_full_disk() {
  local size="$1" sizes="$2" fault="$3" installer="$4" upto="$5" line="$6" prefix_outcome="$7" client_outcome="$8" left="$9"
  local -a settings failing outcomes
  if [ "$installer" != - ]; then
    head -c "${installer}K" /dev/zero >> "$pkg/ZLVR_1030_Full.exe"
  fi
  read -r -a settings <<< "${sizes#-}"
  read -r -a failing <<< "${fault#-}"
  script_prefix=(env "${settings[@]}" "${failing[@]}")
  tmpfs_home "$size"
  run_setup
  if [ "$client_outcome" = "$no_prefix" ]; then
    outcomes=(prefix="$prefix_outcome" associations="$no_prefix" client="$no_prefix" shortcut="$no_prefix" report="$no_prefix")
  else
    outcomes=(prefix="$prefix_outcome" client="$client_outcome" shortcut="$no_client" report="$no_client")
  fi
  check_setup 1 "$upto" "$line" "${outcomes[@]}"
  if [[ "$line" == *"диск заполнен"* ]]; then
    [ "$(grep -c "диск заполнен, в файловой системе" <<< "$output")" -eq 1 ]
    [[ "$output" != *"32-битная часть Wine"* ]]
    [[ "$output" != *"$wine_packages"* ]]
  else
    [[ "$output" != *"диск заполнен"* ]]
  fi
  case "$left" in
    "no prefix")
      grep -qxF "Недостроенный префикс Wine $(prefix) удален: следующая установка создаст его заново." <<< "$output"
      in_tmpfs_home test ! -e "$(prefix)"
      ;;
    "installer cut short")
      [ "$(in_tmpfs_home stat -c %s "$(prefix)/drive_c/ZLVR_1030_Full.exe")" -lt "$(stat -c %s "$pkg/ZLVR_1030_Full.exe")" ]
      in_tmpfs_home test ! -e "$(client_dir)"
      ;;
    "client cut short")
      in_tmpfs_home cmp "$pkg/ZLVR_1030_Full.exe" "$(prefix)/drive_c/ZLVR_1030_Full.exe"
      [ "$(in_tmpfs_home stat -c %s "$(client_dir)/FastReport3.dll")" -lt 2097152 ]
      in_tmpfs_home test ! -e "$(client_dir)/$CLIENT_LAUNCHER_NAME"
      ;;
  esac

  grow_tmpfs_home 300m
  script_prefix=("${tmpfs_enter[@]}" env "${settings[@]}")
  run_setup
  check_complete
}

@test "full home: the prefix does not fit at Wine's first start" {
  check_full_disk 1m STUB_PREFIX_KB=2048 - - "[chcp & set WINE]" "Ошибка: префикс Wine @P@ не создан: диск заполнен, в файловой системе @H@ свободно 0 КБ. Освободите место и запустите установку снова." "не создан: диск заполнен" "$no_prefix" "no prefix"
}

@test "full home: wineboot fails with 150 MB free, less than a prefix takes" {
  check_full_disk 151m - STUB_WINEBOOT_STATUS=1 - "[wineboot]" "Ошибка: префикс Wine @P@ не создан: диск заполнен, в файловой системе @H@ свободно 150 МБ. Освободите место и запустите установку снова." "не создан: диск заполнен" "$no_prefix" "no prefix"
}

@test "full home: wineboot fails with 250 MB free, which is no full disk" {
  check_full_disk 250m - STUB_WINEBOOT_STATUS=1 - "[wineboot]" "$wine_packages" "не создан: 32-битная часть Wine отсутствует или не запускается" "$no_prefix" "no prefix"
}

@test "full home: the client's installer does not fit into the prefix" {
  check_full_disk 2m STUB_PREFIX_KB=1536 - 1024 "WWW_OpenURL" "Ошибка: установщик клиента не скопирован в префикс Wine: диск заполнен, в файловой системе @H@ свободно 0 КБ. Освободите место и запустите установку снова." "${step_done[prefix]}" "не установлен: диск заполнен" "installer cut short"
}

@test "full home: the client's files do not fit" {
  check_full_disk 2m "STUB_PREFIX_KB=512 STUB_CLIENT_KB=2048" - - 'C:\ZLVR_1030_Full.exe' "Ошибка: клиент не установлен: диск заполнен, в файловой системе @H@ свободно 0 КБ. Освободите место и запустите установку снова." "${step_done[prefix]}" "не установлен: диск заполнен" "client cut short"
}

@test "full home: the client's installer cancelled with room is no full disk" {
  check_full_disk 8m STUB_PREFIX_KB=512 STUB_INSTALLER_CANCELLED=1 - 'C:\ZLVR_1030_Full.exe' "Ошибка: клиент не установлен (нет файла @L@): установка отменена или не удалась. Компонент отчетов не зарегистрирован, ярлык не создан." "${step_done[prefix]}" "не установлен: установка отменена или не удалась" -
}

# --- A set-up cut short: the prefix it began carries its mark until it is ready.

@test "a prefix that an interrupted set-up began is made again, and the run completes" {
  mkdir -p "$(prefix)/drive_c/windows"
  : > "$(prefix)/.zlvr-setup-unfinished"
  echo "half a DLL" > "$(prefix)/drive_c/windows/kernel32.dll"
  run_setup
  check_complete
  grep -qxF "Префикс Wine $(prefix) не достроен: установка, которая его начала, была прервана. Он будет создан заново." <<< "$output"
  [ ! -e "$(prefix)/drive_c/windows/kernel32.dll" ]
  [ ! -e "$(prefix)/.zlvr-setup-unfinished" ]
}

@test "a folder at the prefix's place that Wine never finished and no set-up began is named and kept" {
  mkdir -p "$(prefix)/drive_c"
  echo "user data" > "$(prefix)/drive_c/notes.txt"
  export STUB_WINEBOOT_STATUS=1
  run_setup
  check_setup 1 "[wineboot]" "Ошибка: папка префикса Wine @P@ уже есть, но Wine ее не достроил, а установка ее не начинала, поэтому она не изменена. Переименуйте или удалите эту папку и запустите установку снова." \
    prefix="не готов: папка префикса не достроена Wine" associations="$no_prefix" client="$no_prefix" shortcut="$no_prefix" report="$no_prefix"
  [ "$(cat "$(prefix)/drive_c/notes.txt")" = "user data" ]
}

# --- Runs again, the prompt, the locks.

@test "a second run repeats every step and leaves one shortcut" {
  run_setup
  check_complete
  cp "$(shortcut)" "$BATS_TEST_TMPDIR/first.desktop"
  run_setup
  [ "$output" = "$(expected_output)" ]
  check_complete
  [ "$(ls -A "$HOME/$DESKTOP_DIR_NAME")" = "$SHORTCUT_NAME" ]
  [ "$(ls -A "$HOME/.local/share/applications")" = "$SHORTCUT_NAME" ]
  cmp "$BATS_TEST_TMPDIR/first.desktop" "$(shortcut)"
}

@test "at the end the set-up asks for Enter and waits for it on a terminal only" {
  local input="$BATS_TEST_TMPDIR/input" out="$BATS_TEST_TMPDIR/terminal" pid
  mkfifo "$input"

  # No terminal: it ends at once, even though its input would never bring a line.
  # shellcheck disable=SC2016 # the inner script expands its own arguments
  run --separate-stderr timeout 30 bash -c 'cd "$1" && bash ./install_ondrela.sh 5<> "$2" <&5 5<&-' _ "$pkg" "$input"
  [ "$status" -eq 0 ]
  [ "$output" = "$(expected_output)" ]

  # On a terminal it waits for a line, then ends.
  exec 4<> "$input"
  (cd "$pkg" && exec timeout 60 script -qefc "bash ./install_ondrela.sh" /dev/null <&4 > "$out" 2>&1 3>&-) &
  pid=$!
  wait_for_line "$out" -F "$enter_line"
  # This wait must run out: the set-up waits for its line.
  if wait_until "$PROMPT_HOLDS_SECONDS" "the set-up ending without a line typed" process_ended "$pid" 2>/dev/null; then
    echo "the set-up ended at its prompt, with no line typed"
    return 1
  fi
  # A window closed at the prompt has the set-up's outcome already, and its log.
  [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = complete ]
  [ "$(tail -n 1 "$pkg/$SETUP_LOG_NAME")" = "$enter_line" ]
  printf '\n' >&4
  wait "$pid"
  exec 4>&-
  [ "$(tr -d '\r' < "$out" | tail -n 3)" = "$separator
$enter_line" ]
}

# The installer waits for the set-up by the lock on its result file, which the
# script alone holds: what the set-up leaves running must not hold it too.
@test "the lock on the result file ends with the script, not with a process that the set-up left running" {
  local left
  export STUB_INSTALLER_LEAVES_PROCESS=1
  run_setup
  left="$(cat "$RECORD_LOG.left-pid")"
  kill -0 "$left"
  run flock --nonblock --conflict-exit-code 3 "$pkg/$SETUP_RESULT_NAME" true
  local result_lock="$status"
  # Nor the user's set-up lock, which would keep the next installation out.
  run flock --nonblock --conflict-exit-code 3 "$HOME/.zlvr_setup.lock" true
  kill "$left"
  [ "$result_lock" -eq 0 ]
  [ "$status" -eq 0 ]
  [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = complete ]
}

@test "a set-up started while another runs in the same directory touches nothing of that one's" {
  echo "the other set-up's log" > "$pkg/$SETUP_LOG_NAME"
  echo "started" > "$pkg/$SETUP_RESULT_NAME"
  exec 7>> "$pkg/$SETUP_RESULT_NAME"
  flock 7
  : > "$RECORD_LOG"
  run_script_split install_ondrela.sh
  exec 7>&-
  [ "$status" -eq 1 ]
  [ "$output" = "Ошибка: установка клиента уже идет в другом окне из этой папки. Дождитесь ее окончания и запустите установку снова." ]
  [ "$(cat "$pkg/$SETUP_LOG_NAME")" = "the other set-up's log" ]
  [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = started ]
  [ ! -s "$RECORD_LOG" ]
}

# --- The shortcut.

@test "the installed shortcut names the user's prefix exactly as the packaged one is laid out" {
  run_setup
  [ "$status" -eq 0 ]
  # The client's path in double quotes, each backslash as four, in both shortcuts alike.
  local launcher="\"${CLIENT_LAUNCHER_WINDOWS_PATH//\\/\\\\\\\\}\""
  [ "$(grep '^Exec=' "$(shortcut)")" = "Exec=env WINEPREFIX=\"$HOME/$PREFIX_DIR_NAME\" wine $launcher" ]
  [[ "$(grep '^Exec=' "$pkg/$SHORTCUT_NAME")" == *" $launcher" ]]
  [ "$(grep -v '^Exec=' "$(shortcut)")" = "$(grep -v '^Exec=' "$pkg/$SHORTCUT_NAME")" ]
  [ "$(sed -e 's/=.*//' "$(shortcut)")" = "$(sed -e 's/=.*//' "$pkg/$SHORTCUT_NAME")" ]
}

@test "without xdg-user-dir the shortcut goes to the Russian desktop folder" {
  minimal_path
  run_setup
  check_complete
}

@test "the desktop folder configured for xdg-user-dir is used" {
  rm "$stubs/xdg-user-dir"
  mkdir -p "$HOME/.config"
  # shellcheck disable=SC2016 # the file names the variable for xdg-user-dir
  printf 'XDG_DESKTOP_DIR="$HOME/Мой стол"\n' > "$HOME/.config/user-dirs.dirs"
  run_setup
  [ "$status" -eq 0 ]
  [ -x "$HOME/Мой стол/$SHORTCUT_NAME" ]
  [ ! -e "$HOME/$DESKTOP_DIR_NAME" ]
}

# desktop_dir_for NAMED EXPECTED: where xdg-user-dir names NAMED (@H@ the home), the
# shortcut goes to EXPECTED (@D@ the Russian desktop folder's name).
desktop_dir_for() {
  export STUB_XDG_DESKTOP="${1//@H@/"$HOME"}"
  local expected="${2//@H@/"$HOME"}"
  [ "$(desktop_dir)" = "${expected//@D@/"$DESKTOP_DIR_NAME"}" ]
}

@test "desktop folder: a named one" {
  load_setup
  desktop_dir_for "@H@/Стол" "@H@/Стол"
}

@test "desktop folder: a named one with a space, deeper" {
  load_setup
  desktop_dir_for "@H@/a/b/desk top" "@H@/a/b/desk top"
}

@test "desktop folder: the home named, as a disabled desktop folder, means the Russian one" {
  load_setup
  desktop_dir_for "@H@" "@H@/@D@"
  desktop_dir_for "@H@/" "@H@/@D@"
}

@test "desktop folder: none named means the Russian one" {
  load_setup
  desktop_dir_for "" "@H@/@D@"
}

# Exec quoting inside double quotes gives \ " ` $ a backslash, the value escaping then
# doubles every backslash, and "%" is doubled as no field code.
@test "a path in the shortcut's Exec value is quoted for Exec and escaped for the file" {
  load_setup
  [ "$(desktop_exec_quoted 'C:\Program Files\a b')" = 'C:\\\\Program Files\\\\a b' ]
  [ "$(desktop_exec_quoted '/home/a"b`c$d%e')" = '/home/a\\"b\\`c\\$d%%e' ]
}

# --- The log's filter.

@test "the log's filter shows Wine's console lines converted from its code page and keeps debug lines and crashes out of the window" {
  load_setup
  printf 'Active code page: 866\r\n' > "$work_dir/start.out"
  : > "$log_file"
  local input
  input="$(printf 'reg: операция успешно завершена\r\n' | iconv -f UTF-8 -t CP866; printf '%s\n' "0048:err:ole:start_rpcss Failed to start RpcSs service" "wine: Unhandled exception 0x00000000 in thread 248" "Got unexpected trap -1" "qemu: uncaught target signal 11 (Segmentation fault) - core dumped" "plain line")"
  # After the end of the steps, nothing is passed on.
  input+=$'\n'"$end_of_steps"$'\nclient: a late line'
  run show_and_log no "$work_dir/crashes" <<< "$input"
  [ "$output" = "reg: операция успешно завершена
plain line" ]
  [ "$(cat "$work_dir/crashes")" = 2 ]
  [ "$(sed -n 1p "$log_file")" = "reg: операция успешно завершена" ]
  [ "$(wc -l < "$log_file")" -eq 6 ]
  [ "$(tail -n 1 "$log_file")" = "plain line" ]
  run show_and_log yes "$work_dir/crashes" <<< "$input"
  [ "$(wc -l <<< "$output")" -eq 6 ]
}

# Measured with Wine 8 and 10 in ru_RU.UTF-8: reg writes its message into the
# set-up's pipe in code page 866 with CR LF, as chcp names it, and Wine's debug
# channels write lines such as these on standard error.
@test "a whole run shows reg's Russian messages readable, keeps Wine's debug lines in the log alone and counts crashes in the summary" {
  local debug_lines=$'0048:err:ole:start_rpcss Failed to start RpcSs service\nwine: Unhandled exception 0x00000000 in thread 248 at address 00000000 (thread 0248), starting debugger...'
  export STUB_WINE_CODEPAGE=866
  export STUB_WINE_DEBUG_LINES="$debug_lines"
  run_setup
  [ "$status" -eq 0 ]
  [ "$(grep -cxF "reg: операция успешно завершена" <<< "$output")" -eq 10 ]
  iconv -f UTF-8 -t UTF-8 "$pkg/$SETUP_LOG_NAME" > /dev/null
  [ "$(grep -vxF -f <(printf '%s\n' "$debug_lines") "$pkg/$SETUP_LOG_NAME")" = "$output" ]
  [ "$(grep -c ':err:\|Unhandled' "$pkg/$SETUP_LOG_NAME")" -eq 2 ]
  [ "$(tail -n 10 <<< "$output")" = "$(summary crashes=1)" ]
  WINEDEBUG=err+all run_setup
  [ "$(cat "$pkg/$SETUP_LOG_NAME")" = "$output" ]
  [ "$(grep -c ':err:\|Unhandled' <<< "$output")" -eq 2 ]
}

# --- The display for Wine.

# display_case DISPLAY WAYLAND SESSION VERSION USES_WINE: in a session with DISPLAY and
# WAYLAND_DISPLAY ("-": unset), where the installer left SESSION in
# install_ondrela.display ("-": no file) and Wine is VERSION, the set-up gives Wine the
# session's X display (a terminal's own DISPLAY loses to it) and starts a Wine that can
# show windows there ("yes") or none ("no").
display_case() {
  load_setup
  unset DISPLAY WAYLAND_DISPLAY
  if [ "$1" != - ]; then
    export DISPLAY="$1"
  fi
  if [ "$2" != - ]; then
    export WAYLAND_DISPLAY="$2"
  fi
  if [ "$3" != - ]; then
    printf '%s\n' "$3" > "$display_file"
  fi
  export STUB_WINE_VERSION="$4"
  run take_session_display
  if [ "$3" != - ] && [ "$3" != "$1" ] && [[ "$3" == *:* ]]; then
    [ "$output" = "Дисплей X сеанса для Wine: $3 (терминал указал: ${1/#-/нет})." ]
  else
    [ -z "$output" ]
  fi
  take_session_display > /dev/null
  if [ "$5" = yes ]; then
    wine_has_display wine
  else
    run ! wine_has_display wine
  fi
}

@test "display: Wayland alone and Wine 8 starts no Wine" {
  display_case - wayland-1 - 8.0 no
}

@test "display: a terminal's Wayland name in DISPLAY is no X display" {
  display_case wayland-1 wayland-1 - 8.0 no
}

@test "display: Wayland alone and Wine 10, which draws there" {
  display_case - wayland-1 - 10.0 yes
}

@test "display: an X display beside Wayland" {
  display_case :0 wayland-1 - 8.0 yes
}

@test "display: X alone" {
  display_case :1 - - 8.0 yes
}

@test "display: the session's X display wins over the terminal's Wayland name" {
  display_case wayland-1 wayland-1 :0 8.0 yes
}

@test "display: the session's X display where the terminal set none" {
  display_case - wayland-1 :0 8.0 yes
}

@test "display: the session's X display that the terminal kept" {
  display_case :0 wayland-1 :0 8.0 yes
}

@test "display: a Wayland name left as the session's display is not taken" {
  display_case wayland-1 wayland-1 wayland-1 8.0 no
}

@test "a whole run in a Wayland session without X and with Wine 8 starts no Wine and says why" {
  export WAYLAND_DISPLAY=wayland-1
  run_setup
  [ "$status" -eq 1 ]
  [ "$(sed -e 's/ cwd=.*//' "$RECORD_LOG")" = "wine [--version]" ]
  grep -qxF "Ошибка: Wine нужен X-сервер (Xwayland), а в этом сеансе Wayland его нет: установите Xwayland или войдите в сеанс X11 и запустите установку снова." <<< "$output"
  [ "$(tail -n 9 <<< "$output")" = "$(summary prefix="не создан: нет X-сервера (Xwayland) для Wine" associations="$no_prefix" client="$no_prefix" shortcut="$no_prefix" report="$no_prefix")" ]
  [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = failed ]
}

# --- The end of Wine's processes.

@test "Wine's processes that do not end within the bound are waited for through the chosen Wine's server, and left running" {
  load_setup
  export STUB_WINESERVER_HANGS=1 WINEPREFIX
  WINEPREFIX="$(prefix)"
  mkdir -p "$WINEPREFIX"
  wine_choice=([command]=wine [server]="$stubs/wineserver")
  wine_end_seconds=1
  # The whole bound, wherever in a second of the shell's clock the wait began.
  local started="${EPOCHREALTIME//[.,]/}"
  run end_wine_processes
  [ "$(( ${EPOCHREALTIME//[.,]/} - started ))" -ge 1000000 ]
  [ "$status" -eq 0 ]
  [ "$output" = "Программы Wine в префиксе работают и через 1 с (например, клиент, запущенный его установщиком): установка их не останавливает." ]
  [ "$(sed -e 's/ cwd=.*//' "$RECORD_LOG")" = "wineserver [-w]" ]
}

# The client that its installer's last page started keeps Wine's session going: the
# summary does not wait out the bound for it. The bound stays the default one here.
@test "a client running from the prefix ends the wait for Wine's processes at once and is named; one from another prefix does not" {
  local client
  load_setup
  fake_client
  export STUB_WINESERVER_HANGS=1
  wine_choice=([command]=wine [server]="$stubs/wineserver")
  mkdir -p "$(prefix)"
  WINEPREFIX="$(prefix).other" "$stubs/zlvr_launcher.exe" > /dev/null 2>&1 3>&- &
  client=$!
  echo "$client" >> "$RECORD_LOG.client-pid"
  WINEPREFIX="$(prefix)" wine_end_seconds=1 run end_wine_processes
  kill "$client"
  [ "$output" = "Программы Wine в префиксе работают и через 1 с (например, клиент, запущенный его установщиком): установка их не останавливает." ]

  WINEPREFIX="$(prefix)" "$stubs/zlvr_launcher.exe" > /dev/null 2>&1 3>&- &
  client=$!
  echo "$client" >> "$RECORD_LOG.client-pid"
  wait_until 10 "the client's process name" grep -qx "$client_process_name" "/proc/$client/comm"
  WINEPREFIX="$(prefix)" run end_wine_processes
  kill "$client"
  [ "$status" -eq 0 ]
  [ "$output" = "Удаленный клиент запущен из префикса $(prefix) (процесс $client) и работает дальше: установка его не останавливает." ]
}

# fake_client: the client's program for the recorder's installer to start: it says
# something after the set-up has ended, then runs until it is ended. It starts no
# program of its own (it waits on a pipe that nobody writes), as a process forked from
# it would carry its name for a moment and be named beside it.
fake_client() {
  mkfifo "$stubs/zlvr_launcher.exe.pipe"
  cat > "$stubs/zlvr_launcher.exe" <<'CLIENT'
#!/bin/bash
exec 4<> "$0.pipe"
read -r -t 3 -u 4 _
echo "client: still running"
while :; do
  read -r -t 1 -u 4 _
done
CLIENT
  chmod 755 "$stubs/zlvr_launcher.exe"
}

# The installer's last page started the client, as real installers do; the user keeps it
# open and runs the installation again.
@test "the client that its installer started runs on after the set-up, out of the window; a second set-up names it and waits until it is closed" {
  local client out="$BATS_TEST_TMPDIR/second" second
  fake_client
  # Wine's server serves the client as long as it runs.
  export STUB_INSTALLER_STARTS_CLIENT=1 STUB_WINESERVER_HANGS=1
  run_setup
  check_complete
  client="$(cat "$RECORD_LOG.client-pid")"
  kill -0 "$client"
  # The summary came without waiting for Wine's session to end.
  grep -qxF "Удаленный клиент запущен из префикса $(prefix) (процесс $client) и работает дальше: установка его не останавливает." <<< "$output"
  # What it says later reaches neither the window nor the log, and it can say it:
  # someone reads its output after the set-up (it would die of SIGPIPE otherwise).
  sleep 4
  kill -0 "$client"
  [[ "$output" != *"client: still running"* ]]
  [ "$(tail -n 1 "$pkg/$SETUP_LOG_NAME")" = "$enter_line" ]

  unset STUB_INSTALLER_STARTS_CLIENT STUB_WINESERVER_HANGS
  : > "$RECORD_LOG"
  (cd "$pkg" && exec bash ./install_ondrela.sh < /dev/null > "$out" 2>&1 3>&-) &
  second=$!
  wait_for_line "$out" -xF "Удаленный клиент запущен из префикса $(prefix) (процесс $client). Закройте его, и установка продолжится."
  # It waits for the user, with the client running, before the client's installer.
  sleep 1
  kill -0 "$second"
  kill -0 "$client"
  [ "$(grep -c 'ZLVR_1030_Full' "$RECORD_LOG")" -eq 0 ]
  kill "$client"
  wait "$second"
  grep -qxF "Удаленный клиент закрыт, установка продолжается." "$out"
  [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = complete ]
  [ "$(grep -c 'ZLVR_1030_Full' "$RECORD_LOG")" -eq 1 ]
}

@test "Wine's processes are waited for only where the chosen Wine's server is known" {
  load_setup
  wine_choice=([command]=wine [server]="" [loader]="")
  run end_wine_processes
  [ "$output" = "Сервер Wine не найден рядом с его загрузчиком (Wine его не назвал): окончание процессов Wine не ожидается." ]
  wine_choice=()
  run end_wine_processes
  [ -z "$output" ]
  [ ! -s "$RECORD_LOG" ]
}

# --- The choice of Wine and of the prefix's kind.

# check_wine_choice OTHERS SETTINGS BEFORE STATUS USED PLACE OUTCOME LINE: with the Wines
# OTHERS on PATH besides the default "wine" ("wine32" or -), the stand-ins' SETTINGS
# ("-": none; @D@ stands for a Wine library directory whose i386-windows holds the 32-bit
# Windows part, @d@ for one whose i386-windows does not) and the prefix there before
# (BEFORE: "-" for none, else its kind), the set-up ends with STATUS, used the Wine and
# the prefix's kind USED ("-": none), put the client in PLACE ("x86": Program Files (x86),
# "plain": Program Files, "-": nowhere), and shows the prefix's OUTCOME and LINE (@P@: the
# prefix, @L@: the loaders). Each Wine's server lies beside its loader and not on PATH,
# so every server call shows that the set-up found it through its Wine. A prefix that was
# there keeps the user's file; one this run made for a Wine that cannot run the client
# is gone.
check_wine_choice() {
  local others="$1" settings="$2" before="$3" expected_status="$4" used="$5" client_place="$6" outcome="$7" line="$8"
  local loaders="$BATS_TEST_TMPDIR/loaders" dll_dir="$BATS_TEST_TMPDIR/wine-dlls"
  local partial_dll_dir="$BATS_TEST_TMPDIR/wine64-dlls"
  local -a env_settings
  mkdir -p "$loaders" "$dll_dir/i386-windows"
  : > "$dll_dir/i386-windows/kernel32.dll"
  # Debian 13's 64-bit Wine 10 holds one library there, and its 32-bit part is wine32's.
  mkdir -p "$partial_dll_dir/i386-windows"
  : > "$partial_dll_dir/i386-windows/zlib1.dll"
  ln -s "$stubs/recorder" "$loaders/wineserver"
  rm "$stubs/wineserver"
  if [ "$others" = wine32 ]; then
    stub wine32
  fi
  if [ "$before" != - ]; then
    mkdir -p "$(prefix)/drive_c/windows"
    printf '#arch=%s\n' "$before" > "$(prefix)/system.reg"
    if [ "$before" = win64 ]; then
      mkdir -p "$(prefix)/drive_c/windows/syswow64"
    fi
    echo "user data" > "$(prefix)/drive_c/notes.txt"
  fi
  settings="${settings//@D@/"$dll_dir"}"
  settings="${settings//@d@/"$partial_dll_dir"}"
  read -r -a env_settings <<< "${settings#-}"
  minimal_path
  script_prefix+=(STUB_LOADER_DIR="$loaders" "${env_settings[@]}")
  run_setup
  [ "$status" -eq "$expected_status" ]
  line="${line//@P@/"$(prefix)"}"
  line="${line//@L@/"$loaders"}"
  line="${line//@D@/"$dll_dir"}"
  grep -qxF -- "$line" <<< "$output"
  grep -qxF -- "- префикс Wine: $outcome" <<< "$output"
  if [ "$used" = - ]; then
    [ ! -e "$(shortcut)" ]
  else
    local wine_used="${used% *}" arch_used="${used#* }" wineboot_call
    # Its server was found beside its loader.
    [[ "$(tail -n 1 "$RECORD_LOG")" == "wineserver [-w] "* ]]
    # Every step after the choice went through the chosen Wine, and in the prefix's kind.
    wineboot_call="$(grep -F '[wineboot] [-i]' "$RECORD_LOG")"
    [[ "$wineboot_call" == "$wine_used [wineboot] [-i] "* ]]
    if [ "$arch_used" = win32 ]; then
      [[ "$wineboot_call" == *" WINEARCH=[win32] "* ]]
      [ -z "$(grep -F 'syswow64' "$RECORD_LOG")" ]
    else
      [[ "$wineboot_call" == *" WINEARCH=[-] "* ]]
    fi
    [ -z "$(sed -n '/\[wineboot\]/,$p' "$RECORD_LOG" | grep -v -e "^$wine_used " -e '^wineserver ' -e '^xdg-user-dir ' -e '^gio ')" ]
  fi
  case "$client_place" in
    x86 | plain)
      local folder="Program Files"
      if [ "$client_place" = x86 ]; then
        folder="Program Files (x86)"
      fi
      [ -f "$(prefix)/drive_c/$folder/$CLIENT_FOLDER_NAME/$CLIENT_LAUNCHER_NAME" ]
      # The report component and its registry file from the client's folder, in a
      # 64-bit prefix by the 32-bit tools.
      local regsvr32_call
      regsvr32_call="$(grep -F '[/s] [FastReport3.dll]' "$RECORD_LOG")"
      [[ "$regsvr32_call" == *" cwd=[$(prefix)/drive_c/$folder/$CLIENT_FOLDER_NAME] "* ]]
      if [ "${used#* }" = win64 ]; then
        [[ "$regsvr32_call" == *' [C:\windows\syswow64\regsvr32.exe] '* ]]
        grep -qF '[C:\windows\syswow64\regedit.exe] [FRLanguage.reg]' "$RECORD_LOG"
      fi
      # The shortcut starts the client where it is, through the Wine that installed it.
      local windows_path="C:\\$folder\\$CLIENT_FOLDER_NAME\\$CLIENT_LAUNCHER_NAME"
      [ "$(grep '^Exec=' "$(shortcut)")" = "Exec=env WINEPREFIX=\"$(prefix)\" ${used% *} \"${windows_path//\\/\\\\\\\\}\"" ]
      grep -qxF -- "- удаленный клиент: установлен" <<< "$output"
      ;;
    -)
      [ ! -e "$(prefix)/drive_c/Program Files/$CLIENT_FOLDER_NAME" ]
      [ ! -e "$(prefix)/drive_c/Program Files (x86)/$CLIENT_FOLDER_NAME" ]
      ;;
  esac
  if [ "$before" != - ]; then
    [ "$(cat "$(prefix)/drive_c/notes.txt")" = "user data" ]
    grep -qx "#arch=$before" "$(prefix)/system.reg"
  elif [ "$used" = - ]; then
    [ ! -e "$(prefix)" ]
  fi
}

@test "Wine: a WoW64 default with wine32 beside it makes the 32-bit prefix through wine32" {
  check_wine_choice wine32 STUB_WINE_WOW64=1 - 0 "wine32 win32" plain "готов (32-битный, Wine: wine32)" "Wine для установки: wine32 (загрузчик @L@/wine32); префикс Wine @P@ 32-битный."
}

@test "Wine: a WoW64 default alone makes a 64-bit prefix, the client in Program Files (x86)" {
  check_wine_choice - "STUB_WINE_WOW64=1 STUB_WINE_DLL_DIR=@D@" - 0 "wine win64" x86 "готов (64-битный, Wine: wine)" "Wine wine собран для WoW64 и 32-битный префикс не создает, а 32-битного Wine рядом с ним нет: клиент будет установлен в 64-битный префикс, где WoW64 запускает 32-битные программы."
}

@test "Wine: a WoW64 default alone, the installer naming Program Files itself" {
  check_wine_choice - "STUB_WINE_WOW64=1 STUB_INSTALLER_OWN_PATH=1" - 0 "wine win64" plain "готов (64-битный, Wine: wine)" "Wine для установки: wine (загрузчик @L@/wine); префикс Wine @P@ 64-битный."
}

@test "Wine: a 64-bit Wine without a 32-bit part is named, its prefix removed" {
  check_wine_choice - "STUB_WINE_WOW64=1 STUB_WOW64_NO_I386=1 STUB_WINE_DLL_DIR=@d@" - 1 - - "не создан: 32-битная часть Wine отсутствует или не запускается" "Ошибка: у Wine wine нет 32-битной части (i386-windows), а клиент — 32-битная программа. Установите 32-битную часть Wine и запустите установку снова."
}

@test "Wine: a WoW64 Wine on a computer that runs no 32-bit code is named as such, its prefix removed" {
  check_wine_choice - "STUB_WINE_WOW64=1 STUB_WOW64_NO_I386=1 STUB_WINE_DLL_DIR=@D@" - 1 - - "не создан: компьютер не выполняет 32-битные программы" "Ошибка: Wine wine (WoW64) не запускает 32-битные программы Windows: его 32-битная часть (@D@/i386-windows) на месте, но этот компьютер не выполняет 32-битный код (ядро Linux без поддержки 32-битных программ). Клиент — 32-битная программа: установите его на компьютере, ядро которого выполняет 32-битные программы."
}

@test "Wine: a 64-bit prefix there with a classic Wine is used as 64-bit" {
  check_wine_choice - - win64 0 "wine win64" x86 "готов (64-битный, Wine: wine)" "Wine для установки: wine (загрузчик @L@/wine); префикс Wine @P@ 64-битный."
}

@test "Wine: a 32-bit prefix there with a WoW64 default and wine32 beside it goes through wine32" {
  check_wine_choice wine32 STUB_WINE_WOW64=1 win32 0 "wine32 win32" plain "готов (32-битный, Wine: wine32)" "Wine для установки: wine32 (загрузчик @L@/wine32); префикс Wine @P@ 32-битный."
}

@test "Wine: a 32-bit prefix there with a WoW64 default alone is named and kept" {
  check_wine_choice - STUB_WINE_WOW64=1 win32 1 - - "не готов: префикс 32-битный не подходит установленному Wine" "Ошибка: префикс Wine @P@ (32-битный) не подходит установленному Wine (его сообщение выше) и не изменен. Установите 32-битный Wine (в Альт — i586-wine, в Debian — wine32:i386) или переименуйте папку префикса, чтобы установка создала новый, и запустите установку снова."
}

@test "Wine: a 32-bit prefix there that Wine starts in but cannot update is named and kept" {
  check_wine_choice - STUB_WINEBOOT_STATUS=1 win32 1 - - "не готов: префикс 32-битный не подходит установленному Wine" "Ошибка: префикс Wine @P@ (32-битный) не подходит установленному Wine (его сообщение выше) и не изменен. Установите 32-битный Wine (в Альт — i586-wine, в Debian — wine32:i386) или переименуйте папку префикса, чтобы установка создала новый, и запустите установку снова."
}

@test "Wine: a 64-bit prefix there with a 32-bit Wine alone is named and kept" {
  check_wine_choice - STUB_WINE32_ONLY=1 win64 1 - - "не готов: префикс 64-битный не подходит установленному Wine" "Ошибка: префикс Wine @P@ (64-битный) не подходит установленному Wine (его сообщение выше) и не изменен. Установите 64-битный Wine (в Альт — wine, в Debian — wine64) или переименуйте папку префикса, чтобы установка создала новый, и запустите установку снова."
}

# --- The shared functions of the package's scripts.

# full_disk_for NEED_KB: what full_disk says of the test's directory for NEED_KB, on a
# tmpfs home of 2 MB of which 1.5 MB are written.
@test "full_disk names the file system and what is free, in KB below 1 MB, and nothing where there is enough" {
  tmpfs_home 3m
  in_tmpfs_home head -c 1536K /dev/zero > /dev/null
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  run in_tmpfs_home bash -c 'source "$1" && head -c 2560K /dev/zero > "$HOME/fill" && full_disk "$HOME/not/yet/there" 1024' _ "$pkg/package_functions.sh"
  [ "$status" -eq 0 ]
  [ "$output" = "в файловой системе $HOME свободно 512 КБ" ]
  # shellcheck disable=SC2016
  run in_tmpfs_home bash -c 'source "$1" && full_disk "$HOME" 512' _ "$pkg/package_functions.sh"
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  # shellcheck disable=SC2016
  run in_tmpfs_home bash -c 'source "$1" && rm "$HOME/fill" && full_disk "$HOME" 4096' _ "$pkg/package_functions.sh"
  [ "$status" -eq 0 ]
  [ "$output" = "в файловой системе $HOME свободно 3 МБ" ]
}
