# Programs hidden from the sandbox: whited out of their directories with an
# overlay, so that for every lookup they simply do not exist.
# shellcheck shell=bash

hide_overlays=0

# whiteout_in DIR NAME...: covers DIR with an overlay in which each NAME that
# DIR holds is whited out.
whiteout_in() {
  local dir="$1"
  shift
  local whiteouts="/tmp/.sandbox-hide/${hide_overlays}"
  local name
  for name in "$@"; do
    if [ -e "${dir}/${name}" ] || [ -L "${dir}/${name}" ]; then
      mkdir -p "${whiteouts}/upper" "${whiteouts}/work"
      mknod "${whiteouts}/upper/${name}" c 0 0
    fi
  done
  if [ -d "${whiteouts}" ]; then
    mount -t overlay sandbox-hide -o "lowerdir=${dir},upperdir=${whiteouts}/upper,workdir=${whiteouts}/work" "${dir}"
    hide_overlays=$((hide_overlays + 1))
  fi
}

# hide_programs NAME...: each NAME is whited out of every directory on PATH;
# a NAME that is an absolute path, of its own directory (a file that a
# program looks for, such as Wine's 32-bit loader).
hide_programs() {
  local dir name
  local -a path_dirs names=()
  IFS=: read -r -a path_dirs <<<"${PATH}"
  for name in "$@"; do
    if [[ "${name}" != /* ]]; then
      names+=("${name}")
    fi
  done
  if [ "${#names[@]}" -gt 0 ]; then
    for dir in "${path_dirs[@]}"; do
      whiteout_in "$(readlink -f "${dir}")" "${names[@]}"
    done
  fi
  for name in "$@"; do
    if [[ "${name}" == /* ]]; then
      whiteout_in "$(readlink -f "$(dirname "${name}")")" "${name##*/}"
    fi
  done
}
