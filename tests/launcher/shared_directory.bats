#!/usr/bin/env bats
# The installer run in a directory that others may write to as well, sticky
# like /tmp (mode 1777), where a neighbour (another ordinary user) has put
# something of theirs under the archive's or the package directory's name
# beforehand. Whatever it is, the run stops at once with a failure line and
# status 1; the neighbour's object and the user's private files stay as they
# were, and no script of the package runs. The outcome must not depend on the
# kernel's fs.protected_* settings, which these tests leave alone.
#
# Environment (set by ctest):
#   ZLVR_FIXTURE_INSTALLER  installer around a package whose scripts record their runs

setup() {
  bats_require_minimum_version 1.5.0
  : "${ZLVR_FIXTURE_INSTALLER:?}"
  # shellcheck source=tests/launcher/helpers.bash
  source "$BATS_TEST_DIRNAME/helpers.bash"
  if [ "$(id -u)" -ne 0 ]; then
    skip "needs root to act as two users"
  fi
  setup_launcher_test
  neighbour_id="$(free_id "$((user_id + 1))")"
  as_neighbour=(setpriv --reuid="$neighbour_id" --regid="$neighbour_id" --clear-groups)
  # Files of the user's that nobody else may read or write.
  private="$scratch/private"
  mkdir -m 700 "$private"
  echo "the user's own data" > "$private/file"
  chmod 600 "$private/file"
  give_to_user "$private" "$private/file"
  echo "the neighbour's data" > "$scratch/neighbours_data"
  # Should a run get that far, the record shows it.
  cp "$BATS_TEST_DIRNAME/recorders/which" "$bin/which"
  cp "$BATS_TEST_DIRNAME/recorders/terminal" "$bin/mate-terminal"
}

teardown() {
  teardown_launcher_test
}

# plant KIND PATH: the neighbour puts an object of the given kind at PATH.
plant() {
  local kind="$1"
  local path="$2"
  case "$kind" in
    fifo)
      "${as_neighbour[@]}" mkfifo -m 666 "$path"
      ;;
    link-to-file)
      "${as_neighbour[@]}" ln -s "$private/file" "$path"
      ;;
    link-to-directory)
      "${as_neighbour[@]}" ln -s "$private" "$path"
      ;;
    file)
      "${as_neighbour[@]}" cp "$scratch/neighbours_data" "$path"
      "${as_neighbour[@]}" chmod 666 "$path"
      ;;
    directory)
      "${as_neighbour[@]}" mkdir -m 777 "$path"
      "${as_neighbour[@]}" cp "$scratch/neighbours_data" "$path/kept"
      ;;
  esac
}

# state PATH...: type, owner, group, mode, size and link target of each PATH
# and everything below it, and the content of each regular file (a FIFO is
# never opened).
state() {
  find "$@" -printf '%p %y %U %G %m %s %T@ %l\n'
  find "$@" -type f -exec sha256sum {} +
}

# check_case NAME KIND EXPECTED: in a fresh sticky directory, the neighbour
# puts a KIND at NAME, then the user runs the installer there, which must end
# within seconds with the failure line EXPECTED, leaving things as they were.
check_case() {
  local name="$1"
  local kind="$2"
  local expected="$3"
  local shared
  echo "case: $kind at $name"
  shared="$(mktemp -d "$scratch/shared.XXXXXX")"
  chmod 1777 "$shared"
  plant "$kind" "$shared/$name"
  # Not "before": run_launcher_via sets that one.
  local planted_state
  planted_state="$(state "$shared/$name" "$private")"
  rm -f "$ZLVR_RECORD"
  cd "$shared" || return 1
  # A run that blocks ends here with status 124.
  run_launcher_via timeout 20 "${as_ordinary_user[@]}" "$ZLVR_FIXTURE_INSTALLER"
  assert_only_failure_line "$expected"
  diff <(echo "$planted_state") <(state "$shared/$name" "$private")
  [ -z "$(record)" ]
  # Nothing was unpacked anywhere.
  [ "$(find "$shared" "$private" -name '*.sh' | wc -l)" -eq 0 ]
  if [ "$name" = zlvr_installer.tar.gz ]; then
    [ "$(ls -A "$shared")" = "zlvr_installer.tar.gz" ]
  else
    # The user's own archive stays, as after any failure past writing it.
    [ "$(ls -A "$shared")" = "zlvr_installer
zlvr_installer.tar.gz" ]
    [ "$(stat -c %u zlvr_installer.tar.gz)" = "$user_id" ]
  fi
}

@test "a neighbour's object at the archive's name: the run stops at the archive" {
  local kind
  for kind in fifo link-to-file link-to-directory file directory; do
    check_case zlvr_installer.tar.gz "$kind" "open zlvr_installer.tar.gz: file exists"
  done
}

@test "a neighbour's object at the package directory's name: nothing is unpacked" {
  local cases=(
    "fifo|unpack zlvr_installer: is not a directory"
    "link-to-file|unpack zlvr_installer: is a symbolic link"
    "link-to-directory|unpack zlvr_installer: is a symbolic link"
    "file|unpack zlvr_installer: is not a directory"
    "directory|unpack zlvr_installer: is owned by another user"
  )
  local entry
  for entry in "${cases[@]}"; do
    check_case zlvr_installer "${entry%%|*}" "${entry#*|}"
  done
}
