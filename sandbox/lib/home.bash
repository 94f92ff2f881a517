# The sandbox user's home and runtime directory.
# shellcheck shell=bash disable=SC2034,SC2154  # the variables are sandbox/init's

# make_home HOME: a fresh home with a Russian desktop's folder names.
make_home() {
  local home="$1"
  mkdir -p "${home}/.config" "${home}/Рабочий стол"
  # A Russian desktop names its desktop folder "Рабочий стол".
  cat >"${home}/.config/user-dirs.dirs" <<'DIRS'
XDG_DESKTOP_DIR="$HOME/Рабочий стол"
DIRS
}

# fill_home HOME TAR: the home starts with what TAR holds (sandbox/run
# --home-tar), unpacked by the user; symbolic links into the home TAR was
# made in (named in TAR.home) point into HOME instead.
fill_home() {
  local home="$1"
  local tar_file="$2"
  local old_home link target
  as_user tar -xf "${tar_file}" -C "${home}"
  old_home="$(cat "${tar_file}.home")"
  while IFS= read -r -d '' link; do
    target="$(readlink "${link}")"
    if [[ "${target}" == "${old_home}" || "${target}" == "${old_home}/"* ]]; then
      as_user ln -sfn "${home}${target#"${old_home}"}" "${link}"
    fi
  done < <(find "${home}" -type l -print0)
}

# make_runtime_dir: the user's runtime directory, as logind makes it.
make_runtime_dir() {
  runtime_dir="/run/user/${user_id}"
  mkdir -m 0700 "${runtime_dir}"
  chown "${user_id}:${user_id}" "${runtime_dir}"
}
