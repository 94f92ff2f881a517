# Interactive set-up of the remote client in a Wine prefix of its own: a 32-bit one where
# the Wine at hand can make one, else a 64-bit one whose 32-bit part runs the client.
# Run as "bash ./install_ondrela.sh" in the package directory; a test may source it to
# call its functions, and then nothing runs. The steps are the table "steps" below, run
# in its order by run_steps; a step that needs a failed one is skipped, and no failure
# stops the others. The summary walks the same table. Everything the window shows is
# also kept in install_ondrela.log, and the outcome goes into install_ondrela.result,
# on whose lock the installer waits (doc/setup-window.md).

# shellcheck source-path=SCRIPTDIR
# shellcheck source=package_functions.sh
source "$(dirname "${BASH_SOURCE[0]}")/package_functions.sh"

readonly separator="============================================================================="
readonly prefix="$HOME/Wine32_OndrelaRemote"
# Left in a prefix that a set-up began, until the prefix is made and checked: a prefix
# that holds it was cut short (a full disk, a closed window, a power cut) and is made
# again; one without it is the user's and is never removed.
readonly unfinished_mark="$prefix/.zlvr-setup-unfinished"
readonly client_dir_name="OndrelaRemote_1.0"
readonly client_launcher="zlvr_launcher.exe"
readonly shortcut_name="Удаленный клиент Ондрела.desktop"
readonly applications_dir="$HOME/.local/share/applications"
readonly log_file="$PWD/install_ondrela.log"
readonly result_file="$PWD/install_ondrela.result"
readonly display_file="$PWD/install_ondrela.display"
# Held while a set-up runs, whichever package directory it runs in.
readonly setup_lock_file="$HOME/.zlvr_setup.lock"
readonly summary_title="Итоги установки:"
readonly run_again="запустите установку снова"
# Where Wine's 32-bit half comes from: on ALT a package of its own beside the 64-bit
# wine, on Debian the i386 build of wine32.
readonly wine_packages="Пакеты Wine: в Альт — wine и i586-wine, в Debian — wine и wine32:i386."
readonly wine_packages_short="в Альт — i586-wine, в Debian — wine32:i386"
readonly missing_32bit_part="Ошибка: префикс Wine $prefix не создан: 32-битная часть Wine отсутствует или не может запуститься. Установите 32-битную часть Wine и $run_again."
# A new 32-bit prefix takes hundreds of MB (602 MB with Debian 12's Wine 8.0): below
# this many KB free none can be made, whatever else went wrong.
readonly prefix_need_kb=204800
# A WoW64 Wine refuses a 32-bit prefix at once, before it makes anything (Wine 9 and
# 10: "wine: WINEARCH is set to 'win32' but this is not supported in wow64 mode.").
readonly wow64_refusal="not supported in wow64 mode"
# The Wines the set-up can use, in the order it tries them: the default one, then a
# classic 32-bit Wine installed beside a WoW64 default (Debian's wine32).
readonly wine_candidates=(wine wine32)
# How long the end of the set-up waits for Wine's own processes (end_wine_processes).
wine_end_seconds=30
# The client's processes as the kernel names them: Wine names a process after its
# Windows program, cut to the kernel's 15 bytes.
readonly client_process_name="${client_launcher:0:15}"
# The line after which the window shows nothing more of Wine's: what a program that the
# client's installer left running prints goes to the log alone.
readonly end_of_steps=$'\x1e'"zlvr-setup: end of steps"

# The steps, in the order they run: name | the summary's label | the step whose work it
# needs ("-": none) | its function | what the summary says of a step that needs this
# one when it failed. A step's function says its outcome (say_outcome) and returns 0
# when it worked, 1 when it failed, and 2 when it failed but left its work usable (the
# client's installer failed, yet the client is there).
readonly steps=(
  "prefix|префикс Wine|-|make_prefix|префикс Wine не создан"
  "associations|ассоциации для .tif файлов|prefix|add_associations|-"
  "client|удаленный клиент|prefix|install_client|клиент не установлен"
  "shortcut|ярлык|client|write_shortcut|-"
  "report|компонент отчетов|client|register_report_component|-"
)

# The set-up's state, all of it: each step's outcome, whether its work is there and,
# where not, what the summary says of the steps that need it; the step that runs;
# whether every step worked; whether Wine was started and the user's set-up lock held;
# and the Wine it chose.
declare -gA step_outcome=()
declare -gA step_usable=()
declare -gA step_missing=()
running_step=""
complete=yes
wine_started=no
setup_lock_held=yes
# The chosen Wine, filled by choose_wine alone: its command, its loader (WINELOADER) and
# server beside it, its library directory (WINEDLLDIR0), the prefix's kind (win32 or
# win64), and the Windows tools for the client's report component: in a 64-bit prefix
# the 32-bit ones, so that it lands where the 32-bit client reads.
declare -gA wine_choice=()
# A directory of the run's own: what Wine printed at the start that chose it
# (start_wine), and the crash count that the log's filter leaves for the summary.
work_dir=""

