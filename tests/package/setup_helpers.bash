# What the set-up's tests share: its steps' labels and outcomes as the window names
# them, the calls of a whole run, named faults and their repair, one checker of a run,
# and the set-up's functions loaded without running it. Loaded after helpers.bash, whose
# fixture (pkg, fixture_root, stubs) and product names it uses, in a bats test (output).
# shellcheck shell=bash disable=SC2034,SC2154 # names for the suites; the fixture's names
# shellcheck source=tests/lib/product.bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/product.bash"

# The steps in the order they run, as the summary lists them.
readonly setup_steps=(prefix associations client shortcut report)
declare -gA step_label=([prefix]="префикс Wine" [associations]="ассоциации для .tif файлов" [client]="удаленный клиент" [shortcut]="ярлык" [report]="компонент отчетов")
# Each step's outcome where it worked, the prefix's where the default Wine made a
# 32-bit one.
declare -gA step_done=([prefix]="готов (32-битный, Wine: wine)" [associations]="добавлены" [client]="установлен" [shortcut]="создан" [report]="зарегистрирован")
separator="============================================================================="
enter_line="Нажмите Enter, чтобы закрыть окно."
no_prefix="пропущено: префикс Wine не создан"
no_client="пропущено: клиент не установлен"
wine_packages="Пакеты Wine: в Альт — wine и i586-wine, в Debian — wine и wine32:i386."
associations_done="Ассоциации для .tif файлов успешно добавлены в реестр Wine!"

prefix() {
  printf '%s' "$HOME/$PREFIX_DIR_NAME"
}

client_dir() {
  printf '%s' "$HOME/$PREFIX_DIR_NAME/$CLIENT_DIR_IN_PREFIX"
}

shortcut() {
  printf '%s' "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME"
}

# with_places TEXT: TEXT with @P@ for the prefix, @H@ for the home, @L@ for the client's
# launcher.
with_places() {
  local text="$1"
  text="${text//@P@/"$(prefix)"}"
  text="${text//@L@/"$(client_dir)/$CLIENT_LAUNCHER_NAME"}"
  printf '%s' "${text//@H@/"$HOME"}"
}

# summary [STEP=OUTCOME]... [crashes=N]: the window's last lines, from the summary's
# title to the prompt, for a run whose steps worked but those named. The closing line
# says the set-up completed only where every step worked.
summary() {
  local -A outcome=()
  local crashes=0
  local complete=yes
  local arg step
  for step in "${setup_steps[@]}"; do
    outcome["$step"]="${step_done[$step]}"
  done
  for arg in "$@"; do
    if [ "${arg%%=*}" = crashes ]; then
      crashes="${arg#*=}"
    else
      outcome["${arg%%=*}"]="${arg#*=}"
      complete=no
    fi
  done
  echo "Итоги установки:"
  for step in "${setup_steps[@]}"; do
    echo "- ${step_label[$step]}: ${outcome[$step]}"
  done
  if [ "$crashes" -gt 0 ]; then
    echo "- сбои процессов Wine: $crashes (подробности в журнале $pkg/$SETUP_LOG_NAME)"
  fi
  if [ "$complete" = yes ]; then
    echo "Установка завершена."
  else
    echo "Установка не завершена. Журнал установки: $pkg/$SETUP_LOG_NAME"
  fi
  printf '%s\n' "$separator" "$enter_line"
}

