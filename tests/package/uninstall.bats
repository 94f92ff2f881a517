#!/usr/bin/env bats
# uninstall.sh against recording stand-ins, in a throwaway home.

bats_require_minimum_version 1.5.0
load helpers

setup() {
  setup_package
  stub xdg-user-dir
  stub gio
}

teardown() {
  if [ -n "${shared-}" ]; then
    rm -r "$shared"
  fi
}

# expected_calls [wine]: the calls of an uninstallation; with "wine", where the prefix
# is there, first Wine's server for it, told to end its programs and waited for.
expected_calls() {
  if [ "${1-}" = wine ]; then
    printf '%s\n' "wineserver [-k] cwd=[$pkg]" "wineserver [-w] cwd=[$pkg]"
  fi
  printf '%s\n' "systemctl [--user] [stop] [$SERVICE_NAME] cwd=[$pkg]" "systemctl [--user] [disable] [$SERVICE_NAME] cwd=[$pkg]" "systemctl [--user] [daemon-reload] cwd=[$pkg]" "xdg-user-dir [DESKTOP] cwd=[$pkg]"
}

# installed_paths: what an installation puts in place, one a line.
installed_paths() {
  printf '%s\n' "$HOME/$MODULE_HOME_NAME" "$HOME/.config/systemd/user/$SERVICE_NAME.service" "$HOME/$PREFIX_DIR_NAME" "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" "$HOME/.local/share/applications/$SHORTCUT_NAME"
}

# hold_lock FILE: a process of the test's holds FILE's lock (flock), as a running
# installer or set-up does, until release_lock.
hold_lock() {
  exec 7>> "$1"
  flock 7
}

release_lock() {
  exec 7>&-
}

# Installs the module and the client with the stand-ins, as the installer does.
install_everything() {
  script_prefix=("$BATS_TEST_DIRNAME/own-network")
  run_script service_install.sh
  [ "$status" -eq 0 ]
  script_prefix=()
  run_script install_ondrela.sh
  [ "$status" -eq 0 ]
  [ -e "$HOME/$MODULE_HOME_NAME/$MODULE_NAME" ]
  [ -e "$HOME/.config/systemd/user/$SERVICE_NAME.service" ]
  [ -d "$HOME/$PREFIX_DIR_NAME/drive_c" ]
  [ -e "$HOME/.local/share/applications/$SHORTCUT_NAME" ]
}

@test "uninstalling removes the service, the module, the prefix and the shortcuts, and keeps the package and lingering" {
  local name desktop
  local root="$BATS_TEST_TMPDIR"
  # Homes and what xdg-user-dir names as the desktop folder (@H@ is the home).
  # An unquoted expansion of "my home" would hit the sibling directory "my".
  while IFS='|' read -r name desktop; do
    use_home "$name"
    mkdir -p "$root/my"
    printf 'keep\n' > "$root/my/keep"
    export STUB_XDG_DESKTOP="${desktop//@H@/"$HOME"}"
    install_everything
    [ -n "$(find "$HOME" -name "$SHORTCUT_NAME" ! -path '*/applications/*')" ]
    : > "$RECORD_LOG"

    run_script_split uninstall.sh
    if [ -z "$desktop" ]; then
      [ "$status" -eq 0 ]
      [ -z "$stderr" ]
    else
      # The Russian desktop folder is always cleaned, and here it held nothing.
      [ "$(rm_complaints "$stderr")" = "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" ]
      [ "$(wc -l <<< "$stderr")" -eq 1 ]
    fi
    [ "$(calls)" = "$(expected_calls wine)" ]
    [ ! -e "$HOME/$MODULE_HOME_NAME" ]
    [ ! -e "$HOME/.config/systemd/user/$SERVICE_NAME.service" ]
    [ ! -e "$HOME/$PREFIX_DIR_NAME" ]
    [ -z "$(find "$HOME" -name "$SHORTCUT_NAME")" ]
    [ "$(cat "$root/my/keep")" = keep ]
    [ -f "$pkg/uninstall.sh" ]
    [ -f "$pkg/ZLVR_1030_Full.exe" ]
  done <<'CASES'
home|
my home|
my home|@H@/Desk top
CASES
}

