#!/bin/bash
# Installs the local HTTP module as the systemd user service zlv5local and starts it.
# Runs in the package directory. No command stops the script: each one shows its own
# messages. When any step of the installation failed, the script says so at the end and
# exits with status 1, so that the installer does not go on as if the module were there.
# The status display, the module's messages and logname do not count.

USER="$(logname)"

module_home="$HOME/zlv5local"
module="$module_home/zlv5local"
work_dir="$module_home/tmp"
unit_dir="$HOME/.config/systemd/user"
unit_file="$unit_dir/zlv5local.service"

failed=no

mkdir -p "$work_dir" || failed=yes
mkdir -p "$unit_dir" || failed=yes
cp -f ./apiserver "$module" || failed=yes

# systemd reads "%" as the start of a specifier everywhere in the unit, so paths and
# names carry it doubled.
unit_user="$(printf '%s' "$USER" | sed -e 's/%/%%/g')"
unit_work_dir="$(printf '%s' "$work_dir" | sed -e 's/%/%%/g')"

# Inside a double-quoted unit value backslashes and double quotes are escaped C-style.
unit_xauthority="$(printf '%s' "$HOME/.Xauthority" | sed -e 's/[\\"]/\\&/g' -e 's/%/%%/g')"

# Command arguments also undergo $VARIABLE substitution: "$$" stands for one "$".
exec_work_dir="$(printf '%s' "$work_dir" | sed -e 's/[\\"]/\\&/g' -e 's/%/%%/g' -e 's/\$/$$/g')"

# The program path is taken literally (no $ substitution). A path with white space is
# written in double quotes. systemd refuses a program path holding a quote or a
# backslash, so such a module is started through env, where the path is an argument.
exec_module="$(printf '%s' "$module" | sed -e 's/%/%%/g')"
case "$module" in
  *[\"\'\\]*)
    exec_module="/usr/bin/env \"$(printf '%s' "$module" | sed -e 's/[\\"]/\\&/g' -e 's/%/%%/g' -e 's/\$/$$/g')\""
    ;;
  *[[:space:]]*)
    exec_module="\"$exec_module\""
    ;;
esac

tee "$unit_file" <<UNIT || failed=yes
[Unit]
Description=OndrelaModule installed by $unit_user
ConditionPathExists=$unit_work_dir
After=graphical-session.target
BindsTo=graphical-session.target
PartOf=graphical-session.target
Requisite=graphical-session.target

[Service]
Type=exec

Environment="DISPLAY=:0"
Environment="XAUTHORITY=$unit_xauthority"

WorkingDirectory=$unit_work_dir
ExecStart=$exec_module -log-level warn -host localhost -port 9443 "$exec_work_dir"

Restart=always
RestartSec=10

StandardOutput=journal
StandardError=journal
SyslogIdentifier=zlv5local

[Install]
WantedBy=default.target
UNIT

systemctl --user daemon-reload || failed=yes
systemctl --user enable zlv5local || failed=yes
# A unit of Type=exec counts as started as soon as the module runs, even if it exits
# at once (its port taken by another program, a library missing) and is then restarted
# every 10 seconds for ever. So the module must still be running a few seconds later:
# an exit puts the unit into its restart wait, where it is not active. A module that
# exits at once can also fail the start itself; its messages are shown all the same.
if systemctl --user start zlv5local; then
  sleep 3
else
  failed=yes
fi
if ! systemctl --user is-active --quiet zlv5local; then
  echo "Локальный модуль zlv5local завершился сразу после запуска (возможно, порт 9443 занят другой программой). Последние сообщения модуля:" >&2
  journalctl --user --unit zlv5local --lines 20 --no-pager
  failed=yes
fi
# Without --no-pager the status would wait in a pager on the user's terminal.
systemctl -l --user --no-pager status zlv5local

# Without a login name the request applies to the calling user.
if [ -n "$USER" ]; then
  loginctl enable-linger "$USER" || failed=yes
else
  loginctl enable-linger || failed=yes
fi

if [ "$failed" = yes ]; then
  echo "Локальный модуль zlv5local не установлен: см. сообщения выше." >&2
  exit 1
fi
