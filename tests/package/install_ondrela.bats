#!/usr/bin/env bats
# install_ondrela.sh against recording stand-ins for wine and wineboot, in a throwaway
# home. How the shortcuts start the client is in shortcut_launch.bats.

bats_require_minimum_version 1.5.0
load helpers

# How long the set-up must still wait at its prompt on a terminal: one that
# does not wait ends at once.
readonly PROMPT_HOLDS_SECONDS=1

setup() {
  setup_package
  separator="============================================================================="
  enter_line="Нажмите Enter, чтобы закрыть окно."
  # The prefix's outcome where the default Wine made a 32-bit one.
  ready="готов (32-битный, Wine: wine)"
}

teardown() {
  end_tmpfs_home
}

prefix() {
  printf '%s' "$HOME/$PREFIX_DIR_NAME"
}

client_dir() {
  printf '%s' "$HOME/$PREFIX_DIR_NAME/$CLIENT_DIR_IN_PREFIX"
}

# The calls of one set-up run; @PKG@, @PREFIX@, @CLIENT@ and @SHORTCUT@ are filled in.
expected_calls() {
  local calls
  calls="$(cat <<'CALLS'
wine [cmd] [/c] [chcp & set WINE] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [wineboot] [-i] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [reg] [add] [HKCR\.tif] [/ve] [/d] [tiffile] [/f] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [reg] [add] [HKCR\.tif] [/v] [Content Type] [/d] [image/tiff] [/f] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [reg] [add] [HKCR\tiffile] [/ve] [/d] [TIF Image] [/f] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [reg] [add] [HKCR\tiffile\shell] [/ve] [/d] [] [/f] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [reg] [add] [HKCR\tiffile\shell\open] [/ve] [/d] [] [/f] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [reg] [add] [HKCR\tiffile\shell\open\command] [/ve] [/d] ["C:\windows\system32\winebrowser.exe" "%1"] [/f] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [reg] [add] [HKCR\tiffile\shell\open\ddeexec] [/ve] [/d] ["%1",,-1,0,,,,] [/f] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [reg] [add] [HKCR\tiffile\shell\open\ddeexec] [/v] [NoActivateHandler] [/d] [] [/f] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [reg] [add] [HKCR\tiffile\shell\open\ddeexec\Application] [/ve] [/d] [IExplore] [/f] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [reg] [add] [HKCR\tiffile\shell\open\ddeexec\Topic] [/ve] [/d] [WWW_OpenURL] [/f] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [C:\ZLVR_1030_Full.exe] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
xdg-user-dir [DESKTOP] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
gio [set] [@SHORTCUT@] [metadata::trusted] [true] cwd=[@PKG@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [regsvr32] [/s] [FastReport3.dll] cwd=[@CLIENT@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wine [regedit] [FRLanguage.reg] cwd=[@CLIENT@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
wineserver [-w] cwd=[@CLIENT@] WINEARCH=[win32] WINEPREFIX=[@PREFIX@]
CALLS
)"
  calls="${calls//@PKG@/"$pkg"}"
  calls="${calls//@PREFIX@/"$(prefix)"}"
  calls="${calls//@CLIENT@/"$1"}"
  printf '%s\n' "${calls//@SHORTCUT@/"$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME"}"
}

# The summary's lines for the five steps' outcomes ($1 to $5) and the closing line
# for $6 (complete or not).
summary() {
  printf '%s\n' "Итоги установки:" "- префикс Wine: $1" "- ассоциации для .tif файлов: $2" \
    "- удаленный клиент: $3" "- компонент отчетов: $4" "- ярлык: $5"
  if [ "$6" = complete ]; then
    echo "Установка завершена."
  else
    echo "Установка не завершена. Журнал установки: $pkg/$SETUP_LOG_NAME"
  fi
}

expected_output() {
  printf '%s\n' "$separator"
  cat "$pkg/README.md"
  printf '%s\n' "$separator" "Wine для установки: wine (загрузчик $stubs/wine); префикс Wine $(prefix) 32-битный." "Добавление ассоциаций для .tif файлов в реестр Wine..." "Ассоциации для .tif файлов успешно добавлены в реестр Wine!"
  summary "$ready" добавлены установлен зарегистрирован создан complete
  printf '%s\n' "$separator" "$enter_line"
}

@test "set-up shows the README, prepares the prefix, writes the ten entries and installs the client" {
  stub xdg-user-dir
  stub gio
  run_script_split install_ondrela.sh
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "$output" = "$(expected_output)" ]
  [ "$(cat "$RECORD_LOG")" = "$(expected_calls "$(client_dir)")" ]
  cmp "$pkg/ZLVR_1030_Full.exe" "$(prefix)/drive_c/ZLVR_1030_Full.exe"
  [ "$(cat "$pkg/$SETUP_LOG_NAME")" = "$output" ]
  [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = complete ]
}

# One row a case: name | stand-in setting ("no-wine": neither wine nor wineboot on
# PATH) | status | how many of a full run's calls were made | shortcut written |
# success line shown | the five steps' outcomes in the summary, ";" between them |
# complete or not | a line the window must show (- for none).
@test "each failing step is reported, skips what needs it, and the status says whether every step worked" {
  local name how expected_status calls shortcut success outcomes final message
  local -a outcome
  local tools="$BATS_TEST_TMPDIR/tools" tool
  mkdir -p "$tools"
  for tool in bash cat cp mkdir chmod sed tee flock mktemp iconv rm dirname head grep; do
    ln -s "$(command -v "$tool")" "$tools/$tool"
  done
  stub xdg-user-dir
  stub gio
  while IFS='|' read -r name how expected_status calls shortcut success outcomes final message; do
    echo "case: $name"
    use_home "home $name"
    : > "$RECORD_LOG"
    rm -f "$pkg/$SETUP_LOG_NAME" "$pkg/$SETUP_RESULT_NAME"
    if [ "$how" = no-wine ]; then
      rm "$stubs/wine" "$stubs/wineboot"
      how="PATH=$stubs:$tools"
    fi
    # shellcheck disable=SC2016 # the inner script expands its own arguments
    run env "$how" bash -c 'cd "$1" && bash ./install_ondrela.sh' _ "$pkg" < /dev/null
    if [ ! -e "$stubs/wine" ]; then
      stub wine
      stub wineboot
    fi
    echo "$output"
    [ "$status" -eq "$expected_status" ]
    # What ran, in order: the first calls of a full run; once Wine has started,
    # the wait for its processes to end closes the calls.
    [ "$(grep -v '^wineserver ' "$RECORD_LOG")" = "$(expected_calls "$(client_dir)" | grep -v '^wineserver ' | head -n "$calls")" ]
    if [ "$calls" -gt 0 ]; then
      [[ "$(tail -n 1 "$RECORD_LOG")" == "wineserver [-w] "* ]]
    else
      [ -z "$(grep '^wineserver ' "$RECORD_LOG")" ]
    fi
    if [ "$shortcut" = yes ]; then
      [ -x "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" ]
      [ -f "$HOME/.local/share/applications/$SHORTCUT_NAME" ]
    else
      [ ! -e "$HOME/$DESKTOP_DIR_NAME" ]
      [ ! -e "$HOME/.local/share/applications" ]
    fi
    if [ "$success" = yes ]; then
      grep -qxF "Ассоциации для .tif файлов успешно добавлены в реестр Wine!" <<< "$output"
    else
      [[ "$output" != *"успешно"* ]]
    fi
    if [ "$message" != - ]; then
      grep -qxF -- "$message" <<< "$output"
    fi
    IFS=';' read -r -a outcome <<< "$outcomes"
    # The summary, the separator and the prompt close the window's text, the prompt last.
    [ "$(tail -n 9 <<< "$output")" = "$(summary "${outcome[@]}" "$final"; printf '%s\n' "$separator" "$enter_line")" ]
    # The log holds everything the window showed.
    [ "$(cat "$pkg/$SETUP_LOG_NAME")" = "$output" ]
    if [ "$final" = complete ]; then
      [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = complete ]
    else
      [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = failed ]
    fi
  done <<'CASES'
all worked|STUB_LOGNAME=user|0|17|yes|yes|готов (32-битный, Wine: wine);добавлены;установлен;зарегистрирован;создан|complete|-
trust mark unsupported|STUB_GIO_STATUS=1|0|17|yes|yes|готов (32-битный, Wine: wine);добавлены;установлен;зарегистрирован;создан|complete|-
Wine missing|no-wine|1|0|no|no|не создан: Wine не установлен;пропущено: префикс Wine не создан;пропущено: префикс Wine не создан;пропущено: префикс Wine не создан;пропущено: префикс Wine не создан|incomplete|Ошибка: Wine не установлен. Установите Wine вместе с его 32-битной частью и запустите установку снова.
prefix cannot be made|STUB_WINEBOOT_STATUS=1|1|2|no|no|не создан: 32-битная часть Wine отсутствует или не запускается;пропущено: префикс Wine не создан;пропущено: префикс Wine не создан;пропущено: префикс Wine не создан;пропущено: префикс Wine не создан|incomplete|Пакеты Wine: в Альт — wine и i586-wine, в Debian — wine и wine32:i386.
one entry fails|STUB_REG_FAIL=HKCR\tiffile\shell|1|17|yes|no|готов (32-битный, Wine: wine);ошибка: не добавлено записей: 1 из 10;установлен;зарегистрирован;создан|incomplete|Ошибка: не добавлено записей об ассоциациях для .tif файлов в реестр Wine: 1 из 10.
installer cancelled|STUB_INSTALLER_CANCELLED=1|1|13|no|yes|готов (32-битный, Wine: wine);добавлены;не установлен: установка отменена или не удалась;пропущено: клиент не установлен;пропущено: клиент не установлен|incomplete|-
registration fails|STUB_REGSVR32_STATUS=3|1|17|yes|yes|готов (32-битный, Wine: wine);добавлены;установлен;ошибка: не зарегистрирован;создан|incomplete|Ошибка: компонент отчетов FastReport3.dll не зарегистрирован.
CASES
}

# One row a case: name | size of the tmpfs home | how many KB the prefix's DLLs
# (STUB_PREFIX_KB) and the client's files (STUB_CLIENT_KB) take ("-": nothing) | the
# stand-ins' setting that makes a step fail otherwise ("-": none) | the package's
# client installer in KB ("-": the fixture's, a few bytes) | how many of a full run's
# calls were made | the line the window must show, "@H@" standing for the home and
# "@P@" for the prefix | the prefix's and the client's outcomes in the summary | what
# the run left in the home: "no prefix", "installer cut short" in the prefix, "client
# cut short", "-" (not looked at). Wine's own messages and status for a prefix that
# does not fit are those of Wine 8.0 on a full tmpfs. The failed run is then run
# again on the same home grown to 300 MB, without what failed on purpose.
@test "a step that fails on a full home names the full disk and its free space, not Wine's 32-bit part, and a run with space completes" {
  local name size sizes failure installer calls line prefix_outcome client_outcome left
  local thirty_two="32-битная часть Wine"
  local packages="Пакеты Wine: в Альт — wine и i586-wine, в Debian — wine и wine32:i386."
  local later="пропущено: клиент не установлен"
  local -a settings failing
  stub xdg-user-dir
  stub gio
  while IFS='|' read -r name size sizes failure installer calls line prefix_outcome client_outcome left; do
    echo "case: $name"
    use_home "home $name"
    : > "$RECORD_LOG"
    rm -f "$pkg/$SETUP_LOG_NAME" "$pkg/$SETUP_RESULT_NAME"
    printf 'MZ dummy windows installer\n' > "$pkg/ZLVR_1030_Full.exe"
    if [ "$installer" != - ]; then
      head -c "${installer}K" /dev/zero >> "$pkg/ZLVR_1030_Full.exe"
    fi
    read -r -a settings <<< "${sizes#-}"
    read -r -a failing <<< "${failure#-}"
    script_prefix=(env "${settings[@]}" "${failing[@]}")
    tmpfs_home "$size"
    run_script install_ondrela.sh
    echo "$output"
    [ "$status" -eq 1 ]
    [ "$(grep -v '^wineserver ' "$RECORD_LOG")" = "$(expected_calls "$(client_dir)" | grep -v '^wineserver ' | head -n "$calls")" ]
    line="${line//@P@/"$(prefix)"}"
    line="${line//@L@/"$(client_dir)/$CLIENT_LAUNCHER_NAME"}"
    grep -qxF -- "${line//@H@/"$HOME"}" <<< "$output"
    if [[ "$line" == *"диск заполнен"* ]]; then
      [ "$(grep -c "диск заполнен, в файловой системе" <<< "$output")" -eq 1 ]
      [[ "$output" != *"$thirty_two"* ]]
      [[ "$output" != *"$packages"* ]]
    else
      [[ "$output" != *"диск заполнен"* ]]
    fi
    if [ "$client_outcome" = "пропущено: префикс Wine не создан" ]; then
      [ "$(tail -n 9 <<< "$output")" = "$(summary "$prefix_outcome" "пропущено: префикс Wine не создан" "$client_outcome" "пропущено: префикс Wine не создан" "пропущено: префикс Wine не создан" incomplete; printf '%s\n' "$separator" "$enter_line")" ]
    else
      [ "$(tail -n 9 <<< "$output")" = "$(summary "$prefix_outcome" добавлены "$client_outcome" "$later" "$later" incomplete; printf '%s\n' "$separator" "$enter_line")" ]
    fi
    [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = failed ]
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
    : > "$RECORD_LOG"
    script_prefix=("${tmpfs_enter[@]}" env "${settings[@]}")
    run_script install_ondrela.sh
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$(cat "$RECORD_LOG")" = "$(expected_calls "$(client_dir)")" ]
    [ "$(tail -n 9 <<< "$output")" = "$(summary "$ready" добавлены установлен зарегистрирован создан complete; printf '%s\n' "$separator" "$enter_line")" ]
    in_tmpfs_home cmp "$pkg/ZLVR_1030_Full.exe" "$(prefix)/drive_c/ZLVR_1030_Full.exe"
    in_tmpfs_home test -x "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME"
    [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = complete ]
  done <<'CASES'
prefix does not fit|1m|STUB_PREFIX_KB=2048|-|-|2|Ошибка: префикс Wine @P@ не создан: диск заполнен, в файловой системе @H@ свободно 0 КБ. Освободите место и запустите установку снова.|не создан: диск заполнен|пропущено: префикс Wine не создан|no prefix
prefix fails with 150 MB free, less than a prefix takes|150m|-|STUB_WINEBOOT_STATUS=1|-|2|Ошибка: префикс Wine @P@ не создан: диск заполнен, в файловой системе @H@ свободно 150 МБ. Освободите место и запустите установку снова.|не создан: диск заполнен|пропущено: префикс Wine не создан|-
prefix fails with 250 MB free|250m|-|STUB_WINEBOOT_STATUS=1|-|2|Пакеты Wine: в Альт — wine и i586-wine, в Debian — wine и wine32:i386.|не создан: 32-битная часть Wine отсутствует или не запускается|пропущено: префикс Wine не создан|-
installer does not fit into the prefix|2m|STUB_PREFIX_KB=1536|-|1024|12|Ошибка: установщик клиента не скопирован в префикс Wine: диск заполнен, в файловой системе @H@ свободно 0 КБ. Освободите место и запустите установку снова.|готов (32-битный, Wine: wine)|не установлен: диск заполнен|installer cut short
client's files do not fit|2m|STUB_PREFIX_KB=512 STUB_CLIENT_KB=2048|-|-|13|Ошибка: клиент не установлен: диск заполнен, в файловой системе @H@ свободно 0 КБ. Освободите место и запустите установку снова.|готов (32-битный, Wine: wine)|не установлен: диск заполнен|client cut short
installer cancelled with room|8m|STUB_PREFIX_KB=512|STUB_INSTALLER_CANCELLED=1|-|13|Ошибка: клиент не установлен (нет файла @L@): установка отменена или не удалась. Компонент отчетов не зарегистрирован, ярлык не создан.|готов (32-битный, Wine: wine)|не установлен: установка отменена или не удалась|-
CASES
}

# run_setup_winedebug CASE: the set-up in a home of its own, with WINEDEBUG set
# (CASE "set") or unset ("unset"), as run_script_split runs it.
run_setup_winedebug() {
  echo "case: WINEDEBUG $1"
  use_home "home $1"
  if [ "$1" = set ]; then
    WINEDEBUG=err+all run_script_split install_ondrela.sh
  else
    run_script_split install_ondrela.sh
  fi
}

# Measured with Wine 8 and 10 in ru_RU.UTF-8: reg writes its message into the
# set-up's pipe in code page 866 with CR LF, as chcp names it, and Wine's debug
# channels write lines such as these on standard error.
@test "Wine's console messages reach the window and the log readable, its debug lines the log alone unless the user set WINEDEBUG" {
  local debug_lines=$'0048:err:ole:start_rpcss Failed to start RpcSs service\n02f4:err:rpc:I_RpcReceive we got fault packet with status 0x1c010003'
  local winedebug
  stub xdg-user-dir
  stub gio
  export STUB_WINE_CODEPAGE=866
  export STUB_WINE_DEBUG_LINES="$debug_lines"
  for winedebug in unset set; do
    run_setup_winedebug "$winedebug"
    [ "$status" -eq 0 ]
    [ "$(grep -cxF "reg: операция успешно завершена" <<< "$output")" -eq 10 ]
    iconv -f UTF-8 -t UTF-8 "$pkg/$SETUP_LOG_NAME" > /dev/null
    # The log holds the window's lines and the debug lines, in their order.
    [ "$(grep -vxF -e "${debug_lines%%$'\n'*}" -e "${debug_lines#*$'\n'}" "$pkg/$SETUP_LOG_NAME")" = "$(grep -vxF -e "${debug_lines%%$'\n'*}" -e "${debug_lines#*$'\n'}" <<< "$output")" ]
    [ "$(grep -c ':err:' "$pkg/$SETUP_LOG_NAME")" -eq 2 ]
    if [ "$winedebug" = set ]; then
      [ "$(cat "$pkg/$SETUP_LOG_NAME")" = "$output" ]
    else
      [ "$(grep -c ':err:' <<< "$output")" -eq 0 ]
      [ "$(tail -n 9 <<< "$output")" = "$(summary "$ready" добавлены установлен зарегистрирован создан complete; printf '%s\n' "$separator" "$enter_line")" ]
    fi
  done
}

# Measured where 32-bit programs run under QEMU: Wine's own services crash as
# they end. Wine 8 reports such a crash on a line of its own, followed by the
# handler's and the debugger's lines; Wine 10's handler writes debug lines, and
# the emulator reports the process that died.
@test "Wine's crash reports go to the log alone unless the user set WINEDEBUG, and the summary counts them" {
  local crash_lines=$'wine: Unhandled exception 0x00000000 in thread 248 at address 00000000 (thread 0248), starting debugger...\nGot unexpected trap -1\nRead the Wine Developers Guide on how to set up winedbg or another debugger\nGot unexpected trap -1\n0104:0124:err:seh:segv_handler Got unexpected trap -1\n0104:0124:err:virtual:virtual_setup_exception nested exception on signal stack addr 0x4106a626 stack 0x3fc9f0f0\nqemu: uncaught target signal 11 (Segmentation fault) - core dumped'
  local crash_summary="- сбои процессов Wine: 2 (подробности в журнале $pkg/$SETUP_LOG_NAME)"
  local winedebug
  stub xdg-user-dir
  stub gio
  export STUB_WINE_DEBUG_LINES="$crash_lines"
  for winedebug in unset set; do
    run_setup_winedebug "$winedebug"
    [ "$status" -eq 0 ]
    [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = complete ]
    # The log holds every line of the reports, in their order, and the window's lines.
    [[ "$(cat "$pkg/$SETUP_LOG_NAME")" == *"$crash_lines"* ]]
    [ "$(grep -vxF -f <(printf '%s\n' "$crash_lines") "$pkg/$SETUP_LOG_NAME")" = "$(grep -vxF -f <(printf '%s\n' "$crash_lines") <<< "$output")" ]
    # The count comes last in the summary, before its closing line.
    [ "$(tail -n 10 <<< "$output")" = "$(summary "$ready" добавлены установлен зарегистрирован создан complete | sed '$d'; printf '%s\n' "$crash_summary" "Установка завершена." "$separator" "$enter_line")" ]
    if [ "$winedebug" = set ]; then
      [ "$(cat "$pkg/$SETUP_LOG_NAME")" = "$output" ]
    else
      ! grep -qF -e "Unhandled" -e "unexpected trap" -e "Developers Guide" -e "uncaught" <<< "$output"
    fi
  done
}

# One row a case: DISPLAY | WAYLAND_DISPLAY | the session's display that the
# installer left in install_ondrela.display | the Wine version | status |
# whether Wine was asked its version | whether the set-up ran Wine. "-" for
# unset or absent. The session's X display wins over a terminal's own DISPLAY
# (mate-terminal names its Wayland display); nothing else is taken for one.
@test "in a Wayland session without an X display only a Wine with a Wayland driver is used; otherwise the set-up says why" {
  local display wayland session version expected_status asked ran
  stub xdg-user-dir
  stub gio
  while IFS='|' read -r display wayland session version expected_status asked ran; do
    echo "case: $display $wayland $session $version"
    use_home "home $RANDOM$RANDOM"
    : > "$RECORD_LOG"
    rm -f "$pkg/$SETUP_DISPLAY_NAME"
    if [ "$session" != - ]; then
      printf '%s\n' "$session" > "$pkg/$SETUP_DISPLAY_NAME"
    fi
    unset DISPLAY WAYLAND_DISPLAY
    if [ "$display" != - ]; then
      export DISPLAY="$display"
    fi
    if [ "$wayland" != - ]; then
      export WAYLAND_DISPLAY="$wayland"
    fi
    export STUB_WINE_VERSION="$version"
    run_script_split install_ondrela.sh
    echo "$output"
    [ "$status" -eq "$expected_status" ]
    if [ "$asked" = yes ]; then
      [ "$(head -n 1 "$RECORD_LOG" | sed -e 's/ cwd=.*//')" = "wine [--version]" ]
    else
      [ -z "$(grep -F '[--version]' "$RECORD_LOG")" ]
    fi
    if [ "$session" != - ] && [ "$session" != "$display" ] && [ "$ran" = yes ]; then
      grep -qxF "Дисплей X сеанса для Wine: $session (терминал указал: ${display/#-/нет})." <<< "$output"
    else
      [[ "$output" != *"Дисплей X сеанса"* ]]
    fi
    if [ "$ran" = yes ]; then
      [ "$(grep -v -F '[--version]' "$RECORD_LOG")" = "$(expected_calls "$(client_dir)")" ]
      [ "$(tail -n 9 <<< "$output")" = "$(summary "$ready" добавлены установлен зарегистрирован создан complete; printf '%s\n' "$separator" "$enter_line")" ]
    else
      [ "$(grep -c -v -F '[--version]' "$RECORD_LOG")" -eq 0 ]
      grep -qxF "Ошибка: Wine нужен X-сервер (Xwayland), а в этом сеансе Wayland его нет: установите Xwayland или войдите в сеанс X11 и запустите установку снова." <<< "$output"
      grep -qxF -- "- префикс Wine: не создан: нет X-сервера (Xwayland) для Wine" <<< "$output"
      [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = failed ]
    fi
  done <<'CASES'
-|wayland-1|-|8.0|1|yes|no
wayland-1|wayland-1|-|8.0|1|yes|no
-|wayland-1|-|10.0|0|yes|yes
:0|wayland-1|-|8.0|0|no|yes
:1|-|-|8.0|0|no|yes
wayland-1|wayland-1|:0|8.0|0|no|yes
-|wayland-1|:0|8.0|0|no|yes
:0|wayland-1|:0|8.0|0|no|yes
wayland-1|wayland-1|wayland-1|8.0|1|yes|no
CASES
}

# The installer waits for the set-up by the lock on its result file, which the
# script alone holds: what the set-up leaves running must not hold it too.
@test "the lock on the result file ends with the script, not with a process that the set-up left running" {
  stub xdg-user-dir
  stub gio
  export STUB_INSTALLER_LEAVES_PROCESS=1
  run_script_split install_ondrela.sh
  local left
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

# One set-up at a time for the user, in whichever package directory: a second one
# would run a second wizard into the same prefix.
@test "while another set-up holds the user's set-up lock, the set-up starts no Wine, says so and fails" {
  stub xdg-user-dir
  stub gio
  exec 7>> "$HOME/.zlvr_setup.lock"
  flock 7
  run_script_split install_ondrela.sh
  exec 7>&-
  echo "$output"
  [ "$status" -eq 1 ]
  [ ! -s "$RECORD_LOG" ]
  [ ! -e "$(prefix)" ]
  grep -qxF "Ошибка: установка клиента уже идет в другом окне. Дождитесь ее окончания и запустите установку снова." <<< "$output"
  [ "$(tail -n 9 <<< "$output")" = "$(summary "не создан: установка клиента уже идет в другом окне" "пропущено: префикс Wine не создан" "пропущено: префикс Wine не создан" "пропущено: префикс Wine не создан" "пропущено: префикс Wine не создан" failed)
$separator
$enter_line" ]
  [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = failed ]
}

@test "Wine's processes that do not end are stopped after 30 s, and the summary and the prompt still close the window" {
  stub xdg-user-dir
  stub gio
  export STUB_WINESERVER_HANGS=1
  local started="$SECONDS"
  run_script_split install_ondrela.sh
  echo "$output"
  [ "$status" -eq 0 ]
  [ "$((SECONDS - started))" -ge 30 ]
  [ "$(grep '^wineserver ' "$RECORD_LOG" | sed -e 's/ cwd=.*//')" = "wineserver [-w]
wineserver [-k]
wineserver [-w]" ]
  [ "$(tail -n 10 <<< "$output")" = "Процессы Wine не завершились за 30 с и будут остановлены.
$(summary "$ready" добавлены установлен зарегистрирован создан complete)
$separator
$enter_line" ]
  [ "$(cat "$pkg/$SETUP_LOG_NAME")" = "$output" ]
}

@test "a second run repeats every step and leaves one shortcut" {
  stub xdg-user-dir
  stub gio
  run_script install_ondrela.sh
  [ "$status" -eq 0 ]
  cp "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" "$BATS_TEST_TMPDIR/first.desktop"
  : > "$RECORD_LOG"
  run_script_split install_ondrela.sh
  [ "$status" -eq 0 ]
  [ "$output" = "$(expected_output)" ]
  [ "$(cat "$RECORD_LOG")" = "$(expected_calls "$(client_dir)")" ]
  [ "$(ls -A "$HOME/$DESKTOP_DIR_NAME")" = "$SHORTCUT_NAME" ]
  [ "$(ls -A "$HOME/.local/share/applications")" = "$SHORTCUT_NAME" ]
  cmp "$BATS_TEST_TMPDIR/first.desktop" "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME"
}

@test "the installed shortcut names the user's prefix exactly as the packaged one is laid out" {
  stub xdg-user-dir
  run_script install_ondrela.sh
  [ "$status" -eq 0 ]
  local shortcut="$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME"
  # The client's path in double quotes, each backslash as four, in both shortcuts alike.
  local launcher="\"${CLIENT_LAUNCHER_WINDOWS_PATH//\\/\\\\\\\\}\""
  [ "$(grep '^Exec=' "$shortcut")" = "Exec=env WINEPREFIX=\"$HOME/$PREFIX_DIR_NAME\" wine $launcher" ]
  [[ "$(grep '^Exec=' "$pkg/$SHORTCUT_NAME")" == *" $launcher" ]]
  [ "$(grep -v '^Exec=' "$shortcut")" = "$(grep -v '^Exec=' "$pkg/$SHORTCUT_NAME")" ]
  [ "$(sed -e 's/=.*//' "$shortcut")" = "$(sed -e 's/=.*//' "$pkg/$SHORTCUT_NAME")" ]
}

# Where the shortcut goes, for what xdg-user-dir says about the desktop folder
# (@H@ stands for the home, @D@ for the Russian desktop folder's name).
@test "the shortcut goes to the named desktop folder, else to the Russian one" {
  local named expected
  stub xdg-user-dir
  while IFS='|' read -r named expected; do
    use_home "home $RANDOM$RANDOM"
    export STUB_XDG_DESKTOP="${named//@H@/"$HOME"}"
    run_script install_ondrela.sh
    [ "$status" -eq 0 ]
    expected="${expected//@H@/"$HOME"}"
    expected="${expected//@D@/"$DESKTOP_DIR_NAME"}"
    [ -x "$expected/$SHORTCUT_NAME" ]
    [ "$(find "$HOME" -name "$SHORTCUT_NAME" | sort)" = "$(printf '%s\n' "$HOME/.local/share/applications/$SHORTCUT_NAME" "$expected/$SHORTCUT_NAME" | sort)" ]
  done <<'CASES'
@H@/Стол|@H@/Стол
@H@/a/b/desk top|@H@/a/b/desk top
@H@|@H@/@D@
@H@/|@H@/@D@
|@H@/@D@
CASES
}

@test "without xdg-user-dir the shortcut goes to the Russian desktop folder" {
  local tools="$BATS_TEST_TMPDIR/tools"
  local tool
  mkdir -p "$tools"
  for tool in bash cat cp mkdir chmod sed tee gio mktemp dirname head grep; do
    ln -s "$(command -v "$tool")" "$tools/$tool"
  done
  PATH="$stubs:$tools" run_script install_ondrela.sh
  echo "$output"
  [ "$status" -eq 0 ]
  [ -x "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" ]
  [ -x "$HOME/.local/share/applications/$SHORTCUT_NAME" ]
}

@test "the desktop folder configured for xdg-user-dir is used" {
  mkdir -p "$HOME/.config"
  printf 'XDG_DESKTOP_DIR="$HOME/Мой стол"\n' > "$HOME/.config/user-dirs.dirs"
  run_script install_ondrela.sh
  [ "$status" -eq 0 ]
  [ -x "$HOME/Мой стол/$SHORTCUT_NAME" ]
  [ ! -e "$HOME/$DESKTOP_DIR_NAME" ]
}

@test "at the end the set-up asks for Enter and waits for it on a terminal only" {
  local input="$BATS_TEST_TMPDIR/input" out="$BATS_TEST_TMPDIR/terminal" i pid
  stub xdg-user-dir
  stub gio
  mkfifo "$input"

  # No terminal: it ends at once, even though its input would never bring a line.
  # shellcheck disable=SC2016 # the inner script expands its own arguments
  run --separate-stderr timeout 30 bash -c 'cd "$1" && bash ./install_ondrela.sh 5<> "$2" <&5 5<&-' _ "$pkg" "$input"
  [ "$status" -eq 0 ]
  [ "$output" = "$(expected_output)" ]
  [ "$(tail -n 2 <<< "$output")" = "$separator
$enter_line" ]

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
  # The line typed shows as an empty line at the end.
  [ "$(tr -d '\r' < "$out" | tail -n 3)" = "$separator
$enter_line" ]
}

# One row a case: name | the Wines on PATH besides the default "wine" ("wine32" or -) |
# the stand-ins' settings ("-": none; @D@ stands for a Wine library directory whose
# i386-windows holds the 32-bit Windows part, @d@ for one whose i386-windows does not) | the prefix there before ("-": none, else its kind) | status | the Wine
# and the prefix's kind the set-up used ("-": none) | where the client went ("x86":
# Program Files (x86), "plain": Program Files, "-": nowhere) | the prefix's outcome in
# the summary | a line the window must show (@P@: the prefix). Each Wine's server lies
# beside its loader and not on PATH, so every server call shows that the set-up found it
# through its Wine. A prefix that was there keeps the user's file; one this run made for
# a Wine that cannot run the client is gone.
@test "the set-up uses a Wine that makes the 32-bit prefix, else a WoW64 one in a 64-bit prefix, and keeps a prefix that was there" {
  local name others settings before expected_status used client_place outcome line
  local tools="$BATS_TEST_TMPDIR/tools" loaders="$BATS_TEST_TMPDIR/loaders" dll_dir="$BATS_TEST_TMPDIR/wine-dlls" tool
  local partial_dll_dir="$BATS_TEST_TMPDIR/wine64-dlls"
  local -a env_settings
  mkdir -p "$tools" "$loaders" "$dll_dir/i386-windows"
  : > "$dll_dir/i386-windows/kernel32.dll"
  # Debian 13's 64-bit Wine 10 holds one library there, and its 32-bit part is wine32's.
  mkdir -p "$partial_dll_dir/i386-windows"
  : > "$partial_dll_dir/i386-windows/zlib1.dll"
  for tool in bash cat cp mkdir chmod sed tee flock mktemp iconv rm dirname head grep tr timeout df tail du cut; do
    ln -s "$(command -v "$tool")" "$tools/$tool"
  done
  ln -s "$stubs/recorder" "$loaders/wineserver"
  rm "$stubs/wineserver"
  stub xdg-user-dir
  stub gio
  while IFS='|' read -r name others settings before expected_status used client_place outcome line; do
    echo "case: $name"
    use_home "home $name"
    : > "$RECORD_LOG"
    rm -f "$stubs/wine32"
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
    run env PATH="$stubs:$tools" STUB_LOADER_DIR="$loaders" "${env_settings[@]}" bash -c 'cd "$1" && bash ./install_ondrela.sh' _ "$pkg" < /dev/null
    echo "$output"
    [ "$status" -eq "$expected_status" ]
    line="${line//@P@/"$(prefix)"}"
    line="${line//@L@/"$loaders"}"
    line="${line//@D@/"$dll_dir"}"
    grep -qxF -- "$line" <<< "$output"
    grep -qxF -- "- префикс Wine: $outcome" <<< "$output"
    if [ "$used" = - ]; then
      [ ! -e "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" ]
    else
      local wine_used="${used% *}" arch_used="${used#* }"
      # Its server was found beside its loader.
      [[ "$(tail -n 1 "$RECORD_LOG")" == "wineserver [-w] "* ]]
      # Every step after the choice went through the chosen Wine, and in the prefix's kind.
      local wineboot_call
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
        [ -f "$(prefix)/drive_c/$folder/OndrelaRemote_1.0/$CLIENT_LAUNCHER_NAME" ]
        # The report component and its registry file from the client's folder, in a
        # 64-bit prefix by the 32-bit tools.
        local regsvr32_call
        regsvr32_call="$(grep -F '[/s] [FastReport3.dll]' "$RECORD_LOG")"
        [[ "$regsvr32_call" == *" cwd=[$(prefix)/drive_c/$folder/OndrelaRemote_1.0] "* ]]
        if [ "${used#* }" = win64 ]; then
          [[ "$regsvr32_call" == *' [C:\windows\syswow64\regsvr32.exe] '* ]]
          grep -qF '[C:\windows\syswow64\regedit.exe] [FRLanguage.reg]' "$RECORD_LOG"
        fi
        # The shortcut starts the client where it is, through the Wine that installed it.
        local windows_path="C:\\$folder\\OndrelaRemote_1.0\\$CLIENT_LAUNCHER_NAME"
        [ "$(grep '^Exec=' "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME")" = "Exec=env WINEPREFIX=\"$(prefix)\" ${used% *} \"${windows_path//\\/\\\\\\\\}\"" ]
        grep -qxF -- "- удаленный клиент: установлен" <<< "$output"
        ;;
      -)
        [ ! -e "$(prefix)/drive_c/Program Files/OndrelaRemote_1.0" ]
        [ ! -e "$(prefix)/drive_c/Program Files (x86)/OndrelaRemote_1.0" ]
        ;;
    esac
    if [ "$before" != - ]; then
      [ "$(cat "$(prefix)/drive_c/notes.txt")" = "user data" ]
      grep -qx "#arch=$before" "$(prefix)/system.reg"
    elif [ "$used" = - ]; then
      [ ! -e "$(prefix)" ]
    fi
  done <<'CASES'
a WoW64 default with wine32 beside it|wine32|STUB_WINE_WOW64=1|-|0|wine32 win32|plain|готов (32-битный, Wine: wine32)|Wine для установки: wine32 (загрузчик @L@/wine32); префикс Wine @P@ 32-битный.
a WoW64 default alone|-|STUB_WINE_WOW64=1 STUB_WINE_DLL_DIR=@D@|-|0|wine win64|x86|готов (64-битный, Wine: wine)|Wine wine собран для WoW64 и 32-битный префикс не создает, а 32-битного Wine рядом с ним нет: клиент будет установлен в 64-битный префикс, где WoW64 запускает 32-битные программы.
a WoW64 default alone, the installer naming Program Files itself|-|STUB_WINE_WOW64=1 STUB_INSTALLER_OWN_PATH=1|-|0|wine win64|plain|готов (64-битный, Wine: wine)|Wine для установки: wine (загрузчик @L@/wine); префикс Wine @P@ 64-битный.
a 64-bit Wine without a 32-bit part|-|STUB_WINE_WOW64=1 STUB_WOW64_NO_I386=1 STUB_WINE_DLL_DIR=@d@|-|1|-|-|не создан: 32-битная часть Wine отсутствует или не запускается|Ошибка: у Wine wine нет 32-битной части (i386-windows), а клиент — 32-битная программа. Установите 32-битную часть Wine и запустите установку снова.
a WoW64 Wine on a computer that runs no 32-bit code|-|STUB_WINE_WOW64=1 STUB_WOW64_NO_I386=1 STUB_WINE_DLL_DIR=@D@|-|1|-|-|не создан: компьютер не выполняет 32-битные программы|Ошибка: Wine wine (WoW64) не запускает 32-битные программы Windows: его 32-битная часть (@D@/i386-windows) на месте, но этот компьютер не выполняет 32-битный код (ядро Linux без поддержки 32-битных программ). Клиент — 32-битная программа: установите его на компьютере, ядро которого выполняет 32-битные программы.
a 64-bit prefix there, a classic Wine|-|-|win64|0|wine win64|x86|готов (64-битный, Wine: wine)|Wine для установки: wine (загрузчик @L@/wine); префикс Wine @P@ 64-битный.
a 32-bit prefix there, a WoW64 default with wine32 beside it|wine32|STUB_WINE_WOW64=1|win32|0|wine32 win32|plain|готов (32-битный, Wine: wine32)|Wine для установки: wine32 (загрузчик @L@/wine32); префикс Wine @P@ 32-битный.
a 32-bit prefix there, a WoW64 default alone|-|STUB_WINE_WOW64=1|win32|1|-|-|не готов: префикс 32-битный не подходит установленному Wine|Ошибка: префикс Wine @P@ (32-битный) не подходит установленному Wine (его сообщение выше) и не изменен. Установите 32-битный Wine (в Альт — i586-wine, в Debian — wine32:i386) или переименуйте папку префикса, чтобы установка создала новый, и запустите установку снова.
a 32-bit prefix there that Wine starts in but cannot update|-|STUB_WINEBOOT_STATUS=1|win32|1|-|-|не готов: префикс 32-битный не подходит установленному Wine|Ошибка: префикс Wine @P@ (32-битный) не подходит установленному Wine (его сообщение выше) и не изменен. Установите 32-битный Wine (в Альт — i586-wine, в Debian — wine32:i386) или переименуйте папку префикса, чтобы установка создала новый, и запустите установку снова.
a 64-bit prefix there, a 32-bit Wine alone|-|STUB_WINE32_ONLY=1|win64|1|-|-|не готов: префикс 64-битный не подходит установленному Wine|Ошибка: префикс Wine @P@ (64-битный) не подходит установленному Wine (его сообщение выше) и не изменен. Установите 64-битный Wine (в Альт — wine, в Debian — wine64) или переименуйте папку префикса, чтобы установка создала новый, и запустите установку снова.
CASES
}
