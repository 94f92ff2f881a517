# The table of terminal emulators (sandbox/terminals.table), read field by
# field. Sourced by the sandbox and by the tests, inside a sandbox or not.
# shellcheck shell=bash

TERMINALS_TABLE="$(dirname "${BASH_SOURCE[0]}")/../terminals.table"

# terminal_rows: the table's rows, without its comments.
terminal_rows() {
  grep -v -e '^#' -e '^$' "${TERMINALS_TABLE}"
}

# terminal_names [REACHED_AS]: the terminals' names, one a line; with
# REACHED_AS ("own" or "x-terminal-emulator"), only those reached so.
terminal_names() {
  terminal_rows | awk -F'|' -v reached="${1:-}" 'reached == "" || $2 == reached { print $1 }'
}

# terminal_field NAME FIELD: one field of NAME's row (1: the name, 2: how it
# is reached, 3: X class, 4: Wayland app ids, 5: Debian package, 6: the
# installer's options); fails for a terminal not in the table.
terminal_field() {
  terminal_rows | awk -F'|' -v name="$1" -v field="$2" '$1 == name { print $field; found = 1 } END { exit !found }'
}

# terminal_x_classes: every terminal's X class, one a line.
terminal_x_classes() {
  terminal_rows | cut -d'|' -f3
}

# terminal_app_ids: every Wayland app id in the table, one a line.
terminal_app_ids() {
  terminal_rows | cut -d'|' -f4 | tr ',' '\n' | grep -vx -- -
}

# terminal_packages: the Debian packages of all the terminals, one a line.
terminal_packages() {
  terminal_rows | cut -d'|' -f5
}

# terminal_options NAME: the options the installer gives NAME before the
# command to run, one a line.
terminal_options() {
  local options
  options="$(terminal_field "$1" 6)" || return 1
  printf '%s\n' "${options}" | tr ' ' '\n'
}

# terminal_is_wayland_client NAME: NAME's windows are a Wayland client of its
# own in a Wayland session, not an X client through Xwayland.
terminal_is_wayland_client() {
  local app_ids
  app_ids="$(terminal_field "$1" 4)" || return 1
  [ "${app_ids}" != - ]
}

# terminals_to_hide TERMINAL: what the sandbox hides so that TERMINAL is the
# only terminal emulator found: every other terminal reached by its own name,
# x-terminal-emulator unless TERMINAL is reached through it, and xterm
# (found as x-terminal-emulator alone) unless it is TERMINAL.
terminals_to_hide() {
  local terminal="$1"
  local name
  for name in $(terminal_names own); do
    if [ "${name}" != "${terminal}" ]; then
      echo "${name}"
    fi
  done
  if [ "$(terminal_field "${terminal}" 2)" != x-terminal-emulator ]; then
    echo x-terminal-emulator
  fi
  if [ "${terminal}" != xterm ]; then
    echo xterm
  fi
}

# link_recording_terminal TERMINAL RECORDER DIR: where TERMINAL is reached by
# its own name, DIR gets the link TERMINAL to RECORDER (sandbox/record-terminal),
# which records each opening and then starts the real program; DIR comes
# first on the sandbox's PATH.
link_recording_terminal() {
  local terminal="$1"
  local recorder="$2"
  local dir="$3"
  if [ "$(terminal_field "${terminal}" 2)" != own ]; then
    return 0
  fi
  ln -s "${recorder}" "${dir}/${terminal}"
}

# link_x_terminal_alternative TERMINAL DIR: where TERMINAL is reached as
# x-terminal-emulator (other than xterm, sandbox/bin's default), DIR gets the
# link x-terminal-emulator to it, as Debian's alternatives name it: terminator,
# a script, sees that name as its own; a terminal's wrapper for that name
# (xfce4-terminal.wrapper, tilix.wrapper) is what the alternative points to.
link_x_terminal_alternative() {
  local terminal="$1"
  local dir="$2"
  if [ "$(terminal_field "${terminal}" 2)" != x-terminal-emulator ] || [ "${terminal}" = xterm ]; then
    return 0
  fi
  local alternative="/usr/bin/${terminal}"
  if [ -e "${alternative}.wrapper" ]; then
    alternative="${alternative}.wrapper"
  fi
  if [ ! -x "${alternative}" ]; then
    fail "${terminal} is not installed"
  fi
  mkdir -p "${dir}"
  ln -s "${alternative}" "${dir}/x-terminal-emulator"
}
