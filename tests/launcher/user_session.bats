#!/usr/bin/env bats
# Sessions that cannot reach the user's own service manager (sudo, a bare su,
# a cron job or a remote shell) are refused before anything is written, and
# so is one that another user's login started (su without "-"). Started
# outside a terminal, as the file manager starts it, a failure also shows on
# the desktop: in a window of a real dialog tool on a real X server.
#
# Environment (set by ctest):
#   ZLVR_FIXTURE_INSTALLER  installer around a package whose scripts record their runs
#   ZLVR_DISPLAY_SOCKET     see display_socket.cc

setup() {
  bats_require_minimum_version 1.5.0
  : "${ZLVR_FIXTURE_INSTALLER:?}"
  # shellcheck source=tests/launcher/helpers.bash
  source "$BATS_TEST_DIRNAME/helpers.bash"
  # shellcheck source=sandbox/lib/wait.bash
  source "$BATS_TEST_DIRNAME/../../sandbox/lib/wait.bash"
  # shellcheck source=tests/lib/failure_line.bash
  source "$BATS_TEST_DIRNAME/../lib/failure_line.bash"
  setup_launcher_test
  # Should a run get that far, the record shows it.
  cp "$BATS_TEST_DIRNAME/recorders/which" "$bin/which"
  cp "$BATS_TEST_DIRNAME/recorders/terminal" "$bin/mate-terminal"
  what_to_do="log in to the desktop as this user and run install_zlvr in a terminal there, or from the file manager"
}

teardown() {
  if [ -n "${notice_pid:-}" ]; then
    kill "$notice_pid" 2> /dev/null || true
  fi
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2> /dev/null || true
  fi
  teardown_launcher_test
}

# nothing_written: no file in the current directory or the home, no script run.
nothing_written() {
  ls -A . "$HOME"
  [ -z "$(ls -A)" ]
  [ -z "$(ls -A "$HOME")" ]
  [ -z "$(record)" ]
}

# other_users_runtime: a runtime directory of another user's, mode 0700, whose
# session bus takes connections, as the first user's after su; sets
# other_id and other_runtime.
other_users_runtime() {
  other_id="$(free_id "$((user_id + 1))")"
  other_runtime="$scratch/other-runtime"
  mkdir -m 700 "$other_runtime"
  start_display wayland "$other_runtime/bus"
  chown -R "$other_id:$other_id" "$other_runtime"
}

# Each case: what XDG_RUNTIME_DIR is (unset; the user's own, where nothing
# listens; another user's, with a session bus) and the cause named.
@test "a session without the user's service manager: refused before anything is written, naming why" {
  local runtime cause
  mkdir -m 700 "$scratch/silent-runtime"
  give_to_user "$scratch/silent-runtime"
  while IFS='|' read -r runtime cause; do
    unset XDG_RUNTIME_DIR
    case "$runtime" in
      silent)
        export XDG_RUNTIME_DIR="$scratch/silent-runtime"
        ;;
      other)
        if [ "$(id -u)" -ne 0 ]; then
          echo "# another user's runtime directory needs root" >&3
          continue
        fi
        other_users_runtime
        export XDG_RUNTIME_DIR="$other_runtime"
        ;;
    esac
    echo "case: $runtime"
    run_launcher "$ZLVR_FIXTURE_INSTALLER"
    cause="${cause//@SILENT@/"$scratch/silent-runtime"}"
    cause="${cause//@OTHER@/"${other_runtime:-}"}"
    cause="${cause//@OTHER_ID@/"${other_id:-}"}"
    cause="${cause//@USER_ID@/"$user_id"}"
    assert_only_failure_line "the user's service manager cannot be reached from this session ($cause; as after sudo, su or a remote shell): $what_to_do"
    nothing_written
  done <<'CASES'
unset|XDG_RUNTIME_DIR is not set
silent|connect @SILENT@/systemd/private: no such file or directory; connect @SILENT@/bus: no such file or directory
other|XDG_RUNTIME_DIR @OTHER@ belongs to uid @OTHER_ID@, install_zlvr runs as uid @USER_ID@
CASES
}

# su leaves the login uid, the runtime directory, the display and the bus of
# the user who logged in; it sets HOME, SHELL, USER and LOGNAME. The login
# uid is set as pam_loginuid sets it at a login, in the process that then
# becomes the user through setpriv, as su does.
@test "su without -: a session of another user's login is refused before anything is written" {
  if [ "$(id -u)" -ne 0 ]; then
    skip "needs root to act as two users"
  fi
  other_users_runtime
  if ! (echo "$other_id" > /proc/self/loginuid) 2> /dev/null; then
    skip "this machine lets no process set its login uid (no audit or CAP_AUDIT_CONTROL)"
  fi
  # shellcheck disable=SC2016  # expanded by the inner shell
  run_launcher_via bash -c 'echo "$1" > /proc/self/loginuid && shift && exec "$@"' login "$other_id" \
    "${as_ordinary_user[@]}" env XDG_RUNTIME_DIR="$other_runtime" SHELL=/bin/bash \
    "$ZLVR_FIXTURE_INSTALLER"
  assert_only_failure_line "this session was logged in as another user (login uid $other_id, install_zlvr runs as uid $user_id; su keeps the login of the user who ran it): $what_to_do"
  nothing_written
}

