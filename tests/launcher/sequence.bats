#!/usr/bin/env bats
# The installer as a black box: installers built around small fixture packages
# run as an ordinary user in a scratch directory of that user's, with
# recording stand-ins for the terminal emulators and `which` on a PATH that
# holds nothing else but bash, tar and gzip (and what the fixture's set-up
# script uses).
#
# Environment (set by ctest):
#   ZLVR_FIXTURE_INSTALLER   installer around a package whose scripts record their runs
#   ZLVR_INVALID_INSTALLER   installer around the text "QUJD*EFG"
#   ZLVR_NOT_GZIP_INSTALLER  installer around valid base64 that is no gzip stream

setup() {
  bats_require_minimum_version 1.5.0
  : "${ZLVR_FIXTURE_INSTALLER:?}" "${ZLVR_INVALID_INSTALLER:?}" "${ZLVR_NOT_GZIP_INSTALLER:?}"
  # shellcheck source=tests/launcher/helpers.bash
  source "$BATS_TEST_DIRNAME/helpers.bash"
  setup_launcher_test
  recorders="$BATS_TEST_DIRNAME/recorders"
  cp "$recorders/which" "$bin/which"
}

teardown() {
  teardown_launcher_test
}

# Installs the stand-in terminal emulator under each given name.
terminals() {
  local name
  for name in "$@"; do
    cp "$recorders/terminal" "$bin/$name"
  done
}

# What one successful run records in $work with the given terminal line and probes.
expected_run() {
  local probes="$1"
  local terminal="$2"
  local name
  local dir="$work/zlvr_installer"
  for name in $probes; do
    printf 'which [%s] package=[yes] archive=[no]\n' "$name"
  done
  printf './service_remove.sh cwd=[%s] PWD=[%s]\n' "$dir" "$dir"
  printf './service_install.sh cwd=[%s] PWD=[%s]\n' "$dir" "$dir"
  printf '%s cwd=[%s] PWD=[%s]\n' "$terminal" "$dir" "$dir"
  printf './install_ondrela.sh cwd=[%s] PWD=[%s]\n' "$dir" "$dir"
}

@test "unpacks the package, then runs the scripts in order in the package directory" {
  terminals mate-terminal konsole gnome-terminal x-terminal-emulator
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  echo "$stderr"
  [ "$status" -eq 0 ]
  diff <(expected_run "mate-terminal" "mate-terminal [--disable-factory] [-x] [bash] [./install_ondrela.sh]") <(record)
  # tar's listing and the removal script's complaint reach the user's terminal.
  grep -qx './zlvr_installer/service_install.sh' <<< "$stdout"
  [ "$stderr" = "no service to remove" ]
  [ ! -e zlvr_installer.tar.gz ]
  [ -f zlvr_installer/install_ondrela.sh ]
  [ "$(stat -c %u zlvr_installer)" = "$user_id" ]
}

@test "the probes print nothing" {
  terminals x-terminal-emulator
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ "$(grep -c '^which ' "$ZLVR_RECORD")" -eq 3 ]
  refute_grep 'which-noise' "$scratch/stdout" "$scratch/stderr"
}

@test "konsole only: opens konsole -e after probing mate-terminal" {
  terminals konsole x-terminal-emulator
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  diff <(expected_run "mate-terminal konsole" "konsole [--separate] [-e] [bash] [./install_ondrela.sh]") <(record)
}

@test "gnome-terminal only: opens gnome-terminal --" {
  terminals gnome-terminal x-terminal-emulator
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  diff <(expected_run "mate-terminal konsole gnome-terminal" \
    "gnome-terminal [--wait] [--] [bash] [./install_ondrela.sh]") <(record)
}

@test "none of the probed emulators: falls back to x-terminal-emulator -e" {
  terminals x-terminal-emulator
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  diff <(expected_run "mate-terminal konsole gnome-terminal" \
    "x-terminal-emulator [-e] [bash] [./install_ondrela.sh]") <(record)
}

@test "which missing: falls back to x-terminal-emulator -e" {
  terminals mate-terminal konsole x-terminal-emulator
  rm "$bin/which"
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  diff <(expected_run "" "x-terminal-emulator [-e] [bash] [./install_ondrela.sh]") <(record)
}

@test "no terminal emulator at all: stops after the service is installed" {
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  # shellcheck disable=SC2016
  assert_failure_line 'exec: "x-terminal-emulator": executable file not found in $PATH'
  grep -q '^\./service_install\.sh ' "$ZLVR_RECORD"
  refute_grep -e 'install_ondrela' "$ZLVR_RECORD"
}

