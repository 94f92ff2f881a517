# Shared fixture of the package script tests: a copy of the package directory with
# small dummy components, recording stand-ins first on PATH, and a throwaway HOME.
# ZLVR_PACKAGE_DIR names the package's source directory.

# shellcheck source=tests/lib/product.bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/product.bash"
# shellcheck source=tests/lib/ordinary_user.bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/ordinary_user.bash"
# shellcheck source=sandbox/lib/wait.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../sandbox/lib/wait.bash"

# rm_complaints TEXT: the paths that rm's complaints in TEXT name, one a line, in
# whatever language rm speaks ("rm: cannot remove 'PATH': ..." in English).
rm_complaints() {
  sed -n "s/^rm: [^']*'\(.*\)': .*\$/\1/p" <<< "$1"
}

# Builds the fixture inside directory $1 (default: the test's own directory).
setup_package() {
  fixture_root="${1:-$BATS_TEST_TMPDIR}"
  pkg="$fixture_root/pkg/zlvr_installer"
  mkdir -p "$pkg"
  cp "$ZLVR_PACKAGE_DIR"/* "$pkg/"
  printf 'MZ dummy windows installer\n' > "$pkg/ZLVR_1030_Full.exe"
  use_module listening

  stubs="$fixture_root/stubs"
  mkdir -p "$stubs"
  # A copy beside the fixture: an ordinary user may run it even where the
  # project's tree lies out of that user's reach.
  cp "$BATS_TEST_DIRNAME/recorder" "$stubs/recorder"
  cp "$BATS_TEST_DIRNAME/../../sandbox/lib/record.bash" "$stubs/record.bash"
  cp "$BATS_TEST_DIRNAME/../../sandbox/lib/wait.bash" "$stubs/wait.bash"
  cp "$BATS_TEST_DIRNAME/../lib/product.bash" "$stubs/product.bash"
  local name
  for name in systemctl loginctl logname wine wineboot wineserver; do
    ln -s recorder "$stubs/$name"
  done
  export RECORD_LOG="$fixture_root/calls.log"
  export RECORD_LIB="$stubs/record.bash"
  : > "$RECORD_LOG"
  export PATH="$stubs:$PATH"
  # The scripts run in the target desktop's language, as its users have it.
  export LANG=ru_RU.UTF-8
  unset LC_ALL LC_CTYPE LC_MESSAGES LANGUAGE
  script_prefix=()
  # Every stand-in setting, whatever its name, and what the scripts read of the session.
  # shellcheck disable=SC2046 # the names are words without blanks
  unset $(compgen -v STUB_) XDG_CONFIG_HOME XDG_DATA_HOME WINEARCH WINEPREFIX WINEDEBUG DISPLAY WAYLAND_DISPLAY
  export STUB_LOGNAME=user
  use_home home
}

# use_module KIND: the package's module, which the systemctl stand-in starts as the
# service manager would: "listening" (the fixture's) listens on the module's port on
# localhost as the module does, "exiting" ends at once with a message, "silent" runs
# but never listens. The stand-in starts it only for scripts run through own-network (see script_prefix).
use_module() {
  case "$1" in
    listening)
      cat > "$pkg/apiserver" <<MODULE
#!/bin/sh
exec perl -MIO::Socket::INET -e '
my \$s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $MODULE_PORT, Listen => 5, ReuseAddr => 1)
  or die "listen: \$!\\n";
sleep 600;'
MODULE
      ;;
    exiting)
      cat > "$pkg/apiserver" <<'MODULE'
#!/bin/sh
echo "stand-in module: cannot start" >&2
exit 1
MODULE
      ;;
    silent)
      cat > "$pkg/apiserver" <<'MODULE'
#!/bin/sh
exec sleep 600
MODULE
      ;;
  esac
  chmod 0755 "$pkg/apiserver"
}

# Makes a fresh home directory named $1 inside the test's directory and exports it.
use_home() {
  export HOME="$fixture_root/$1"
  mkdir -p "$HOME"
}

# Adds a recording stand-in named $1 for a program that the tests usually leave real.
stub() {
  ln -s recorder "$stubs/$1"
}

# Runs a package script the way the installer does: bash, relative path, package dir.
# Its input is no terminal, whatever the tests run from. The command prefix in the
# array script_prefix, if any, comes first (such as own-network).
# shellcheck disable=SC2016 # the inner script expands its own arguments
run_script() {
  run "${script_prefix[@]}" bash -c 'cd "$1" && bash "./$2"' _ "$pkg" "$1" < /dev/null
}

# Like run_script, but with standard output and standard error apart.
# shellcheck disable=SC2016 # the inner script expands its own arguments
run_script_split() {
  run --separate-stderr "${script_prefix[@]}" bash -c 'cd "$1" && bash "./$2"' _ "$pkg" "$1" < /dev/null
}

# Runs package script $1 like run_script, but on a pseudo-terminal of its own (script),
# as the ordinary user of ordinary_user. The terminal's input stays open and empty, so
# a question would wait there until the time limit ends the run with status 124.
# $output is what the terminal showed, without its carriage returns.
# shellcheck disable=SC2016 # the inner script expands its own arguments
run_script_on_terminal() {
  local input="$fixture_root/terminal_input"
  rm -f "$input"
  mkfifo "$input"
  run bash -c 'set -o pipefail; cd "$2" && timeout 30 "${@:4}" script -qec "bash ./$3" /dev/null 5<> "$1" <&5 5<&- | tr -d "\r"' _ "$input" "$pkg" "$1" "${as_ordinary_user[@]}"
}

# Sets as_ordinary_user to the command prefix that runs a program as an ordinary user
# (see choose_ordinary_user); directory $1, which holds the fixture, is opened to that
# user, and the fixture can then be handed over with give_to_user. (root never gets
# the questions that rm asks an ordinary user about write-protected files.)
ordinary_user() {
  choose_ordinary_user
  chmod 0755 "$1"
}

# Hands the home directory and the call log over to the user of ordinary_user.
give_to_user() {
  chown -R "$user_id:$user_id" "$HOME" "$RECORD_LOG"
}

# Prints the calls recorded so far without the Wine variables (for non-Wine scripts).
calls() {
  sed -e 's/ WINEARCH=\[.*$//' "$RECORD_LOG"
}

# wait_for_line FILE GREP_OPTION... PATTERN: waits up to 20 s until grep finds
# PATTERN in FILE; fails if it never does.
wait_for_line() {
  local file="$1"
  shift
  wait_until 20 "a line $* in ${file}" grep -q "$@" "$file"
}

# tmpfs_home SIZE: the home becomes an empty tmpfs of at most SIZE (as mount's size=
# takes it, such as 2m), which really fills: a write beyond it fails with ENOSPC. It is
# mounted in a mount namespace of the test's own, which a sleeping process keeps while
# the test runs (end_tmpfs_home ends it); the package scripts run there (it comes first
# in script_prefix), and in_tmpfs_home runs any other command there. Runs as root, or as
# an ordinary user through a user namespace of its own.
tmpfs_home() {
  local user=()
  end_tmpfs_home
  tmpfs_enter=(nsenter --mount)
  if [ "$(id -u)" -ne 0 ]; then
    user=(--user --map-root-user)
    tmpfs_enter=(nsenter --preserve-credentials --user --mount)
  fi
  unshare "${user[@]}" --mount --propagation private sleep 600 < /dev/null > /dev/null 2>&1 3>&- &
  tmpfs_holder=$!
  tmpfs_enter+=(--target "$tmpfs_holder")
  wait_until 10 "the mount namespace of the tmpfs home" other_mount_namespace "$tmpfs_holder"
  in_tmpfs_home mount -t tmpfs -o "size=$1" zlvr-home "$HOME"
  script_prefix=("${tmpfs_enter[@]}" "${script_prefix[@]}")
}

# other_mount_namespace PID: process PID is in a mount namespace other than this one.
other_mount_namespace() {
  local theirs
  theirs="$(readlink "/proc/$1/ns/mnt")" && [ "$theirs" != "$(readlink /proc/self/ns/mnt)" ]
}

# in_tmpfs_home COMMAND [ARG...]: runs COMMAND where the tmpfs home of tmpfs_home is.
in_tmpfs_home() {
  "${tmpfs_enter[@]}" "$@"
}

# grow_tmpfs_home SIZE: the tmpfs home of tmpfs_home may hold up to SIZE from now on,
# with what it holds. Only the size is given to the kernel: mount would add the options
# the mount shows, and in a user namespace it shows uid= and gid= of an id that is not
# mapped there, which the kernel refuses.
grow_tmpfs_home() {
  in_tmpfs_home mount --options-source-force --options-source disable -o "remount,size=$1" "$HOME"
}

# Ends the namespace of tmpfs_home, and with it the tmpfs, if there is one.
end_tmpfs_home() {
  if [ -n "${tmpfs_holder-}" ]; then
    kill "$tmpfs_holder"
    tmpfs_holder=""
  fi
}
