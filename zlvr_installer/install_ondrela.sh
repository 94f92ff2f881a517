# Interactive set-up of the remote client in a Wine prefix of its own: a 32-bit one where
# the Wine at hand can make one, else a 64-bit one whose 32-bit part runs the client.
# Run as "bash ./install_ondrela.sh" in the package directory. No command stops the
# script: each one shows its own messages in the terminal window, and everything the
# window shows, with Wine's debug lines besides, is also kept in install_ondrela.log
# beside the script. Each step's failure is reported; a step that needs a failed one
# is skipped. A summary closes the set-up, and the status is 0 only when every step
# worked. Most terminal emulators do not pass that status on, so the outcome also goes
# into install_ondrela.result, which the installer makes here before it opens the
# window. Many terminals also return before the command in their window has ended, so
# the script holds a lock on that file while it runs, and the installer waits until the
# lock is free.

separator="============================================================================="
prefix="$HOME/Wine32_OndrelaRemote"
# Where the client's installer puts the client: "Program Files" in a 32-bit prefix. In a
# 64-bit one an installer that asks Windows for the program folder is given
# "Program Files (x86)"; one that writes the path itself still uses "Program Files".
# install_client sets it to the folder that holds the client.
client_dir="$prefix/drive_c/Program Files/OndrelaRemote_1.0"
client_dir_name="OndrelaRemote_1.0"
shortcut_name="Удаленный клиент Ондрела.desktop"
applications_dir="$HOME/.local/share/applications"
log_file="$PWD/install_ondrela.log"
result_file="$PWD/install_ondrela.result"
display_file="$PWD/install_ondrela.display"
# Held while a set-up runs, whichever package directory it runs in: one set-up at a
# time for the user, and the installer starts no second run while one is open.
setup_lock_file="$HOME/.zlvr_setup.lock"
# Wine's answer to chcp, which names the OEM code page of its console programs.
codepage_file="$(mktemp -t zlvr-codepage.XXXXXX)"
# The summary's first line; show_and_log adds to the summary what it saw of Wine's crashes.
summary_title="Итоги установки:"
# Whether the user asked for Wine's debug lines (see show_and_log).
if [ -n "${WINEDEBUG+set}" ]; then
  user_winedebug=yes
else
  user_winedebug=no
fi
# The Wines the set-up can use, in the order it tries them: the default one, then a
# classic 32-bit Wine installed beside a WoW64 default (Debian's wine32, whose default
# "wine" runs its 64-bit WoW64 Wine whenever that is installed). Every step of the set-up
# goes through the one it chose, "$wine"; its server ("$wine_server") lies beside the
# loader that Wine itself names (WINELOADER), wherever the distribution keeps it, never
# the first one found on PATH.
wine_commands=(wine wine32)
wine=""
wine_loader=""
wine_server=""
# The directory of the chosen Wine's own libraries (WINEDLLDIR0), where a WoW64 build
# keeps its 32-bit Windows part in i386-windows.
wine_dll_dir=""
# The prefix's kind, win32 or win64 (see make_prefix), and its Windows tools for the
# client: in a 64-bit prefix the 32-bit ones, so that the client's report component and
# its registry file go where the 32-bit client reads them.
prefix_arch=""
regsvr32_program="regsvr32"
regedit_program="regedit"
# What Wine printed on standard error while it first started in the prefix.
wine_start_errors="$(mktemp -t zlvr-wine-start.XXXXXX)"

# Each step's outcome, for the summary.
prefix_summary="не выполнено"
associations_summary="пропущено: префикс Wine не создан"
client_summary="пропущено: префикс Wine не создан"
report_summary="пропущено: префикс Wine не создан"
shortcut_summary="пропущено: префикс Wine не создан"
complete=yes
wine_started=no
# Where Wine's 32-bit half comes from: on ALT it is a package of its own beside the
# 64-bit wine, on Debian the i386 build of the wine32 package.
wine_packages="Пакеты Wine: в Альт — wine и i586-wine, в Debian — wine и wine32:i386."
wine_packages_short="в Альт — i586-wine, в Debian — wine32:i386"
# How long the summary waits for Wine's own processes to end (see end_wine_processes).
wine_end_seconds=30
# A step that failed while its file system has less free than it needs (in KB) failed for
# lack of space: a write cut short by a full disk leaves next to nothing free, and Wine
# removes nothing of a prefix it could not finish (0 KB free after Wine 8.0 ran out of
# space making one). A new 32-bit prefix takes hundreds of MB (602 MB with Debian 12's
# Wine 8.0, its 32-bit DLLs copied in): below 200 MB free none can be made, whatever
# else went wrong.
prefix_need_kb=204800