# start_x_server: a real X server (Xvfb) on a free display, which any local
# client may use; sets x_display and xvfb_pid.
start_x_server() {
  mkfifo "$scratch/xvfb-ready"
  Xvfb -nolisten tcp -noreset -displayfd 3 3> "$scratch/xvfb-ready" > "$scratch/xvfb.log" 2>&1 &
  xvfb_pid="$!"
  local number=""
  read -r number < "$scratch/xvfb-ready" || true
  if [ -z "$number" ]; then
    cat "$scratch/xvfb.log"
    return 1
  fi
  x_display=":$number"
}

# user_notices TOOL: the process ids of the user's TOOL on x_display.
user_notices() {
  local pid
  for pid in $(pgrep -x -u "$user_id" "$1"); do
    if tr '\0' '\n' < "/proc/$pid/environ" | grep -qx "DISPLAY=$x_display"; then
      echo "$pid"
    fi
  done
}

# holds_descriptor PID LINK: process PID has a descriptor open on LINK (as
# /proc names it, such as "pipe:[1234]").
holds_descriptor() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    if [ "$(readlink "$fd")" = "$2" ]; then
      return 0
    fi
  done
  return 1
}

# Each case: the session's one tool, X's own xmessage or the dialog of
# GNOME-like desktops (MATE among them), zenity, and the arguments it gets
# before the text. Its window is looked for on the display once the installer
# has returned, so the installer has not waited for it.
@test "started outside a terminal: the failure also shows in a window on the desktop, which the installer does not wait for" {
  start_x_server
  export DISPLAY="$x_display"
  unset XDG_RUNTIME_DIR
  local failure="the user's service manager cannot be reached from this session (XDG_RUNTIME_DIR is not set; as after sudo, su or a remote shell): $what_to_do"
  local text="install_zlvr stopped: $failure

Its other messages show only in a terminal: to see them, run install_zlvr in a terminal (in the file manager: \"Запустить в терминале\", \"Run in Terminal\")."
  local tool arguments
  # What the dialog tools keep of their own (GTK's caches and settings, which
  # zenity writes as soon as it starts) goes elsewhere than the home, where
  # the installer must have written nothing.
  export XDG_CACHE_HOME="$scratch/tool-cache" XDG_CONFIG_HOME="$scratch/tool-config" XDG_DATA_HOME="$scratch/tool-data" XDG_STATE_HOME="$scratch/tool-state"
  while IFS='|' read -r tool arguments; do
    echo "case: $tool"
    rm -f "$bin/xmessage" "$bin/zenity"
    ln -s "$(command -v "$tool")" "$bin/$tool"
    run_launcher "$ZLVR_FIXTURE_INSTALLER" < /dev/null
    assert_only_failure_line "$failure"
    # posix_spawn has returned once the tool runs: it is there now.
    notice_pid="$(user_notices "$tool")"
    echo "notices: $notice_pid"
    [ -n "$notice_pid" ]
    [ "$(wc -w <<< "$notice_pid")" -eq 1 ]
    # In a session of its own, the failure and what to do as its text.
    [ "$(ps -o sid= -p "$notice_pid" | tr -d ' ')" = "$notice_pid" ]
    # shellcheck disable=SC2086  # the arguments are words
    if [ "$tool" = zenity ]; then
      printf '%s\0' "$tool" $arguments "--text=$text" > "$scratch/expected-arguments"
    else
      printf '%s\0' "$tool" $arguments "$text" > "$scratch/expected-arguments"
    fi
    cmp "$scratch/expected-arguments" "/proc/$notice_pid/cmdline"
    # It holds none of the installer's other descriptors, such as bats' own
    # output, which would keep whoever reads it waiting for the window.
    holds_descriptor "$notice_pid" "$(readlink /proc/self/fd/3)" && return 1
    wait_until 10 "the $tool window" xdotool search --onlyvisible --name '^install_zlvr$'
    # Looked at once the tool's window shows, when the tool has written what it
    # writes at its start.
    nothing_written
    kill "$notice_pid"
    wait_until 10 "the $tool window closing" sh -c '! xdotool search --name "^install_zlvr$"'
    notice_pid=""
  done <<'CASES'
xmessage|-center -title install_zlvr
zenity|--error --no-markup --title=install_zlvr
CASES
}

# In a terminal (a pseudo-terminal held by script), the failure line is
# all: right after the installer has returned, no tool runs.
@test "started in a terminal: the failure line alone, nothing on the desktop" {
  start_x_server
  export DISPLAY="$x_display"
  ln -s "$(command -v xmessage)" "$bin/xmessage"
  unset XDG_RUNTIME_DIR
  local installer command
  installer="$(installer_copy "$ZLVR_FIXTURE_INSTALLER")"
  printf -v command '%q ' env PATH="$bin" "$installer"
  run -1 "${as_ordinary_user[@]}" script -qefc "$command" /dev/null < /dev/null
  echo "$output"
  [[ "$output" =~ ${FAILURE_LINE_START}the\ user\'s\ service\ manager\ cannot\ be\ reached ]]
  [ -z "$(user_notices xmessage)" ]
  nothing_written
}