# --- Steps' helpers ---

# say_outcome TEXT: the running step's outcome, for the summary.
say_outcome() {
  step_outcome["$running_step"]="$1"
}

# arch_words ARCH: the prefix's kind as the window names it.
arch_words() {
  if [ "$1" = win64 ]; then
    echo "64-битный"
  else
    echo "32-битный"
  fi
}

# wine_has_display WINE: whether Wine can show windows in this session. An X display
# name has a colon; in a Wayland session without Xwayland there is none, and only Wine 9
# and later draw there, through their Wayland driver.
wine_has_display() {
  local wine_major
  if [[ "${DISPLAY:-}" == *:* ]] || [ -z "${WAYLAND_DISPLAY:-}" ]; then
    return 0
  fi
  wine_major="$("$1" --version | sed -n 's/^wine-\([0-9]*\).*/\1/p')"
  [ -n "$wine_major" ] && [ "$wine_major" -ge 9 ]
}

# take_session_display: the X display of the session the installer was started in, from
# install_ondrela.display, wins over a terminal's own DISPLAY (mate-terminal names its
# Wayland display there). Only an X display name (with a colon) is taken.
take_session_display() {
  local session_display=""
  if [ -f "$display_file" ]; then
    read -r session_display < "$display_file"
  fi
  if [[ "$session_display" == *:* ]] && [ "$session_display" != "${DISPLAY:-}" ]; then
    echo "Дисплей X сеанса для Wine: $session_display (терминал указал: ${DISPLAY:-нет})."
    export DISPLAY="$session_display"
  fi
}

# prefix_arch_of_existing: the prefix's kind as Wine wrote it into its registry; nothing
# for one that Wine never finished.
prefix_arch_of_existing() {
  sed -n 's/^#arch=\(win32\|win64\)$/\1/p' "$prefix/system.reg" 2> /dev/null | head -n 1
}

# set_wine_arch ARCH: the environment in which Wine works in the prefix as ARCH. A
# classic Wine's 32-bit loader refuses WINEARCH=win64 and runs a 64-bit prefix's
# programs without it.
set_wine_arch() {
  export WINEPREFIX="$prefix"
  if [ "$1" = win32 ]; then
    export WINEARCH=win32
  else
    unset WINEARCH
  fi
}

# start_wine COMMAND ARCH: starts a Windows program of no consequence with Wine COMMAND
# in the prefix as ARCH, which creates the prefix where there is none, and succeeds
# where it ran. Booting the Wine session with this program before "wineboot -i" keeps
# two services.exe from waiting on each other for ever under a slow emulator. What Wine
# printed goes to $work_dir/start.out (the code page, WINELOADER and WINEDLLDIR0) and
# $work_dir/start.err.
start_wine() {
  local status=0
  set_wine_arch "$2"
  "$1" cmd /c 'chcp & set WINE' > "$work_dir/start.out" 2> "$work_dir/start.err" || status=$?
  cat "$work_dir/start.err" >&2
  return "$status"
}

# record_wine COMMAND ARCH: fills the chosen Wine's record from what start_wine saw.
record_wine() {
  local loader
  local dll_dir
  loader="$(sed -n 's/^WINELOADER=\(.*[^\r]\)\r*$/\1/p' "$work_dir/start.out" | head -n 1)"
  dll_dir="$(sed -n 's/^WINEDLLDIR0=\\??\\[Zz]:\(.*[^\r]\)\r*$/\1/p' "$work_dir/start.out" | head -n 1 | tr '\134' /)"
  wine_choice=([command]="$1" [arch]="$2" [loader]="$loader" [dll_dir]="$dll_dir" [server]="" [regsvr32]=regsvr32 [regedit]=regedit)
  if [ -n "$loader" ] && [ -x "$(dirname "$loader")/wineserver" ]; then
    wine_choice[server]="$(dirname "$loader")/wineserver"
  fi
  if [ "$2" = win64 ]; then
    wine_choice[regsvr32]='C:\windows\syswow64\regsvr32.exe'
    wine_choice[regedit]='C:\windows\syswow64\regedit.exe'
  fi
}

# codepage: the OEM code page of Wine's console programs, from chcp's line.
codepage() {
  sed -n '1s/.*[^0-9]\([0-9][0-9]*\)[^0-9]*$/\1/p' "$work_dir/start.out" 2> /dev/null
}