@test "a failing service installation stops the run before the terminal opens" {
  terminals mate-terminal
  ZLVR_INSTALL_STATUS=3 run_launcher "$ZLVR_FIXTURE_INSTALLER"
  assert_failure_line "exit status 3"
  grep -q '^\./service_install\.sh ' "$ZLVR_RECORD"
  refute_grep -e 'install_ondrela' "$ZLVR_RECORD"
  # Nothing is cleaned up.
  [ -d zlvr_installer ]
}

@test "a step killed by a signal stops the run" {
  terminals mate-terminal
  ZLVR_INSTALL_SIGNAL=KILL run_launcher "$ZLVR_FIXTURE_INSTALLER"
  assert_failure_line "signal: killed"
  refute_grep '^mate-terminal ' "$ZLVR_RECORD"
}

@test "no graphical session: refuses before anything is written; either variable alone is one" {
  terminals mate-terminal
  echo "left over" > zlvr_installer.tar.gz
  give_to_user zlvr_installer.tar.gz
  local display wayland
  while IFS='|' read -r display wayland; do
    unset DISPLAY WAYLAND_DISPLAY
    if [ "$display" != unset ]; then
      export DISPLAY="$display"
    fi
    if [ "$wayland" != unset ]; then
      export WAYLAND_DISPLAY="$wayland"
    fi
    run_launcher "$ZLVR_FIXTURE_INSTALLER"
    assert_only_failure_line "no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set): run install_zlvr in a terminal of your desktop session"
    [ "$(ls -A)" = "zlvr_installer.tar.gz" ]
    [ "$(cat zlvr_installer.tar.gz)" = "left over" ]
    [ -z "$(record)" ]
  done <<'CASES'
unset|unset
|
|unset
unset|
CASES

  unset DISPLAY
  WAYLAND_DISPLAY="$wayland_display" run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  diff <(expected_run "mate-terminal" "mate-terminal [--disable-factory] [-x] [bash] [./install_ondrela.sh]") <(record)
}

# A display left from an X server that has restarted, or from another session:
# each case sets DISPLAY and WAYLAND_DISPLAY (@X@ and @WAYLAND@ stand for the
# live ones, unset for none) and XDG_RUNTIME_DIR, and names the failure.
@test "a display that does not answer: refuses before anything is written, naming it" {
  terminals mate-terminal
  local live_x="$DISPLAY"
  local gone="$scratch/wayland-93"
  local display wayland runtime expected
  mkdir "$scratch/runtime"
  while IFS='|' read -r display wayland runtime expected; do
    unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
    if [ "$display" != unset ]; then
      export DISPLAY="${display//@X@/"$live_x"}"
    fi
    if [ "$wayland" != unset ]; then
      wayland="${wayland//@WAYLAND@/"$wayland_display"}"
      export WAYLAND_DISPLAY="${wayland//@GONE@/"$gone"}"
    fi
    if [ "$runtime" != unset ]; then
      export XDG_RUNTIME_DIR="$scratch/runtime"
    fi
    echo "case: DISPLAY=${DISPLAY-unset} WAYLAND_DISPLAY=${WAYLAND_DISPLAY-unset}"
    run_launcher "$ZLVR_FIXTURE_INSTALLER"
    expected="${expected//@GONE@/"$gone"}"
    expected="${expected//@RUNTIME@/"$scratch/runtime"}"
    assert_only_failure_line "$expected: run install_zlvr in a terminal of your desktop session"
    [ -z "$(ls -A)" ]
    [ -z "$(ls -A "$HOME")" ]
    [ -z "$(record)" ]
  done <<'CASES'
:93|unset|unset|the X display :93 (DISPLAY) does not answer (connect /tmp/.X11-unix/X93: no such file or directory)
:93|@WAYLAND@|unset|the X display :93 (DISPLAY) does not answer (connect /tmp/.X11-unix/X93: no such file or directory)
unset|@GONE@|unset|the Wayland display @GONE@ (WAYLAND_DISPLAY) does not answer (connect @GONE@: no such file or directory)
@X@|wayland-93|set|the Wayland display wayland-93 (WAYLAND_DISPLAY) does not answer (connect @RUNTIME@/wayland-93: no such file or directory)
unset|wayland-0|unset|the Wayland display wayland-0 (WAYLAND_DISPLAY) does not answer (XDG_RUNTIME_DIR is not set)
CASES
}

