# The client installer's setup wizard (ZLVR_1030_Full.exe under Wine) seen
# from the display, and answered with the keyboard as a user would: Enter
# through its pages, or Escape and Enter to cancel. In an X session through
# X (xdotool); in a Wayland session (XDG_SESSION_TYPE=wayland) windows are
# found through the compositor, sway, whichever way Wine draws there (Xwayland
# or its own Wayland driver; a window is then sway's container id), and keys
# are typed into Xwayland's windows through X once sway has focused them.
# Every wait is bounded and says on standard error what it waited for.
# shellcheck shell=bash

# sway_window, in_wayland_session and save_window_picture.
# shellcheck source=tests/lib/window.bash
source "$(dirname "${BASH_SOURCE[0]}")/window.bash"

# The wizard's window title on each page: the installer's caption and the
# page's name. The confirmation of Cancel, a window of its own, has the bare
# caption.
WIZARD_CAPTION='Установка OndrelaRemote 1.0'
WIZARD_TITLE_WELCOME="${WIZARD_CAPTION}: Приветствие"
WIZARD_TITLE_DIRECTORY="${WIZARD_CAPTION}: Папка установки"
# shellcheck disable=SC2034 # passes by too quickly to wait for; the suites see it
WIZARD_TITLE_PROGRESS="${WIZARD_CAPTION}: Копирование файлов"
WIZARD_TITLE_FINISH="${WIZARD_CAPTION}: Завершение"
WIZARD_TITLE_CONFIRM="${WIZARD_CAPTION}"

# How long a page may take to be drawn once its title shows: a moment; more
# under QEMU's emulation.
readonly WIZARD_DRAWN_SECONDS=10

# The client's window, which the wizard's finish page opens ("run now",
# checked), and which stays until the user closes it.
CLIENT_WINDOW_TITLE='Удаленный клиент Ондрела'

# wizard_candidate_windows [CAPTION]: the visible top-level windows whose
# title starts with CAPTION (by default the wizard's caption), one id per line.
wizard_candidate_windows() {
  local caption="${1:-${WIZARD_CAPTION}}"
  if in_wayland_session; then
    swaymsg -t get_tree | jq -r --arg caption "${caption}" \
      '.. | objects | select(.pid != null) | select((.name // "") | startswith($caption)) | .id'
    return 0
  fi
  # xdotool matches a regular expression; the caption's "." matches itself too.
  xdotool search --onlyvisible --name "^${caption}" 2>/dev/null || true
}

# wizard_window_title WINDOW: the title of WINDOW; fails once it is gone.
wizard_window_title() {
  if in_wayland_session; then
    local window
    window="$(sway_window "$1")"
    [ -n "${window}" ] || return 1
    jq -r '.name // ""' <<<"${window}"
    return 0
  fi
  xdotool getwindowname "$1" 2>/dev/null
}

# wizard_wait_window SECONDS: waits until the wizard's window is on the
# display and prints its id; fails after SECONDS.
wizard_wait_window() {
  wait_until "$1" "wizard: a window titled \"${WIZARD_CAPTION}…\" on the display" wizard_first_window
}

# wizard_first_window: prints the first of the wizard's windows; fails while
# there is none.
wizard_first_window() {
  local window
  window="$(wizard_candidate_windows | head -n 1)"
  [ -n "${window}" ] && echo "${window}"
}

# wizard_wait_title WINDOW TITLE SECONDS: waits until WINDOW shows the page
# titled TITLE; fails after SECONDS, or at once when the window is gone.
wizard_wait_title() {
  local title=""
  local closed=no
  # A window that has closed shows no page any more: the wait ends with it.
  wait_until "$3" "wizard: the page \"$2\"" wizard_page_or_closed "$1" "$2" 2>/dev/null || true
  if [ "${closed}" = yes ]; then
    echo "wizard: the window closed while waiting for its page \"$2\"" >&2
    return 1
  fi
  if [ "${title}" != "$2" ]; then
    echo "wizard: no page \"$2\" after $3 s; the window's title: \"${title}\"" >&2
    return 1
  fi
}

# wizard_page_or_closed WINDOW TITLE: for wait_until, in wizard_wait_title:
# true once WINDOW is titled TITLE (title holds its title) or has closed
# (closed is "yes").
wizard_page_or_closed() {
  local now
  if ! now="$(wizard_window_title "$1")"; then
    closed=yes
    return 0
  fi
  title="${now}"
  [ "${title}" = "$2" ]
}

# wizard_wait_gone WINDOW SECONDS: waits until WINDOW has left the display;
# fails after SECONDS.
wizard_wait_gone() {
  wait_until "$2" "wizard: the window \"$(wizard_window_title "$1")\" leaving the display" wizard_window_gone "$1"
}

# wizard_window_gone WINDOW: WINDOW has left the display.
wizard_window_gone() {
  ! wizard_window_title "$1" >/dev/null
}

# wizard_wait_dialog WINDOW TITLE SECONDS: waits for a window other than
# WINDOW titled exactly TITLE and prints its id; fails after SECONDS.
wizard_wait_dialog() {
  if ! wait_until "$3" "wizard: a dialog \"$2\"" wizard_dialog "$1" "$2" 2>/dev/null; then
    echo "wizard: no dialog \"$2\" after $3 s" >&2
    return 1
  fi
}

# wizard_dialog WINDOW TITLE: prints the first window other than WINDOW
# titled exactly TITLE; fails while there is none.
wizard_dialog() {
  local candidate
  for candidate in $(wizard_candidate_windows); do
    if [ "${candidate}" != "$1" ] && [ "$(wizard_window_title "${candidate}")" = "$2" ]; then
      echo "${candidate}"
      return 0
    fi
  done
  return 1
}

