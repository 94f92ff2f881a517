#!/usr/bin/env bats
# The installer as a black box: installers built around small fixture packages
# run in a scratch directory, with recording stand-ins for the terminal
# emulators and `which` on a PATH that holds nothing else but bash, tar and gzip.
#
# Environment (set by ctest):
#   ZLVR_FIXTURE_INSTALLER   installer around a package whose scripts record their runs
#   ZLVR_INVALID_INSTALLER   installer around the text "QUJD*EFG"
#   ZLVR_NOT_GZIP_INSTALLER  installer around valid base64 that is no gzip stream

setup() {
  bats_require_minimum_version 1.5.0
  : "${ZLVR_FIXTURE_INSTALLER:?}" "${ZLVR_INVALID_INSTALLER:?}" "${ZLVR_NOT_GZIP_INSTALLER:?}"
  recorders="$BATS_TEST_DIRNAME/recorders"
  mkdir "$BATS_TEST_TMPDIR/work" "$BATS_TEST_TMPDIR/bin"
  work="$(cd "$BATS_TEST_TMPDIR/work" && pwd -P)"
  bin="$BATS_TEST_TMPDIR/bin"
  for tool in bash tar gzip; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
  done
  cp "$recorders/which" "$bin/which"
  export ZLVR_RECORD="$BATS_TEST_TMPDIR/record"
  # Far from UTC, so a stamp in UTC would not pass for local time.
  export TZ=XYZ-14
  cd "$work" || return 1
}

# Installs the stand-in terminal emulator under each given name.
terminals() {
  local name
  for name in "$@"; do
    cp "$recorders/terminal" "$bin/$name"
  done
}

# run_installer [WRAPPER...] INSTALLER: runs an installer in the current
# directory with PATH set to the test's bin directory, through the wrapper
# command if one is given; keeps status, stdout and stderr, and the local time
# around the run.
run_installer() {
  before="$(date '+%Y/%m/%d %H:%M:%S')"
  if "${@:1:$#-1}" env PATH="$bin" "${@: -1}" > "$BATS_TEST_TMPDIR/stdout" 2> "$BATS_TEST_TMPDIR/stderr"; then
    status=0
  else
    status=$?
  fi
  after="$(date '+%Y/%m/%d %H:%M:%S')"
  stdout="$(cat "$BATS_TEST_TMPDIR/stdout")"
  stderr="$(cat "$BATS_TEST_TMPDIR/stderr")"
}

# Fails when grep finds a match.
refute_grep() {
  if grep -q "$@"; then
    echo "unexpected match: grep $*"
    return 1
  fi
}

record() {
  cat "$ZLVR_RECORD" 2> /dev/null || true
}

# The run ended with status 1 and stderr ends with the failure line for the
# given text, stamped with the local time of the run.
assert_failure_line() {
  local expected="$1"
  local last
  echo "status: $status"
  echo "stderr: $stderr"
  [ "$status" -eq 1 ]
  [ -z "$(tail -c 1 "$BATS_TEST_TMPDIR/stderr")" ]
  last="$(tail -n 1 "$BATS_TEST_TMPDIR/stderr")"
  [[ "$last" =~ ^([0-9]{4}/[0-9]{2}/[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2})\ (.*)$ ]]
  [ "${BASH_REMATCH[2]}" = "$expected" ]
  [[ ! "${BASH_REMATCH[1]}" < "$before" ]]
  [[ ! "${BASH_REMATCH[1]}" > "$after" ]]
}

# Like assert_failure_line, and the launcher's output is that line alone.
assert_only_failure_line() {
  assert_failure_line "$1"
  [ "$(wc -l < "$BATS_TEST_TMPDIR/stderr")" -eq 1 ]
  [ -z "$stdout" ]
}

# What one successful run records in $work with the given terminal line and probes.
expected_run() {
  local probes="$1"
  local terminal="$2"
  local name
  local dir="$work/zlvr_installer"
  for name in $probes; do
    printf 'which=%s package=yes archive=no\n' "$name"
  done
  printf 'script=./service_remove.sh cwd=%s PWD=%s args=\n' "$dir" "$dir"
  printf 'script=./service_install.sh cwd=%s PWD=%s args=\n' "$dir" "$dir"
  printf '%s cwd=%s PWD=%s args=%s\n' "${terminal%% *}" "$dir" "$dir" "${terminal#* }"
  printf 'script=./install_ondrela.sh cwd=%s PWD=%s args=\n' "$dir" "$dir"
}

@test "unpacks the package, then runs the scripts in order in the package directory" {
  terminals mate-terminal konsole gnome-terminal x-terminal-emulator
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  echo "$stderr"
  [ "$status" -eq 0 ]
  diff <(expected_run "mate-terminal" "terminal=mate-terminal -x bash ./install_ondrela.sh") <(record)
  # tar's listing and the removal script's complaint reach the user's terminal.
  grep -qx './zlvr_installer/service_install.sh' <<< "$stdout"
  [ "$stderr" = "no service to remove" ]
  [ ! -e zlvr_installer.tar.gz ]
  [ -f zlvr_installer/install_ondrela.sh ]
}

@test "the probes print nothing" {
  terminals x-terminal-emulator
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ "$(grep -c '^which=' "$ZLVR_RECORD")" -eq 3 ]
  refute_grep 'which-noise' "$BATS_TEST_TMPDIR/stdout" "$BATS_TEST_TMPDIR/stderr"
}

@test "konsole only: opens konsole -e after probing mate-terminal" {
  terminals konsole x-terminal-emulator
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  diff <(expected_run "mate-terminal konsole" "terminal=konsole -e bash ./install_ondrela.sh") <(record)
}