# A WoW64 Wine refuses a 32-bit prefix at once, before it makes anything, with this
# message of its own (Wine 9 and 10: "wine: WINEARCH is set to 'win32' but this is not
# supported in wow64 mode.").
wow64_refusal="not supported in wow64 mode"

# Whether Wine can show windows in this session. An X display name has a colon
# (":0"); in a Wayland session without Xwayland there is none, and mate-terminal
# even names its Wayland display there. Wine 9 and later then draw through their
# Wayland driver; older ones show nothing, so the client's installer could not
# ask its questions.
wine_has_display() {
  local wine_major
  if [[ "${DISPLAY:-}" == *:* ]] || [ -z "${WAYLAND_DISPLAY:-}" ]; then
    return 0
  fi
  wine_major="$("$1" --version | sed -n 's/^wine-\([0-9]*\).*/\1/p')"
  [ -n "$wine_major" ] && [ "$wine_major" -ge 9 ]
}

# The X display of the session the installer was started in, which it leaves in
# install_ondrela.display. Some terminals set a DISPLAY of their own for the command
# in their window (mate-terminal names its Wayland display in a Wayland session),
# and Wine would find no X server there although the session has one. Only an X
# display name (with a colon) is taken; without the file, DISPLAY stays as it is.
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

# full_disk PATH NEED_KB: where the file system that holds PATH (or the nearest directory
# above it that exists) has less than NEED_KB free for the user, prints which one it is
# and what is free ("в файловой системе /home свободно 0 КБ") and succeeds. Fails where
# there is that much, and where df cannot tell.
full_disk() {
  local dir="$1"
  local need_kb="${2:-0}"
  local free_kb
  local mount_point
  while [ ! -d "$dir" ]; do
    dir="$(dirname "$dir")"
  done
  free_kb="$(df --output=avail -k "$dir" | tail -n 1 | tr -d ' ')"
  mount_point="$(df --output=target "$dir" | tail -n 1)"
  if ! [[ "$free_kb" =~ ^[0-9]+$ ]] || [ "$free_kb" -ge "$need_kb" ]; then
    return 1
  fi
  if [ "$free_kb" -ge 1024 ]; then
    printf 'в файловой системе %s свободно %s МБ' "$mount_point" "$((free_kb / 1024))"
  else
    printf 'в файловой системе %s свободно %s КБ' "$mount_point" "$free_kb"
  fi
}

# prefix_arch_of_existing: the kind of the prefix that is there, as Wine wrote it into
# its registry ("#arch=win32" or "#arch=win64"); nothing for one Wine never finished.
prefix_arch_of_existing() {
  sed -n 's/^#arch=\(win32\|win64\)$/\1/p' "$prefix/system.reg" 2> /dev/null | head -n 1
}

