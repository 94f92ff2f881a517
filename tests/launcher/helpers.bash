# Shared by the launcher's black-box tests: an ordinary user to run the
# installer as, a scratch directory that user can reach, running an installer
# and checking its failure line.

# shellcheck source=tests/lib/product.bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/product.bash"
# shellcheck source=tests/lib/ordinary_user.bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/ordinary_user.bash"

# setup_launcher_test: the user and the places every test uses.
#   user_id   the user's numeric id
#   as_ordinary_user  the command prefix that runs a command as the user
#             (empty when the tests already run as an ordinary user)
#   scratch   a directory of the test's that the user may enter; bats' own
#             temporary directories are private to whoever runs bats
#   work      $scratch/work, the user's, the current directory from here on
#   bin       $scratch/bin, the installer's whole PATH: bash, tar and gzip,
#             and flock and sleep for the fixture's set-up script
#   ZLVR_RECORD  the fixture scripts' and recorders' record, in a directory
#             of the user's, in the format of ZLVR_RECORD_LIB
#             (sandbox/lib/record.bash)
#   HOME      $scratch/home, the user's, where the installer keeps its lock
#   DISPLAY   an X display that takes connections, as in a desktop session
#             (ZLVR_DISPLAY_SOCKET, see display_socket.cc)
#   wayland_display  a Wayland display that takes connections, for a test
#             to set as WAYLAND_DISPLAY
#   XDG_RUNTIME_DIR  $scratch/user-runtime, the user's, mode 0700, where the
#             user's session bus "bus" takes connections, as in a desktop
#             session with the user's service manager
setup_launcher_test() {
  choose_ordinary_user
  # The user has no login: a login uid that the test runner got from its own
  # login (root through sudo from a desktop) is another user's.
  if [ "$(id -u)" -eq 0 ]; then
    echo 4294967295 2> /dev/null > /proc/self/loginuid || true
  fi
  scratch="$(mktemp -d "${BATS_TMPDIR:-/tmp}/zlvr-launcher-test.XXXXXX")"
  chmod 755 "$scratch"
  if ! "${as_ordinary_user[@]}" test -x "$scratch"; then
    echo "user $user_id cannot reach $scratch: set TMPDIR to a directory everyone may enter"
    return 1
  fi
  mkdir "$scratch/work" "$scratch/bin" "$scratch/record" "$scratch/home"
  chown "$user_id:$user_id" "$scratch/work" "$scratch/record" "$scratch/home"
  export HOME="$scratch/home"
  work="$(cd "$scratch/work" && pwd -P)"
  bin="$scratch/bin"
  local tool
  for tool in bash tar gzip flock sleep; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
  done
  export ZLVR_RECORD="$scratch/record/record"
  # The record format of every recording stand-in, where the user reaches it.
  cp "$(dirname "${BASH_SOURCE[0]}")/../../sandbox/lib/record.bash" "$scratch/record.bash"
  export ZLVR_RECORD_LIB="$scratch/record.bash"
  # Far from UTC, so a stamp in UTC would not pass for local time.
  export TZ=XYZ-14
  # A desktop session, where the set-up window can open: displays that answer.
  display_servers=()
  start_display x || return 1
  export DISPLAY="$started_display"
  start_display wayland "$scratch/wayland-0" || return 1
  # shellcheck disable=SC2034  # for the test files
  wayland_display="$started_display"
  unset WAYLAND_DISPLAY
  # The user's runtime directory, whose session bus a socket that takes
  # connections stands for, as the display's does.
  mkdir -m 700 "$scratch/user-runtime"
  give_to_user "$scratch/user-runtime"
  start_display wayland "$scratch/user-runtime/bus" || return 1
  export XDG_RUNTIME_DIR="$scratch/user-runtime"
  cd "$work" || return 1
}

# give_to_user PATH...: makes the user the owner of each PATH itself (a
# symbolic link, not what it points to).
give_to_user() {
  chown -h "$user_id:$user_id" "$@"
}

# start_display KIND [PATH]: a display socket (see display_socket.cc) that the
# teardown stops; sets started_display to its name.
start_display() {
  local answer
  answer="$("${ZLVR_DISPLAY_SOCKET:?}" "$@")" || return 1
  started_display="${answer% *}"
  display_servers+=("${answer##* }")
}

teardown_launcher_test() {
  if [ "${#display_servers[@]}" -gt 0 ]; then
    kill "${display_servers[@]}"
  fi
  cd / || return 1
  if [ -n "${scratch:-}" ]; then
    rm -rf "$scratch"
  fi
}

# installer_copy INSTALLER: a copy of INSTALLER that the user may run (the
# build tree may lie where the user cannot reach it); prints its path.
installer_copy() {
  local copy
  copy="$scratch/installers/$(basename "$1")"
  if [ ! -e "$copy" ]; then
    mkdir -p "$scratch/installers"
    cp "$1" "$copy"
    chmod 755 "$copy"
  fi
  echo "$copy"
}

# run_launcher_via [WRAPPER...] INSTALLER: runs a copy of an installer in the
# current directory with PATH set to $bin, through the wrapper command if one
# is given; keeps status, stdout and stderr, and the local time around the
# run.
run_launcher_via() {
  local installer
  installer="$(installer_copy "${@: -1}")"
  before="$(date '+%Y/%m/%d %H:%M:%S')"
  if "${@:1:$#-1}" env PATH="$bin" "$installer" > "$scratch/stdout" 2> "$scratch/stderr"; then
    status=0
  else
    status=$?
  fi
  after="$(date '+%Y/%m/%d %H:%M:%S')"
  stdout="$(cat "$scratch/stdout")"
  stderr="$(cat "$scratch/stderr")"
}

# run_launcher INSTALLER: runs it as the user, as run_launcher_via does.
run_launcher() {
  run_launcher_via "${as_ordinary_user[@]}" "$1"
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
  [ -z "$(tail -c 1 "$scratch/stderr")" ]
  last="$(tail -n 1 "$scratch/stderr")"
  [[ "$last" =~ ^([0-9]{4}/[0-9]{2}/[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2})\ (.*)$ ]]
  [ "${BASH_REMATCH[2]}" = "$expected" ]
  [[ ! "${BASH_REMATCH[1]}" < "$before" ]]
  [[ ! "${BASH_REMATCH[1]}" > "$after" ]]
}

# Like assert_failure_line, and the launcher's output is that line alone.
assert_only_failure_line() {
  assert_failure_line "$1"
  [ "$(wc -l < "$scratch/stderr")" -eq 1 ]
  [ -z "$stdout" ]
}
