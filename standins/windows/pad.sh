#!/bin/bash
# Writes OUTPUT: the bytes of INPUT followed by COUNT bytes of a fixed stream
# that no compressor can shrink, the AES-128-CTR key stream of the all-zero key
# and counter (COUNT zero bytes, encrypted). AES is AES in every OpenSSL, so
# the same COUNT always gives the same bytes and padded builds stay
# reproducible.
#
# Usage: pad.sh INPUT OUTPUT COUNT
set -eu
set -o pipefail

input="$1"
output="$2"
count="$3"
zeros=00000000000000000000000000000000
# A failed run leaves no partial file behind.
trap 'rm -f "$output.part"' EXIT

cp "$input" "$output.part"
head -c "$count" /dev/zero | openssl enc -aes-128-ctr -nosalt -K "$zeros" -iv "$zeros" >>"$output.part"
mv -f "$output.part" "$output"