# choose_wine ARCH_THERE: the first Wine of wine_candidates that starts in the prefix as
# the kind it has (ARCH_THERE, or "" for a new one: 32-bit) fills wine_choice. Where only
# a WoW64 Wine is at hand, a new prefix is 64-bit. Fails where no Wine starts.
choose_wine() {
  local candidate
  local wow64=""
  local arch=win32
  if [ "$1" = win64 ]; then
    arch=win64
  fi
  for candidate in "${wine_candidates[@]}"; do
    if ! command -v "$candidate" > /dev/null; then
      continue
    fi
    if start_wine "$candidate" "$arch"; then
      record_wine "$candidate" "$arch"
      return 0
    fi
    if grep -qF "$wow64_refusal" "$work_dir/start.err"; then
      wow64="$candidate"
    fi
  done
  if [ -n "$wow64" ] && [ -z "$1" ]; then
    echo "Wine $wow64 собран для WoW64 и 32-битный префикс не создает, а 32-битного Wine рядом с ним нет: клиент будет установлен в 64-битный префикс, где WoW64 запускает 32-битные программы."
    if start_wine "$wow64" win64; then
      record_wine "$wow64" win64
      return 0
    fi
  fi
  return 1
}

# runs_32bit_programs: the chosen Wine runs a 32-bit Windows program in the 64-bit prefix.
# A 64-bit Wine without a 32-bit part, or a WoW64 Wine on a computer that runs no 32-bit
# code, makes the prefix all the same and fails only here.
runs_32bit_programs() {
  "${wine_choice[command]-}" 'C:\windows\syswow64\cmd.exe' /c exit 0
}

# begin_prefix: a new prefix starts as a directory with the set-up's mark in it, so that
# a run cut short anywhere leaves a prefix known as unfinished. Fails where it cannot be
# made.
begin_prefix() {
  mkdir -p "$prefix" && : > "$unfinished_mark"
}

# remove_unfinished_prefix: removes the prefix, once Wine's processes have left it, if it
# carries the set-up's mark; a prefix without it stays, whatever is wrong with it. Fails
# where it was not removed, and says so.
remove_unfinished_prefix() {
  if [ ! -e "$unfinished_mark" ]; then
    return 0
  fi
  end_wine_processes
  if ! rm -rf "$prefix"; then
    echo "Ошибка: недостроенный префикс Wine $prefix не удален. Удалите его: Wine не достроит его и при свободном месте."
    return 1
  fi
}

# explain_prefix_failure STAGE ARCH_THERE: says why the prefix is not ready, after its
# start ("start"), "wineboot -i" ("create") or the check of a 64-bit one ("check")
# failed, in one order of causes, and removes the prefix if a set-up began it.
# ARCH_THERE is the kind of the prefix that was there before ("" for none, or one Wine
# never finished).
explain_prefix_failure() {
  local free_space
  local arch_there="$2"
  local dll_dir
  dll_dir="${wine_choice[dll_dir]-}"
  if [ "$1" = check ] && [ -n "$dll_dir" ] && [ -f "$dll_dir/i386-windows/kernel32.dll" ]; then
    echo "Ошибка: Wine ${wine_choice[command]-} (WoW64) не запускает 32-битные программы Windows: его 32-битная часть ($dll_dir/i386-windows) на месте, но этот компьютер не выполняет 32-битный код (ядро Linux без поддержки 32-битных программ). Клиент — 32-битная программа: установите его на компьютере, ядро которого выполняет 32-битные программы."
    say_outcome "не создан: компьютер не выполняет 32-битные программы"
  elif [ "$1" = check ]; then
    echo "Ошибка: у Wine ${wine_choice[command]-} нет 32-битной части (i386-windows), а клиент — 32-битная программа. Установите 32-битную часть Wine и $run_again."
    echo "$wine_packages"
    say_outcome "не создан: 32-битная часть Wine отсутствует или не запускается"
  elif [ ! -e "$unfinished_mark" ] && [ -n "$arch_there" ]; then
    prefix_unusable "$arch_there"
  elif [ ! -e "$unfinished_mark" ]; then
    echo "Ошибка: папка префикса Wine $prefix уже есть, но Wine ее не достроил, а установка ее не начинала, поэтому она не изменена. Переименуйте или удалите эту папку и $run_again."
    say_outcome "не готов: папка префикса не достроена Wine"
  elif free_space="$(full_disk "$prefix" "$prefix_need_kb")"; then
    # Wine counts a prefix as made once it has begun it, and never finishes one that
    # ran out of space: with space again, it still fails there.
    echo "Ошибка: префикс Wine $prefix не создан: диск заполнен, $free_space. Освободите место и $run_again."
    say_outcome "не создан: диск заполнен"
  else
    echo "$missing_32bit_part"
    echo "$wine_packages"
    say_outcome "не создан: 32-битная часть Wine отсутствует или не запускается"
  fi
  if [ -e "$unfinished_mark" ] && remove_unfinished_prefix; then
    echo "Недостроенный префикс Wine $prefix удален: следующая установка создаст его заново."
  fi
}

