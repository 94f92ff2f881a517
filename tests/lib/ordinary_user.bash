# An ordinary user to run the installer and the package's scripts as. The
# installer refuses root, and rm asks an ordinary user, not root, about
# write-protected files. Run as root (as under ctest), the user is an unused
# numeric user and group id taken on through setpriv: nothing needs its name,
# so nothing is added to the machine's account files. Run by an ordinary user,
# it is that user.
# shellcheck shell=bash disable=SC2034  # user_id and as_ordinary_user are for the caller

# shellcheck source=sandbox/lib/free_id.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../sandbox/lib/free_id.bash"

# choose_ordinary_user: sets user_id, the user's numeric id, and
# as_ordinary_user, the command prefix that runs a command as that user (empty
# when the caller is that user already; setpriv by its full path, so that any
# PATH will do).
choose_ordinary_user() {
  if [ "$(id -u)" -eq 0 ]; then
    user_id="$(free_id 20001)"
    as_ordinary_user=("$(command -v setpriv)" --reuid="$user_id" --regid="$user_id" --clear-groups)
  else
    user_id="$(id -u)"
    as_ordinary_user=()
  fi
}
