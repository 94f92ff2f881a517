#!/usr/bin/env bats
# service_install.sh, service_remove.sh and service_status.sh against recording
# stand-ins for systemctl, loginctl and logname, in a throwaway home.

bats_require_minimum_version 1.5.0
load helpers
load ../lib/expected_unit

setup() {
  setup_package
  stub journalctl
  # The installation's wait is recorded, not waited.
  stub sleep
}

teardown() {
  if [ -n "${shared-}" ]; then
    rm -r "$shared"
  fi
}

# The unit for an ordinary home and the given login name.
expected_unit() {
  expected_unit_for "$HOME" "$1" "$HOME/zlv5local/zlv5local"
}

unit_file() {
  printf '%s' "$HOME/.config/systemd/user/zlv5local.service"
}

verify_unit() {
  mkdir -p "$BATS_TEST_TMPDIR/runtime"
  run env XDG_RUNTIME_DIR="$BATS_TEST_TMPDIR/runtime" systemd-analyze --user verify "$(unit_file)"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
}

failure_line="Локальный модуль zlv5local не установлен: см. сообщения выше."

# The calls of one installation run with the login name "user". After a start
# the module is looked at once more 3 s later, after a failed one at once: $1
# "start" for a start that failed, "is-active" for a module found not running,
# whose messages are then shown.
install_calls() {
  printf '%s\n' "logname cwd=[$pkg]" "systemctl [--user] [daemon-reload] cwd=[$pkg]" "systemctl [--user] [enable] [zlv5local] cwd=[$pkg]" "systemctl [--user] [start] [zlv5local] cwd=[$pkg]"
  if [ "${1-}" != start ]; then
    printf '%s\n' "sleep [3] cwd=[$pkg]"
  fi
  printf '%s\n' "systemctl [--user] [is-active] [--quiet] [zlv5local] cwd=[$pkg]"
  if [ "${1-}" = is-active ]; then
    printf '%s\n' "journalctl [--user] [--unit] [zlv5local] [--lines] [20] [--no-pager] cwd=[$pkg]"
  fi
  printf '%s\n' "systemctl [-l] [--user] [--no-pager] [status] [zlv5local] cwd=[$pkg]" "loginctl [enable-linger] [user] cwd=[$pkg]"
}

@test "installation writes and shows the unit, installs the module and runs the service commands in order" {
  run_script_split service_install.sh
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  expected_unit user > "$BATS_TEST_TMPDIR/expected.service"
  cmp "$BATS_TEST_TMPDIR/expected.service" "$(unit_file)"
  [ "$output" = "$(cat "$BATS_TEST_TMPDIR/expected.service")" ]
  cmp "$pkg/apiserver" "$HOME/zlv5local/zlv5local"
  [ -x "$HOME/zlv5local/zlv5local" ]
  [ -d "$HOME/zlv5local/tmp" ]
  [ "$(calls)" = "$(install_calls)" ]
  verify_unit
}

# Breaks one step of the installation (or a step that does not count) before the run.
break_step() {
  case "$1" in
    # A home below a regular file, where nothing can be made.
    module-directories) : > "$fixture_root/file" && export HOME="$fixture_root/file/home" ;;
    unit-directory) : > "$HOME/.config" ;;
    copy) rm "$pkg/apiserver" ;;
    unit-write) mkdir -p "$(unit_file)" ;;
    daemon-reload | enable | start | status) export STUB_SYSTEMCTL_FAIL="$1" ;;
    # The module exits at once: the unit is no longer active.
    is-active) export STUB_SYSTEMCTL_FAIL="$1" ;;
    lingering-1) export STUB_LOGINCTL_STATUS=1 ;;
    lingering-4) export STUB_LOGINCTL_STATUS=4 ;;
    none) ;;
  esac
}

@test "a failed step of the installation still runs every command, then says so and fails" {
  local step expected
  while IFS='|' read -r step expected; do
    echo "case: $step"
    setup_package "$BATS_TEST_TMPDIR/$step"
    stub journalctl
    stub sleep
    break_step "$step"
    run_script_split service_install.sh
    [ "$status" -eq "$expected" ]
    [ "$(calls)" = "$(install_calls "$step")" ]
    # The unit is always shown, even where it cannot be written.
    [[ "$output" == "[Unit]"*"WantedBy=default.target" ]]
    [[ "$output" != *"$failure_line"* ]]
    if [ "$expected" -eq 0 ]; then
      [[ "$stderr" != *"$failure_line"* ]]
    else
      [ "$(tail -n 1 <<< "$stderr")" = "$failure_line" ]
      [ "$(grep -cxF "$failure_line" <<< "$stderr")" -eq 1 ]
      # The tool's own message comes before it.
      [ "$(wc -l <<< "$stderr")" -gt 1 ]
    fi
    if [ "$step" = is-active ]; then
      grep -qxF "Локальный модуль zlv5local завершился сразу после запуска (возможно, порт 9443 занят другой программой). Последние сообщения модуля:" <<< "$stderr"
    fi
  done <<'CASES'
none|0
status|0
module-directories|1
unit-directory|1
copy|1
unit-write|1
daemon-reload|1
enable|1
start|1
is-active|1
lingering-1|1
lingering-4|1
CASES
}