# explain_new_prefix_not_begun: the prefix's directory could not even be made.
explain_new_prefix_not_begun() {
  local free_space
  if free_space="$(full_disk "$prefix" "$prefix_need_kb")"; then
    echo "Ошибка: префикс Wine $prefix не создан: диск заполнен, $free_space. Освободите место и $run_again."
    say_outcome "не создан: диск заполнен"
    return 0
  fi
  echo "Ошибка: папка префикса Wine $prefix не создана (см. сообщение выше)."
  say_outcome "не создан: папка префикса не создана"
}

# prefix_unusable ARCH: the prefix there, of kind ARCH, is one the Wine at hand cannot
# use; it stays as it is.
prefix_unusable() {
  local wanted_wine="32-битный Wine ($wine_packages_short)"
  if [ "$1" = win64 ]; then
    wanted_wine="64-битный Wine (в Альт — wine, в Debian — wine64)"
  fi
  echo "Ошибка: префикс Wine $prefix ($(arch_words "$1")) не подходит установленному Wine (его сообщение выше) и не изменен. Установите $wanted_wine или переименуйте папку префикса, чтобы установка создала новый, и $run_again."
  say_outcome "не готов: префикс $(arch_words "$1") не подходит установленному Wine"
}

# --- Steps ---

# Chooses the Wine and makes the prefix, or takes the one there as the kind it is: a
# 32-bit one as 32-bit, a 64-bit one (made by the user, or by a WoW64 Wine) as 64-bit.
make_prefix() {
  local candidate
  local first_wine=""
  local arch_there=""
  local loader
  if [ "$setup_lock_held" = no ]; then
    echo "Ошибка: установка клиента уже идет в другом окне. Дождитесь ее окончания и $run_again."
    say_outcome "не создан: установка клиента уже идет в другом окне"
    return 1
  fi
  for candidate in "${wine_candidates[@]}"; do
    if command -v "$candidate" > /dev/null; then
      first_wine="$candidate"
      break
    fi
  done
  if [ -z "$first_wine" ]; then
    echo "Ошибка: Wine не установлен. Установите Wine вместе с его 32-битной частью и $run_again."
    echo "$wine_packages"
    say_outcome "не создан: Wine не установлен"
    return 1
  fi
  if ! wine_has_display "$first_wine"; then
    echo "Ошибка: Wine нужен X-сервер (Xwayland), а в этом сеансе Wayland его нет: установите Xwayland или войдите в сеанс X11 и $run_again."
    say_outcome "не создан: нет X-сервера (Xwayland) для Wine"
    return 1
  fi
  wine_started=yes
  if [ -e "$unfinished_mark" ]; then
    echo "Префикс Wine $prefix не достроен: установка, которая его начала, была прервана. Он будет создан заново."
    if ! remove_unfinished_prefix; then
      say_outcome "не создан: недостроенный префикс не удален"
      return 1
    fi
  fi
  if [ -d "$prefix" ]; then
    arch_there="$(prefix_arch_of_existing)"
  elif ! begin_prefix; then
    explain_new_prefix_not_begun
    return 1
  fi
  if ! choose_wine "$arch_there"; then
    explain_prefix_failure start "$arch_there"
    return 1
  fi
  loader="${wine_choice[loader]-}"
  echo "Wine для установки: ${wine_choice[command]-} (загрузчик ${loader:-не назван}); префикс Wine $prefix $(arch_words "${wine_choice[arch]-}")."
  if ! "${wine_choice[command]-}" wineboot -i; then
    explain_prefix_failure create "$arch_there"
    return 1
  fi
  if [ "${wine_choice[arch]-}" = win64 ] && ! runs_32bit_programs; then
    explain_prefix_failure check "$arch_there"
    return 1
  fi
  rm -f "$unfinished_mark"
  say_outcome "готов ($(arch_words "${wine_choice[arch]-}"), Wine: ${wine_choice[command]-})"
}

