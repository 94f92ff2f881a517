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

expected_calls() {
  printf '%s\n' "systemctl [--user] [stop] [$SERVICE_NAME] cwd=[$pkg]" "systemctl [--user] [disable] [$SERVICE_NAME] cwd=[$pkg]" "systemctl [--user] [daemon-reload] cwd=[$pkg]" "xdg-user-dir [DESKTOP] cwd=[$pkg]"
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
    [ "$(calls)" = "$(expected_calls)" ]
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

@test "uninstalling where nothing is installed carries out every step and shows the complaints" {
  local path
  export STUB_XDG_DESKTOP="$HOME/Desktop"
  run_script_split uninstall.sh
  [ "$status" -ne 0 ]
  [ "$(calls)" = "$(expected_calls)" ]
  for path in "$HOME/$MODULE_HOME_NAME" "$HOME/.config/systemd/user/$SERVICE_NAME.service" "$HOME/$PREFIX_DIR_NAME" "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" "$HOME/Desktop/$SHORTCUT_NAME" "$HOME/.local/share/applications/$SHORTCUT_NAME"; do
    grep -qxF -- "$path" <<< "$(rm_complaints "$stderr")"
  done
}

@test "uninstalling on a terminal removes write-protected files without asking and still complains about what is missing" {
  local path
  # Reachable by the ordinary user, unlike the test's own directory.
  shared="$(mktemp -d)"
  setup_package "$shared"
  stub xdg-user-dir
  stub gio
  ordinary_user "$shared"
  install_everything
  # Wine gives a file that Windows marks read-only no write permission.
  printf 'data\n' > "$HOME/$PREFIX_DIR_NAME/$CLIENT_DIR_IN_PREFIX/FastReport3.dll"
  give_to_user
  chmod 0444 "$HOME/$PREFIX_DIR_NAME/$CLIENT_DIR_IN_PREFIX/FastReport3.dll" "$HOME/$MODULE_HOME_NAME/$MODULE_NAME" "$HOME/.config/systemd/user/$SERVICE_NAME.service" "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" "$HOME/.local/share/applications/$SHORTCUT_NAME"
  : > "$RECORD_LOG"

  run_script_on_terminal uninstall.sh
  [ "$status" -eq 0 ]
  [ -z "$output" ]
  [ "$(calls)" = "$(expected_calls)" ]
  for path in "$HOME/$MODULE_HOME_NAME" "$HOME/.config/systemd/user/$SERVICE_NAME.service" "$HOME/$PREFIX_DIR_NAME" "$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME" "$HOME/.local/share/applications/$SHORTCUT_NAME"; do
    [ ! -e "$path" ]
  done

  run_script_on_terminal uninstall.sh
  [ "$status" -eq 1 ]
  [ "$(rm_complaints "$output")" = "$HOME/$MODULE_HOME_NAME
$HOME/.config/systemd/user/$SERVICE_NAME.service
$HOME/$PREFIX_DIR_NAME
$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME
$HOME/.local/share/applications/$SHORTCUT_NAME" ]
  [ "$(wc -l <<< "$output")" -eq 5 ]
}
