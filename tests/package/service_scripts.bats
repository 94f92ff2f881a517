#!/usr/bin/env bats
# service_install.sh, service_remove.sh and service_status.sh against recording
# stand-ins for systemctl, loginctl and logname, in a throwaway home. The systemctl
# stand-in starts the installed module, a small program that listens on its port,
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
  end_tmpfs_home
  if [ -n "${shared-}" ]; then
    rm -r "$shared"
  fi
}

# The unit for an ordinary home and the given login name.
expected_unit() {
  expected_unit_for "$HOME" "$1" "$(installed_module)"
}

unit_file() {
  printf '%s' "$HOME/.config/systemd/user/$SERVICE_NAME.service"
}

# The module's home, in the home of the moment.
module_home() {
  printf '%s' "$HOME/$MODULE_HOME_NAME"
}

# The installed module, in the home of the moment.
installed_module() {
  printf '%s' "$HOME/$MODULE_HOME_NAME/$MODULE_NAME"
}

verify_unit() {
  mkdir -p "$BATS_TEST_TMPDIR/runtime"
  run env XDG_RUNTIME_DIR="$BATS_TEST_TMPDIR/runtime" systemd-analyze --user verify "$(unit_file)"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
}

failure_line="Локальный модуль $SERVICE_NAME не установлен: см. сообщения выше."

# reinstalls_cleanly [PREFIX...]: once the cause of a failure is gone, the removal and
# the installation run again, as the installer runs them, install the package's module
# and make the calls of a first installation. PREFIX reaches the home's files (the
# tmpfs home's namespace, see in_tmpfs_home).
reinstalls_cleanly() {
  run_script service_remove.sh
  : > "$RECORD_LOG"
  run_script_split service_install.sh
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "$(calls | uniq)" = "$(install_calls ready)" ]
  "$@" cmp "$pkg/apiserver" "$(installed_module)"
}

# The calls of one installation run with the login name "user". After the start
# the module's main process is asked for until the module is ready, has ended or
# the wait is over: $1 "exited", "unrunnable" or "silent" for a module not ready,
# whose messages are then shown, "unknown" where ss, which shows its sockets, does
# not run. The repeated question is listed once. $2 "failed" for a run that fails,
# which stops and disables the service at its end.
install_calls() {
  printf '%s\n' "logname cwd=[$pkg]" "systemctl [--user] [daemon-reload] cwd=[$pkg]" "systemctl [--user] [enable] [$SERVICE_NAME] cwd=[$pkg]" "systemctl [--user] [start] [$SERVICE_NAME] cwd=[$pkg]"
  printf '%s\n' "systemctl [--user] [show] [-p] [MainPID] [--value] [$SERVICE_NAME] cwd=[$pkg]"
  case "${1-}" in
    exited | unrunnable | silent)
      printf '%s\n' "journalctl [--user] [--unit] [$SERVICE_NAME] [--lines] [20] [--no-pager] cwd=[$pkg]"
      ;;
  esac
  printf '%s\n' "systemctl [-l] [--user] [--no-pager] [status] [$SERVICE_NAME] cwd=[$pkg]" "loginctl [enable-linger] [user] cwd=[$pkg]"
  if [ "${2-}" = failed ]; then
    printf '%s\n' "systemctl [--user] [stop] [$SERVICE_NAME] cwd=[$pkg]" "systemctl [--user] [disable] [$SERVICE_NAME] cwd=[$pkg]"
  fi
}

@test "installation writes and shows the unit, installs the module and runs the service commands in order" {
  run_script_split service_install.sh
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  expected_unit user > "$BATS_TEST_TMPDIR/expected.service"
  cmp "$BATS_TEST_TMPDIR/expected.service" "$(unit_file)"
  [ "$output" = "$(cat "$BATS_TEST_TMPDIR/expected.service")" ]
  cmp "$pkg/apiserver" "$(installed_module)"
  [ -x "$(installed_module)" ]
  [ -d "$(module_home)/tmp" ]
  [ "$(calls | uniq)" = "$(install_calls ready)" ]
  verify_unit
}

