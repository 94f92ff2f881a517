# The client set-up's window, seen from the sandbox's X display: which windows
# the terminal emulators show, whether the set-up script waits at its closing
# prompt, and Enter typed into a window through X, as a user would.
# shellcheck shell=bash

# terminal_windows: the ids of the visible top-level windows of the terminal
# emulators, one per line, sorted.
terminal_windows() {
  local class
  for class in XTerm Mate-terminal konsole Gnome-terminal; do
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

# waits_at_prompt PID: the script PID has no child left and is blocked reading
# its terminal, that is, it shows its closing prompt and waits for Enter.
waits_at_prompt() {
  local pid="$1"
  local syscall
  if [ -n "$(cat "/proc/${pid}/task/${pid}/children" 2>/dev/null)" ]; then
    return 1
  fi
  # A read (system call 0) of descriptor 0, the window's terminal.
  syscall="$(cat "/proc/${pid}/syscall" 2>/dev/null)" || return 1
  [[ "${syscall}" == "0 0x0 "* ]] || return 1
  [[ "$(readlink "/proc/${pid}/fd/0")" == /dev/pts/* ]]
}

# wait_for_setup_prompt SECONDS: waits until a set-up script waits at its
# prompt and prints its process id; fails after SECONDS.
wait_for_setup_prompt() {
  local deadline=$((SECONDS + $1))
  local pid
  while [ "${SECONDS}" -lt "${deadline}" ]; do
    if pid="$(setup_script_pid)" && waits_at_prompt "${pid}"; then
      echo "${pid}"
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# press_enter WINDOW: gives WINDOW the keyboard and types Enter into it.
press_enter() {
  # --sync waits until the focus has moved, which a vanished window never lets
  # happen: bounded.
  timeout 10 xdotool windowfocus --sync "$1"
  xdotool key --clearmodifiers Return
}

# window_exists WINDOW: WINDOW is still on the display.
window_exists() {
  xdotool getwindowname "$1" >/dev/null 2>&1
}

# save_window_picture WINDOW FILE: a PNG picture of WINDOW as the display shows it.
save_window_picture() {
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmtopng >"$2" 2>/dev/null
}