# The calls of a whole set-up run that worked, one a line, without the wait for Wine's
# processes, which closes every run that started Wine.
expected_calls() {
  local in_pkg in_client
  in_pkg=" cwd=[$pkg] WINEARCH=[win32] WINEPREFIX=[$(prefix)]"
  in_client=" cwd=[$(client_dir)] WINEARCH=[win32] WINEPREFIX=[$(prefix)]"
  cat <<CALLS
wine [cmd] [/c] [chcp & set WINE]$in_pkg
wine [wineboot] [-i]$in_pkg
wine [reg] [add] [HKCR\\.tif] [/ve] [/d] [tiffile] [/f]$in_pkg
wine [reg] [add] [HKCR\\.tif] [/v] [Content Type] [/d] [image/tiff] [/f]$in_pkg
wine [reg] [add] [HKCR\\tiffile] [/ve] [/d] [TIF Image] [/f]$in_pkg
wine [reg] [add] [HKCR\\tiffile\\shell] [/ve] [/d] [] [/f]$in_pkg
wine [reg] [add] [HKCR\\tiffile\\shell\\open] [/ve] [/d] [] [/f]$in_pkg
wine [reg] [add] [HKCR\\tiffile\\shell\\open\\command] [/ve] [/d] ["C:\\windows\\system32\\winebrowser.exe" "%1"] [/f]$in_pkg
wine [reg] [add] [HKCR\\tiffile\\shell\\open\\ddeexec] [/ve] [/d] ["%1",,-1,0,,,,] [/f]$in_pkg
wine [reg] [add] [HKCR\\tiffile\\shell\\open\\ddeexec] [/v] [NoActivateHandler] [/d] [] [/f]$in_pkg
wine [reg] [add] [HKCR\\tiffile\\shell\\open\\ddeexec\\Application] [/ve] [/d] [IExplore] [/f]$in_pkg
wine [reg] [add] [HKCR\\tiffile\\shell\\open\\ddeexec\\Topic] [/ve] [/d] [WWW_OpenURL] [/f]$in_pkg
wine [C:\\ZLVR_1030_Full.exe]$in_pkg
xdg-user-dir [DESKTOP]$in_pkg
gio [set] [$(shortcut)] [metadata::trusted] [true]$in_pkg
wine [regsvr32] [/s] [FastReport3.dll]$in_client
wine [regedit] [FRLanguage.reg]$in_client
CALLS
}

# calls_up_to TEXT: the calls of a whole run up to the first that holds TEXT ("" for
# none of them, "all" for all).
calls_up_to() {
  if [ "$1" = all ]; then
    expected_calls
  elif [ -n "$1" ]; then
    expected_calls | sed -e "/$(printf '%s' "$1" | sed -e 's/[][\/.*^$]/\\&/g')/q"
  fi
}

# minimal_path: the scripts run with a PATH of the stand-ins and the few tools the
# set-up needs, and no other program (no xdg-user-dir, no gio, no real Wine).
minimal_path() {
  local tools="$fixture_root/tools"
  local tool
  mkdir -p "$tools"
  # The set-up's tools, and readlink for the stand-ins.
  for tool in bash cat cp mkdir mkfifo chmod sed tee flock mktemp iconv rm dirname head grep tr paste timeout df tail du cut sync setsid readlink; do
    ln -sf "$(command -v "$tool")" "$tools/$tool"
  done
  script_prefix+=(env PATH="$stubs:$tools")
}

# break_setup FAULT: makes one thing the set-up meets go wrong before it runs.
break_setup() {
  case "$1" in
    no-wine) rm "$stubs/wine" "$stubs/wineboot" && minimal_path ;;
    prefix-not-updated) export STUB_WINEBOOT_STATUS=1 ;;
    entry-fails) export STUB_REG_FAIL='HKCR\tiffile\shell' ;;
    installer-cancelled) export STUB_INSTALLER_CANCELLED=1 ;;
    registration-fails) export STUB_REGSVR32_STATUS=3 ;;
    trust-mark-unsupported) export STUB_GIO_STATUS=1 ;;
    # Another set-up of the user's holds its lock, in another package directory.
    setup-running)
      exec 7>> "$HOME/.zlvr_setup.lock"
      flock 7
      ;;
  esac
}

# repair_setup FAULT: takes away what break_setup broke, leaving the home and what the
# failed run left there.
repair_setup() {
  case "$1" in
    no-wine) stub wine && stub wineboot ;;
    setup-running) exec 7>&- ;;
  esac
  unset STUB_WINEBOOT_STATUS STUB_REG_FAIL STUB_INSTALLER_CANCELLED STUB_REGSVR32_STATUS STUB_GIO_STATUS
}