# Wine's programs in the prefix (the client the user has open, Wine's services) do not
# end by themselves here: "wineserver -w" waits until "-k" has ended them.
@test "uninstalling first ends Wine's programs in the prefix through the prefix's own server, and says so" {
  install_everything
  : > "$RECORD_LOG"
  export STUB_WINESERVER_HANGS=1
  run_script_split uninstall.sh
  [ "$status" -eq 0 ]
  [ "$(head -n 2 "$RECORD_LOG")" = "wineserver [-k] cwd=[$pkg] WINEARCH=[-] WINEPREFIX=[$HOME/$PREFIX_DIR_NAME]
wineserver [-w] cwd=[$pkg] WINEARCH=[-] WINEPREFIX=[$HOME/$PREFIX_DIR_NAME]" ]
  [ "$(calls)" = "$(expected_calls wine)" ]
  [ "$(head -n 2 <<< "$output")" = "Завершение программ Wine в префиксе $HOME/$PREFIX_DIR_NAME (удаленный клиент и службы Wine)...
Программы Wine в префиксе $HOME/$PREFIX_DIR_NAME завершены." ]
  [ ! -e "$HOME/$PREFIX_DIR_NAME" ]
}

# Columns: the lock held | the line that names what holds it.
@test "uninstalling while an installation runs refuses, naming it, and removes nothing" {
  local lock line path
  install_everything
  while IFS='|' read -r lock line; do
    : > "$RECORD_LOG"
    hold_lock "$HOME/$lock"
    run_script_split uninstall.sh
    release_lock
    [ "$status" -eq 1 ]
    [ "$stderr" = "${line//@L@/"$HOME/$lock"}" ]
    [ -z "$output" ]
    [ ! -s "$RECORD_LOG" ]
    while IFS= read -r path; do
      [ -e "$path" ]
    done < <(installed_paths)
  done <<'CASES'
.zlvr_setup.lock|Удаление отменено: открыто окно установки клиента (оно держит @L@). Завершите установку в том окне или закройте его и запустите удаление снова.
.zlvr_installer.lock|Удаление отменено: работает установщик install_zlvr (он держит @L@). Дождитесь его окончания и запустите удаление снова.
CASES
  run_script_split uninstall.sh
  [ "$status" -eq 0 ]
}

@test "uninstalling where nothing is installed carries out every step, shows the complaints and succeeds" {
  local path
  export STUB_XDG_DESKTOP="$HOME/Desktop"
  run_script_split uninstall.sh
  [ "$status" -eq 0 ]
  [ "$(calls)" = "$(expected_calls)" ]
  for path in "$HOME/$MODULE_HOME_NAME" "$HOME/.config/systemd/user/$SERVICE_NAME.service" "$HOME/$PREFIX_DIR_NAME" "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" "$HOME/Desktop/$SHORTCUT_NAME" "$HOME/.local/share/applications/$SHORTCUT_NAME"; do
    grep -qxF -- "$path" <<< "$(rm_complaints "$stderr")"
  done
}

# install_for_ordinary_user: the fixture in a directory that the ordinary user
# may reach, unlike the test's own, and everything installed there.
install_for_ordinary_user() {
  shared="$(mktemp -d)"
  setup_package "$shared"
  stub xdg-user-dir
  stub gio
  ordinary_user "$shared"
  install_everything
}

@test "uninstalling on a terminal removes write-protected files without asking and still complains about what is missing" {
  local path
  install_for_ordinary_user
  # Wine gives a file that Windows marks read-only no write permission.
  printf 'data\n' > "$HOME/$PREFIX_DIR_NAME/$CLIENT_DIR_IN_PREFIX/FastReport3.dll"
  give_to_user
  chmod 0444 "$HOME/$PREFIX_DIR_NAME/$CLIENT_DIR_IN_PREFIX/FastReport3.dll" "$HOME/$MODULE_HOME_NAME/$MODULE_NAME" "$HOME/.config/systemd/user/$SERVICE_NAME.service" "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" "$HOME/.local/share/applications/$SHORTCUT_NAME"
  : > "$RECORD_LOG"

  run_script_on_terminal uninstall.sh
  [ "$status" -eq 0 ]
  [ "$(grep -vc '^Программы Wine в префиксе\|^Завершение программ Wine в префиксе' <<< "$output")" -eq 0 ]
  [ "$(calls)" = "$(expected_calls wine)" ]
  for path in "$HOME/$MODULE_HOME_NAME" "$HOME/.config/systemd/user/$SERVICE_NAME.service" "$HOME/$PREFIX_DIR_NAME" "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" "$HOME/.local/share/applications/$SHORTCUT_NAME"; do
    [ ! -e "$path" ]
  done

  # A second run, where nothing is left: the complaints, and success.
  run_script_on_terminal uninstall.sh
  [ "$status" -eq 0 ]
  [ "$(rm_complaints "$output")" = "$HOME/$MODULE_HOME_NAME
$HOME/.config/systemd/user/$SERVICE_NAME.service
$HOME/$PREFIX_DIR_NAME
$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME
$HOME/.local/share/applications/$SHORTCUT_NAME" ]
  [ "$(wc -l <<< "$output")" -eq 5 ]
}

@test "what cannot be removed is named, and the status says so" {
  install_for_ordinary_user
  give_to_user
  # A folder of the prefix whose entries the user may not remove.
  chmod 0555 "$HOME/$PREFIX_DIR_NAME/drive_c"
  : > "$RECORD_LOG"

  run_script_on_terminal uninstall.sh
  chmod 0755 "$HOME/$PREFIX_DIR_NAME/drive_c"
  [ "$status" -eq 1 ]
  [ "$(tail -n 1 <<< "$output")" = "Не удалено: $HOME/$PREFIX_DIR_NAME" ]
  [ ! -e "$HOME/$MODULE_HOME_NAME" ]
  [ ! -e "$HOME/.local/share/applications/$SHORTCUT_NAME" ]
}
