# Functions shared by the package's scripts, which source this file from beside
# themselves; it is never run on its own.

# full_disk PATH NEED_KB: where the file system that holds PATH (or the nearest directory
# above it that exists) has less than NEED_KB free for the user, prints which one it is
# and what is free ("в файловой системе /home свободно 0 КБ") and succeeds. Fails where
# there is that much, and where df cannot tell.
full_disk() {
  local dir="$1"
  local need_kb="${2:-0}"
  local free_kb
  local mount_point
  while [ ! -d "$dir" ]; do
    dir="$(dirname "$dir")"
  done
  free_kb="$(df --output=avail -k "$dir" | tail -n 1 | tr -d ' ')"
  mount_point="$(df --output=target "$dir" | tail -n 1)"
  if ! [[ "$free_kb" =~ ^[0-9]+$ ]] || [ "$free_kb" -ge "$need_kb" ]; then
    return 1
  fi
  if [ "$free_kb" -ge 1024 ]; then
    printf 'в файловой системе %s свободно %s МБ' "$mount_point" "$((free_kb / 1024))"
  else
    printf 'в файловой системе %s свободно %s КБ' "$mount_point" "$free_kb"
  fi
}

# desktop_dir: the desktop folder that the session names (xdg-user-dir); where none is
# named, or the home itself (a disabled desktop folder), the usual Russian one.
desktop_dir() {
  local named=""
  if command -v xdg-user-dir > /dev/null; then
    named="$(xdg-user-dir DESKTOP)"
  fi
  if [ -n "$named" ] && [ "$named" != "$HOME" ] && [ "$named" != "$HOME/" ]; then
    printf '%s\n' "$named"
  else
    printf '%s\n' "$HOME/Рабочий стол"
  fi
}