# start_wine COMMAND ARCH: starts a Windows program of no consequence with Wine COMMAND
# in the prefix as ARCH (win32, or win64: the kind the prefix has), which creates the
# prefix where there is none, and succeeds where it ran. The first Windows program of a
# Wine session boots the session itself, starting services.exe; so does "wineboot -i".
# Run as that first program, it would start a second services.exe at the same moment,
# and under a slow emulator the two can wait on each other for ever: so this program
# boots the session first, and wineboot then finds it running. It says which OEM code
# page Wine's console programs write in, where Wine's loader is (WINELOADER) and where
# its libraries are (WINEDLLDIR0, a path of drive Z:, which is "/").
start_wine() {
  local status=0
  if [ "$2" = win32 ]; then
    export WINEARCH=win32
  else
    # A classic Wine's 32-bit loader, the default on Debian 12 and 13, refuses
    # WINEARCH=win64 and runs a 64-bit prefix's programs without it.
    unset WINEARCH
  fi
  "$1" cmd /c 'chcp & set WINE' > "$codepage_file" 2> "$wine_start_errors" || status=$?
  cat "$wine_start_errors" >&2
  if [ "$status" -ne 0 ]; then
    return 1
  fi
  wine="$1"
  prefix_arch="$2"
  wine_loader="$(sed -n 's/^WINELOADER=\(.*[^\r]\)\r*$/\1/p' "$codepage_file" | head -n 1)"
  wine_dll_dir="$(sed -n 's/^WINEDLLDIR0=\\??\\[Zz]:\(.*[^\r]\)\r*$/\1/p' "$codepage_file" | head -n 1 | tr '\134' /)"
  wine_server=""
  if [ -n "$wine_loader" ] && [ -x "$(dirname "$wine_loader")/wineserver" ]; then
    wine_server="$(dirname "$wine_loader")/wineserver"
  fi
}

# runs_32bit_programs: Wine runs a 32-bit Windows program in the 64-bit prefix, as the
# client's installer and the client are. A 64-bit Wine without a 32-bit part (Wine 10's
# wine64 without its 32-bit loader, a WoW64 build without i386-windows), or a WoW64 Wine
# on a computer that runs no 32-bit code, makes the prefix all the same and fails only
# here (status 53 with an empty syswow64, or a segmentation fault).
runs_32bit_programs() {
  "$wine" 'C:\windows\syswow64\cmd.exe' /c exit 0
}

# remove_new_prefix: removes the prefix that this run began, once Wine's processes have
# left it; a prefix that was there before stays, whatever is wrong with it.
remove_new_prefix() {
  if [ "$prefix_was_there" = yes ] || [ ! -e "$prefix" ]; then
    return 0
  fi
  end_wine_processes
  if rm -rf "$prefix"; then
    echo "Недостроенный префикс Wine $prefix удален: следующая установка создаст его заново."
  else
    echo "Ошибка: недостроенный префикс Wine $prefix не удален. Удалите его: Wine не достроит его и при свободном месте."
  fi
}