# The launcher's status for how the set-up in the window ended: outcome the
# script wrote (none: nothing), its status, the terminals present, the failure
# text ("" for success).
@test "the run succeeds only when the set-up reports that it completed" {
  local outcome script_status terminal expected
  local log="$PACKAGE_DIR_NAME/$SETUP_LOG_NAME"
  while IFS='|' read -r outcome script_status terminal expected; do
    rm -rf zlvr_installer "$bin/mate-terminal" "$bin/gnome-terminal" "$bin/x-terminal-emulator" "$ZLVR_RECORD"
    terminals "$terminal"
    echo "case: $outcome $script_status $terminal"
    ZLVR_SETUP_OUTCOME="$outcome" ZLVR_SETUP_STATUS="$script_status" run_launcher "$ZLVR_FIXTURE_INSTALLER"
    if [ -z "$expected" ]; then
      [ "$status" -eq 0 ]
      [ -z "$stderr" ] || [ "$stderr" = "no service to remove" ]
    else
      assert_failure_line "${expected//@LOG@/"$log"}"
      [ "$(grep -cE '^[0-9]{4}/' "$scratch/stderr")" -eq 1 ]
    fi
    grep -q '^\./install_ondrela\.sh ' "$ZLVR_RECORD"
  done <<'CASES'
complete|0|mate-terminal|
complete|0|gnome-terminal|
complete|0|x-terminal-emulator|
failed|1|mate-terminal|the client set-up did not complete: see @LOG@
failed|1|gnome-terminal|the client set-up did not complete: see @LOG@
failed|0|x-terminal-emulator|the client set-up did not complete: see @LOG@
started|0|mate-terminal|the client set-up window was closed before the set-up ended: see @LOG@
started|1|gnome-terminal|the client set-up window was closed before the set-up ended: see @LOG@
none|0|mate-terminal|the client set-up did not start in the terminal window
none|7|gnome-terminal|exit status 7
CASES
}

# A terminal that hands its window to an instance already running returns at
# once; the launcher's outcome is still the set-up's own. Each case: the
# set-up's delay before it begins, its time to its outcome, the outcome, the
# failure text ("" for success), and the least time the run must take.
@test "a terminal that returns at once: the launcher waits for the set-up itself" {
  local delay seconds outcome expected least started
  local log="$PACKAGE_DIR_NAME/$SETUP_LOG_NAME"
  terminals x-terminal-emulator
  while IFS='|' read -r delay seconds outcome expected least; do
    echo "case: delay $delay, $seconds s, $outcome"
    started="$SECONDS"
    ZLVR_TERMINAL_RETURNS_AT_ONCE=1 ZLVR_SETUP_DELAY="$delay" ZLVR_SETUP_SECONDS="$seconds" \
      ZLVR_SETUP_OUTCOME="$outcome" run_launcher "$ZLVR_FIXTURE_INSTALLER"
    if [ -z "$expected" ]; then
      echo "$stderr"
      [ "$status" -eq 0 ]
    else
      assert_failure_line "${expected//@LOG@/"$log"}"
    fi
    [ $((SECONDS - started)) -ge "$least" ]
  done <<'CASES'
0|2|complete||2
1|1|complete||2
0|2|failed|the client set-up did not complete: see @LOG@|2
5|0|complete|the client set-up did not start in the terminal window|3
CASES
}

@test "the set-up is handed the session's X display, and no display the session lacks" {
  terminals mate-terminal
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ "$(cat "$PACKAGE_DIR_NAME/$SETUP_DISPLAY_NAME")" = "$DISPLAY" ]

  # A Wayland session without an X server: no display, and none of an earlier run's.
  DISPLAY="" WAYLAND_DISPLAY="$wayland_display" run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ ! -e "$PACKAGE_DIR_NAME/$SETUP_DISPLAY_NAME" ]
}

@test "only the result file the launcher made counts, never an earlier run's or one put in its place" {
  terminals mate-terminal
  ln -s "$(command -v mv)" "$bin/mv"
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ "$(cat "$PACKAGE_DIR_NAME/$SETUP_RESULT_NAME")" = complete ]
  [ "$(stat -c %a "$PACKAGE_DIR_NAME/$SETUP_RESULT_NAME")" = 600 ]

  # An earlier run's outcome is no outcome of this run.
  ZLVR_SETUP_OUTCOME=none run_launcher "$ZLVR_FIXTURE_INSTALLER"
  assert_failure_line "the client set-up did not start in the terminal window"
  [ ! -s "$PACKAGE_DIR_NAME/$SETUP_RESULT_NAME" ]

  # A file moved into its place is not read.
  ZLVR_SETUP_FORGE=1 run_launcher "$ZLVR_FIXTURE_INSTALLER"
  assert_failure_line "the client set-up did not start in the terminal window"
  [ "$(cat "$PACKAGE_DIR_NAME/$SETUP_RESULT_NAME")" = complete ]
}

@test "a directory in the result file's place stops the run before the window opens" {
  terminals mate-terminal
  local result="$PACKAGE_DIR_NAME/$SETUP_RESULT_NAME"
  mkdir -p "$result/kept"
  give_to_user "$PACKAGE_DIR_NAME" "$result" "$result/kept"
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  assert_failure_line "remove $result: is a directory"
  grep -q '^\./service_install\.sh ' "$ZLVR_RECORD"
  refute_grep -e 'install_ondrela' "$ZLVR_RECORD"
}