add_associations() {
  local failed=0
  local entry
  local key
  local value
  local data
  # One entry a line: key | value name ("": the key's default value) | data.
  local entries=(
    'HKCR\.tif||tiffile'
    'HKCR\.tif|Content Type|image/tiff'
    'HKCR\tiffile||TIF Image'
    'HKCR\tiffile\shell||'
    'HKCR\tiffile\shell\open||'
    'HKCR\tiffile\shell\open\command||"C:\windows\system32\winebrowser.exe" "%1"'
    'HKCR\tiffile\shell\open\ddeexec||"%1",,-1,0,,,,'
    'HKCR\tiffile\shell\open\ddeexec|NoActivateHandler|'
    'HKCR\tiffile\shell\open\ddeexec\Application||IExplore'
    'HKCR\tiffile\shell\open\ddeexec\Topic||WWW_OpenURL'
  )
  echo "Добавление ассоциаций для .tif файлов в реестр Wine..."
  for entry in "${entries[@]}"; do
    IFS='|' read -r key value data <<< "$entry"
    if [ -z "$value" ]; then
      "${wine_choice[command]-}" reg add "$key" /ve /d "$data" /f || failed=$((failed + 1))
    else
      "${wine_choice[command]-}" reg add "$key" /v "$value" /d "$data" /f || failed=$((failed + 1))
    fi
  done
  if [ "$failed" -ne 0 ]; then
    echo "Ошибка: не добавлено записей об ассоциациях для .tif файлов в реестр Wine: $failed из ${#entries[@]}."
    say_outcome "ошибка: не добавлено записей: $failed из ${#entries[@]}"
    return 1
  fi
  echo "Ассоциации для .tif файлов успешно добавлены в реестр Wine!"
  say_outcome "добавлены"
}

# client_dir: the folder that holds the client, or where it would be. In a 32-bit prefix
# "Program Files"; in a 64-bit one a 32-bit installer that asks Windows for the program
# folder gets "Program Files (x86)", one that writes the path itself "Program Files".
client_dir() {
  local plain="$prefix/drive_c/Program Files/$client_dir_name"
  local x86="$prefix/drive_c/Program Files (x86)/$client_dir_name"
  if [ "${wine_choice[arch]-}" = win64 ] && { [ -f "$x86/$client_launcher" ] || [ ! -f "$plain/$client_launcher" ]; }; then
    printf '%s' "$x86"
  else
    printf '%s' "$plain"
  fi
}

# installer_kb: what the client's installer takes, in KB; the client's files take at
# least as much.
installer_kb() {
  du --apparent-size -k ./ZLVR_1030_Full.exe 2> /dev/null | cut -f 1
}

# running_clients: the ids of the user's processes of the client in this prefix, on one
# line, apart by spaces (nothing where none runs): its Windows program's name, and
# WINEPREFIX the prefix.
running_clients() {
  local dir
  local name
  local -a pids=()
  for dir in /proc/[0-9]*; do
    read -r name 2> /dev/null < "$dir/comm" || continue
    if [ "$name" = "$client_process_name" ] && tr '\0' '\n' < "$dir/environ" 2> /dev/null | grep -qxF "WINEPREFIX=$prefix"; then
      pids+=("${dir#/proc/}")
    fi
  done
  if [ "${#pids[@]}" -gt 0 ]; then
    echo "${pids[*]}"
  fi
}

# wait_for_client_closed: a client that runs from the prefix would have its files
# replaced under it: the window names it and waits until the user has closed it, or, on
# a terminal, has pressed Enter to go on all the same. It is never ended here.
wait_for_client_closed() {
  local pids
  pids="$(running_clients)"
  if [ -z "$pids" ]; then
    return 0
  fi
  if [ -t 0 ]; then
    echo "Удаленный клиент запущен из префикса $prefix (процесс $pids). Закройте его, и установка продолжится, или нажмите Enter, чтобы продолжить, не закрывая его."
  else
    echo "Удаленный клиент запущен из префикса $prefix (процесс $pids). Закройте его, и установка продолжится."
  fi
  while [ -n "$(running_clients)" ]; do
    if [ -t 0 ]; then
      if read -r -t 1; then
        echo "Установка продолжается при запущенном клиенте."
        return 0
      fi
    else
      sleep 1
    fi
  done
  echo "Удаленный клиент закрыт, установка продолжается."
}

