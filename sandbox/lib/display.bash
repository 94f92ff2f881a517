# The session's display: Xvfb for an X session, sway (headless, drawing in
# memory) for a Wayland one, with or without Xwayland. Sets xvfb_pid or
# sway_pid for the tear-down.
# shellcheck shell=bash disable=SC2034,SC2154  # the variables are sandbox/init's

# start_x_display: Xvfb on :0; only clients that know the user's cookie may
# connect, as on a real desktop. A desktop's X server always has clients (the
# window manager, the panel); this one often has none, and an X server resets
# itself when its last client leaves, refusing whoever connects meanwhile (a
# terminal starting while a test's xdotool leaves): -noreset keeps it as a
# desktop's.
start_x_display() {
  local display=""
  export DISPLAY=:0
  export XAUTHORITY="${HOME}/.Xauthority"
  as_user touch "${XAUTHORITY}"
  as_user xauth -q -f "${XAUTHORITY}" add :0 . "$(mcookie)"
  # Xvfb writes the display number to the pipe once it accepts clients.
  mkfifo /tmp/.sandbox-xvfb-ready
  Xvfb :0 -auth "${XAUTHORITY}" -screen 0 1280x1024x24 -nolisten tcp -noreset -displayfd 4 4>/tmp/.sandbox-xvfb-ready >"${log}/xvfb.log" 2>&1 &
  xvfb_pid="$!"
  read -r display </tmp/.sandbox-xvfb-ready || true
  if [ "${display}" != 0 ]; then
    fail "Xvfb did not start (see ${log}/xvfb.log)"
  fi
}

# start_wayland_display XWAYLAND: sway, run by the user (it refuses root),
# with Xwayland (XWAYLAND "yes") or without. Its Xwayland starts on the first
# X client; the X display has no authority file, as wlroots starts it
# without one.
start_wayland_display() {
  local xwayland="$1"
  local sway_config="${state}/sway.config"
  export XDG_SESSION_TYPE=wayland
  {
    echo "output * resolution 1280x1024"
    if [ "${xwayland}" = yes ]; then
      echo "xwayland enable"
    else
      echo "xwayland disable"
    fi
    # Commands run from the configuration get the session's environment once
    # the compositor and its X sockets listen: the way to learn them. The
    # file appears whole, by its rename.
    echo "exec env >/tmp/.sandbox-wayland-env.new && mv /tmp/.sandbox-wayland-env.new /tmp/.sandbox-wayland-env"
  } >"${sway_config}"
  (WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    exec "${user_command[@]}" sway --config "${sway_config}") >"${log}/sway.log" 2>&1 &
  sway_pid="$!"
  # The session's environment shows once sway runs.
  if ! wait_until 30 "sway naming its session" \
    ready_unless_ended "${sway_pid}" sway "${log}/sway.log" test -f /tmp/.sandbox-wayland-env; then
    fail "sway named no session (see ${log}/sway.log)"
  fi
  cp /tmp/.sandbox-wayland-env "${log}/sway.env"
  WAYLAND_DISPLAY="$(sed -n 's/^WAYLAND_DISPLAY=//p' "${log}/sway.env")"
  SWAYSOCK="$(sed -n 's/^SWAYSOCK=//p' "${log}/sway.env")"
  if [ -z "${WAYLAND_DISPLAY}" ] || [ -z "${SWAYSOCK}" ]; then
    fail "sway did not start (see ${log}/sway.log)"
  fi
  export WAYLAND_DISPLAY SWAYSOCK
  if [ "${xwayland}" = yes ]; then
    DISPLAY="$(sed -n 's/^DISPLAY=//p' "${log}/sway.env")"
    if [ -z "${DISPLAY}" ]; then
      fail "sway named no X display for Xwayland (see ${log}/sway.log)"
    fi
    export DISPLAY
  fi
}
