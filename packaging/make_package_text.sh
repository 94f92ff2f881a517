#!/bin/bash
# Turns the package directory into the installer's package text: a GNU tar archive of
# ./zlvr_installer/, compressed with gzip (no stored name) and written as one line of
# base64 without a line feed.
#
# Usage: make_package_text.sh OUTPUT STAGE_ROOT PACKAGE_DIR DEFAULT_EPOCH
#   STAGE_ROOT/zlvr_installer already holds ZLVR_1030_Full.exe and apiserver with their
#   archive modes; the scripts, README and shortcut are staged here from PACKAGE_DIR.
#   Every entry gets the modification time SOURCE_DATE_EPOCH, else DEFAULT_EPOCH, so the
#   same inputs always give the same text.
set -eu
set -o pipefail

output="$1"
stage_root="$2"
package_dir="$3"
mtime="${SOURCE_DATE_EPOCH:-$4}"
stage_dir="$stage_root/zlvr_installer"
shortcut="Удаленный клиент Ондрела.desktop"

# install sets the archive's modes whatever the checkout's modes and umask are.
install -D -m 0755 -T "$package_dir/service_install.sh" "$stage_dir/service_install.sh"
install -m 0755 -T "$package_dir/service_remove.sh" "$stage_dir/service_remove.sh"
install -m 0755 -T "$package_dir/service_status.sh" "$stage_dir/service_status.sh"
install -m 0755 -T "$package_dir/install_ondrela.sh" "$stage_dir/install_ondrela.sh"
install -m 0644 -T "$package_dir/README.md" "$stage_dir/README.md"
install -m 0755 -T "$package_dir/uninstall.sh" "$stage_dir/uninstall.sh"
install -m 0644 -T "$package_dir/package_functions.sh" "$stage_dir/package_functions.sh"
install -m 0755 -T "$package_dir/$shortcut" "$stage_dir/$shortcut"
chmod 0755 "$stage_dir"

# The names are listed in archive order; owner and group are stored as 0 by number so
# that unpacking as root creates no stray owners.
tar --create --file=- --format=gnu --no-recursion --numeric-owner --owner=0 --group=0 --mtime="@$mtime" --directory="$stage_root" ./zlvr_installer ./zlvr_installer/ZLVR_1030_Full.exe ./zlvr_installer/apiserver ./zlvr_installer/service_install.sh ./zlvr_installer/service_remove.sh ./zlvr_installer/service_status.sh ./zlvr_installer/install_ondrela.sh ./zlvr_installer/README.md ./zlvr_installer/uninstall.sh ./zlvr_installer/package_functions.sh "./zlvr_installer/$shortcut" | gzip -n | base64 -w 0 > "$output.part"
mv -f "$output.part" "$output"