# strace shows every sync the script and its programs ask of the kernel, with the
# path behind each descriptor.
@test "installation syncs the module's copy and the unit file, each with its directory, before it says so" {
  local syncs="$BATS_TEST_TMPDIR/syncs" path
  script_prefix+=(strace -D -f -qq -y -e signal=none -e trace=fsync,fdatasync,syncfs -o "$syncs")
  run_script_split service_install.sh
  [ "$status" -eq 0 ]
  for path in "$(installed_module)" "$(module_home)" "$(unit_file)" "$HOME/.config/systemd/user"; do
    grep -F "<$path>) = 0" "$syncs" | grep -qE '^[0-9]+ +(fsync|fdatasync|syncfs)\(' || { cat "$syncs"; echo "not synced: $path"; return 1; }
  done
}

# Breaks one step of the installation (or a step that does not count) before the run.
break_step() {
  case "$1" in
    # A home below a regular file, where nothing can be made.
    module-directories) : > "$fixture_root/file" && export HOME="$fixture_root/file/home" ;;
    unit-directory) : > "$HOME/.config" ;;
    copy) rm "$pkg/apiserver" ;;
    # The module home on a file system mounted noexec, inside the script's network.
    noexec)
      # shellcheck disable=SC2016 # the inner shell expands its own arguments
      script_prefix+=(sh -c 'mkdir -p "$1" && mount -t tmpfs -o noexec noexec-home "$1" && shift && exec "$@"' noexec "$(module_home)")
      ;;
    unit-write) mkdir -p "$(unit_file)" ;;
    daemon-reload | enable | start | status) export STUB_SYSTEMCTL_FAIL="$1" ;;
    module-exits) use_module exiting ;;
    module-silent) use_module silent ;;
    # Another program listens on the module's port: the module ends at once.
    port-taken) cp "$pkg/apiserver" "$fixture_root/other" && script_prefix+=(--other "$fixture_root/other") ;;
    no-ss) script_prefix+=(--without-ss) ;;
    # A listener of another uid's: a colleague's module kept running by lingering.
    port-of-other-account)
      cp "$pkg/apiserver" "$fixture_root/other"
      other_id="$(free_id 20002)"
      # The shell reads the program from its input, which is opened before it
      # becomes that uid: the fixture lies out of that uid's reach.
      printf '#!/bin/sh\nexec %s --reuid=%s --regid=%s --clear-groups /bin/sh < "%s"\n' "$(command -v setpriv)" "$other_id" "$other_id" "$fixture_root/other" > "$fixture_root/other-account"
      chmod 755 "$fixture_root/other-account"
      script_prefix+=(--other "$fixture_root/other-account")
      ;;
    lingering-1) export STUB_LOGINCTL_STATUS=1 ;;
    lingering-4) export STUB_LOGINCTL_STATUS=4 ;;
    # The module exits, and the service cannot be stopped or disabled afterwards.
    stop | disable) use_module exiting && export STUB_SYSTEMCTL_FAIL="$1" ;;
    none) ;;
  esac
}

# Takes away what break_step broke, leaving the home and what the failed run put there.
repair_step() {
  case "$1" in
    module-directories) use_home home ;;
    unit-directory) rm "$HOME/.config" ;;
    unit-write) rmdir "$(unit_file)" ;;
    copy | module-exits | module-silent | stop | disable) use_module listening ;;
    # The other program and the mount ended with the failed run's own network.
    port-taken | port-of-other-account | no-ss | noexec) script_prefix=("$BATS_TEST_DIRNAME/own-network") ;;
  esac
  unset STUB_SYSTEMCTL_FAIL STUB_LOGINCTL_STATUS
}

exited_line="Локальный модуль $SERVICE_NAME завершился сразу после запуска (возможно, порт $MODULE_PORT занят другой программой). Последние сообщения модуля:"
silent_line="Локальный модуль $SERVICE_NAME запущен, но за 10 секунд не открыл порт $MODULE_PORT. Последние сообщения модуля:"
no_ss_line="Программа ss (пакет iproute2) не запустилась: нельзя проверить, открыл ли локальный модуль $SERVICE_NAME порт $MODULE_PORT."
stopped_line="Служба $SERVICE_NAME остановлена и отключена, чтобы модуль не перезапускался каждые 10 секунд. Устраните причину и запустите установку снова."
lingering_line="Постоянная работа служб пользователя (lingering) не включена: loginctl enable-linger завершился с ошибкой (см. сообщение выше; чаще всего так действует правило администратора в polkit). Локальный модуль $SERVICE_NAME работает, пока вы в системе, но не после выхода из неё и не до входа; установке это не мешает. Если модуль нужен и без входа в систему, попросите администратора выполнить «loginctl enable-linger user»."

