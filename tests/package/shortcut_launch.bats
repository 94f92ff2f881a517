#!/usr/bin/env bats
# The shortcuts started the way a desktop starts them, with gio launch, against a
# recording wine: the client gets its Windows path as one argument, in the prefix of
# the installing user (installed shortcut) or of whoever opens it (packaged shortcut).
# ZLVR_GIO is the gio command to use, split into words (default "gio"), so that another
# GLib can be tried, such as the gio of another root:
#   ZLVR_GIO="unshare --root=/srv/other --wd=/ gio"
# (that root must see this test's files at the same paths, and the programs env, sh
# and bash).

bats_require_minimum_version 1.5.0
load helpers

setup() {
  setup_package
  read -r -a gio_command <<< "${ZLVR_GIO:-gio}"
}

# Launches the shortcut $1 and prints the recorded wine call without its directory.
launch() {
  : > "$RECORD_LOG"
  "${gio_command[@]}" launch "$1"
  wait_for_line "$RECORD_LOG" '^wine ' || true
  sed -e 's/ cwd=\[.*\] WINEARCH=/ WINEARCH=/' "$RECORD_LOG"
}

expected_call() {
  printf '%s\n' "wine [$CLIENT_LAUNCHER_WINDOWS_PATH] WINEARCH=[-] WINEPREFIX=[$1/$PREFIX_DIR_NAME]"
}

# Homes whose names the Exec value has to escape.
homes() {
  cat <<'HOMES'
home
my home
Домашний каталог
say "hi"
O'Brien
cost $5 or ${HOME}
back`tick`
back\slash
100%done
a \ b " c $d `e` %f
HOMES
}

@test "the installed shortcut is valid and starts the client in the installing user's prefix" {
  local name shortcut installing_home
  stub xdg-user-dir
  mkdir -p "$BATS_TEST_TMPDIR/someone else"
  while IFS= read -r name; do
    echo "home: $name"
    use_home "$name"
    installing_home="$HOME"
    run_script install_ondrela.sh
    [ "$status" -eq 0 ]
    shortcut="$HOME/$DESKTOP_DIR_NAME/$SHORTCUT_NAME"
    [ "$(stat -c %a "$shortcut")" = 755 ]
    cmp "$shortcut" "$HOME/.local/share/applications/$SHORTCUT_NAME"
    run desktop-file-validate "$shortcut"
    [ "$status" -eq 0 ]
    [ -z "$output" ]

    # Opened by another user, it still names the prefix that was set up.
    HOME="$BATS_TEST_TMPDIR/someone else" run launch "$shortcut"
    [ "$status" -eq 0 ]
    [ "$output" = "$(expected_call "$installing_home")" ]
  done < <(homes)
}

@test "the packaged shortcut starts the client in the prefix of whoever opens it" {
  local name
  while IFS= read -r name; do
    echo "home: $name"
    use_home "$name"
    run launch "$ZLVR_PACKAGE_DIR/$SHORTCUT_NAME"
    [ "$status" -eq 0 ]
    [ "$output" = "$(expected_call "$HOME")" ]
  done < <(homes)
}