# Runs the client's installer. Its status counts, but the later steps need only the
# client's files: a cancelled installer leaves none. It runs in a session of its own,
# without the window's terminal, so that a program it leaves running (its last page's
# "run now") outlives the window.
install_client() {
  local installer_status=0
  local free_space
  wait_for_client_closed
  if ! cp -f ./ZLVR_1030_Full.exe "$prefix/drive_c/ZLVR_1030_Full.exe"; then
    if free_space="$(full_disk "$prefix/drive_c" "$(installer_kb)")"; then
      echo "Ошибка: установщик клиента не скопирован в префикс Wine: диск заполнен, $free_space. Освободите место и $run_again."
      say_outcome "не установлен: диск заполнен"
      return 1
    fi
    echo "Ошибка: установщик клиента не скопирован в префикс Wine."
    say_outcome "не установлен: установщик не скопирован"
    return 1
  fi
  setsid --wait "${wine_choice[command]-}" 'C:\ZLVR_1030_Full.exe' < /dev/null || installer_status=$?
  if [ ! -f "$(client_dir)/$client_launcher" ] || [ "$installer_status" -ne 0 ]; then
    if free_space="$(full_disk "$(client_dir)" "$(installer_kb)")"; then
      echo "Ошибка: клиент не установлен: диск заполнен, $free_space. Освободите место и $run_again."
      say_outcome "не установлен: диск заполнен"
      if [ -f "$(client_dir)/$client_launcher" ]; then
        return 2
      fi
      return 1
    fi
  fi
  if [ ! -f "$(client_dir)/$client_launcher" ]; then
    echo "Ошибка: клиент не установлен (нет файла $(client_dir)/$client_launcher): установка отменена или не удалась. Компонент отчетов не зарегистрирован, ярлык не создан."
    say_outcome "не установлен: установка отменена или не удалась"
    return 1
  fi
  if [ "$installer_status" -ne 0 ]; then
    echo "Ошибка: установщик клиента завершился с кодом $installer_status."
    say_outcome "ошибка: установщик завершился с кодом $installer_status"
    return 2
  fi
  say_outcome "установлен"
}

# desktop_exec_quoted TEXT: TEXT for the inside of a double-quoted argument of a desktop
# entry's Exec value: Exec quoting inside double quotes gives \ " ` $ a backslash; then
# the value escaping of the file doubles every backslash; "%" starts a field code.
desktop_exec_quoted() {
  printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g'
}

# shortcut_exec: the shortcut's Exec value. The client's path is one argument in double
# quotes: a space escaped with a backslash instead is no valid value escape, and newer
# GLib refuses it. Drive C is the prefix's drive_c. The Wine is a name from
# wine_candidates, which needs no quoting.
shortcut_exec() {
  local windows_dir
  windows_dir="$(client_dir)"
  windows_dir="${windows_dir#"$prefix/drive_c/"}"
  windows_dir="C:\\${windows_dir//\//\\}"
  printf 'env WINEPREFIX="%s" %s "%s"' "$(desktop_exec_quoted "$prefix")" "${wine_choice[command]-}" "$(desktop_exec_quoted "$windows_dir\\$client_launcher")"
}

# Writes the shortcut into the desktop folder and the applications menu, onto the disk.
write_shortcut() {
  local failed=no
  local desktop
  desktop="$(desktop_dir)"
  mkdir -p "$desktop" || failed=yes
  printf '%s\n' '[Desktop Entry]' 'Name=Удаленный клиент Ондрела' "Exec=$(shortcut_exec)" 'Type=Application' 'StartupNotify=true' 'StartupWMClass=zlvr_launcher.exe' > "$desktop/$shortcut_name" || failed=yes
  chmod 0755 "$desktop/$shortcut_name" || failed=yes
  mkdir -p "$applications_dir" || failed=yes
  cp -f "$desktop/$shortcut_name" "$applications_dir/$shortcut_name" || failed=yes
  sync "$desktop/$shortcut_name" "$applications_dir/$shortcut_name" || failed=yes
  # GNOME and MATE file managers start a desktop launcher only once it is marked trusted.
  # Elsewhere the mark is not supported, which does not matter: its complaint is dropped.
  gio set "$desktop/$shortcut_name" metadata::trusted true 2> /dev/null
  if [ "$failed" = yes ]; then
    echo "Ошибка: ярлык клиента не создан."
    say_outcome "ошибка: ярлык не создан"
    return 1
  fi
  say_outcome "создан"
}

# Registers the report component and imports its registry file, in the client's folder.
register_report_component() {
  local failed=no
  local dir
  dir="$(client_dir)"
  if ! (cd "$dir" && "${wine_choice[command]-}" "${wine_choice[regsvr32]-}" /s FastReport3.dll); then
    echo "Ошибка: компонент отчетов FastReport3.dll не зарегистрирован."
    failed=yes
  fi
  # regedit ends with status 0 even when it cannot open the file, so it is looked for first.
  if [ ! -f "$dir/FRLanguage.reg" ]; then
    echo "Ошибка: нет файла $dir/FRLanguage.reg."
    failed=yes
  elif ! (cd "$dir" && "${wine_choice[command]-}" "${wine_choice[regedit]-}" FRLanguage.reg); then
    echo "Ошибка: файл FRLanguage.reg не импортирован в реестр Wine."
    failed=yes
  fi
  if [ "$failed" = yes ]; then
    say_outcome "ошибка: не зарегистрирован"
    return 1
  fi
  say_outcome "зарегистрирован"
}