# The line for a port held by another account's program, for the uid other_id.
other_account_line() {
  printf '%s' "Порт $MODULE_PORT занят программой другой учётной записи (uid $other_id), поэтому локальный модуль $SERVICE_NAME не может его открыть. Обычно это модуль $SERVICE_NAME другого пользователя этого компьютера, который работает и после выхода того из системы. Попросите этого пользователя удалить свой модуль (service_remove.sh в его папке zlvr_installer) или администратора остановить программу на порту $MODULE_PORT, затем запустите установку снова."
}

not_stopped_line="Службу $SERVICE_NAME не удалось остановить или отключить (см. сообщения выше): если служба осталась, модуль может перезапускаться каждые 10 секунд. Устраните причину и запустите установку снова."

# The line for a module that cannot be run, in the home of the moment.
unrunnable_line() {
  printf '%s' "Локальный модуль $SERVICE_NAME не запускается: файла $(installed_module) нет или его нельзя выполнить (нет права на выполнение или файловая система подключена с параметром noexec). Последние сообщения службы:"
}

# Columns: the broken step | the script's status | the module as the script found
# it: ready (its main process listens), exited, unrunnable (exited, its file missing
# or not executable), silent (runs, never listened within the wait's 10 s), unknown
# (ss did not run), other-account (exited, its port held by another uid's program) | the service at the end: running, stopped (stopped and disabled),
# left (stopping or disabling it failed). A failed run is then run again the way the
# installer does, once the cause is gone, in the same home.
@test "a failed step of the installation still runs every command, then stops the service, says so and fails" {
  local step expected module service
  while IFS='|' read -r step expected module service; do
    echo "case: $step"
    if [ "$step" = port-of-other-account ] && [ "$(id -u)" -ne 0 ]; then
      echo "# $step needs root to act as another uid" >&3
      continue
    fi
    setup_service_package "$BATS_TEST_TMPDIR/$step"
    break_step "$step"
    run_script_split service_install.sh
    [ "$status" -eq "$expected" ]
    [ "$(calls | uniq)" = "$(install_calls "$module" "$([ "$expected" -eq 0 ] || echo failed)")" ]
    # The unit is always shown, even where it cannot be written.
    [[ "$output" == "[Unit]"*"WantedBy=default.target graphical-session.target" ]]
    [[ "$output" != *"$failure_line"* ]]
    if [ "$expected" -eq 0 ]; then
      [[ "$stderr" != *"$failure_line"* ]]
    else
      [ "$(tail -n 1 <<< "$stderr")" = "$failure_line" ]
      [ "$(grep -cxF "$failure_line" <<< "$stderr")" -eq 1 ]
      # The tool's own message comes before it.
      [ "$(wc -l <<< "$stderr")" -gt 2 ]
    fi
    case "$service" in
      running) [ "$(grep -cxF -e "$stopped_line" -e "$not_stopped_line" <<< "$stderr")" -eq 0 ] ;;
      stopped) [ "$(tail -n 2 <<< "$stderr" | head -n 1)" = "$stopped_line" ] ;;
      left) [ "$(tail -n 2 <<< "$stderr" | head -n 1)" = "$not_stopped_line" ] ;;
    esac
    [ "$(grep -cxF -e "$exited_line" -e "$(unrunnable_line)" -e "$silent_line" -e "$no_ss_line" -e "$(other_account_line)" <<< "$stderr")" -eq "$([ "$module" = ready ] && echo 0 || echo 1)" ]
    # A refused lingering is named, and only then.
    [ "$(grep -cxF "$lingering_line" <<< "$stderr")" -eq "$([[ "$step" == lingering-* ]] && echo 1 || echo 0)" ]
    case "$module" in
      other-account) grep -qxF "$(other_account_line)" <<< "$stderr" ;;
      exited) grep -qxF "$exited_line" <<< "$stderr" ;;
      unrunnable) grep -qxF "$(unrunnable_line)" <<< "$stderr" ;;
      silent) grep -qxF "$silent_line" <<< "$stderr" ;;
      unknown) grep -qxF "$no_ss_line" <<< "$stderr" ;;
    esac
    if [ "$expected" -ne 0 ]; then
      repair_step "$step"
      reinstalls_cleanly
    fi
  done <<'CASES'
