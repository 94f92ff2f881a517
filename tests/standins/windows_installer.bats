#!/usr/bin/env bats
# The stand-in client installer and the files it installs, under a real
# 32-bit Wine prefix on a virtual X display (xvfb-run, see CMakeLists.txt).
# ZLVR_STANDIN_WINDOWS_DIR holds the built files, ZLVR_PAD the padding script,
# ZLVR_STANDIN_PADDING_BYTES the configured padding.

# shellcheck disable=SC2154 # stderr and stderr_lines are set by bats' run
bats_require_minimum_version 1.5.0
load ../lib/wine
load ../lib/wizard

# Creating a prefix takes long, so all tests share one, and one wineserver
# that stays up until teardown_file.
setup_file() {
  # Without 32-bit programs there is no Wine to prepare; setup skips.
  if ! runs_32bit_programs; then
    return 0
  fi
  if [ -z "${DISPLAY:-}" ]; then
    echo "no X display: run under xvfb-run" >&2
    return 1
  fi
  # The wizard is looked for on xvfb-run's display, even where ctest runs in a
  # Wayland session.
  unset XDG_SESSION_TYPE WAYLAND_DISPLAY
  export HOME="$BATS_FILE_TMPDIR/home"
  mkdir -p "$HOME"
  export WINEARCH=win32
  export WINEPREFIX="$BATS_FILE_TMPDIR/prefix"
  # Debian's wineserver keeps its socket in a directory of its own below
  # TMPDIR, which stays when the server is killed: in the suite's own
  # directory, not in /tmp.
  export TMPDIR="$BATS_FILE_TMPDIR"
  # reg query's output is read as data: Wine's programs speak English here,
  # whatever the caller's language.
  export LANG=C.UTF-8
  unset LC_ALL LC_MESSAGES LANGUAGE
  # No Mono or Gecko download prompts, no menu entries, no debug noise.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINEDEBUG=-all
  mkdir "$WINEPREFIX"
  # Wine's server and helper processes outlive the command that starts them:
  # keep them off bats' own output.
  wineserver -p >/dev/null 2>&1 3>&-
  # As in the client set-up: the session is booted before wineboot -i, which
  # would otherwise start a second services.exe at the same moment.
  command wine cmd /c exit >"$BATS_FILE_TMPDIR/wineboot.log" 2>&1 3>&-
  if ! wineboot -i >>"$BATS_FILE_TMPDIR/wineboot.log" 2>&1 3>&-; then
    cat "$BATS_FILE_TMPDIR/wineboot.log"
    return 1
  fi
}

teardown_file() {
  if ! runs_32bit_programs; then
    return 0
  fi
  wineserver -k 3>&-
  wineserver -w 3>&-
}

setup() {
  if [ "$BATS_TEST_DESCRIPTION" != "the built installer carries exactly the configured padding" ]; then
    skip_unless_wine_runs
  fi
  client_dir="$WINEPREFIX/drive_c/Program Files/OndrelaRemote_1.0"
  installer_copy="$WINEPREFIX/drive_c/ZLVR_1030_Full.exe"
  installer_pid=""
}

# A wizard or a client that a failed test left open is ended with the rest
# of Wine; the next command starts it anew.
teardown() {
  if { [ -n "$installer_pid" ] && kill -0 "$installer_pid" 2>/dev/null; } || client_window >/dev/null; then
    wineserver -k 3>&-
    wineserver -w 3>&-
    wineserver -p >/dev/null 2>&1 3>&-
  fi
}

# wine ARG...: Wine, with its output passed on through files. Under an
# emulator Wine's helper processes start slowly, and a command that finds them
# missing may start them anew; they keep its standard output and error open
# for as long as the persistent wineserver lives, and a caller reading them
# through a pipe (bats' run, a command substitution) would wait for ever.
# Every command is bounded: one that waits for an answer fails after 120 s.
wine() {
  local out="${BATS_TEST_TMPDIR:-$BATS_FILE_TMPDIR}/wine.out.$BASHPID"
  local err="${BATS_TEST_TMPDIR:-$BATS_FILE_TMPDIR}/wine.err.$BASHPID"
  local status=0
  timeout 120 wine "$@" >"$out" 2>"$err" 3>&- || status=$?
  cat "$out"
  cat "$err" >&2
  if [ "$status" -eq 124 ]; then
    echo "wine $*: still running after 120 s" >&2
  fi
  return "$status"
}

