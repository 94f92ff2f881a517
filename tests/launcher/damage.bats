#!/usr/bin/env bats
# An installer file cut short or with one character of its package text
# changed: named as such before anything is written, unpacked or run. The
# installer around a large package (several pieces of text), so that a cut
# lands in pages that the run has not yet read.
#
# Environment (set by ctest):
#   ZLVR_LARGE_INSTALLER   installer around the fixture package with 6 MiB of padding
#   ZLVR_LARGE_TEXT_FILE   its package text
#   ZLVR_NO_TMPFILE        runs a program as on a file system without O_TMPFILE

setup() {
  bats_require_minimum_version 1.5.0
  : "${ZLVR_LARGE_INSTALLER:?}" "${ZLVR_LARGE_TEXT_FILE:?}" "${ZLVR_NO_TMPFILE:?}"
  # shellcheck source=tests/launcher/helpers.bash
  source "$BATS_TEST_DIRNAME/helpers.bash"
  setup_launcher_test
  cp "$BATS_TEST_DIRNAME/recorders/which" "$bin/which"
  cp "$BATS_TEST_DIRNAME/recorders/terminal" "$bin/mate-terminal"
  length="$(stat -c %s "$ZLVR_LARGE_TEXT_FILE")"
  # Where the text starts in the installer's file: its first 64 characters.
  start="$(LC_ALL=C grep -obaF -m 1 -- "$(head -c 64 "$ZLVR_LARGE_TEXT_FILE")" "$ZLVR_LARGE_INSTALLER" | cut -d : -f 1)"
  [ -n "$start" ]
  mkdir -p "$scratch/installers"
}

teardown() {
  teardown_launcher_test
}

# variant NAME: a copy of the installer to damage, runnable by the user.
variant() {
  local copy="$scratch/installers/$1"
  cp "$ZLVR_LARGE_INSTALLER" "$copy"
  chmod 755 "$copy"
  echo "$copy"
}

# cut_variant NAME:SIZE: a copy of the installer cut to SIZE bytes.
cut_variant() {
  local copy
  copy="$(variant "cut-${1%%:*}")"
  truncate -s "${1#*:}" "$copy"
  echo "$copy"
}

# The run stopped with the failure line alone, wrote and ran nothing.
assert_nothing_done() {
  assert_only_failure_line "$1"
  [ -z "$(ls -A "$work")" ]
  [ -z "$(record)" ]
}

@test "an intact installer writes, unpacks and runs everything" {
  run_launcher "$ZLVR_LARGE_INSTALLER"
  echo "$stderr"
  [ "$status" -eq 0 ]
  [ -f zlvr_installer/padding.bin ]
  [ "$(stat -c %s zlvr_installer/padding.bin)" -eq 6291456 ]
  grep -q '^\./install_ondrela\.sh ' "$ZLVR_RECORD"
}

@test "without O_TMPFILE the archive is created under its name and the run completes" {
  run_launcher_via "${as_ordinary_user[@]}" "$(installer_copy "$ZLVR_NO_TMPFILE")" "$ZLVR_LARGE_INSTALLER"
  echo "$stderr"
  [ "$status" -eq 0 ]
  [ ! -e zlvr_installer.tar.gz ]
  [ -f zlvr_installer/padding.bin ]
  grep -q '^\./install_ondrela\.sh ' "$ZLVR_RECORD"
}

@test "a damaged text without O_TMPFILE leaves no archive behind" {
  copy="$(variant damaged)"
  printf 'A' | dd of="$copy" bs=1 seek=$((start + length / 2)) conv=notrunc status=none
  if cmp -s "$copy" "$ZLVR_LARGE_INSTALLER"; then
    printf 'B' | dd of="$copy" bs=1 seek=$((start + length / 2)) conv=notrunc status=none
  fi
  run_launcher_via "${as_ordinary_user[@]}" "$(installer_copy "$ZLVR_NO_TMPFILE")" "$copy"
  assert_nothing_done "installer is damaged: download install_zlvr again"
}

@test "a file cut anywhere in the text is named as incomplete" {
  local cuts=(
    "before the first character:$start"
    "first piece:$((start + 1000))"
    "a tenth:$((start + length / 10))"
    "half:$((start + length / 2))"
    "nine tenths:$((start + length * 9 / 10))"
    "last block:$((start + length - 2))"
  )
  local cut
  for cut in "${cuts[@]}"; do
    echo "cut: $cut"
    copy="$(cut_variant "$cut")"
    run_launcher "$copy"
    assert_nothing_done "installer file is incomplete: download install_zlvr again"
  done
}

@test "a file cut just after the text still holds the whole package" {
  copy="$(variant cut-after)"
  truncate -s "$((start + length))" "$copy"
  run_launcher "$copy"
  echo "$stderr"
  [ "$status" -eq 0 ]
  [ -f zlvr_installer/padding.bin ]
}

@test "a file cut anywhere before the text is refused by the kernel, without a crash" {
  # The program headers lie in the page just before the text, and the kernel
  # reads them before it gives up the caller's program: a file that ends
  # before them is not loaded at all, so none of the installer's code runs.
  local headers=$((start - 4096))
  local cuts=(
    "ELF header:32"
    "code:8192"
    "a third of the code:$((headers / 3))"
    "just before the program headers:$((headers - 1))"
    "inside the program headers:$((headers + 100))"
  )
  local cut
  for cut in "${cuts[@]}"; do
    echo "cut: $cut"
    copy="$(cut_variant "$cut")"
    # From bash, as the user starts it in a terminal: bash reports, in the
    # user's language, that it could not run the file (status 126); no signal
    # ends anything.
    run --separate-stderr "${as_ordinary_user[@]}" env PATH="$bin" bash -c '"$1"' bash "$(installer_copy "$copy")"
    echo "status $status: $stderr"
    [ "$status" -eq 126 ]
    [[ "$stderr" == *"$(installer_copy "$copy"): "* ]]
    [ -z "$(ls -A "$work")" ]
    [ -z "$(record)" ]
    # Through execvp, which hands a file the kernel refused to /bin/sh: the
    # shell stops at a syntax error on the first line and runs nothing.
    run --separate-stderr "${as_ordinary_user[@]}" env PATH="$bin:/usr/bin:/bin" "$(installer_copy "$copy")"
    echo "through execvp: status $status: $stderr"
    [ "$status" -ne 0 ]
    [ "$status" -lt 126 ]
    [[ "$stderr" == *'Syntax error: ")" unexpected'* ]]
    [ -z "$(ls -A "$work")" ]
    [ -z "$(record)" ]
  done
}

@test "one character changed anywhere in the text is named as damage" {
  local piece=$((1024 * 1024))
  local places=(
    "first block:0"
    "end of the first piece:$((piece - 1))"
    "start of the second piece:$piece"
    "middle:$((length / 2))"
    "last block:$((length - 4))"
    "last character:$((length - 1))"
  )
  local place at old new
  for place in "${places[@]}"; do
    echo "changed: $place"
    at="${place#*:}"
    copy="$(variant "changed-${place%%:*}")"
    old="$(dd if="$copy" bs=1 skip=$((start + at)) count=1 status=none)"
    new=A
    if [ "$old" = A ]; then
      new=B
    fi
    printf '%s' "$new" | dd of="$copy" bs=1 seek=$((start + at)) conv=notrunc status=none
    run_launcher "$copy"
    assert_nothing_done "installer is damaged: download install_zlvr again"
  done
}