# Chooses the Wine and the prefix's kind, and creates or updates the prefix. A prefix
# that is there is used as the kind it is, never replaced: a 32-bit one as today, a
# 64-bit one (made earlier by the user, or by a WoW64 Wine) as 64-bit. A new one is
# 32-bit where a Wine at hand can make that, else 64-bit where the default Wine is a
# WoW64 one, which runs the 32-bit client itself.
make_prefix() {
  local free_space
  local candidate
  local prefix_was_there=no
  local existing_arch=""
  local wow64=no
  local -a available=()
  export WINEPREFIX="$prefix"
  for candidate in "${wine_commands[@]}"; do
    if command -v "$candidate" > /dev/null; then
      available+=("$candidate")
    fi
  done
  if [ "${#available[@]}" -eq 0 ]; then
    echo "Ошибка: Wine не установлен. Установите Wine вместе с его 32-битной частью и запустите установку снова."
    echo "$wine_packages"
    prefix_summary="не создан: Wine не установлен"
    return 1
  fi
  if ! wine_has_display "${available[0]}"; then
    echo "Ошибка: Wine нужен X-сервер (Xwayland), а в этом сеансе Wayland его нет: установите Xwayland или войдите в сеанс X11 и запустите установку снова."
    prefix_summary="не создан: нет X-сервера (Xwayland) для Wine"
    return 1
  fi
  wine_started=yes
  if [ -d "$prefix" ]; then
    prefix_was_there=yes
    existing_arch="$(prefix_arch_of_existing)"
  fi
  if [ "$existing_arch" = win64 ]; then
    for candidate in "${available[@]}"; do
      if start_wine "$candidate" win64; then
        break
      fi
    done
  else
    for candidate in "${available[@]}"; do
      if start_wine "$candidate" win32; then
        break
      fi
      if grep -qF "$wow64_refusal" "$wine_start_errors"; then
        wow64="$candidate"
      fi
    done
    if [ -z "$wine" ] && [ "$wow64" != no ] && [ -z "$existing_arch" ]; then
      echo "Wine $wow64 собран для WoW64 и 32-битный префикс не создает, а 32-битного Wine рядом с ним нет: клиент будет установлен в 64-битный префикс, где WoW64 запускает 32-битные программы."
      start_wine "$wow64" win64
    fi
  fi
  if [ -z "$wine" ]; then
    if [ -n "$existing_arch" ]; then
      prefix_unusable "$existing_arch"
      return 1
    fi
    if free_space="$(full_disk "$prefix" "$prefix_need_kb")"; then
      say_prefix_disk_full "$free_space"
      remove_new_prefix
      return 1
    fi
    say_missing_32bit_part "Ошибка: префикс Wine $prefix не создан: 32-битная часть Wine отсутствует или не может запуститься. Установите 32-битную часть Wine и запустите установку снова."
    remove_new_prefix
    return 1
  fi
  echo "Wine для установки: $wine (загрузчик ${wine_loader:-не назван}); префикс Wine $prefix $(arch_words "$prefix_arch")."
  if ! "$wine" wineboot -i; then
    if free_space="$(full_disk "$prefix" "$prefix_need_kb")"; then
      say_prefix_disk_full "$free_space"
      # Wine counts a prefix as made once it has begun it, and never finishes one that
      # ran out of space: with space again, it still fails there.
      remove_new_prefix
      return 1
    fi
    # A prefix of the user's that Wine started in but cannot update is the prefix's
    # fault, not a missing part of Wine's.
    if [ -n "$existing_arch" ]; then
      prefix_unusable "$existing_arch"
      return 1
    fi
    say_missing_32bit_part "Ошибка: префикс Wine $prefix не создан: 32-битная часть Wine отсутствует или не может запуститься. Установите 32-битную часть Wine и запустите установку снова."
    return 1
  fi
  if [ "$prefix_arch" = win64 ]; then
    if ! runs_32bit_programs; then
      # A prefix that this run made for a Wine that cannot run the client would only
      # stand in the way of a 32-bit one once a 32-bit Wine is installed.
      if [ -n "$wine_dll_dir" ] && [ -f "$wine_dll_dir/i386-windows/kernel32.dll" ]; then
        echo "Ошибка: Wine $wine (WoW64) не запускает 32-битные программы Windows: его 32-битная часть ($wine_dll_dir/i386-windows) на месте, но этот компьютер не выполняет 32-битный код (ядро Linux без поддержки 32-битных программ). Клиент — 32-битная программа: установите его на компьютере, ядро которого выполняет 32-битные программы."
        prefix_summary="не создан: компьютер не выполняет 32-битные программы"
      else
        say_missing_32bit_part "Ошибка: у Wine $wine нет 32-битной части (i386-windows), а клиент — 32-битная программа. Установите 32-битную часть Wine и запустите установку снова."
      fi
      remove_new_prefix
      return 1
    fi
    regsvr32_program='C:\windows\syswow64\regsvr32.exe'
    regedit_program='C:\windows\syswow64\regedit.exe'
  fi
  prefix_summary="готов ($(arch_words "$prefix_arch"), Wine: $wine)"
}

# say_prefix_disk_full FREE_SPACE: the prefix was not made for lack of space (FREE_SPACE
# as full_disk names it).
say_prefix_disk_full() {
  echo "Ошибка: префикс Wine $prefix не создан: диск заполнен, $1. Освободите место и запустите установку снова."
  prefix_summary="не создан: диск заполнен"
}

# say_missing_32bit_part MESSAGE: MESSAGE, then where Wine's 32-bit part comes from.
say_missing_32bit_part() {
  echo "$1"
  echo "$wine_packages"
  prefix_summary="не создан: 32-битная часть Wine отсутствует или не запускается"
}