# run_windows_installer FILE ARG...: copies FILE to the root of drive C and runs it
# there with ARGs, as the client set-up does, answered by nobody: /S installs
# without asking, so a wizard that opened instead would wait until the bound.
run_windows_installer() {
  cp "$1" "$installer_copy"
  shift
  run --separate-stderr wine 'C:\ZLVR_1030_Full.exe' "$@" 3>&- </dev/null
}

# start_wizard: copies the built installer to the root of drive C and starts
# it there without arguments, as the client set-up does, in the background;
# sets installer_pid.
start_wizard() {
  cp "$ZLVR_STANDIN_WINDOWS_DIR/ZLVR_1030_Full.exe" "$installer_copy"
  wine 'C:\ZLVR_1030_Full.exe' 3>&- </dev/null &
  installer_pid=$!
}

# wait_installer SECONDS: waits until the installer started by start_wizard
# has ended and sets installer_status to its exit status; fails after SECONDS.
wait_installer() {
  wait_until "$1" "the installer ending after its window closed" process_ended "$installer_pid" || return 1
  installer_status=0
  wait "$installer_pid" || installer_status=$?
  installer_pid=""
}

# reg_value KEY NAME: prints the data of value NAME of KEY ("" for the
# key's default value), or fails when there is no such value.
reg_value() {
  local query
  if [ -z "$2" ]; then
    query="$(wine reg query "$1" /ve 3>&-)" || return 1
  else
    query="$(wine reg query "$1" /v "$2" 3>&-)" || return 1
  fi
  printf '%s\n' "$query" | tr -d '\r' | sed -n "s/^    ${2:-(Default)}    REG_[A-Z_]*    //p"
}

expect_installed_files() {
  local f
  for f in zlvr_launcher.exe FastReport3.dll FRLanguage.reg; do
    cmp "$ZLVR_STANDIN_WINDOWS_DIR/$f" "$client_dir/$f"
  done
  # Nothing else, such as a temporary file, is left behind.
  [ "$(find "$client_dir" -mindepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" = "FRLanguage.reg FastReport3.dll zlvr_launcher.exe " ]
}

@test "Enter through the wizard's pages installs the client's three files and starts the client, which stays open until closed" {
  rm -rf "$client_dir"
  start_wizard
  answer_wizard 90
  wait_installer 30
  [ "$installer_status" -eq 0 ]
  expect_installed_files
  # The finish page's "run now": the installer has ended, the client runs on.
  close_client 90
}

@test "Escape and Enter cancel the wizard: a non-zero status and no client files" {
  rm -rf "$client_dir"
  start_wizard
  cancel_wizard 90
  wait_installer 30
  [ "$installer_status" -ne 0 ]
  [ ! -e "$client_dir" ]
}

@test "/S installs without asking, replacing changed and missing files" {
  run_windows_installer "$ZLVR_STANDIN_WINDOWS_DIR/ZLVR_1030_Full.exe" /S
  [ "$status" -eq 0 ]
  printf 'damaged' >"$client_dir/FastReport3.dll"
  rm "$client_dir/FRLanguage.reg"
  run_windows_installer "$ZLVR_STANDIN_WINDOWS_DIR/ZLVR_1030_Full.exe" /S
  [ "$status" -eq 0 ]
  [ "$stderr" = "" ]
  expect_installed_files
}

@test "a program directory or file it cannot write fails the installation" {
  # Root may write anywhere, so the obstacles are entries of the wrong kind.
  rm -rf "$client_dir"
  printf 'x' >"$client_dir"
  run_windows_installer "$ZLVR_STANDIN_WINDOWS_DIR/ZLVR_1030_Full.exe" /S
  [ "$status" -ne 0 ]
  [ "$(cat "$client_dir")" = x ]
  rm "$client_dir"

  mkdir -p "$client_dir/FastReport3.dll"
  run_windows_installer "$ZLVR_STANDIN_WINDOWS_DIR/ZLVR_1030_Full.exe" /S
  [ "$status" -ne 0 ]
  [ -d "$client_dir/FastReport3.dll" ]
  rm -rf "$client_dir"
}