@test "tar missing: stops with the archive left in place" {
  terminals mate-terminal
  rm "$bin/tar"
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  # shellcheck disable=SC2016
  assert_only_failure_line 'exec: "tar": executable file not found in $PATH'
  [ -f zlvr_installer.tar.gz ]
  gzip -t zlvr_installer.tar.gz
  # The package directory is made ready before tar is looked for; nothing is in it.
  [ -d zlvr_installer ]
  [ -z "$(ls -A zlvr_installer)" ]
  [ -z "$(record)" ]
}

@test "tar failing: stops with tar's status and the archive left in place" {
  terminals mate-terminal
  run_launcher "$ZLVR_NOT_GZIP_INSTALLER"
  assert_failure_line "exit status 2"
  [ "$(cat zlvr_installer.tar.gz)" = "this is not a gzip stream" ]
  [ -z "$(record)" ]
}

@test "invalid package text: stops before writing anything" {
  terminals mate-terminal
  run_launcher "$ZLVR_INVALID_INSTALLER"
  assert_only_failure_line "illegal base64 data at input byte 4"
  [ -z "$(ls -A "$work")" ]
  [ -z "$(record)" ]
}

@test "a non-empty directory in the archive's place stops the run" {
  terminals mate-terminal
  mkdir -p zlvr_installer.tar.gz/kept
  give_to_user zlvr_installer.tar.gz zlvr_installer.tar.gz/kept
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  assert_only_failure_line "open zlvr_installer.tar.gz: file exists"
  [ -d zlvr_installer.tar.gz/kept ]
  [ ! -e zlvr_installer ]
  [ -z "$(record)" ]
}

@test "an empty directory in the archive's place is removed" {
  terminals mate-terminal
  mkdir zlvr_installer.tar.gz
  give_to_user zlvr_installer.tar.gz
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ ! -e zlvr_installer.tar.gz ]
  grep -q '^\./install_ondrela\.sh ' "$ZLVR_RECORD"
}

@test "a left-over symbolic link at the archive's name is removed, never written through" {
  terminals mate-terminal
  # A file that the user may write.
  echo "untouched" > "$scratch/record/target"
  ln -s "$scratch/record/target" zlvr_installer.tar.gz
  give_to_user "$scratch/record/target" zlvr_installer.tar.gz
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ "$(cat "$scratch/record/target")" = "untouched" ]
  [ ! -e zlvr_installer.tar.gz ]
  [ ! -L zlvr_installer.tar.gz ]

  rm -r zlvr_installer "$ZLVR_RECORD"
  ln -s "$scratch/record/dangling" zlvr_installer.tar.gz
  give_to_user zlvr_installer.tar.gz
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ ! -e "$scratch/record/dangling" ]
  [ ! -L zlvr_installer.tar.gz ]
}

@test "a directory the user may not write to stops the run at the archive" {
  mkdir "$scratch/locked"
  chmod 555 "$scratch/locked"
  cd "$scratch/locked"
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  assert_only_failure_line "open zlvr_installer.tar.gz: permission denied"
  [ -z "$(ls -A "$scratch/locked")" ]
}

@test "a file of the user's own named zlvr_installer stops the run and survives" {
  terminals mate-terminal
  echo "the user's notes" > zlvr_installer
  give_to_user zlvr_installer
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  assert_only_failure_line "unpack zlvr_installer: is not a directory"
  [ -f zlvr_installer ]
  [ "$(cat zlvr_installer)" = "the user's notes" ]
  [ -z "$(record)" ]
}

@test "run as root: refuses before anything is written or removed" {
  if [ "$(id -u)" -ne 0 ]; then
    skip "needs root"
  fi
  terminals mate-terminal
  echo "left over" > zlvr_installer.tar.gz
  run_launcher_via "$ZLVR_FIXTURE_INSTALLER"
  assert_only_failure_line "refusing to run as root: run install_zlvr as the user who is to receive the installation"
  [ "$(ls -A)" = "zlvr_installer.tar.gz" ]
  [ "$(cat zlvr_installer.tar.gz)" = "left over" ]
  [ -z "$(record)" ]
}

@test "a second run in the same directory behaves like the first" {
  terminals konsole
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  first="$(record)"
  rm "$ZLVR_RECORD"
  # tar puts back what the package holds.
  echo "exit 9" > zlvr_installer/service_install.sh
  run_launcher "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ "$(record)" = "$first" ]
  [ ! -e zlvr_installer.tar.gz ]
}