# --- The run ---

# run_steps: runs the table's steps in order. A step whose needed step's work is not
# there is skipped, saying what is missing: what that step's row calls it, or, where
# that step was skipped itself, what it missed.
run_steps() {
  local step name label needs function missing status
  for step in "${steps[@]}"; do
    IFS='|' read -r name label needs function missing <<< "$step"
    running_step="$name"
    step_usable["$name"]=no
    if [ "$needs" != - ] && [ "${step_usable[$needs]}" != yes ]; then
      say_outcome "пропущено: ${step_missing[$needs]}"
      step_missing["$name"]="${step_missing[$needs]}"
      complete=no
      continue
    fi
    step_missing["$name"]="$missing"
    status=0
    "$function" || status=$?
    if [ "$status" -eq 0 ] || [ "$status" -eq 2 ]; then
      step_usable["$name"]=yes
    fi
    if [ "$status" -ne 0 ]; then
      complete=no
    fi
  done
  running_step=""
}

# Wine's server and its helpers outlive the commands that started them and may still
# print while they end. The summary waits for them a while; a client that its installer
# started keeps Wine's session going, so the wait ends once one runs from the prefix.
# That client, and what still runs after wine_end_seconds, is the user's and runs on.
end_wine_processes() {
  local server
  local loader
  local waiter
  local status=0
  local clients=""
  local polls=0
  server="${wine_choice[server]-}"
  loader="${wine_choice[loader]-}"
  if [ -z "${wine_choice[command]-}" ]; then
    return 0
  fi
  if [ -z "$server" ]; then
    echo "Сервер Wine не найден рядом с его загрузчиком (${loader:-Wine его не назвал}): окончание процессов Wine не ожидается."
    return 0
  fi
  clients="$(running_clients)"
  if [ -z "$clients" ]; then
    "$server" -w &
    waiter=$!
    # The server's end is seen within a tenth of a second, a client within half a
    # second; the whole wait lasts wine_end_seconds at least.
    while kill -0 "$waiter" 2> /dev/null; do
      sleep 0.1
      polls=$((polls + 1))
      if [ "$((polls % 5))" -eq 0 ]; then
        clients="$(running_clients)"
      fi
      if [ -n "$clients" ] || [ "$polls" -ge $((10 * wine_end_seconds)) ]; then
        kill "$waiter" 2> /dev/null
        break
      fi
    done
    wait "$waiter" 2> /dev/null || status=$?
  fi
  if [ -n "$clients" ]; then
    echo "Удаленный клиент запущен из префикса $prefix (процесс $clients) и работает дальше: установка его не останавливает."
  elif [ "$status" -ne 0 ]; then
    echo "Программы Wine в префиксе работают и через $wine_end_seconds с (например, клиент, запущенный его установщиком): установка их не останавливает."
  fi
}

# summary_lines CRASHES LOG: the summary of the table's steps in their order, the count
# of Wine's crashes where there were any, and the closing line.
summary_lines() {
  local step name label
  echo "$summary_title"
  for step in "${steps[@]}"; do
    IFS='|' read -r name label _ <<< "$step"
    echo "- $label: ${step_outcome[$name]-не выполнено}"
  done
  if [ "$1" -gt 0 ]; then
    echo "- сбои процессов Wine: $1 (подробности в журнале $2)"
  fi
  if [ "$complete" = yes ]; then
    echo "Установка завершена."
  else
    echo "Установка не завершена. Журнал установки: $2"
  fi
}

# is_utf8 TEXT: TEXT is valid UTF-8 (plain ASCII is).
is_utf8() {
  local LC_ALL=C
  if [[ "$1" != *[$'\x80'-$'\xff']* ]]; then
    return 0
  fi
  printf '%s' "$1" | iconv -f UTF-8 -t UTF-8 > /dev/null 2>&1
}

# line_kind LINE: sets kind to "crash" for Wine's report of a crashed program of its
# own or an emulator's report of a program that died of a signal, "debug" for Wine's
# debug lines and the lines that follow a crash, else "text". (A variable, not output:
# the filter calls it for every line.)
line_kind() {
  kind=text
  if [[ "$1" =~ ^(wine:\ Unhandled\ |qemu:\ uncaught\ target\ signal\ ) ]]; then
    kind=crash
  elif [[ "$1" =~ ^([0-9a-f.]+:)*(err|fixme|warn|trace):[^:]*: ]]; then
    kind=debug
  elif [[ "$1" =~ ^(Got\ unexpected\ trap\ |Read\ the\ Wine\ Developers\ Guide\ on\ how\ to\ set\ up\ winedbg) ]]; then
    kind=debug
  fi
}