none|0|ready|running
status|0|ready|running
module-directories|1|unrunnable|stopped
unit-directory|1|ready|stopped
copy|1|unrunnable|stopped
noexec|1|unrunnable|stopped
unit-write|1|ready|stopped
daemon-reload|1|ready|stopped
enable|1|ready|stopped
start|1|exited|stopped
module-exits|1|exited|stopped
port-taken|1|exited|stopped
port-of-other-account|1|other-account|stopped
module-silent|1|silent|stopped
no-ss|1|unknown|stopped
lingering-1|0|ready|running
lingering-4|0|ready|running
stop|1|exited|left
disable|1|exited|left
CASES
}

# pad_module KB: the package's module gets a comment line of KB KB before its own
# lines, so that a copy of it cut short holds nothing that runs, as a module's ELF file
# cut short does not start.
pad_module() {
  local module="$pkg/apiserver"
  {
    printf '#!/bin/sh\n#'
    head -c "${1}K" /dev/zero | tr '\0' x
    printf '\n'
    tail -n +2 "$module"
  } > "$module.padded"
  mv "$module.padded" "$module"
  chmod 0755 "$module"
}

# fill_home: a file takes all that is free in the tmpfs home of tmpfs_home.
fill_home() {
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  in_tmpfs_home sh -c 'cat /dev/zero > "$1/filler" 2> /dev/null; [ "$(df --output=avail "$1" | tail -n 1)" -eq 0 ]' fill "$HOME"
}

# Columns: the case | the size of the tmpfs home | what it holds before the run
# ("filled": a file takes all its space; "-": nothing) | the package's module
# ("small": the fixture's, of a few hundred bytes; "2048": with 2048 KB before its
# lines; "missing") | whether the lack of space is named ("full") or not ("not").
# The failed run is then run again the way the installer does, on the same home
# grown to 16 MB, with the module in the package.
@test "a module copy that the full home cuts short is named as a full disk, not as a mode or a port, and an installation with space completes" {
  local name size before module named disk_line summary_line
  local csp_line="системный загрузчик не находит библиотеки"
  while IFS='|' read -r name size before module named; do
    echo "case: $name"
    setup_service_package "$BATS_TEST_TMPDIR/$module-$before"
    case "$module" in
      2048) pad_module 2048 ;;
      missing) rm "$pkg/apiserver" ;;
    esac
    tmpfs_home "$size"
    if [ "$before" = filled ]; then
      fill_home
    fi
    run_script_split service_install.sh
    echo "$stderr"
    [ "$status" -eq 1 ]
    disk_line="Локальный модуль $SERVICE_NAME не скопирован в $(installed_module): диск заполнен, в файловой системе $HOME свободно 0 КБ. Освободите место и запустите установку снова."
    summary_line="Локальный модуль $SERVICE_NAME не установлен: диск заполнен, см. сообщения выше."
    [ "$(tail -n 2 <<< "$stderr" | head -n 1)" = "$stopped_line" ]
    if [ "$named" = full ]; then
      [ "$(grep -cxF "$disk_line" <<< "$stderr")" -eq 1 ]
      [ "$(tail -n 1 <<< "$stderr")" = "$summary_line" ]
      # cp's own message comes first.
      [ "$(grep -n -m 1 -F "$disk_line" <<< "$stderr" | cut -d : -f 1)" -gt 1 ]
      # A module cut short exits at once: neither its mode, nor the port, nor the
      # libraries are blamed, and its journal is not shown.
      [ "$(grep -cF -e "$(unrunnable_line)" -e "$exited_line" -e "$csp_line" <<< "$stderr")" -eq 0 ]
      [ "$(calls | uniq)" = "$(install_calls cut-short failed)" ]
      # What the run left: a module shorter than the package's, the unit file cut
      # short too (written after it), and no space.
      [ "$(in_tmpfs_home stat -c %s "$(installed_module)")" -lt "$(stat -c %s "$pkg/apiserver")" ]
      [ "$(in_tmpfs_home stat -c %s "$(unit_file)")" -eq 0 ]
      [ "$(in_tmpfs_home df --output=avail "$HOME" | tail -n 1)" -eq 0 ]
    else
      [[ "$stderr" != *"диск заполнен"* ]]
      [ "$(tail -n 1 <<< "$stderr")" = "$failure_line" ]
      grep -qxF "$(unrunnable_line)" <<< "$stderr"
      [ "$(calls | uniq)" = "$(install_calls unrunnable failed)" ]
    fi

    grow_tmpfs_home 16m
    if [ "$module" = missing ]; then
      use_module listening
    fi
    reinstalls_cleanly in_tmpfs_home
    expected_unit user > "$BATS_TEST_TMPDIR/expected.service"
    in_tmpfs_home cmp "$BATS_TEST_TMPDIR/expected.service" "$(unit_file)"
  done <<'CASES'
