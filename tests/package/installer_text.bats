#!/usr/bin/env bats
# The package text that the built installer carries. The installer runs where tar
# cannot be found, so it stops after writing the archive and leaves it behind.
# ZLVR_INSTALLER names the installer, ZLVR_INSTALLER_TEXT the package text it was
# built from, ZLVR_DISPLAY_SOCKET the display stand-in (tests/launcher/display_socket.cc).

bats_require_minimum_version 1.5.0
load ../lib/product
load ../lib/ordinary_user

# The installer refuses root: the test runs it as an ordinary user, in a
# directory of its own that this user may enter.
setup() {
  scratch="$(mktemp -d "${BATS_TMPDIR:-/tmp}/zlvr-text-test.XXXXXX")"
  chmod 755 "$scratch"
  mkdir "$scratch/work" "$scratch/no-tools" "$scratch/home"
  choose_ordinary_user
  chown "$user_id:$user_id" "$scratch/work" "$scratch/home"
  # A desktop session's display that answers, as the installer requires.
  local answer
  answer="$("${ZLVR_DISPLAY_SOCKET:?}" x)"
  display="${answer% *}"
  display_server="${answer##* }"
  # The user's runtime directory, where a socket that takes connections stands
  # for the session bus, as the installer requires of a session.
  mkdir -m 700 "$scratch/runtime"
  chown "$user_id:$user_id" "$scratch/runtime"
  answer="$("${ZLVR_DISPLAY_SOCKET:?}" wayland "$scratch/runtime/bus")"
  bus_server="${answer##* }"
}

teardown() {
  kill "$display_server" "$bus_server"
  rm -rf "$scratch"
}

@test "the installer carries the package: the directory first, then the ten files with their modes, owner 0 and one time" {
  # A copy the user may run wherever the build tree lies.
  install -m 0755 "$ZLVR_INSTALLER" "$scratch/install_zlvr"
  cd "$scratch/work"
  run --separate-stderr "${as_ordinary_user[@]}" env PATH="$scratch/no-tools" HOME="$scratch/home" DISPLAY="$display" XDG_RUNTIME_DIR="$scratch/runtime" "$scratch/install_zlvr"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *' exec: "tar": executable file not found in $PATH' ]]
  # Nothing was unpacked into the package directory made ready for tar.
  [ -z "$(ls -A zlvr_installer)" ]
  base64 -d "$ZLVR_INSTALLER_TEXT" | cmp - zlvr_installer.tar.gz

  [ "$(tar -tvzf zlvr_installer.tar.gz | awk '{ print $1, $2 }')" = "drwxr-xr-x 0/0
-rw-r--r-- 0/0
-rwxr-xr-x 0/0
-rwxr-xr-x 0/0
-rwxr-xr-x 0/0
-rwxr-xr-x 0/0
-rwxr-xr-x 0/0
-rw-r--r-- 0/0
-rwxr-xr-x 0/0
-rw-r--r-- 0/0
-rwxr-xr-x 0/0" ]
  [ "$(tar --quoting-style=literal -tzf zlvr_installer.tar.gz)" = "./zlvr_installer/
./zlvr_installer/ZLVR_1030_Full.exe
./zlvr_installer/apiserver
./zlvr_installer/service_install.sh
./zlvr_installer/service_remove.sh
./zlvr_installer/service_status.sh
./zlvr_installer/install_ondrela.sh
./zlvr_installer/README.md
./zlvr_installer/uninstall.sh
./zlvr_installer/package_functions.sh
./zlvr_installer/$SHORTCUT_NAME" ]
  [ "$(tar --full-time -tvzf zlvr_installer.tar.gz | awk '{ print $4, $5 }' | sort -u | wc -l)" -eq 1 ]
}