# prefix_unusable ARCH: says in one line that the prefix there, of kind ARCH, is one the
# Wine at hand cannot use, and what to do; the prefix stays as it is.
prefix_unusable() {
  local wanted_wine="32-битный Wine ($wine_packages_short)"
  if [ "$1" = win64 ]; then
    wanted_wine="64-битный Wine (в Альт — wine, в Debian — wine64)"
  fi
  echo "Ошибка: префикс Wine $prefix ($(arch_words "$1")) не подходит установленному Wine (его сообщение выше) и не изменен. Установите $wanted_wine или переименуйте папку префикса, чтобы установка создала новый, и запустите установку снова."
  prefix_summary="не готов: префикс $(arch_words "$1") не подходит установленному Wine"
}

# arch_words ARCH: the prefix's kind as the window names it.
arch_words() {
  if [ "$1" = win64 ]; then
    echo "64-битный"
  else
    echo "32-битный"
  fi
}

add_associations() {
  local failed=0
  echo "Добавление ассоциаций для .tif файлов в реестр Wine..."
  "$wine" reg add 'HKCR\.tif' /ve /d 'tiffile' /f || failed=$((failed + 1))
  "$wine" reg add 'HKCR\.tif' /v 'Content Type' /d 'image/tiff' /f || failed=$((failed + 1))
  "$wine" reg add 'HKCR\tiffile' /ve /d 'TIF Image' /f || failed=$((failed + 1))
  "$wine" reg add 'HKCR\tiffile\shell' /ve /d '' /f || failed=$((failed + 1))
  "$wine" reg add 'HKCR\tiffile\shell\open' /ve /d '' /f || failed=$((failed + 1))
  "$wine" reg add 'HKCR\tiffile\shell\open\command' /ve /d '"C:\windows\system32\winebrowser.exe" "%1"' /f || failed=$((failed + 1))
  "$wine" reg add 'HKCR\tiffile\shell\open\ddeexec' /ve /d '"%1",,-1,0,,,,' /f || failed=$((failed + 1))
  "$wine" reg add 'HKCR\tiffile\shell\open\ddeexec' /v 'NoActivateHandler' /d '' /f || failed=$((failed + 1))
  "$wine" reg add 'HKCR\tiffile\shell\open\ddeexec\Application' /ve /d 'IExplore' /f || failed=$((failed + 1))
  "$wine" reg add 'HKCR\tiffile\shell\open\ddeexec\Topic' /ve /d 'WWW_OpenURL' /f || failed=$((failed + 1))
  if [ "$failed" -ne 0 ]; then
    echo "Ошибка: не добавлено записей об ассоциациях для .tif файлов в реестр Wine: $failed из 10."
    associations_summary="ошибка: не добавлено записей: $failed из 10"
    return 1
  fi
  echo "Ассоциации для .tif файлов успешно добавлены в реестр Wine!"
  associations_summary="добавлены"
}

# find_client_dir: in a 64-bit prefix, the program folder that holds the client, if
# either does; "Program Files (x86)" first, where Windows puts a 32-bit program.
find_client_dir() {
  if [ "$prefix_arch" != win64 ]; then
    return 0
  fi
  if [ -f "$prefix/drive_c/Program Files (x86)/$client_dir_name/zlvr_launcher.exe" ] || [ ! -f "$client_dir/zlvr_launcher.exe" ]; then
    client_dir="$prefix/drive_c/Program Files (x86)/$client_dir_name"
  fi
}

