#!/bin/bash
# shellcheck source-path=SCRIPTDIR
# Installs the local HTTP module as the systemd user service zlv5local and starts it.
# Runs in the package directory. No command stops the script: each one shows its own
# messages. When any step of the installation failed, the script stops and disables the
# service, says so at the end and exits with status 1, so that the installer does not go
# on as if the module were there.
# The status display, the module's messages, logname and a refused lingering do not count.

USER="$(logname)"

module_home="$HOME/zlv5local"
module="$module_home/zlv5local"
work_dir="$module_home/tmp"
unit_dir="$HOME/.config/systemd/user"
unit_file="$unit_dir/zlv5local.service"

# The functions the package's scripts share (full_disk).
# shellcheck source=package_functions.sh
source "$(dirname "${BASH_SOURCE[0]}")/package_functions.sh"

failed=no
module_disk_full=no

mkdir -p "$work_dir" || failed=yes
mkdir -p "$unit_dir" || failed=yes
if ! cp -f ./apiserver "$module"; then
  failed=yes
  # A copy that failed while its file system has less free than the module's size (in
  # KB) failed for lack of space: a copy cut short by a full disk leaves next to nothing
  # free, and with as much as the module free, space was not what it lacked. (A module
  # missing from the package has no size: cp has said so.)
  module_need_kb="$(du --apparent-size -k ./apiserver 2> /dev/null | cut -f 1)"
  if free_space="$(full_disk "$module" "$module_need_kb")"; then
    module_disk_full=yes
    echo "Локальный модуль zlv5local не скопирован в $module: диск заполнен, $free_space. Освободите место и запустите установку снова." >&2
  fi
fi
# A new copy takes the source's mode, which a package on a FAT or exFAT stick may show
# as 0644; a copy over an earlier module keeps that one's mode.
chmod 0755 "$module" || failed=yes
# Installed means on the disk: a power cut after the installation has said so must not
# leave an empty module. Its directory holds its name.
sync "$module" "$module_home" || failed=yes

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
WantedBy=default.target graphical-session.target
UNIT
sync "$unit_file" "$unit_dir" || failed=yes

systemctl --user daemon-reload || failed=yes
systemctl --user enable zlv5local || failed=yes
if ! systemctl --user start zlv5local; then
  failed=yes
fi
# A unit of Type=exec counts as started as soon as the module runs, even if it exits
# at once (its port taken by another program, a library missing) and is then restarted
# every 10 seconds for ever. The module is ready once its own main process listens on
# port 9443: another program's socket on that port is not the module's, and the module's
# exit sets the unit's main process to 0. Both are looked at every tenth of a second for
# at least 10 seconds. The sockets come first and the main process after them, so that a
# module seen listening was still running afterwards. ss names the processes behind
# sockets to their own user; without it nothing can be checked.
module_state=starting
# SECONDS counts whole seconds: 11 of them take at least 10.
deadline=$((SECONDS + 11))
while [ "$module_state" = starting ]; do
  listeners="$(ss -ltnpH 'sport = :9443')"
  ss_status=$?
  main_pid="$(systemctl --user show -p MainPID --value zlv5local)"
  if [ "$ss_status" -ne 0 ]; then
    module_state=unknown
  elif [ -z "$main_pid" ] || [ "$main_pid" = 0 ]; then
    module_state=exited
  elif [[ "$listeners" == *"pid=$main_pid,"* ]]; then
    module_state=ready
  elif [ "$SECONDS" -ge "$deadline" ]; then
    module_state=silent
  else
    sleep 0.1
  fi
done
if [ "$module_state" = unknown ]; then
  echo "Программа ss (пакет iproute2) не запустилась: нельзя проверить, открыл ли локальный модуль zlv5local порт 9443." >&2
  failed=yes
fi
# A module that exited may never have run: its copy failed, or the file system of the
# home is mounted noexec, which test -x sees as well. That is not the port's fault.
if [ "$module_state" = exited ] && [ ! -x "$module" ]; then
  module_state=unrunnable
fi
# A listener on the port that another account holds (ss gives its socket's owner as
# uid:N, none for root) keeps the module from the port: the module of another user of
# this computer, above all, kept running after their logout by lingering. This user
# cannot stop it, nor see its process.
if [ "$module_state" = exited ] || [ "$module_state" = silent ]; then
  port_listener="$(ss -ltneH 'sport = :9443' | head -n 1)"
  port_uid=0
  if [[ "$port_listener" =~ \ uid:([0-9]+)\  ]]; then
    port_uid="${BASH_REMATCH[1]}"
  fi
  if [ -n "$port_listener" ] && [ "$port_uid" != "$(id -u)" ]; then
    port_account="$(getent passwd "$port_uid" | cut -d : -f 1)"
    module_state=port_of_other_account
  fi
