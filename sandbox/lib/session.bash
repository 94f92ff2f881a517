# The user's service manager, systemd --user, and the desktop session around
# it. Sets systemd_pid for the tear-down.
# shellcheck shell=bash disable=SC2034,SC2154  # the variables are sandbox/init's

# start_user_manager: systemd --user in a cgroup of its own, delegated to the
# user, as logind would give it. Joined as root, then the manager runs as
# the user, in the same process. Like user@.service it starts with the
# login's few variables only: the display reaches its services solely
# through the session's import (start_desktop_session).
start_user_manager() {
  local manager_cgroup="/sys/fs/cgroup/user@${user_id}.service"
  chmod 0755 /sys/fs/cgroup
  mkdir "${manager_cgroup}"
  chown "${user_id}:${user_id}" "${manager_cgroup}" "${manager_cgroup}/cgroup.procs" \
    "${manager_cgroup}/cgroup.threads" "${manager_cgroup}/cgroup.subtree_control"
  mkdir -p "${XDG_RUNTIME_DIR}/systemd/user"
  cp "${sandbox_dir}/units/sandbox-desktop.target" "${XDG_RUNTIME_DIR}/systemd/user/"
  chown -R "${user_id}:${user_id}" "${XDG_RUNTIME_DIR}/systemd"
  (echo "${BASHPID}" >"${manager_cgroup}/cgroup.procs" &&
    exec "${user_command[@]}" env -i SYSTEMD_LOG_TARGET=console \
      HOME="${HOME}" USER="${USER}" LOGNAME="${LOGNAME}" SHELL="${SHELL}" PATH="${PATH}" \
      XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR}" DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS}" \
      /usr/lib/systemd/systemd --user) \
    >"${log}/systemd.log" 2>&1 &
  systemd_pid="$!"
  if ! wait_until 60 "systemd --user opening its socket" \
    ready_unless_ended "${systemd_pid}" "systemd --user" "${log}/systemd.log" test -S "${XDG_RUNTIME_DIR}/systemd/private"; then
    fail "systemd --user opened no socket (see ${log}/systemd.log)"
  fi
  as_user systemctl --user is-system-running --wait >/dev/null || true
}

# start_desktop_session SESSION SESSION_TARGET: programs that the session bus
# or the manager start (a terminal's server) find the display, as a desktop
# session's login arranges; with SESSION_TARGET "yes" the session binds
# graphical-session.target to a target of its own, as GNOME's does (ALT's
# MATE and Plasma 5.24 leave it alone).
start_desktop_session() {
  local session="$1"
  local session_target="$2"
  local -a session_variables
  if [ "${session}" = x11 ]; then
    as_user systemctl --user import-environment DISPLAY XAUTHORITY LANG
  else
    # As a Wayland session's start-up does: the manager's services and the
    # session bus's own activations both see the session.
    session_variables=(WAYLAND_DISPLAY XDG_SESSION_TYPE LANG)
    if [ "${session}" = wayland ]; then
      session_variables+=(DISPLAY)
    fi
    as_user systemctl --user import-environment "${session_variables[@]}"
    as_user dbus-update-activation-environment "${session_variables[@]}"
  fi
  if [ "${session_target}" = yes ]; then
    as_user systemctl --user start sandbox-desktop.target
  fi
}

# user_runs_nothing: no process of the user's is left.
user_runs_nothing() {
  ! pgrep -U "${user_id}" >/dev/null
}

# stop_session: the tear-down, run by the EXIT trap: the manager with its
# services, whatever else the user still runs (Wine's servers and programs
# among them, as a logout ends them), then the display.
stop_session() {
  if [ -n "${systemd_pid}" ]; then
    kill -TERM "${systemd_pid}" || true
    wait "${systemd_pid}" || true
  fi
  # As a logout ends them: TERM (Wine's server then saves the registry), and
  # what is left after a while, KILL.
  if [ -n "${user_id}" ] && pkill -TERM -U "${user_id}"; then
    wait_until 10 "the user's programs ending" user_runs_nothing 2>/dev/null || pkill -KILL -U "${user_id}" || true
  fi
  if [ -n "${sway_pid}" ]; then
    kill -TERM "${sway_pid}" 2>/dev/null || true
    wait "${sway_pid}" || true
  fi
  if [ -n "${xvfb_pid}" ]; then
    kill -TERM "${xvfb_pid}" || true
    wait "${xvfb_pid}" || true
  fi
}
