# The project's tree, reachable by the sandbox's user. The user runs the
# sandbox's helpers, the tests and the built installer from the tree, which
# may lie where only root may enter (root's home, a private temporary
# directory).
# shellcheck shell=bash

# first_closed_directory PATH: the first directory on the way to PATH that
# other users cannot enter, if any.
first_closed_directory() {
  local path="" part
  local -a parts
  IFS=/ read -r -a parts <<<"${1#/}"
  for part in "${parts[@]}"; do
    path="${path}/${part}"
    if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "${path}"; then
      echo "${path}"
      return 0
    fi
  done
}

# uncover_tree TREE: in this mount namespace alone, the first directory on the
# way to TREE that other users cannot enter is covered with an empty one that
# they may, holding just TREE at its own path: every path stays the same, and
# nothing outside changes.
uncover_tree() {
  local tree="$1"
  local closed
  closed="$(first_closed_directory "${tree}")"
  if [ "${closed}" = "${tree}" ]; then
    fail "other users cannot enter the project's tree ${tree}: give it the mode 0755 (chmod 0755 on that directory), or put the tree elsewhere"
  fi
  if [ -n "${closed}" ]; then
    mkdir /tmp/.sandbox-tree
    mount --rbind "${tree}" /tmp/.sandbox-tree
    mount -t tmpfs -o mode=0755 sandbox-path "${closed}"
    mkdir -p "${tree}"
    mount --move /tmp/.sandbox-tree "${tree}"
    rmdir /tmp/.sandbox-tree
  fi
}