@test "gnome-terminal only: opens gnome-terminal --" {
  terminals gnome-terminal x-terminal-emulator
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  diff <(expected_run "mate-terminal konsole gnome-terminal" \
    "terminal=gnome-terminal -- bash ./install_ondrela.sh") <(record)
}

@test "none of the probed emulators: falls back to x-terminal-emulator -e" {
  terminals x-terminal-emulator
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  diff <(expected_run "mate-terminal konsole gnome-terminal" \
    "terminal=x-terminal-emulator -e bash ./install_ondrela.sh") <(record)
}

@test "which missing: falls back to x-terminal-emulator -e" {
  terminals mate-terminal konsole x-terminal-emulator
  rm "$bin/which"
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  diff <(expected_run "" "terminal=x-terminal-emulator -e bash ./install_ondrela.sh") <(record)
}

@test "no terminal emulator at all: stops after the service is installed" {
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  # shellcheck disable=SC2016
  assert_failure_line 'exec: "x-terminal-emulator": executable file not found in $PATH'
  grep -q '^script=./service_install.sh' "$ZLVR_RECORD"
  refute_grep -e '^terminal=' -e 'install_ondrela' "$ZLVR_RECORD"
}

@test "a failing service installation stops the run before the terminal opens" {
  terminals mate-terminal
  ZLVR_INSTALL_STATUS=3 run_installer "$ZLVR_FIXTURE_INSTALLER"
  assert_failure_line "exit status 3"
  grep -q '^script=./service_install.sh' "$ZLVR_RECORD"
  refute_grep -e '^terminal=' -e 'install_ondrela' "$ZLVR_RECORD"
  # Nothing is cleaned up.
  [ -d zlvr_installer ]
}

@test "a step killed by a signal stops the run" {
  terminals mate-terminal
  ZLVR_INSTALL_SIGNAL=KILL run_installer "$ZLVR_FIXTURE_INSTALLER"
  assert_failure_line "signal: killed"
  refute_grep '^terminal=' "$ZLVR_RECORD"
}

@test "tar missing: stops with the archive left in place" {
  terminals mate-terminal
  rm "$bin/tar"
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  # shellcheck disable=SC2016
  assert_only_failure_line 'exec: "tar": executable file not found in $PATH'
  [ -f zlvr_installer.tar.gz ]
  gzip -t zlvr_installer.tar.gz
  [ ! -e zlvr_installer ]
  [ -z "$(record)" ]
}

@test "tar failing: stops with tar's status and the archive left in place" {
  terminals mate-terminal
  run_installer "$ZLVR_NOT_GZIP_INSTALLER"
  assert_failure_line "exit status 2"
  [ "$(cat zlvr_installer.tar.gz)" = "this is not a gzip stream" ]
  [ -z "$(record)" ]
}

@test "invalid package text: stops before writing anything" {
  terminals mate-terminal
  run_installer "$ZLVR_INVALID_INSTALLER"
  assert_only_failure_line "illegal base64 data at input byte 4"
  [ -z "$(ls -A "$work")" ]
  [ -z "$(record)" ]
}

@test "a non-empty directory in the archive's place stops the run" {
  terminals mate-terminal
  mkdir -p zlvr_installer.tar.gz/kept
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  assert_only_failure_line "open zlvr_installer.tar.gz: is a directory"
  [ -d zlvr_installer.tar.gz/kept ]
  [ -z "$(record)" ]
}

@test "an empty directory in the archive's place is removed" {
  terminals mate-terminal
  mkdir zlvr_installer.tar.gz
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ ! -e zlvr_installer.tar.gz ]
  grep -q '^script=./install_ondrela.sh' "$ZLVR_RECORD"
}

@test "a left-over symbolic link at the archive's name is removed, never written through" {
  terminals mate-terminal
  echo "untouched" > "$BATS_TEST_TMPDIR/target"
  ln -s "$BATS_TEST_TMPDIR/target" zlvr_installer.tar.gz
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ "$(cat "$BATS_TEST_TMPDIR/target")" = "untouched" ]
  [ ! -e zlvr_installer.tar.gz ]
  [ ! -L zlvr_installer.tar.gz ]

  rm -r zlvr_installer "$ZLVR_RECORD"
  ln -s "$BATS_TEST_TMPDIR/dangling" zlvr_installer.tar.gz
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ ! -e "$BATS_TEST_TMPDIR/dangling" ]
  [ ! -L zlvr_installer.tar.gz ]
}

@test "a directory the user may not write to stops the run at the archive" {
  if [ "$(id -u)" -ne 0 ]; then
    skip "needs root to run the installer as another user"
  fi
  # Reachable by nobody, unlike the test's own temporary directory.
  shared="$(mktemp -d)"
  chmod 755 "$shared"
  mkdir "$shared/work"
  cp "$ZLVR_FIXTURE_INSTALLER" "$shared/installer"
  cd "$shared/work"
  run_installer setpriv --reuid=nobody --regid=nogroup --clear-groups "$shared/installer"
  contents="$(ls -A "$shared/work")"
  cd "$work"
  rm -r "$shared"
  assert_only_failure_line "open zlvr_installer.tar.gz: permission denied"
  [ -z "$contents" ]
}

@test "a second run in the same directory behaves like the first" {
  terminals konsole
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  first="$(record)"
  rm "$ZLVR_RECORD"
  # tar puts back what the package holds.
  echo "exit 9" > zlvr_installer/service_install.sh
  run_installer "$ZLVR_FIXTURE_INSTALLER"
  [ "$status" -eq 0 ]
  [ "$(record)" = "$first" ]
  [ ! -e zlvr_installer.tar.gz ]
}
