#!/bin/bash
# Stops the zlv5local user service and removes the module and its unit file.
# On a first installation nothing exists yet: every command shows its complaint and
# the script goes on.

systemctl --user stop zlv5local
systemctl --user disable zlv5local
# On a terminal rm would ask before removing a write-protected file; it must not ask,
# but it still reports what is missing (no -f).
rm -r --interactive=never "$HOME/zlv5local"
rm --interactive=never "$HOME/.config/systemd/user/zlv5local.service"
systemctl --user daemon-reload
