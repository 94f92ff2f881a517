# The sandbox's private mounts, made as root in its own mount namespace before
# anything else: nothing outside changes. Sets new_root: where the sandbox's
# file system starts ("" for this machine's own).
# shellcheck shell=bash disable=SC2034,SC2154  # the variables are sandbox/init's

# Wine's loader for the emulator, built by sandbox/install-emulator.
fixed_wine_loader="${ZLVR_WINE_LOADER_I386:-/usr/local/libexec/zlvr/wine-loader-i386}"

# mount_private_basics: the cgroup namespace's own cgroup2 tree, and loopback
# as the network namespace's only link.
mount_private_basics() {
  mount -t cgroup2 sandbox-cgroup /sys/fs/cgroup
  ip link set lo up
}

# mount_root ROOT: ROOT (kept unchanged beneath an overlay whose changes stay
# in the sandbox's directory) at new_root, with /proc, /sys, /dev, a fresh
# /run and the project's tree at its own path.
mount_root() {
  local root="$1"
  new_root="${state}/root"
  mkdir -p "${new_root}" "${state}/root-changes/upper" "${state}/root-changes/work"
  mount -t overlay sandbox-root \
    -o "lowerdir=${root},upperdir=${state}/root-changes/upper,workdir=${state}/root-changes/work" "${new_root}"
  mount -t proc sandbox-proc "${new_root}/proc"
  mount --rbind /sys "${new_root}/sys"
  mount --rbind /dev "${new_root}/dev"
  # The project's scripts, tests and build at the same paths as outside.
  mkdir -p "${new_root}${project_dir}"
  mount --bind "${project_dir}" "${new_root}${project_dir}"
  mount -t tmpfs -o mode=0755 sandbox-run "${new_root}/run"
}

# is_position_independent FILE: FILE is an ELF executable of type ET_DYN (its
# type, at offset 16, is 3).
is_position_independent() {
  [ "$(od -An -tu1 -j16 -N1 "$1" | tr -d ' ')" = 3 ]
}

# is_32bit_program FILE: FILE is a 32-bit ELF program (its class, at offset 4,
# is 1).
is_32bit_program() {
  [ "$(od -An -tu1 -j4 -N1 "$1" | tr -d ' ')" = 1 ]
}

# swap_wine_loader: under QEMU's emulator a position-independent Wine loader
# lies at 0x400000, where Windows programs without relocations must lie (see
# sandbox/wine-loader.c): in this sandbox alone, the same loader built at a
# fixed address takes its place. Wine is otherwise the root's own. Debian 13
# keeps its 32-bit loader in /usr/lib/wine; Debian unstable, whose default
# Wine is a WoW64 one, keeps each build's loader in its own library directory.
swap_wine_loader() {
  local wine_loader
  if [ "${ZLVR_32BIT_UNDER_QEMU:-}" != 1 ]; then
    return 0
  fi
  for wine_loader in "${new_root}/usr/lib/wine/wine" "${new_root}/usr/lib/i386-linux-gnu/wine/wine"; do
    if [ -f "${wine_loader}" ] && is_32bit_program "${wine_loader}" && is_position_independent "${wine_loader}"; then
      if [ ! -x "${fixed_wine_loader}" ]; then
        fail "Wine's loader here is position-independent, and QEMU would put it where Windows installers must lie; the loader built for the emulator (${fixed_wine_loader}) is missing: run tools/install-deps"
      fi
      mount --bind "${fixed_wine_loader}" "${wine_loader}"
    fi
  done
}

# mount_run: a /run/systemd with the "system" marker tells systemd tools that
# systemd runs, and /run/user holds the user's runtime directory. Both mount
# points exist wherever systemd has run; a bare /run may lack them.
mount_run() {
  mkdir -p "${new_root}/run/systemd" "${new_root}/run/user"
  mount -t tmpfs -o mode=0755 sandbox-run-systemd "${new_root}/run/systemd"
  mkdir "${new_root}/run/systemd/system"
  mount -t tmpfs -o mode=0755 sandbox-run-user "${new_root}/run/user"
}