@test "installation without a login name leaves the description open and requests lingering for the caller" {
  export STUB_LOGNAME=
  run_script_split service_install.sh
  [ "$status" -eq 0 ]
  [ "$stderr" = "logname: no login name" ]
  expected_unit "" > "$BATS_TEST_TMPDIR/expected.service"
  cmp "$BATS_TEST_TMPDIR/expected.service" "$(unit_file)"
  grep -qx 'Description=OndrelaModule installed by ' "$(unit_file)"
  [ "$(calls | tail -n 1)" = "loginctl [enable-linger] cwd=[$pkg]" ]
}

@test "installing twice leaves one unit file and one module" {
  run_script service_install.sh
  [ "$status" -eq 0 ]
  printf '#!/bin/sh\n# newer module\nexit 0\n' > "$pkg/apiserver"
  run_script service_install.sh
  [ "$status" -eq 0 ]
  [ "$(ls -A "$HOME/.config/systemd/user")" = "zlv5local.service" ]
  [ "$(ls -A "$HOME/zlv5local")" = "tmp
zlv5local" ]
  cmp "$pkg/apiserver" "$HOME/zlv5local/zlv5local"
  expected_unit user > "$BATS_TEST_TMPDIR/expected.service"
  cmp "$BATS_TEST_TMPDIR/expected.service" "$(unit_file)"
}

# Homes whose names an unquoted expansion or systemd's own parsing would get wrong.
# Columns: home name | directory that an unquoted expansion would hit, which must
# survive | the unit's ExecStart line | its XAUTHORITY line | its WorkingDirectory line
# (@H@ stands for the home path as it is).
special_homes() {
  cat <<'CASES'
my home|my|ExecStart="@H@/zlv5local/zlv5local" -log-level warn -host localhost -port 9443 "@H@/zlv5local/tmp"|Environment="XAUTHORITY=@H@/.Xauthority"|WorkingDirectory=@H@/zlv5local/tmp
Домашний каталог|Домашний|ExecStart="@H@/zlv5local/zlv5local" -log-level warn -host localhost -port 9443 "@H@/zlv5local/tmp"|Environment="XAUTHORITY=@H@/.Xauthority"|WorkingDirectory=@H@/zlv5local/tmp
st*r|stXr/zlv5local|ExecStart=@H@/zlv5local/zlv5local -log-level warn -host localhost -port 9443 "@H@/zlv5local/tmp"|Environment="XAUTHORITY=@H@/.Xauthority"|WorkingDirectory=@H@/zlv5local/tmp
say "hi" there|say|ExecStart=/usr/bin/env "@P@/say \"hi\" there/zlv5local/zlv5local" -log-level warn -host localhost -port 9443 "@P@/say \"hi\" there/zlv5local/tmp"|Environment="XAUTHORITY=@P@/say \"hi\" there/.Xauthority"|WorkingDirectory=@H@/zlv5local/tmp
O'Brien home|O'Brien|ExecStart=/usr/bin/env "@H@/zlv5local/zlv5local" -log-level warn -host localhost -port 9443 "@H@/zlv5local/tmp"|Environment="XAUTHORITY=@H@/.Xauthority"|WorkingDirectory=@H@/zlv5local/tmp
back\slash|back|ExecStart=/usr/bin/env "@P@/back\\slash/zlv5local/zlv5local" -log-level warn -host localhost -port 9443 "@P@/back\\slash/zlv5local/tmp"|Environment="XAUTHORITY=@P@/back\\slash/.Xauthority"|WorkingDirectory=@H@/zlv5local/tmp
100%done|100|ExecStart=@P@/100%%done/zlv5local/zlv5local -log-level warn -host localhost -port 9443 "@P@/100%%done/zlv5local/tmp"|Environment="XAUTHORITY=@P@/100%%done/.Xauthority"|WorkingDirectory=@P@/100%%done/zlv5local/tmp
$HOME x|$HOME|ExecStart="@H@/zlv5local/zlv5local" -log-level warn -host localhost -port 9443 "@P@/$$HOME x/zlv5local/tmp"|Environment="XAUTHORITY=@H@/.Xauthority"|WorkingDirectory=@H@/zlv5local/tmp
CASES
}

@test "homes with spaces, Cyrillic, quotes and unit syntax characters get a working unit and nothing else is touched" {
  local name sibling exec_line xauth_line workdir_line expected
  local root="$BATS_TEST_TMPDIR"
  while IFS='|' read -r name sibling exec_line xauth_line workdir_line; do
    use_home "$name"
    mkdir -p "$root/$sibling"
    printf 'keep\n' > "$root/$sibling/keep"
    : > "$RECORD_LOG"

    run_script service_install.sh
    [ "$status" -eq 0 ]
    cmp "$pkg/apiserver" "$HOME/zlv5local/zlv5local"
    for expected in "$exec_line" "$xauth_line" "$workdir_line" "ConditionPathExists=${workdir_line#WorkingDirectory=}"; do
      expected="${expected//@H@/"$HOME"}"
      grep -qxF -- "${expected//@P@/"$root"}" "$(unit_file)"
    done
    verify_unit

    run_script service_remove.sh
    [ "$status" -eq 0 ]
    [ ! -e "$HOME/zlv5local" ]
    [ ! -e "$(unit_file)" ]
    [ "$(cat "$root/$sibling/keep")" = "keep" ]
    [ -x "$pkg/apiserver" ]
    [ -f "$pkg/service_install.sh" ]
  done < <(special_homes)
}

@test "removal stops, disables and deletes the service and its files" {
  run_script service_install.sh
  [ "$status" -eq 0 ]
  : > "$RECORD_LOG"
  run_script_split service_remove.sh
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ ! -e "$HOME/zlv5local" ]
  [ ! -e "$(unit_file)" ]
  [ -d "$HOME/.config/systemd/user" ]
  [ "$(calls)" = "systemctl [--user] [stop] [zlv5local] cwd=[$pkg]
systemctl [--user] [disable] [zlv5local] cwd=[$pkg]
systemctl [--user] [daemon-reload] cwd=[$pkg]" ]
}

@test "removal where nothing is installed complains and still reloads the service manager" {
  run_script_split service_remove.sh
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"rm: cannot remove '$HOME/zlv5local': No such file or directory"* ]]
  [[ "$stderr" == *"rm: cannot remove '$HOME/.config/systemd/user/zlv5local.service': No such file or directory"* ]]
  [ "$(calls)" = "systemctl [--user] [stop] [zlv5local] cwd=[$pkg]
systemctl [--user] [disable] [zlv5local] cwd=[$pkg]
systemctl [--user] [daemon-reload] cwd=[$pkg]" ]
}

