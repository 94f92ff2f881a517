# The list of Debian packages (sandbox/packages), read by tools/install-deps
# and sandbox/make-root.
# shellcheck shell=bash

PACKAGES_LIST="$(dirname "${BASH_SOURCE[0]}")/../packages"
# shellcheck source=sandbox/lib/terminals.bash
source "$(dirname "${BASH_SOURCE[0]}")/terminals.bash"

# packages_of SYSTEM: the packages SYSTEM (host, debian13, debian12-login,
# debian-unstable) installs, one a line, in the list's order; fails for a
# system the list does not name.
packages_of() {
  local package
  local -a packages
  mapfile -t packages < <(awk -v wanted="$1" '
    /^#/ || NF == 0 { next }
    { for (i = 2; i <= NF; i++) if ($i == wanted) print $1 }' "${PACKAGES_LIST}")
  if [ "${#packages[@]}" -eq 0 ]; then
    echo "sandbox/packages names no package for $1" >&2
    return 1
  fi
  for package in "${packages[@]}"; do
    if [ "${package}" = @terminals ]; then
      terminal_packages
    else
      echo "${package}"
    fi
  done
}
