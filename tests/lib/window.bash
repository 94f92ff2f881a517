# The client set-up's window, seen from the sandbox's display: which windows
# the terminal emulators show, whether the set-up script waits at its closing
# prompt, and Enter typed into a window, as a user would. In an X session
# (Xvfb) through X; in a Wayland session (XDG_SESSION_TYPE=wayland) through
# the compositor, sway, which knows its native windows and Xwayland's alike:
# a window is then sway's container id.
# shellcheck shell=bash

# shellcheck source=sandbox/lib/terminals.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../sandbox/lib/terminals.bash"
# shellcheck source=sandbox/lib/wait.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../sandbox/lib/wait.bash"

# in_wayland_session: the sandbox's session is a Wayland one.
in_wayland_session() {
  [ "${XDG_SESSION_TYPE:-}" = wayland ]
}

# sway_window WINDOW: sway's description of the window WINDOW (JSON), empty
# once it is gone.
sway_window() {
  swaymsg -t get_tree | jq -c --argjson id "$1" '.. | objects | select(.id == $id)'
}

# terminal_windows: the ids of the visible top-level windows of the terminal
# emulators, one per line, sorted.
terminal_windows() {
  local class
  if in_wayland_session; then
    # The terminals' Wayland application ids and X window classes, as JSON
    # lists: made here, not where this file is sourced, which every test does.
    local app_ids classes
    app_ids="$(terminal_app_ids | jq -R . | jq -sc .)"
    classes="$(terminal_x_classes | jq -R . | jq -sc .)"
    swaymsg -t get_tree | jq -r --argjson app_ids "${app_ids}" --argjson classes "${classes}" \
      '.. | objects | select(.pid != null)
        | select((.app_id as $a | $app_ids | index($a)) or (.window_properties.class as $c | $classes | index($c)))
        | .id' | sort -u
    return 0
  fi
  for class in $(terminal_x_classes); do
    xdotool search --onlyvisible --class "^${class}\$" 2>/dev/null || true
  done | sort -u
}

# setup_script_pid: the process id of the set-up script of a window
# ("bash ./install_ondrela.sh"; some terminals start bash by its full path),
# if one runs.
setup_script_pid() {
  local cmdline pid
  local -a argv
  for cmdline in /proc/[0-9]*/cmdline; do
    pid="${cmdline#/proc/}"
    pid="${pid%/cmdline}"
    mapfile -d '' -t argv 2>/dev/null <"${cmdline}" || continue
    if [ "${#argv[@]}" -eq 2 ] && [ "${argv[0]##*/}" = bash ] && [ "${argv[1]}" = ./install_ondrela.sh ]; then
      echo "${pid}"
      return 0
    fi
  done
  return 1
}

# waits_at_prompt PID: the script PID has no child left but its filter of the
# steps' output past the steps, and is blocked reading its terminal, that is,
# it shows its closing prompt and waits for Enter. (That filter has let go of
# the terminal, its output going nowhere, and stays as long as a program that
# the client's installer started, such as the client, still holds its input.)
# Read by the shell itself: asked every second while a set-up runs.
waits_at_prompt() {
  local pid="$1"
  local children="" syscall="" child
  { read -r children <"/proc/${pid}/task/${pid}/children"; } 2>/dev/null
  for child in ${children}; do
    [ "$(readlink "/proc/${child}/fd/1")" = /dev/null ] || return 1
  done
  # A read (system call 0) of descriptor 0, the window's terminal.
  { read -r syscall <"/proc/${pid}/syscall"; } 2>/dev/null || return 1
  [[ "${syscall}" == "0 0x0 "* ]] || return 1
  [[ "$(readlink "/proc/${pid}/fd/0")" == /dev/pts/* ]]
}

# press_enter WINDOW: gives WINDOW the keyboard and types Enter into it.
press_enter() {
  if in_wayland_session; then
    press_enter_wayland "$1"
    return
  fi
  # --sync waits until the focus has moved, which a vanished window never lets
  # happen: bounded.
  timeout 10 xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers Return
}

# close_window WINDOW: closes WINDOW as a user who gives up on it would, at
# once and with no question asked: in an X session its client is cut off the
# display; in a Wayland session the terminal's process that sway names for it
# (its own process: mate-terminal without its factory, konsole --separate)
# is killed. Either way the window's terminal is gone for what runs in it.
close_window() {
  if in_wayland_session; then
    local pid
    pid="$(sway_window "$1" | jq -r '.pid')"
    kill -KILL "${pid}"
    return
  fi
  xdotool windowkill "$1"
}

# window_exists WINDOW: WINDOW is still on the display.
window_exists() {
  if in_wayland_session; then
    [ -n "$(sway_window "$1")" ]
    return
  fi
  xdotool getwindowname "$1" >/dev/null 2>&1
}

# window_kind WINDOW: how WINDOW reaches the display: "wayland" for a Wayland
# client of its own, "x11" for an X client (through Xwayland in a Wayland
# session).
window_kind() {
  if in_wayland_session && [ "$(sway_window "$1" | jq -r '.shell')" != xwayland ]; then
    echo wayland
  else
    echo x11
  fi
}

# save_window_picture WINDOW FILE: a PNG picture of WINDOW as the display shows it.
save_window_picture() {
  if in_wayland_session; then
    local geometry
    geometry="$(sway_window "$1" | jq -r '.rect | "\(.x),\(.y) \(.width)x\(.height)"')"
    grim -g "${geometry}" "$2"
    return
  fi
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmtopng >"$2" 2>/dev/null
}

# press_enter_wayland WINDOW: focuses WINDOW through sway, waits (bounded)
# until sway reports it focused, then types Enter through the compositor's
# virtual keyboard. A key that follows wtype's new keyboard at once is lost
# (seen with gnome-terminal and konsole, the first wtype of a session): wtype
# waits half a second before it types.
press_enter_wayland() {
  swaymsg "[con_id=$1] focus" >/dev/null || return 1
  wait_until 10 "press_enter: window $1 getting the focus" window_focused "$1" || return 1
  wtype -s 500 -k Return
}

# window_focused WINDOW: sway reports WINDOW focused.
window_focused() {
  [ "$(sway_window "$1" | jq -r '.focused')" = true ]
}
