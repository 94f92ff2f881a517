#!/bin/bash
# Packs <root>/zlvr_installer the way the installer expects its package (a
# gzip-compressed GNU tar archive whose entries begin with ./zlvr_installer/)
# and writes it as one line of base64 to <output>. Same input, same text.
set -euo pipefail

root="$1"
output="$2"

tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
  -C "$root" -cf - ./zlvr_installer | gzip -n -9 | base64 -w0 > "$output.tmp"
mv "$output.tmp" "$output"
