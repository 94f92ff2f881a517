#!/bin/bash
# Packs <root>/zlvr_installer the way the installer expects its package (a
# gzip-compressed GNU tar archive whose entries begin with ./zlvr_installer/)
# and writes it as one line of base64 to <output>. Same input, same text.
# With <padding bytes>, the package also holds padding.bin: that many bytes
# that do not compress (openssl's AES-CTR stream with a fixed key), so that
# the text is large.
set -euo pipefail

root="$1"
output="$2"
padding="${3:-0}"

if [ "$padding" -gt 0 ]; then
  stage="$output.stage"
  rm -rf "$stage"
  mkdir -p "$stage"
  cp -a "$root/zlvr_installer" "$stage/zlvr_installer"
  head -c "$padding" /dev/zero | openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 > "$stage/zlvr_installer/padding.bin"
  root="$stage"
fi

tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
  -C "$root" -cf - ./zlvr_installer | gzip -n -9 | base64 -w0 > "$output.tmp"
mv "$output.tmp" "$output"
