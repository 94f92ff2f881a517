# The environment of the sandbox's session, as a login sets it: the caller's
# display, Wine and XDG variables go, the user's own come in.
# shellcheck shell=bash disable=SC2034,SC2154  # the variables are sandbox/init's

# set_session_environment HOME LANG: exports the session's variables.
set_session_environment() {
  local variable
  unset XAUTHORITY SESSION_MANAGER WINEPREFIX WINEARCH WINEDEBUG WINESERVER
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_CONFIG_DIRS XDG_DATA_DIRS
  unset XDG_SESSION_ID XDG_SESSION_TYPE XDG_CURRENT_DESKTOP WAYLAND_DISPLAY DISPLAY SWAYSOCK
  unset SUDO_USER SUDO_UID SUDO_GID SUDO_COMMAND MAIL
  # The session's language is LANG alone: no caller's LC_ALL, LC_* or
  # LANGUAGE overrides it.
  for variable in $(compgen -e); do
    case "${variable}" in
      LC_* | LANGUAGE) unset "${variable}" ;;
    esac
  done
  export ZLVR_SANDBOX="${state}"
  export ZLVR_SANDBOX_LOGIN_NAME="${SANDBOX_USER_NAME}"
  export HOME="$1"
  export USER="${SANDBOX_USER_NAME}"
  export LOGNAME="${SANDBOX_USER_NAME}"
  export SHELL=/bin/bash
  export LANG="$2"
  if [ -n "$(locale 2>&1 >/dev/null)" ]; then
    fail "the locale ${LANG} is not installed here (tools/install-deps and sandbox/make-root install ru_RU.UTF-8)"
  fi
  export XDG_RUNTIME_DIR="${runtime_dir}"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=${XDG_RUNTIME_DIR}/bus"
  # Wine must never stop to offer its Mono or Gecko downloads here.
  export WINEDLLOVERRIDES="mscoree,mshtml="
}