# show_and_log SHOW_DEBUG CRASHES_FILE: passes the steps' output on to the window and
# into the log, line by line. Windows programs under Wine write console messages in the
# OEM code page that chcp named, with CR LF: a line that is not UTF-8 is converted from
# it. Wine's debug lines and crash reports go into the log alone unless SHOW_DEBUG is
# yes (the user set WINEDEBUG). At the line end_of_steps it writes how many crashes it
# saw into CRASHES_FILE and passes nothing on any more: what comes later is a program's
# that outlives the set-up (the client that its installer started), no part of the
# set-up, and the window and its log end with the set-up's summary. It reads on until
# the last writer has gone, without the terminal and through the window's hang-up, so
# that such a program never writes into a pipe that nobody reads.
show_and_log() {
  local line converted kind
  local crashes=0
  local page=""
  while IFS= read -r line || [ -n "$line" ]; do
    if [ "$line" = "$end_of_steps" ]; then
      echo "$crashes" > "$2"
      exec cat > /dev/null 2>&1
    fi
    line="${line%$'\r'}"
    if ! is_utf8 "$line"; then
      page="$(codepage)"
      if converted="$(printf '%s' "$line" | iconv -f "CP${page:-437}" -t UTF-8 2> /dev/null)"; then
        line="$converted"
      fi
    fi
    printf '%s\n' "$line" >> "$log_file"
    line_kind "$line"
    if [ "$kind" = crash ]; then
      crashes=$((crashes + 1))
    fi
    if [ "$kind" = text ] || [ "$1" = yes ]; then
      printf '%s\n' "$line"
    fi
  done
}

# say LINE...: lines for the window and the log, from the set-up itself.
say() {
  printf '%s\n' "$@"
  printf '%s\n' "$@" >> "$log_file"
}

# set_up: the steps, their output through show_and_log, then the summary and the
# outcome. Returns 0 only when every step worked.
set_up() {
  local show_debug=no
  local crashes=0
  local -a summary
  if [ -n "${WINEDEBUG+set}" ]; then
    show_debug=yes
  fi
  : > "$log_file"
  {
    echo "$separator"
    cat ./README.md
    echo "$separator"
    take_session_display
    run_steps
    if [ "$wine_started" = yes ]; then
      end_wine_processes
    fi
    printf '%s\n' "$end_of_steps"
  } > >(exec 8>&- 9>&-; trap '' HUP; show_and_log "$show_debug" "$work_dir/crashes") 2>&1 8>&- 9>&-
  # The filter answers once it has shown all of the steps' lines.
  read -r crashes < "$work_dir/crashes"
  mapfile -t summary < <(summary_lines "${crashes:-0}" "$log_file")
  say "${summary[@]}" "$separator" "Нажмите Enter, чтобы закрыть окно."
  # Written here, not once the window is closed: the window may be closed at its prompt.
  if [ "$complete" = yes ]; then
    echo "complete" > "$result_file"
    return 0
  fi
  echo "failed" > "$result_file"
  return 1
}

main() {
  local status=0
  # The lock on the result file is held by this shell alone, from before "started" until
  # it ends; the installer waits for it. A set-up that finds it held runs beside another
  # in this directory, and touches nothing of that one's: not its result, not its log.
  exec 9>> "$result_file"
  if ! flock --nonblock 9; then
    echo "Ошибка: установка клиента уже идет в другом окне из этой папки. Дождитесь ее окончания и $run_again."
    if [ -t 0 ]; then
      read -r
    fi
    return 1
  fi
  # Until the set-up has ended, a window closed early leaves this outcome.
  echo "started" > "$result_file"
  # One set-up at a time for the user, in whichever package directory. Where the lock
  # cannot even be made (a home that cannot be written to), the prefix's step says
  # what is wrong.
  if exec 8>> "$setup_lock_file"; then
    flock --nonblock --conflict-exit-code 75 8
    if [ "$?" -eq 75 ]; then
      setup_lock_held=no
    fi
  fi
  work_dir="$(mktemp -d -t zlvr-setup.XXXXXX)"
  mkfifo "$work_dir/crashes"
  set_up || status=$?
  rm -rf "$work_dir"
  if [ -t 0 ]; then
    read -r
  fi
  return "$status"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main
  exit
fi