# Runs the client's installer. Its status counts, but whether the later steps can run
# depends on whether the client is there: a cancelled installer leaves none.
install_client() {
  local installer_status=0
  local installer_need_kb
  local free_space
  if ! cp -f ./ZLVR_1030_Full.exe "$prefix/drive_c/ZLVR_1030_Full.exe"; then
    # The client's files take at least what its installer carries (in KB).
    installer_need_kb="$(du --apparent-size -k ./ZLVR_1030_Full.exe 2> /dev/null | cut -f 1)"
    if free_space="$(full_disk "$prefix/drive_c" "$installer_need_kb")"; then
      echo "Ошибка: установщик клиента не скопирован в префикс Wine: диск заполнен, $free_space. Освободите место и запустите установку снова."
      client_summary="не установлен: диск заполнен"
      return 1
    fi
    echo "Ошибка: установщик клиента не скопирован в префикс Wine."
    client_summary="не установлен: установщик не скопирован"
    return 1
  fi
  "$wine" 'C:\ZLVR_1030_Full.exe' || installer_status=$?
  find_client_dir
  if [ ! -f "$client_dir/zlvr_launcher.exe" ] || [ "$installer_status" -ne 0 ]; then
    installer_need_kb="$(du --apparent-size -k ./ZLVR_1030_Full.exe 2> /dev/null | cut -f 1)"
    if free_space="$(full_disk "$client_dir" "$installer_need_kb")"; then
      echo "Ошибка: клиент не установлен: диск заполнен, $free_space. Освободите место и запустите установку снова."
      client_summary="не установлен: диск заполнен"
      return 1
    fi
  fi
  if [ ! -f "$client_dir/zlvr_launcher.exe" ]; then
    echo "Ошибка: клиент не установлен (нет файла $client_dir/zlvr_launcher.exe): установка отменена или не удалась. Компонент отчетов не зарегистрирован, ярлык не создан."
    client_summary="не установлен: установка отменена или не удалась"
    return 1
  fi
  if [ "$installer_status" -ne 0 ]; then
    echo "Ошибка: установщик клиента завершился с кодом $installer_status."
    client_summary="ошибка: установщик завершился с кодом $installer_status"
    return 1
  fi
  client_summary="установлен"
}

# desktop_exec_quoted TEXT: TEXT for the inside of a double-quoted argument of a desktop
# entry's Exec value: Exec quoting inside double quotes gives \ " ` $ a backslash; then
# the value escaping of the file doubles every backslash; "%" starts a field code.
desktop_exec_quoted() {
  printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g'
}

# The shortcut goes to the desktop folder the session names; where none is named, or
# the home itself (a disabled desktop folder), it goes to the usual Russian one.
write_shortcut() {
  local failed=no
  local desktop_dir="$HOME/Рабочий стол"
  local named_desktop_dir
  local exec_prefix
  local client_windows_dir
  local launcher_arg
  if command -v xdg-user-dir > /dev/null; then
    named_desktop_dir="$(xdg-user-dir DESKTOP)"
    if [ -n "$named_desktop_dir" ] && [ "$named_desktop_dir" != "$HOME" ] && [ "$named_desktop_dir" != "$HOME/" ]; then
      desktop_dir="$named_desktop_dir"
    fi
  fi

  exec_prefix="$(desktop_exec_quoted "$prefix")"
  # The client's path as one argument: in double quotes, each backslash written as four
  # (Exec quoting, then value escaping). A space escaped with a backslash instead is no
  # valid value escape, and newer GLib refuses it.
  # Drive C is the prefix's drive_c.
  client_windows_dir="${client_dir#"$prefix/drive_c/"}"
  client_windows_dir="C:\\${client_windows_dir//\//\\}"
  launcher_arg="\"$(desktop_exec_quoted "$client_windows_dir\\zlvr_launcher.exe")\""

  mkdir -p "$desktop_dir" || failed=yes
  printf '%s\n' '[Desktop Entry]' 'Name=Удаленный клиент Ондрела' "Exec=env WINEPREFIX=\"$exec_prefix\" $wine $launcher_arg" 'Type=Application' 'StartupNotify=true' 'StartupWMClass=zlvr_launcher.exe' > "$desktop_dir/$shortcut_name" || failed=yes
  chmod 0755 "$desktop_dir/$shortcut_name" || failed=yes
  mkdir -p "$applications_dir" || failed=yes
  cp -f "$desktop_dir/$shortcut_name" "$applications_dir/$shortcut_name" || failed=yes
  # GNOME and MATE file managers start a desktop launcher only once it is marked trusted.
  # Elsewhere the mark is not supported, which does not matter: its complaint is dropped.
  gio set "$desktop_dir/$shortcut_name" metadata::trusted true 2> /dev/null
  if [ "$failed" = yes ]; then
    echo "Ошибка: ярлык клиента не создан."
    shortcut_summary="ошибка: ярлык не создан"
    return 1
  fi
  shortcut_summary="создан"
}

