# shellcheck shell=bash

# free_id FIRST: the first number from FIRST on that is neither a user id nor
# a group id on this system, for an account whose user and group share it.
free_id() {
  local id="$1"
  while getent passwd "${id}" >/dev/null || getent group "${id}" >/dev/null; do
    id=$((id + 1))
  done
  echo "${id}"
}