@test "zlvr_launcher.exe records every run in the registry and runs until its window is closed" {
  run_windows_installer "$ZLVR_STANDIN_WINDOWS_DIR/ZLVR_1030_Full.exe" /S
  [ "$status" -eq 0 ]
  wine reg delete 'HKCU\Software\OndrelaRemote' /f 3>&- || true

  local run_count client client_status
  for run_count in 0x1 0x2; do
    wine 'C:\Program Files\OndrelaRemote_1.0\zlvr_launcher.exe' 3>&- </dev/null &
    client=$!
    # It runs until its window is closed.
    close_client 90
    wait_until 30 "the client ending after its window closed" process_ended "$client"
    client_status=0
    wait "$client" || client_status=$?
    [ "$client_status" -eq 0 ]
    [ "$(reg_value 'HKCU\Software\OndrelaRemote' RunCount)" = "$run_count" ]
  done
  [ "$(reg_value 'HKCU\Software\OndrelaRemote' LastRunPath)" = 'C:\Program Files\OndrelaRemote_1.0\zlvr_launcher.exe' ]
  [[ "$(reg_value 'HKCU\Software\OndrelaRemote' LastRun)" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]]
}

@test "regsvr32 registers FastReport3.dll and regsvr32 /u removes it" {
  run_windows_installer "$ZLVR_STANDIN_WINDOWS_DIR/ZLVR_1030_Full.exe" /S
  [ "$status" -eq 0 ]
  local class_key='HKCR\CLSID\{9101C62A-B7BD-429A-A331-17480015645D}'
  cd "$client_dir"

  run wine regsvr32 /s FastReport3.dll 3>&-
  [ "$status" -eq 0 ]
  [ "$(reg_value "$class_key" '')" = "FastReport3 Report" ]
  [ "$(reg_value "$class_key\\InprocServer32" '')" = 'C:\Program Files\OndrelaRemote_1.0\FastReport3.dll' ]
  [ "$(reg_value 'HKCR\FastReport3.Report\CLSID' '')" = '{9101C62A-B7BD-429A-A331-17480015645D}' ]

  run wine regsvr32 /s /u FastReport3.dll 3>&-
  [ "$status" -eq 0 ]
  run wine reg query "$class_key" 3>&-
  [ "$status" -ne 0 ]
  run wine reg query 'HKCR\FastReport3.Report' 3>&-
  [ "$status" -ne 0 ]
}

@test "regedit imports FRLanguage.reg" {
  run_windows_installer "$ZLVR_STANDIN_WINDOWS_DIR/ZLVR_1030_Full.exe" /S
  [ "$status" -eq 0 ]
  wine reg delete 'HKCU\Software\FastReports' /f 3>&- || true
  cd "$client_dir"

  run wine regedit FRLanguage.reg 3>&- </dev/null
  [ "$status" -eq 0 ]
  [ "$(reg_value 'HKCU\Software\FastReports\Language' Language)" = "Russian" ]
  [ "$(reg_value 'HKCU\Software\FastReports\Language' Charset)" = "0xcc" ]
}

@test "the built installer carries exactly the configured padding" {
  local unpadded="$ZLVR_STANDIN_WINDOWS_DIR/ZLVR_1030_Full.unpadded.exe"
  local installer="$ZLVR_STANDIN_WINDOWS_DIR/ZLVR_1030_Full.exe"
  local unpadded_size
  unpadded_size="$(stat -c %s "$unpadded")"
  [ "$(stat -c %s "$installer")" -eq $((unpadded_size + ZLVR_STANDIN_PADDING_BYTES)) ]
  cmp -n "$unpadded_size" "$unpadded" "$installer"
}

@test "a padded installer still installs, and padding is incompressible and the same every time" {
  local unpadded="$ZLVR_STANDIN_WINDOWS_DIR/ZLVR_1030_Full.unpadded.exe"
  local padded="$BATS_TEST_TMPDIR/padded.exe"
  local count=3000000
  bash "$ZLVR_PAD" "$unpadded" "$padded" "$count"
  bash "$ZLVR_PAD" "$unpadded" "$padded.again" "$count"
  cmp "$padded" "$padded.again"
  local unpadded_size
  unpadded_size="$(stat -c %s "$unpadded")"
  [ "$(stat -c %s "$padded")" -eq $((unpadded_size + count)) ]
  cmp -n "$unpadded_size" "$unpadded" "$padded"
  [ "$(gzip -9 -c "$padded" | wc -c)" -ge "$count" ]
  # The stream is the standard one on any machine: it starts with the AES-128
  # encryption of the zero block under the zero key, a known answer.
  [ "$(tail -c "$count" "$padded" | head -c 16 | od -An -tx1 | tr -d ' \n')" = 66e94bd4ef8a2c3b884cfa59ca342b2e ]

  rm -rf "$client_dir"
  run_windows_installer "$padded" /S
  [ "$status" -eq 0 ]
  expect_installed_files
}