# Registers the report component and imports its registry file, in the client directory.
register_report_component() {
  local failed=no
  if ! cd "$client_dir"; then
    report_summary="ошибка: нет папки клиента"
    return 1
  fi
  if ! "$wine" "$regsvr32_program" /s FastReport3.dll; then
    echo "Ошибка: компонент отчетов FastReport3.dll не зарегистрирован."
    failed=yes
  fi
  # regedit ends with status 0 even when it cannot open the file, so it is looked for first.
  if [ ! -f FRLanguage.reg ]; then
    echo "Ошибка: нет файла $client_dir/FRLanguage.reg."
    failed=yes
  elif ! "$wine" "$regedit_program" FRLanguage.reg; then
    echo "Ошибка: файл FRLanguage.reg не импортирован в реестр Wine."
    failed=yes
  fi
  if [ "$failed" = yes ]; then
    report_summary="ошибка: не зарегистрирован"
    return 1
  fi
  report_summary="зарегистрирован"
}

# Wine's server and its helper processes outlive the commands that started them and
# may still print while they end, after the steps. The summary waits for them, so
# that it and the prompt are the window's last lines. What still runs after a while
# (a program that the client's installer left running) is stopped.
end_wine_processes() {
  if [ -z "$wine" ]; then
    return 0
  fi
  if [ -z "$wine_server" ]; then
    echo "Сервер Wine не найден рядом с его загрузчиком (${wine_loader:-Wine его не назвал}): окончание процессов Wine не ожидается."
    return 0
  fi
  if timeout "$wine_end_seconds" "$wine_server" -w; then
    return 0
  fi
  echo "Процессы Wine не завершились за $wine_end_seconds с и будут остановлены."
  "$wine_server" -k
  timeout 10 "$wine_server" -w
}

print_summary() {
  echo "$summary_title"
  echo "- префикс Wine: $prefix_summary"
  echo "- ассоциации для .tif файлов: $associations_summary"
  echo "- удаленный клиент: $client_summary"
  echo "- компонент отчетов: $report_summary"
  echo "- ярлык: $shortcut_summary"
  if [ "$complete" = yes ]; then
    echo "Установка завершена."
  else
    echo "Установка не завершена. Журнал установки: $log_file"
  fi
}

# The whole set-up, whose output goes to the window and the log. It writes its outcome
# as its last step and returns 0 only when every step worked.
set_up() {
  echo "$separator"
  cat ./README.md
  echo "$separator"

  take_session_display
  if [ "$setup_lock_held" = no ]; then
    echo "Ошибка: установка клиента уже идет в другом окне. Дождитесь ее окончания и запустите установку снова."
    prefix_summary="не создан: установка клиента уже идет в другом окне"
    complete=no
  elif make_prefix; then
    add_associations || complete=no
    install_client || complete=no
    # No shortcut to a client that is not there.
    if [ -f "$client_dir/zlvr_launcher.exe" ]; then
      write_shortcut || complete=no
      register_report_component || complete=no
    else
      report_summary="пропущено: клиент не установлен"
      shortcut_summary="пропущено: клиент не установлен"
    fi
  else
    complete=no
  fi
  if [ "$wine_started" = yes ]; then
    end_wine_processes
  fi

  print_summary
  echo "$separator"
  # The window closes when the script ends; on a terminal it stays until the user has read it.
  echo "Нажмите Enter, чтобы закрыть окно."
  # Written here, not once the log is closed: Wine's own processes may keep the log's
  # pipe open for a while after the set-up, and the window may be closed meanwhile.
  if [ "$complete" = yes ]; then
    echo "complete" > "$result_file"
    return 0
  fi
  echo "failed" > "$result_file"
  return 1
}

