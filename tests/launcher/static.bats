#!/usr/bin/env bats
# An installer executable is self-contained: statically linked, runnable on a
# baseline x86-64 CPU, and its package text sits on pages of its own.
#
# Environment (set by ctest):
#   ZLVR_INSTALLER  the installer executable
#   ZLVR_TEXT_FILE  the package text it was built around

setup() {
  bats_require_minimum_version 1.5.0
  : "${ZLVR_INSTALLER:?}" "${ZLVR_TEXT_FILE:?}"
  # shellcheck source=tests/launcher/helpers.bash
  source "$BATS_TEST_DIRNAME/helpers.bash"
}

teardown() {
  teardown_launcher_test
}

@test "has no program interpreter, no dynamic section and no executable stack" {
  run env LC_ALL=C readelf -lW "$ZLVR_INSTALLER"
  [ "$status" -eq 0 ]
  [[ "$output" == *"Elf file type is EXEC"* ]]
  [[ "$output" != *INTERP* ]]
  # The package text unit must not make the stack executable.
  grep -Eq '^ *GNU_STACK( +0x[0-9a-f]+){5} RW ' <<< "$output"
  run env LC_ALL=C readelf -dW "$ZLVR_INSTALLER"
  [ "$status" -eq 0 ]
  [[ "$output" == *"There is no dynamic section in this file."* ]]
  run env LC_ALL=C readelf -hW "$ZLVR_INSTALLER"
  [[ "$output" == *"Advanced Micro Devices X86-64"* ]]
}

@test "carries the whole text page-aligned, plus one terminating byte" {
  run nm -S "$ZLVR_INSTALLER"
  [ "$status" -eq 0 ]
  line="$(grep ' zlvrInstallerTarGzBase64$' <<< "$output")"
  read -r address size _ _ <<< "$line"
  [ "$((16#$address % 4096))" -eq 0 ]
  [ "$((16#$size))" -eq "$(($(stat -c %s "$ZLVR_TEXT_FILE") + 1))" ]
}

@test "keeps its program headers in the page before the text, where every loader finds them mapped" {
  run env LC_ALL=C readelf -hlW "$ZLVR_INSTALLER"
  [ "$status" -eq 0 ]
  phoff="$(awk '/Start of program headers:/ { print $5 }' <<< "$output")"
  loads="$(awk '$1 == "LOAD" { print $2, $3 }' <<< "$output")"
  read -r firstOffset firstAddress <<< "$(head -n 1 <<< "$loads")"
  read -r lastOffset lastAddress <<< "$(tail -n 1 <<< "$loads")"
  run nm "$ZLVR_INSTALLER"
  text="$(awk '$3 == "zlvrInstallerTarGzBase64" { print $1 }' <<< "$output")"
  # The last segment starts with them, a page before the text.
  [ "$phoff" -eq "$((lastOffset))" ]
  [ "$((lastAddress + 4096))" -eq "$((16#$text))" ]
  # Its address less its offset is the first segment's, as older kernels
  # and QEMU assume when they tell the program where its headers are.
  [ "$((lastAddress - lastOffset))" -eq "$((firstAddress - firstOffset))" ]
}

@test "runs under a baseline x86-64 CPU model" {
  # As an ordinary user, in a directory of the user's.
  setup_launcher_test
  qemu="$(command -v qemu-x86_64)"
  installer="$(installer_copy "$ZLVR_INSTALLER")"
  mkdir "$scratch/empty"
  # No tar on PATH: the run decodes and writes the archive, then stops.
  run --separate-stderr "${as_ordinary_user[@]}" env PATH="$scratch/empty" "$qemu" -cpu qemu64 "$installer"
  # shellcheck disable=SC2154
  echo "$stderr"
  [ "$status" -eq 1 ]
  [[ "$stderr" =~ ^[0-9]{4}/[0-9]{2}/[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ exec:\ \"tar\":\ executable\ file\ not\ found\ in\ \$PATH$ ]]
  [ -s zlvr_installer.tar.gz ]
}
