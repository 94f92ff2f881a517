#!/bin/bash
# Removes the remote client and the local HTTP module of this user.
# The package directory and the lingering of the user's service manager stay as they are.
# Where something is not installed, its command shows a complaint and the script goes on.

shortcut_name="Удаленный клиент Ондрела.desktop"

systemctl --user stop zlv5local
systemctl --user disable zlv5local
# On a terminal rm would ask before removing a write-protected file, and Wine makes one
# of every file that Windows marks read-only. rm must not ask, but it still reports
# what is missing (no -f).
rm -r --interactive=never "$HOME/zlv5local"
rm --interactive=never "$HOME/.config/systemd/user/zlv5local.service"
systemctl --user daemon-reload

rm -r --interactive=never "$HOME/Wine32_OndrelaRemote"

rm --interactive=never "$HOME/Рабочий стол/$shortcut_name"

# The installation puts the shortcut into the desktop folder the session names, which
# may be another one, and into the applications menu.
if command -v xdg-user-dir > /dev/null; then
  named_desktop_dir="$(xdg-user-dir DESKTOP)"
  if [ -n "$named_desktop_dir" ] && [ "$named_desktop_dir" != "$HOME" ] && [ "$named_desktop_dir" != "$HOME/" ] && [ "$named_desktop_dir" != "$HOME/Рабочий стол" ]; then
    rm --interactive=never "$named_desktop_dir/$shortcut_name"
  fi
fi
rm --interactive=never "$HOME/.local/share/applications/$shortcut_name"