@test "removal on a terminal removes write-protected files without asking and still complains about what is missing" {
  # Reachable by the ordinary user, unlike the test's own directory.
  shared="$(mktemp -d)"
  setup_package "$shared"
  ordinary_user "$shared"
  run_script service_install.sh
  [ "$status" -eq 0 ]
  printf 'data\n' > "$HOME/zlv5local/tmp/read-only"
  give_to_user
  chmod 0444 "$HOME/zlv5local/zlv5local" "$HOME/zlv5local/tmp/read-only" "$(unit_file)"
  : > "$RECORD_LOG"

  run_script_on_terminal service_remove.sh
  [ "$status" -eq 0 ]
  [ -z "$output" ]
  [ ! -e "$HOME/zlv5local" ]
  [ ! -e "$(unit_file)" ]
  [ "$(calls)" = "systemctl [--user] [stop] [zlv5local] cwd=[$pkg]
systemctl [--user] [disable] [zlv5local] cwd=[$pkg]
systemctl [--user] [daemon-reload] cwd=[$pkg]" ]

  run_script_on_terminal service_remove.sh
  [ "$status" -eq 0 ]
  [ "$output" = "rm: cannot remove '$HOME/zlv5local': No such file or directory
rm: cannot remove '$(unit_file)': No such file or directory" ]
}

@test "status reloads the service manager and shows the service" {
  run_script service_status.sh
  [ "$status" -eq 0 ]
  [ "$(calls)" = "systemctl [--user] [daemon-reload] cwd=[$pkg]
systemctl [--user] [status] [zlv5local.service] cwd=[$pkg]" ]
}
