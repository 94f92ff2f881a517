#!/usr/bin/env bats
# The build step that turns the package directory into the installer's package text,
# driven through its CMake function in a small project of its own, with small dummy
# components. ZLVR_PACKAGING_DIR names the build step's directory, ZLVR_PACKAGE_DIR the
# package's sources, CMAKE_COMMAND the cmake to use.

bats_require_minimum_version 1.5.0
load ../lib/product

setup() {
  sources="$BATS_TEST_TMPDIR/sources"
  mkdir -p "$sources"
  cp "$ZLVR_PACKAGE_DIR"/* "$sources/"
  # Checkout modes that the archive must not take over.
  chmod 0600 "$sources"/*
  head -c 70000 /dev/urandom > "$BATS_TEST_TMPDIR/ZLVR_1030_Full.exe"
  chmod 0755 "$BATS_TEST_TMPDIR/ZLVR_1030_Full.exe"
  printf '#!/bin/sh\nexit 0\n' > "$BATS_TEST_TMPDIR/apiserver"
  chmod 0600 "$BATS_TEST_TMPDIR/apiserver"

  project="$BATS_TEST_TMPDIR/project"
  mkdir -p "$project"
  cat > "$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(package_text_test NONE)
include("${ZLVR_PACKAGING_DIR}/CMakeLists.txt")
zlvr_package_text(package_text
  OUTPUT "${CMAKE_BINARY_DIR}/zlvr_installer.tar.gz.base64"
  PACKAGE_DIR "${PACKAGE_DIR}"
  WINDOWS_INSTALLER "${WINDOWS_INSTALLER}"
  APISERVER "${APISERVER}")
CMAKE
  unset SOURCE_DATE_EPOCH
}

# Configures and builds the project in build directory $1; the text is "$1/text".
build_text() {
  "$CMAKE_COMMAND" -S "$project" -B "$1" -DZLVR_PACKAGING_DIR="$ZLVR_PACKAGING_DIR" -DPACKAGE_DIR="$sources" -DWINDOWS_INSTALLER="$BATS_TEST_TMPDIR/ZLVR_1030_Full.exe" -DAPISERVER="$BATS_TEST_TMPDIR/apiserver" > /dev/null
  rebuild_text "$1"
}

rebuild_text() {
  "$CMAKE_COMMAND" --build "$1" --target package_text > "$1/build.log"
}

text_of() {
  printf '%s' "$1/zlvr_installer.tar.gz.base64"
}

# Lists the archive in a text, one entry a line, with single spaces.
listing() {
  base64 -d "$1" | TZ=UTC tar --full-time --quoting-style=literal -tvzf - | tr -s ' '
}

expected_listing() {
  local when="$1"
  local name mode size
  printf 'drwxr-xr-x 0/0 0 %s ./zlvr_installer/\n' "$when"
  while IFS='|' read -r name mode; do
    if [ "$name" = ZLVR_1030_Full.exe ] || [ "$name" = apiserver ]; then
      size="$(stat -c %s "$BATS_TEST_TMPDIR/$name")"
    else
      size="$(stat -c %s "$sources/$name")"
    fi
    printf '%s 0/0 %s %s ./zlvr_installer/%s\n' "$mode" "$size" "$when" "$name"
  done <<ENTRIES
ZLVR_1030_Full.exe|-rw-r--r--
apiserver|-rwxr-xr-x
service_install.sh|-rwxr-xr-x
service_remove.sh|-rwxr-xr-x
service_status.sh|-rwxr-xr-x
install_ondrela.sh|-rwxr-xr-x
README.md|-rw-r--r--
uninstall.sh|-rwxr-xr-x
package_functions.sh|-rw-r--r--
$SHORTCUT_NAME|-rwxr-xr-x
ENTRIES
}

@test "the text is one base64 line of a nameless gzip stream of the package in order, with its modes, owner 0 and one time" {
  export SOURCE_DATE_EPOCH=1700000000
  build_text "$BATS_TEST_TMPDIR/build"
  local text
  text="$(text_of "$BATS_TEST_TMPDIR/build")"
  [ "$(wc -l < "$text")" -eq 0 ]
  [[ "$(cat "$text")" =~ ^[A-Za-z0-9+/]+=*$ ]]
  # gzip magic, deflate, no flags (so no file name), no time stamp.
  [ "$(base64 -d "$text" | head -c 8 | od -An -tx1 | tr -d ' \n')" = 1f8b080000000000 ]
  # GNU tar's magic in the first header.
  [ "$(base64 -d "$text" | gzip -dc | head -c 265 | tail -c 8 | od -An -c | tr -s ' ')" = ' u s t a r \0' ]
  [ "$(listing "$text")" = "$(expected_listing "2023-11-14 22:13:20")" ]
  # The archive holds the files themselves.
  mkdir "$BATS_TEST_TMPDIR/unpacked"
  base64 -d "$text" | tar -xzf - -C "$BATS_TEST_TMPDIR/unpacked"
  cmp "$BATS_TEST_TMPDIR/ZLVR_1030_Full.exe" "$BATS_TEST_TMPDIR/unpacked/zlvr_installer/ZLVR_1030_Full.exe"
  cmp "$sources/$SHORTCUT_NAME" "$BATS_TEST_TMPDIR/unpacked/zlvr_installer/$SHORTCUT_NAME"
}

@test "two builds of the same inputs give byte-identical text, whatever the checkout's modes and times" {
  local epoch
  for epoch in 1700000000 ""; do
    if [ -n "$epoch" ]; then
      export SOURCE_DATE_EPOCH="$epoch"
    else
      unset SOURCE_DATE_EPOCH
    fi
    rm -rf "$BATS_TEST_TMPDIR/one" "$BATS_TEST_TMPDIR/two"
    chmod 0600 "$sources"/*
    build_text "$BATS_TEST_TMPDIR/one"
    chmod 0755 "$sources"/*
    touch -d '2001-02-03 04:05:06' "$sources"/* "$BATS_TEST_TMPDIR/apiserver"
    build_text "$BATS_TEST_TMPDIR/two"
    cmp "$(text_of "$BATS_TEST_TMPDIR/one")" "$(text_of "$BATS_TEST_TMPDIR/two")"
  done
  # Without SOURCE_DATE_EPOCH every entry carries the fixed default time.
  [ "$(listing "$(text_of "$BATS_TEST_TMPDIR/two")")" = "$(expected_listing "2024-01-01 00:00:00")" ]
}

@test "a change to any of the ten inputs rebuilds the text" {
  local build="$BATS_TEST_TMPDIR/build"
  local input before
  build_text "$build"
  while IFS= read -r input; do
    cp "$(text_of "$build")" "$BATS_TEST_TMPDIR/before"
    printf '\n# changed %s\n' "$input" >> "$input"
    rebuild_text "$build"
    run ! cmp -s "$BATS_TEST_TMPDIR/before" "$(text_of "$build")"
    rm -rf "$BATS_TEST_TMPDIR/unpacked"
    mkdir "$BATS_TEST_TMPDIR/unpacked"
    base64 -d "$(text_of "$build")" | tar -xzf - -C "$BATS_TEST_TMPDIR/unpacked"
    cmp "$input" "$BATS_TEST_TMPDIR/unpacked/zlvr_installer/$(basename "$input")"
  done <<INPUTS
$sources/service_install.sh
$sources/service_remove.sh
$sources/service_status.sh
$sources/install_ondrela.sh
$sources/README.md
$sources/uninstall.sh
$sources/package_functions.sh
$sources/$SHORTCUT_NAME
$BATS_TEST_TMPDIR/ZLVR_1030_Full.exe
$BATS_TEST_TMPDIR/apiserver
INPUTS
}

@test "a changed script does not copy the components again" {
  local build="$BATS_TEST_TMPDIR/build"
  build_text "$build"
  grep -q 'Staging ZLVR_1030_Full.exe' "$build/build.log"
  printf '\n' >> "$sources/service_status.sh"
  rebuild_text "$build"
  grep -q 'Packing zlvr_installer' "$build/build.log"
  run ! grep -q 'Staging' "$build/build.log"
}

@test "the modes survive unpacking, less the umask" {
  local text mask option dir_mode script_mode data_mode name
  build_text "$BATS_TEST_TMPDIR/build"
  text="$(text_of "$BATS_TEST_TMPDIR/build")"
  # Unpacking as root keeps the stored modes unless told not to, as ordinary users get.
  while read -r mask option dir_mode script_mode data_mode; do
    rm -rf "$BATS_TEST_TMPDIR/run"
    mkdir "$BATS_TEST_TMPDIR/run"
    base64 -d "$text" > "$BATS_TEST_TMPDIR/run/zlvr_installer.tar.gz"
    (cd "$BATS_TEST_TMPDIR/run" && umask "$mask" && tar "$option" -xzvf zlvr_installer.tar.gz > /dev/null)
    [ "$(stat -c %a "$BATS_TEST_TMPDIR/run/zlvr_installer")" = "$dir_mode" ]
    for name in apiserver service_install.sh service_remove.sh service_status.sh install_ondrela.sh uninstall.sh "$SHORTCUT_NAME"; do
      [ "$(stat -c %a "$BATS_TEST_TMPDIR/run/zlvr_installer/$name")" = "$script_mode" ]
    done
    for name in ZLVR_1030_Full.exe README.md package_functions.sh; do
      [ "$(stat -c %a "$BATS_TEST_TMPDIR/run/zlvr_installer/$name")" = "$data_mode" ]
    done
  done <<'CASES'
022 --no-same-permissions 755 755 644
027 --no-same-permissions 750 750 640
077 --no-same-permissions 700 700 600
027 --same-permissions 755 755 644
CASES
}
