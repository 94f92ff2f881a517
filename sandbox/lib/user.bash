# The sandbox's user, the same in a desktop sandbox (sandbox/run) and in a
# booted system (sandbox/boot): an ordinary account whose home's name holds
# a space and Cyrillic letters, as a Russian user's may.
# shellcheck shell=bash disable=SC2034,SC2154  # the variables are sandbox/init's

# shellcheck source=sandbox/lib/free_id.bash
source "$(dirname "${BASH_SOURCE[0]}")/free_id.bash"

SANDBOX_USER_NAME="desktop-user"
SANDBOX_HOME_NAME="Пользователь песочницы"

# add_account HOME: adds the user to private copies of this system's account
# files, mounted over them in this mount namespace, with the first user and
# group id free here; sets user_id and user_command (runs a command as the
# user, with the environment as it stands).
add_account() {
  local home="$1"
  local file
  if getent passwd "${SANDBOX_USER_NAME}" >/dev/null; then
    fail "this system already has an account named ${SANDBOX_USER_NAME}"
  fi
  user_id="$(free_id 2000)"
  user_command=(setpriv --reuid="${user_id}" --regid="${user_id}" --init-groups --inh-caps=-all --)
  mkdir -p "${state}/etc"
  for file in passwd group shadow gshadow; do
    if [ -e "/etc/${file}" ]; then
      cp -p "/etc/${file}" "${state}/etc/${file}"
      mount --bind "${state}/etc/${file}" "/etc/${file}"
    fi
  done
  printf '%s:x:%s:%s:Sandbox user:%s:/bin/bash\n' "${SANDBOX_USER_NAME}" "${user_id}" "${user_id}" "${home}" >>/etc/passwd
  printf '%s:x:%s:\n' "${SANDBOX_USER_NAME}" "${user_id}" >>/etc/group
  if [ -e /etc/shadow ]; then
    printf '%s:!:20000::::::\n' "${SANDBOX_USER_NAME}" >>/etc/shadow
  fi
  if [ -e /etc/gshadow ]; then
    printf '%s:!::\n' "${SANDBOX_USER_NAME}" >>/etc/gshadow
  fi
}

# as_user COMMAND [ARG...]: runs COMMAND as the sandbox's user, with the
# environment as it stands (once add_account has run).
as_user() {
  "${user_command[@]}" "$@"
}