# run_setup: the set-up as the installer runs it, standard output and error apart; the
# call log starts empty, the log and the result file are gone.
run_setup() {
  : > "$RECORD_LOG"
  rm -f "$pkg/$SETUP_LOG_NAME" "$pkg/$SETUP_RESULT_NAME"
  run_script_split install_ondrela.sh
  echo "$output"
}

# check_setup STATUS UPTO LINE [STEP=OUTCOME]...: what a run of run_setup shows and left:
# its status; the calls of a whole run up to the one that holds UPTO (see calls_up_to),
# then the wait for Wine's processes where Wine was started; LINE (with the places of
# with_places; "-" for none) among the window's lines; the summary with the outcomes
# named (see summary) and the prompt last; the log as the window; the result file; the
# shortcut and the success line of the associations only where they say so.
check_setup() {
  local expected_status="$1" upto="$2" line="$3"
  shift 3
  [ "$status" -eq "$expected_status" ]
  [ -z "$stderr" ]
  [ "$(grep -v '^wineserver ' "$RECORD_LOG")" = "$(calls_up_to "$upto")" ]
  # Once a Wine was chosen, the wait for its processes closes the calls, unless the
  # client that its installer started runs (nothing is waited for then).
  if [[ "$(calls_up_to "$upto")" == *"[wineboot]"* ]]; then
    if ! grep -q "и работает дальше: установка его не останавливает\.$" <<< "$output"; then
      [[ "$(tail -n 1 "$RECORD_LOG")" == "wineserver [-w] "* ]]
    fi
  else
    [ "$(grep -c '^wineserver ' "$RECORD_LOG")" -eq 0 ]
  fi
  if [ "$line" != - ]; then
    grep -qxF -- "$(with_places "$line")" <<< "$output"
  fi
  local summary_text
  summary_text="$(summary "$@")"
  [ "$(tail -n "$(wc -l <<< "$summary_text")" <<< "$output")" = "$summary_text" ]
  [ "$(cat "$pkg/$SETUP_LOG_NAME")" = "$output" ]
  if [[ "$summary_text" == *"- ярлык: создан"* ]]; then
    in_home test -x "$(shortcut)"
    in_home test -f "$HOME/.local/share/applications/$SHORTCUT_NAME"
  else
    in_home test ! -e "$(shortcut)"
    in_home test ! -e "$HOME/.local/share/applications/$SHORTCUT_NAME"
  fi
  if [[ "$summary_text" == *"- ассоциации для .tif файлов: добавлены"* ]]; then
    grep -qxF "$associations_done" <<< "$output"
  else
    [[ "$output" != *"успешно"* ]]
  fi
  if [ "$expected_status" -eq 0 ]; then
    [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = complete ]
  else
    [ "$(cat "$pkg/$SETUP_RESULT_NAME")" = failed ]
  fi
}

# in_home COMMAND [ARG...]: runs COMMAND where the home is, a tmpfs home too.
in_home() {
  if [ -n "${tmpfs_holder-}" ]; then
    in_tmpfs_home "$@"
  else
    "$@"
  fi
}

# check_complete: a whole run that worked, the prefix 32-bit through the default Wine.
check_complete() {
  check_setup 0 all -
  in_home cmp "$pkg/ZLVR_1030_Full.exe" "$(prefix)/drive_c/ZLVR_1030_Full.exe"
  in_home test ! -e "$(prefix)/.zlvr-setup-unfinished"
}

# load_setup: the set-up's functions and fixed names in this shell, as a test calls
# them; nothing of the set-up runs. Its run directory is the test's own.
load_setup() {
  cd "$pkg" || return 1
  # shellcheck source=zlvr_installer/install_ondrela.sh
  source ./install_ondrela.sh
  work_dir="$BATS_TEST_TMPDIR/work"
  mkdir -p "$work_dir"
}