fi
if [ "$module_state" = port_of_other_account ]; then
  echo "Порт 9443 занят программой другой учётной записи (${port_account:-uid $port_uid}), поэтому локальный модуль zlv5local не может его открыть. Обычно это модуль zlv5local другого пользователя этого компьютера, который работает и после выхода того из системы. Попросите этого пользователя удалить свой модуль (service_remove.sh в его папке zlvr_installer) или администратора остановить программу на порту 9443, затем запустите установку снова." >&2
  failed=yes
fi
# A module whose copy a full disk cut short is not the module: its exit says nothing of
# the file's mode, the port or the libraries, and the lack of space has been named.
if [ "$module_disk_full" = yes ] && [ "$module_state" = exited ]; then
  module_state=cut_short
fi
if [ "$module_disk_full" = yes ] && [ "$module_state" = unrunnable ]; then
  module_state=cut_short
fi
if [ "$module_state" = unrunnable ]; then
  echo "Локальный модуль zlv5local не запускается: файла $module нет или его нельзя выполнить (нет права на выполнение или файловая система подключена с параметром noexec). Последние сообщения службы:" >&2
  journalctl --user --unit zlv5local --lines 20 --no-pager
  failed=yes
fi
# A module that exited may lack a shared library: the cryptography provider's, above
# all, where the provider is not installed. The system's dynamic loader, asked to trace
# the module's libraries as ldd does, names every one it cannot find; it runs nothing of
# the module.
if [ "$module_state" = exited ]; then
  missing_libraries="$(LD_TRACE_LOADED_OBJECTS=1 /lib64/ld-linux-x86-64.so.2 "$module" 2> /dev/null | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found$/\1/p' | paste -s -d ',' | sed -e 's/,/, /g')"
  if [ -n "$missing_libraries" ]; then
    echo "Локальный модуль zlv5local не запускается: системный загрузчик не находит библиотеки $missing_libraries." >&2
    echo "Эти библиотеки устанавливает криптопровайдер КриптоПро CSP: он не установлен или не найден. Установите КриптоПро CSP 4.0 R4 или новее и запустите установку снова." >&2
  else
    echo "Локальный модуль zlv5local завершился сразу после запуска (возможно, порт 9443 занят другой программой). Последние сообщения модуля:" >&2
    journalctl --user --unit zlv5local --lines 20 --no-pager
  fi
  failed=yes
fi
if [ "$module_state" = silent ]; then
  echo "Локальный модуль zlv5local запущен, но за 10 секунд не открыл порт 9443. Последние сообщения модуля:" >&2
  journalctl --user --unit zlv5local --lines 20 --no-pager
  failed=yes
fi
# Without --no-pager the status would wait in a pager on the user's terminal.
systemctl -l --user --no-pager status zlv5local

# Without a login name the request applies to the calling user. Lingering only keeps the
# module running after logout and starts it before login; while the user is logged in,
# the unit runs it without. A refusal (an administrator's polkit rule) is named and does
# not fail the installation.
if [ -n "$USER" ]; then
  loginctl enable-linger "$USER"
  linger_status=$?
else
  loginctl enable-linger
  linger_status=$?
fi
if [ "$linger_status" -ne 0 ]; then
  linger_user="${USER:-$(id -un)}"
  echo "Постоянная работа служб пользователя (lingering) не включена: loginctl enable-linger завершился с ошибкой (см. сообщение выше; чаще всего так действует правило администратора в polkit). Локальный модуль zlv5local работает, пока вы в системе, но не после выхода из неё и не до входа; установке это не мешает. Если модуль нужен и без входа в систему, попросите администратора выполнить «loginctl enable-linger $linger_user»." >&2
fi

# A module that is not installed must not stay behind enabled: Restart=always would start
# it again every 10 seconds, after a reboot too, as lingering keeps the service manager.
# The unit file and the module stay, so that service_status.sh still shows the failed
# service with its last messages; the next installation's service_remove.sh removes them.
if [ "$failed" = yes ]; then
  stopped=yes
  systemctl --user stop zlv5local || stopped=no
  systemctl --user disable zlv5local || stopped=no
  if [ "$stopped" = yes ]; then
    echo "Служба zlv5local остановлена и отключена, чтобы модуль не перезапускался каждые 10 секунд. Устраните причину и запустите установку снова." >&2
  else
    echo "Службу zlv5local не удалось остановить или отключить (см. сообщения выше): если служба осталась, модуль может перезапускаться каждые 10 секунд. Устраните причину и запустите установку снова." >&2
  fi
  if [ "$module_disk_full" = yes ]; then
    echo "Локальный модуль zlv5local не установлен: диск заполнен, см. сообщения выше." >&2
  else
    echo "Локальный модуль zlv5local не установлен: см. сообщения выше." >&2
  fi
  exit 1
fi
