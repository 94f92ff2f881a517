#!/usr/bin/env bats
# service_install.sh, service_remove.sh and service_status.sh against recording
# stand-ins for systemctl, loginctl and logname, in a throwaway home. The systemctl
# stand-in starts the installed module, a small program that listens on port 9443,
# exits or stays silent; the real ss looks at its socket, in a network of the
# test's own.

bats_require_minimum_version 1.5.0
load helpers
load ../lib/expected_unit

setup() {
  setup_service_package
}

# setup_service_package [DIR]: the package fixture (see setup_package), whose
# scripts run in a network of their own (own-network).
setup_service_package() {
  setup_package "$@"
  stub journalctl
  script_prefix=("$BATS_TEST_DIRNAME/own-network")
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

# The calls of one installation run with the login name "user". After the start
# the module's main process is asked for until the module is ready, has ended or
# the wait is over: $1 "exited" or "silent" for a module not ready, whose messages
# are then shown, "unknown" where ss, which shows its sockets, does not run. The
# repeated question is listed once.
install_calls() {
  printf '%s\n' "logname cwd=[$pkg]" "systemctl [--user] [daemon-reload] cwd=[$pkg]" "systemctl [--user] [enable] [zlv5local] cwd=[$pkg]" "systemctl [--user] [start] [zlv5local] cwd=[$pkg]"
  printf '%s\n' "systemctl [--user] [show] [-p] [MainPID] [--value] [zlv5local] cwd=[$pkg]"
  if [ "${1-}" = exited ] || [ "${1-}" = silent ]; then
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
  [ "$(calls | uniq)" = "$(install_calls ready)" ]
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
    module-exits) use_module exiting ;;
    module-silent) use_module silent ;;
    # Another program listens on the module's port: the module ends at once.
    port-taken) cp "$pkg/apiserver" "$fixture_root/other" && script_prefix+=(--other "$fixture_root/other") ;;
    no-ss) script_prefix+=(--without-ss) ;;
    lingering-1) export STUB_LOGINCTL_STATUS=1 ;;
    lingering-4) export STUB_LOGINCTL_STATUS=4 ;;
    none) ;;
  esac
}

exited_line="Локальный модуль zlv5local завершился сразу после запуска (возможно, порт 9443 занят другой программой). Последние сообщения модуля:"
silent_line="Локальный модуль zlv5local запущен, но за 10 секунд не открыл порт 9443. Последние сообщения модуля:"
no_ss_line="Программа ss (пакет iproute2) не запустилась: нельзя проверить, открыл ли локальный модуль zlv5local порт 9443."

# Columns: the broken step | the script's status | the module as the script found
# it: ready (its main process listens), exited, silent (runs, never listened within
# the wait's 10 s), unknown (ss did not run).
@test "a failed step of the installation still runs every command, then says so and fails" {
  local step expected module
  while IFS='|' read -r step expected module; do
    echo "case: $step"
    setup_service_package "$BATS_TEST_TMPDIR/$step"
    break_step "$step"
    run_script_split service_install.sh
    [ "$status" -eq "$expected" ]
    [ "$(calls | uniq)" = "$(install_calls "$module")" ]
    # The unit is always shown, even where it cannot be written.
    [[ "$output" == "[Unit]"*"WantedBy=default.target graphical-session.target" ]]
    [[ "$output" != *"$failure_line"* ]]
    if [ "$expected" -eq 0 ]; then
      [[ "$stderr" != *"$failure_line"* ]]
    else
      [ "$(tail -n 1 <<< "$stderr")" = "$failure_line" ]
      [ "$(grep -cxF "$failure_line" <<< "$stderr")" -eq 1 ]
      # The tool's own message comes before it.
      [ "$(wc -l <<< "$stderr")" -gt 1 ]
    fi
    [ "$(grep -cxF -e "$exited_line" -e "$silent_line" -e "$no_ss_line" <<< "$stderr")" -eq "$([ "$module" = ready ] && echo 0 || echo 1)" ]
    case "$module" in
      exited) grep -qxF "$exited_line" <<< "$stderr" ;;
      silent) grep -qxF "$silent_line" <<< "$stderr" ;;
      unknown) grep -qxF "$no_ss_line" <<< "$stderr" ;;
    esac
  done <<'CASES'
none|0|ready
status|0|ready
module-directories|1|exited
unit-directory|1|ready
copy|1|exited
unit-write|1|ready
daemon-reload|1|ready
enable|1|ready
start|1|exited
module-exits|1|exited
port-taken|1|exited
module-silent|1|silent
no-ss|1|unknown
lingering-1|1|ready
lingering-4|1|ready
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
  printf '# newer module\n' >> "$pkg/apiserver"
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
  [ "$(rm_complaints "$stderr")" = "$HOME/zlv5local
$HOME/.config/systemd/user/zlv5local.service" ]
  [ "$(calls)" = "systemctl [--user] [stop] [zlv5local] cwd=[$pkg]
systemctl [--user] [disable] [zlv5local] cwd=[$pkg]
systemctl [--user] [daemon-reload] cwd=[$pkg]" ]
}

@test "removal on a terminal removes write-protected files without asking and still complains about what is missing" {
  # Reachable by the ordinary user, unlike the test's own directory.
  shared="$(mktemp -d)"
  setup_service_package "$shared"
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
  [ "$(rm_complaints "$output")" = "$HOME/zlv5local
$(unit_file)" ]
  [ "$(wc -l <<< "$output")" -eq 2 ]
}

@test "status reloads the service manager and shows the service" {
  run_script service_status.sh
  [ "$status" -eq 0 ]
  [ "$(calls)" = "systemctl [--user] [daemon-reload] cwd=[$pkg]
systemctl [--user] [status] [zlv5local.service] cwd=[$pkg]" ]
}
