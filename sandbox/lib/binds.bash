# Read-only binds (sandbox/run and sandbox/boot --bind-ro SOURCE:TARGET): a
# file or directory of this machine that the caller puts in the sandbox at a
# path of its choosing, as if installed there. sandbox/run and sandbox/boot
# check them and keep them in the sandbox's directory as bind-ro (each SOURCE,
# then its TARGET, each ended by a NUL); sandbox/init and sandbox/boot-init
# mount them.
# shellcheck shell=bash disable=SC2154  # state, new_root and fail are the caller's

# bind_ro_error BIND: what is wrong with BIND (SOURCE:TARGET, split at its
# last colon), if anything.
bind_ro_error() {
  local source="${1%:*}"
  local target="${1##*:}"
  if [ "${source}" = "$1" ] || [ -z "${source}" ]; then
    echo "--bind-ro takes SOURCE:TARGET, not $1"
  elif [[ "${target}" != /?* ]]; then
    echo "--bind-ro's TARGET must be an absolute path below /, not ${target}"
  elif [ ! -e "${source}" ]; then
    echo "no ${source} to bind at ${target}"
  fi
}

# save_binds_ro FILE BIND...: the binds, each SOURCE as an absolute path, in
# FILE.
save_binds_ro() {
  local file="$1"
  local bind
  shift
  : >"${file}"
  for bind in "$@"; do
    printf '%s\0%s\0' "$(realpath "${bind%:*}")" "${bind##*:}" >>"${file}"
  done
}

# mount_binds_ro: each SOURCE of the sandbox's bind-ro read-only at its
# TARGET beneath new_root ("" for this machine's own file system), made
# there if missing. On this machine's own, the nearest directory on the way
# to a missing TARGET first gets an overlay in this mount namespace, whose
# changes stay in the sandbox's private /tmp: nothing outside changes.
mount_binds_ro() {
  local -a binds
  local i source target
  if [ ! -s "${state}/bind-ro" ]; then
    return 0
  fi
  mapfile -d '' -t binds <"${state}/bind-ro"
  for ((i = 0; i < ${#binds[@]}; i += 2)); do
    source="${binds[i]}"
    target="${new_root}${binds[i + 1]}"
    if [ -z "${new_root}" ] && [ ! -e "${target}" ]; then
      overlay_nearest_directory "${target}"
    fi
    if [ -d "${source}" ]; then
      mkdir -p "${target}"
    else
      mkdir -p "$(dirname "${target}")"
      if [ ! -e "${target}" ]; then
        : >"${target}"
      fi
    fi
    mount --bind -o ro "${source}" "${target}"
  done
}

# overlay_nearest_directory PATH: an overlay on the nearest directory on the
# way to PATH that exists, with its changes in /tmp.
overlay_nearest_directory() {
  local existing="$1"
  local changes
  while [ ! -e "${existing}" ]; do
    existing="$(dirname "${existing}")"
  done
  if [ "${existing}" = / ]; then
    fail "cannot make $1 without changing this machine: no directory on its way below / exists"
  fi
  changes="$(mktemp -d /tmp/.sandbox-bind-ro.XXXXXX)"
  mkdir "${changes}/upper" "${changes}/work"
  mount -t overlay sandbox-bind-ro \
    -o "lowerdir=${existing},upperdir=${changes}/upper,workdir=${changes}/work" "${existing}"
}