# mount_xkb: a private /var/lib/xkb, where the X server compiles its keymap
# into a file named after its display (server-0.xkm): every sandbox's display
# is :0, and on this machine's own root sandboxes started together would write
# the one file of the machine's directory at once, and some X servers fail
# ("XKB: Failed to compile keymap"). Every root gets its own alike.
mount_xkb() {
  if [ -d "${new_root}/var/lib/xkb" ]; then
    mount -t tmpfs -o mode=0755 sandbox-xkb "${new_root}/var/lib/xkb"
  fi
}

# mount_tmp: a private /tmp gives the display :0, its lock and socket, and
# Wine's server directories to the sandbox alone; the host's visible entries
# are carried over (among them the sandbox's own directory). Other programs'
# entries come and go meanwhile: one that is gone by the time it would be
# mounted is left out. Every sandbox starts with this, and /tmp may hold many
# entries: the mount points are made together and one mount binds them all,
# from a table in fstab's form (a mount process of its own for each entry cost
# 7 ms of processor time each).
mount_tmp() {
  local entry name mount_point source_field target_field
  local -a entries=() directories=()
  exec 3</tmp
  mount -t tmpfs -o mode=1777 sandbox-tmp "${new_root}/tmp"
  # The sandbox's own, in its /tmp, as the other .sandbox-* names there.
  local mount_errors="${new_root}/tmp/.sandbox-mount-errors"
  local fstab="${new_root}/tmp/.sandbox-fstab"
  : >"${fstab}"
  for entry in /proc/self/fd/3/*; do
    if [ ! -e "${entry}" ]; then
      continue
    fi
    entries+=("${entry}")
    # The mount point: an empty directory or file of this sandbox's own /tmp.
    mount_point="${new_root}/tmp/${entry##*/}"
    if [ -d "${entry}" ]; then
      directories+=("${mount_point}")
    else
      : >"${mount_point}"
    fi
    fstab_field source_field "${entry}"
    fstab_field target_field "${mount_point}"
    printf '%s %s none bind 0 0\n' "${source_field}" "${target_field}" >>"${fstab}"
  done
  if [ "${#directories[@]}" -gt 0 ]; then
    mkdir -- "${directories[@]}"
  fi
  # mount goes on past an entry it cannot bind, and its status says only
  # that one failed: each entry is checked below.
  mount --no-canonicalize --all --fstab "${fstab}" 2>"${mount_errors}" || true
  for entry in "${entries[@]}"; do
    name="${entry##*/}"
    mount_point="${new_root}/tmp/${name}"
    # Bound: the mount point is the entry itself.
    if [ "${entry}" -ef "${mount_point}" ]; then
      continue
    fi
    # mount --all leaves out, without a word, what it takes to be mounted
    # already: the same entry at the same place beneath this /tmp, as the
    # project's tree, bound into a root before, when it lies in /tmp itself.
    if [ -e "${entry}" ]; then
      if ! mount --no-canonicalize --bind "${entry}" "${mount_point}" 2>"${mount_errors}"; then
        fail "cannot carry ${name} over into the sandbox's /tmp: $(cat "${mount_errors}")"
      fi
      continue
    fi
    # Gone meanwhile: before its mount, or after it, and then it stays bound.
    if mountpoint -q "${mount_point}"; then
      continue
    fi
    if [ -d "${mount_point}" ]; then
      rmdir "${mount_point}"
    else
      rm -f "${mount_point}"
    fi
  done
  rm -f "${mount_errors}" "${fstab}"
  exec 3<&-
}

# fstab_field VAR PATH: sets VAR to PATH as a field of fstab(5), with its
# white space and backslashes written as the octal escapes mount reads there.
fstab_field() {
  local -n fstab_value="$1"
  fstab_value="${2//\\/'\134'}"
  fstab_value="${fstab_value// /'\040'}"
  fstab_value="${fstab_value//$'\t'/'\011'}"
  fstab_value="${fstab_value//$'\n'/'\012'}"
}

# mount_state_in_root: a sandbox kept elsewhere than in /tmp is carried into
# the root too.
mount_state_in_root() {
  if [ -n "${new_root}" ] && [ ! -d "${new_root}${state}" ]; then
    mkdir -p "${new_root}${state}"
    mount --bind "${state}" "${new_root}${state}"
  fi
}