# is_utf8 TEXT: TEXT is valid UTF-8 (plain ASCII is).
is_utf8() {
  local LC_ALL=C
  if [[ "$1" != *[$'\x80'-$'\xff']* ]]; then
    return 0
  fi
  printf '%s' "$1" | iconv -f UTF-8 -t UTF-8 > /dev/null 2>&1
}

# show_and_log: passes the set-up's output on to the window and into the log, line by
# line as it comes. Windows programs under Wine write their console messages into a
# pipe in the OEM code page of the user's language (866 for Russian), with CR LF: a
# line that is not UTF-8 is converted from the code page that Wine's chcp named. Wine's
# debug lines ("0048:err:ole:start_rpcss ...") go into the log alone: in the window they
# would read as failures of a set-up that went well. A user who set WINEDEBUG sees them.
# So it is with Wine's reports of a program of its that crashed ("wine: Unhandled page
# fault on read access ...", "wine: Unhandled exception 0x... starting debugger...", with
# the lines that follow such a crash), and with an emulator's report of a program it ran
# that died of a signal ("qemu: uncaught target signal 11 (Segmentation fault) ..."): Wine's
# own services crash so as they end where 32-bit programs run emulated. The summary says
# how many crashes the log holds, ahead of its closing line; each step has checked what
# it made for itself.
show_and_log() {
  local line converted codepage shown crash_line
  local crashes=0
  local in_summary=no
  exec 3> "$log_file"
  while IFS= read -r line || [ -n "$line" ]; do
    line="${line%$'\r'}"
    if ! is_utf8 "$line"; then
      codepage="$(sed -n '1s/.*[^0-9]\([0-9][0-9]*\)[^0-9]*$/\1/p' "$codepage_file" 2> /dev/null)"
      if converted="$(printf '%s' "$line" | iconv -f "CP${codepage:-437}" -t UTF-8 2> /dev/null)"; then
        line="$converted"
      fi
    fi
    if [ "$in_summary" = yes ] && [[ "$line" != "- "* ]]; then
      in_summary=no
      if [ "$crashes" -gt 0 ]; then
        crash_line="- сбои процессов Wine: $crashes (подробности в журнале $log_file)"
        printf '%s\n' "$crash_line" >&3
        printf '%s\n' "$crash_line"
      fi
    fi
    if [ "$line" = "$summary_title" ]; then
      in_summary=yes
    fi
    printf '%s\n' "$line" >&3
    shown=yes
    if [[ "$line" =~ ^(wine:\ Unhandled\ |qemu:\ uncaught\ target\ signal\ ) ]]; then
      crashes=$((crashes + 1))
      shown="$user_winedebug"
    elif [[ "$line" =~ ^([0-9a-f.]+:)*(err|fixme|warn|trace):[^:]*: ]]; then
      shown="$user_winedebug"
    elif [[ "$line" =~ ^(Got\ unexpected\ trap\ |Read\ the\ Wine\ Developers\ Guide\ on\ how\ to\ set\ up\ winedbg) ]]; then
      shown="$user_winedebug"
    fi
    if [ "$shown" = yes ]; then
      printf '%s\n' "$line"
    fi
  done
  exec 3>&-
}

# The lock is held by this shell alone, from before "started" until it ends: the set-up's
# pipeline does not inherit it, so Wine's processes, which outlive the script, never
# hold it. A second set-up run by hand in the same directory meanwhile goes without.
exec 9>> "$result_file"
flock --nonblock 9
# Until the set-up has ended, a window closed early leaves this outcome.
echo "started" > "$result_file"
# Where the lock cannot even be made (a home that cannot be written to), the prefix's
# own step says what is wrong.
setup_lock_held=yes
if exec 8>> "$setup_lock_file"; then
  flock --nonblock --conflict-exit-code 75 8
  if [ "$?" -eq 75 ]; then
    setup_lock_held=no
  fi
fi
set_up 2>&1 9>&- 8>&- | show_and_log 9>&- 8>&-
setup_status="${PIPESTATUS[0]}"
rm -f "$codepage_file" "$wine_start_errors"
if [ -t 0 ]; then
  read -r
fi
exit "$setup_status"