# wizard_press WINDOW KEY: gives WINDOW the keyboard and types KEY (an X key
# name: Return, Escape) into it.
wizard_press() {
  if ! in_wayland_session; then
    # --sync waits until the focus has moved, which a vanished window never
    # lets happen: bounded.
    if ! timeout 10 xdotool windowfocus --sync "$1"; then
      echo "wizard: window $1 did not get the focus for $2" >&2
      return 1
    fi
    xdotool key --clearmodifiers "$2"
    return
  fi
  wizard_focus_wayland "$1" "$2" || return 1
  if [ "$(sway_window "$1" | jq -r '.shell')" = xwayland ]; then
    # Wine under Xwayland reads the X keyboard map once, and wtype's virtual
    # keyboard brings a map of its own: its keys reach Wine as other keys
    # (Escape as Enter, Enter as nothing). XTEST types through Xwayland's own
    # map, to the window that sway has given the focus.
    xdotool key --clearmodifiers "$2"
    return
  fi
  # A window of Wine's own Wayland driver (Wine 10 without Xwayland). The
  # headless sway has no keyboard until a virtual one appears, whose map
  # Wine's driver then reads: wtype's map, a few keys and no layout name,
  # makes it fault and end the process with status 1, as a cancel would.
  # press_key brings a whole standard map (the US layout), which it takes.
  if [ -z "${ZLVR_PRESS_KEY:-}" ]; then
    echo "wizard: cannot type $2 into window $1, a Wayland window of Wine's own: ZLVR_PRESS_KEY names no press_key program" >&2
    return 1
  fi
  "${ZLVR_PRESS_KEY}" "$2"
}

# wizard_focus_wayland WINDOW KEY: has sway give WINDOW the keyboard and waits
# (bounded) until it reports it focused.
wizard_focus_wayland() {
  swaymsg "[con_id=$1] focus" >/dev/null || return 1
  wait_until 10 "wizard: window $1 getting the focus for $2" window_focused "$1"
}

# answer_wizard SECONDS: finds the wizard, checks its title, and presses
# Enter through its pages, as a user who accepts every default does: welcome
# (Далее), install folder (Установить), then, once the files are copied,
# finish (Готово, with "run now" checked: the client starts and stays open,
# see close_client); waits until the window is gone. Each wait is bounded by
# SECONDS and fails naming the page it waited for.
answer_wizard() {
  local window
  window="$(wizard_wait_window "$1")" || return 1
  wizard_wait_title "${window}" "${WIZARD_TITLE_WELCOME}" "$1" || return 1
  wizard_press "${window}" Return || return 1
  wizard_wait_title "${window}" "${WIZARD_TITLE_DIRECTORY}" "$1" || return 1
  wizard_press "${window}" Return || return 1
  # The progress page passes by in a moment: only the finish page is waited for.
  wizard_wait_title "${window}" "${WIZARD_TITLE_FINISH}" "$1" || return 1
  wizard_press "${window}" Return || return 1
  wizard_wait_gone "${window}" "$1"
}

# cancel_wizard SECONDS: finds the wizard on its welcome page, presses Escape
# (Cancel), waits for the confirmation, presses Enter there (Да) and waits
# until the wizard is gone. Each wait is bounded by SECONDS.
cancel_wizard() {
  local window dialog
  window="$(wizard_wait_window "$1")" || return 1
  wizard_wait_title "${window}" "${WIZARD_TITLE_WELCOME}" "$1" || return 1
  wizard_press "${window}" Escape || return 1
  dialog="$(wizard_wait_dialog "${window}" "${WIZARD_TITLE_CONFIRM}" "$1")" || return 1
  wizard_press "${dialog}" Return || return 1
  wizard_wait_gone "${window}" "$1"
}

# client_window: prints the client's window; fails while there is none.
client_window() {
  local window
  window="$(wizard_candidate_windows "${CLIENT_WINDOW_TITLE}" | head -n 1)"
  [ -n "${window}" ] && echo "${window}"
}

# wait_client_window SECONDS: waits until the client's window is on the
# display and prints its id; fails after SECONDS.
wait_client_window() {
  wait_until "$1" "a window titled \"${CLIENT_WINDOW_TITLE}\" on the display" client_window
}

# close_client SECONDS: closes the client's window as its user does (Enter
# on its button) and waits until it has gone; fails where it does not show
# or does not go within SECONDS.
close_client() {
  local window
  window="$(wait_client_window "$1")" || return 1
  wizard_press "${window}" Return || return 1
  wizard_wait_gone "${window}" "$1"
}

# save_wizard_picture FILE SECONDS: a PNG picture of the wizard's welcome page,
# waited for at most SECONDS.
save_wizard_picture() {
  local window
  window="$(wizard_wait_window "$2")" || return 1
  wizard_wait_title "${window}" "${WIZARD_TITLE_WELCOME}" "$2" || return 1
  # The title changes as the page is made: the page is drawn once two
  # pictures in a row are alike.
  rm -f "$1"
  wait_until "${WIZARD_DRAWN_SECONDS}" "wizard: the welcome page drawn" picture_settled "${window}" "$1"
  local drawn=$?
  rm -f "$1.before"
  return "${drawn}"
}

# picture_settled WINDOW FILE: for wait_until: saves a PNG picture of WINDOW
# as FILE (the one FILE held goes to FILE.before); true once it is the same
# as that one.
picture_settled() {
  if [ -f "$2" ]; then
    mv "$2" "$2.before"
  fi
  save_window_picture "$1" "$2" || return 1
  [ -f "$2.before" ] && cmp -s "$2" "$2.before"
}
