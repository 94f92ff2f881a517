#!/usr/bin/env bats
# The package's files as they are shipped: shellcheck on every script, the Desktop
# Entry validator on the packaged shortcut (how it starts the client is in
# shortcut_launch.bats).

bats_require_minimum_version 1.5.0
load helpers

@test "every script passes shellcheck and starts as the installer and the user run it" {
  local script
  for script in service_install.sh service_remove.sh service_status.sh uninstall.sh; do
    run shellcheck -x "$ZLVR_PACKAGE_DIR/$script"
    [ "$status" -eq 0 ]
    [ "$(head -n 1 "$ZLVR_PACKAGE_DIR/$script")" = "#!/bin/bash" ]
  done
  # Always run as "bash ./install_ondrela.sh", so it has no #! line.
  # Always run as "bash ./install_ondrela.sh", so it has no #! line; the shared
  # functions are sourced, never run.
  for script in install_ondrela.sh package_functions.sh; do
    run shellcheck -x --shell=bash "$ZLVR_PACKAGE_DIR/$script"
    [ "$status" -eq 0 ]
    [[ "$(head -n 1 "$ZLVR_PACKAGE_DIR/$script")" != "#!"* ]]
  done
}

@test "the build step's script passes shellcheck" {
  run shellcheck "$ZLVR_PACKAGING_DIR/make_package_text.sh"
  [ "$status" -eq 0 ]
}

@test "the packaged shortcut is valid and holds its keys in order" {
  local shortcut="$ZLVR_PACKAGE_DIR/$SHORTCUT_NAME"
  run desktop-file-validate "$shortcut"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
  [ "$(sed -e 's/=.*//' "$shortcut")" = "[Desktop Entry]
Name
Exec
Type
StartupNotify
StartupWMClass" ]
}

@test "the README names the requirements and every script and the shortcut" {
  local readme="$ZLVR_PACKAGE_DIR/README.md"
  local item
  [[ "$(head -n 1 "$readme")" == "# "*1030*Wine* ]]
  grep -qx '## Требования:' "$readme"
  grep -qx '## Описание состава пакета:' "$readme"
  for item in "«Альт Рабочая станция» 10.1 и выше" "Wine 8.14 и выше" "КриптоПро CSP 4.0 R4 и выше"; do
    grep -qx -- "- $item" "$readme"
  done
  for item in install_ondrela.sh service_install.sh service_remove.sh service_status.sh uninstall.sh package_functions.sh "$SHORTCUT_NAME"; do
    grep -q -- "^- \`$item\` — " "$readme"
  done
}
