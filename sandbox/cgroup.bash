# A cgroup of its own, in the unified (cgroup2) hierarchy, for what a sandbox
# or a booted system starts: it becomes the root of their cgroup namespace,
# so that nothing they create lands beside the host's. This machine may mount
# that hierarchy at /sys/fs/cgroup or, beside the old ones, at
# /sys/fs/cgroup/unified.
# shellcheck shell=bash

# shellcheck source=sandbox/lib/wait.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/wait.bash"

# enter_own_cgroup NAME: makes a new cgroup NAME.XXXXXX below the caller's,
# moves the calling shell into it (the namespaces it starts inherit it as
# their root) and sets own_cgroup (the caller's) and child_cgroup (the new).
enter_own_cgroup() {
  local cgroup_root=/sys/fs/cgroup
  if [ "$(stat -f -c %T /sys/fs/cgroup)" != cgroup2fs ]; then
    cgroup_root=/sys/fs/cgroup/unified
  fi
  own_cgroup="${cgroup_root}$(sed -n 's/^0:://p' /proc/self/cgroup)"
  child_cgroup="$(mktemp -d -p "${own_cgroup}" "$1.XXXXXX")"
  echo 0 >"${child_cgroup}/cgroup.procs"
}

# leave_own_cgroup: moves the calling shell back and removes the cgroup that
# enter_own_cgroup made. Everything inside dies with the namespace's first
# process, but the kernel reaps it a moment later (many emulated Wine
# processes take a while), and only an empty cgroup can be removed.
leave_own_cgroup() {
  echo 0 >"${own_cgroup}/cgroup.procs"
  wait_until 30 "the sandbox's processes ending" grep -qx 'populated 0' "${child_cgroup}/cgroup.events" || true
  find "${child_cgroup}" -depth -type d -exec rmdir {} +
}