home full before the run|1m|filled|small|full
module larger than the free space|1m|-|2048|full
module missing, home full|1m|filled|missing|not
CASES
}

# Columns: the package module's mode | the umask of the run | the mode of a module
# left from an earlier installation, which cp keeps ("-": none). A package copied
# from a FAT or exFAT stick may show its module as 0644.
@test "the installed module is executable for everyone whatever mode the package's module shows, and it starts and listens" {
  local source_mode mask earlier_mode
  while IFS='|' read -r source_mode mask earlier_mode; do
    echo "case: $source_mode $mask $earlier_mode"
    setup_service_package "$BATS_TEST_TMPDIR/$source_mode-$mask-$earlier_mode"
    chmod "$source_mode" "$pkg/apiserver"
    if [ "$earlier_mode" != - ]; then
      mkdir -p "$(module_home)"
      printf 'earlier module\n' > "$(installed_module)"
      chmod "$earlier_mode" "$(installed_module)"
    fi
    umask "$mask"
    run_script_split service_install.sh
    umask 0022
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    [ "$(stat -c %a "$(installed_module)")" = 755 ]
    cmp "$pkg/apiserver" "$(installed_module)"
    [ "$(calls | uniq)" = "$(install_calls ready)" ]
  done <<'CASES'
644|0022|-
755|0077|-
644|0022|600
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
  [ "$(ls -A "$HOME/.config/systemd/user")" = "$SERVICE_NAME.service" ]
  [ "$(ls -A "$(module_home)")" = "tmp
$MODULE_NAME" ]
  cmp "$pkg/apiserver" "$(installed_module)"
  expected_unit user > "$BATS_TEST_TMPDIR/expected.service"
  cmp "$BATS_TEST_TMPDIR/expected.service" "$(unit_file)"
}

# Homes whose names an unquoted expansion or systemd's own parsing would get wrong.
# Columns: home name | directory that an unquoted expansion would hit, which must
# survive | the unit's ExecStart line | its XAUTHORITY line | its WorkingDirectory line
# (@H@ stands for the home path as it is, @M@ for the module home's name, @N@ for
# the installed module's, @PORT@ for the module's port).
special_homes() {
  cat <<'CASES'
my home|my|ExecStart="@H@/@M@/@N@" -log-level warn -host localhost -port @PORT@ "@H@/@M@/tmp"|Environment="XAUTHORITY=@H@/.Xauthority"|WorkingDirectory=@H@/@M@/tmp
Домашний каталог|Домашний|ExecStart="@H@/@M@/@N@" -log-level warn -host localhost -port @PORT@ "@H@/@M@/tmp"|Environment="XAUTHORITY=@H@/.Xauthority"|WorkingDirectory=@H@/@M@/tmp
st*r|stXr/@M@|ExecStart=@H@/@M@/@N@ -log-level warn -host localhost -port @PORT@ "@H@/@M@/tmp"|Environment="XAUTHORITY=@H@/.Xauthority"|WorkingDirectory=@H@/@M@/tmp
say "hi" there|say|ExecStart=/usr/bin/env "@P@/say \"hi\" there/@M@/@N@" -log-level warn -host localhost -port @PORT@ "@P@/say \"hi\" there/@M@/tmp"|Environment="XAUTHORITY=@P@/say \"hi\" there/.Xauthority"|WorkingDirectory=@H@/@M@/tmp
O'Brien home|O'Brien|ExecStart=/usr/bin/env "@H@/@M@/@N@" -log-level warn -host localhost -port @PORT@ "@H@/@M@/tmp"|Environment="XAUTHORITY=@H@/.Xauthority"|WorkingDirectory=@H@/@M@/tmp
back\slash|back|ExecStart=/usr/bin/env "@P@/back\\slash/@M@/@N@" -log-level warn -host localhost -port @PORT@ "@P@/back\\slash/@M@/tmp"|Environment="XAUTHORITY=@P@/back\\slash/.Xauthority"|WorkingDirectory=@H@/@M@/tmp
100%done|100|ExecStart=@P@/100%%done/@M@/@N@ -log-level warn -host localhost -port @PORT@ "@P@/100%%done/@M@/tmp"|Environment="XAUTHORITY=@P@/100%%done/.Xauthority"|WorkingDirectory=@P@/100%%done/@M@/tmp
$HOME x|$HOME|ExecStart="@H@/@M@/@N@" -log-level warn -host localhost -port @PORT@ "@P@/$$HOME x/@M@/tmp"|Environment="XAUTHORITY=@H@/.Xauthority"|WorkingDirectory=@H@/@M@/tmp
CASES
}

@test "homes with spaces, Cyrillic, quotes and unit syntax characters get a working unit and nothing else is touched" {
  local name sibling exec_line xauth_line workdir_line expected
  local root="$BATS_TEST_TMPDIR"
  while IFS='|' read -r name sibling exec_line xauth_line workdir_line; do
    sibling="${sibling//@M@/"$MODULE_HOME_NAME"}"
    use_home "$name"
    mkdir -p "$root/$sibling"
    printf 'keep\n' > "$root/$sibling/keep"
    : > "$RECORD_LOG"

    run_script service_install.sh
    [ "$status" -eq 0 ]
    cmp "$pkg/apiserver" "$(installed_module)"
    for expected in "$exec_line" "$xauth_line" "$workdir_line" "ConditionPathExists=${workdir_line#WorkingDirectory=}"; do
      expected="${expected//@H@/"$HOME"}"
      expected="${expected//@M@/"$MODULE_HOME_NAME"}"
      expected="${expected//@N@/"$MODULE_NAME"}"
      expected="${expected//@PORT@/"$MODULE_PORT"}"
      grep -qxF -- "${expected//@P@/"$root"}" "$(unit_file)"
    done
    verify_unit

    run_script service_remove.sh
    [ "$status" -eq 0 ]
    [ ! -e "$(module_home)" ]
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
  [ ! -e "$(module_home)" ]
  [ ! -e "$(unit_file)" ]
  [ -d "$HOME/.config/systemd/user" ]
  [ "$(calls)" = "systemctl [--user] [stop] [$SERVICE_NAME] cwd=[$pkg]
systemctl [--user] [disable] [$SERVICE_NAME] cwd=[$pkg]
systemctl [--user] [daemon-reload] cwd=[$pkg]" ]
}

@test "removal where nothing is installed complains and still reloads the service manager" {
  run_script_split service_remove.sh
  [ "$status" -eq 0 ]
  [ "$(rm_complaints "$stderr")" = "$(module_home)
$(unit_file)" ]
  [ "$(calls)" = "systemctl [--user] [stop] [$SERVICE_NAME] cwd=[$pkg]
systemctl [--user] [disable] [$SERVICE_NAME] cwd=[$pkg]
systemctl [--user] [daemon-reload] cwd=[$pkg]" ]
}

@test "removal on a terminal removes write-protected files without asking and still complains about what is missing" {
  # Reachable by the ordinary user, unlike the test's own directory.
  shared="$(mktemp -d)"
  setup_service_package "$shared"
  ordinary_user "$shared"
  run_script service_install.sh
  [ "$status" -eq 0 ]
  printf 'data\n' > "$(module_home)/tmp/read-only"
  give_to_user
  chmod 0444 "$(installed_module)" "$(module_home)/tmp/read-only" "$(unit_file)"
  : > "$RECORD_LOG"

  run_script_on_terminal service_remove.sh
  [ "$status" -eq 0 ]
  [ -z "$output" ]
  [ ! -e "$(module_home)" ]
  [ ! -e "$(unit_file)" ]
  [ "$(calls)" = "systemctl [--user] [stop] [$SERVICE_NAME] cwd=[$pkg]
systemctl [--user] [disable] [$SERVICE_NAME] cwd=[$pkg]
systemctl [--user] [daemon-reload] cwd=[$pkg]" ]

  run_script_on_terminal service_remove.sh
  [ "$status" -eq 0 ]
  [ "$(rm_complaints "$output")" = "$(module_home)
$(unit_file)" ]
  [ "$(wc -l <<< "$output")" -eq 2 ]
}

@test "status reloads the service manager and shows the service" {
  run_script service_status.sh
  [ "$status" -eq 0 ]
  [ "$(calls)" = "systemctl [--user] [daemon-reload] cwd=[$pkg]
systemctl [--user] [status] [$SERVICE_NAME.service] cwd=[$pkg]" ]
}
