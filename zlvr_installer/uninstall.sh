#!/bin/bash
# Removes the remote client and the local HTTP module of this user.
# The package directory and the lingering of the user's service manager stay as they are.
# Where something is not installed, its command shows a complaint and the script goes on.
# Nothing is removed while an installation runs. Wine's programs in the client's prefix
# (the client the user has open, Wine's own services) are ended before the prefix is
# removed, so that none of them writes into it afterwards. The status is 0 when nothing
# of the installation is left, also where nothing was there to remove.

shortcut_name="Удаленный клиент Ондрела.desktop"
prefix="$HOME/Wine32_OndrelaRemote"
module_home="$HOME/zlv5local"
unit_file="$HOME/.config/systemd/user/zlv5local.service"
applications_dir="$HOME/.local/share/applications"
# Held by install_zlvr while it runs, and by the client set-up while its window is open.
installer_lock_file="$HOME/.zlvr_installer.lock"
setup_lock_file="$HOME/.zlvr_setup.lock"
# How long Wine's programs may take to end once told to: they are killed, so a moment,
# far more under an emulator.
wine_end_seconds=30

# desktop_dir
# shellcheck source-path=SCRIPTDIR source=package_functions.sh
source "$(dirname "${BASH_SOURCE[0]}")/package_functions.sh"

failed=no

# The locks are the ones the installer and the set-up take (flock); this script holds
# them until it ends, so that no installation starts while it removes. A home where
# they cannot be made cannot be cleaned either: rm says so below.
if exec 8>> "$setup_lock_file"; then
  flock --nonblock --conflict-exit-code 75 8
  if [ "$?" -eq 75 ]; then
    echo "Удаление отменено: открыто окно установки клиента (оно держит $setup_lock_file). Завершите установку в том окне или закройте его и запустите удаление снова." >&2
    exit 1
  fi
fi
if exec 9>> "$installer_lock_file"; then
  flock --nonblock --conflict-exit-code 75 9
  if [ "$?" -eq 75 ]; then
    echo "Удаление отменено: работает установщик install_zlvr (он держит $installer_lock_file). Дождитесь его окончания и запустите удаление снова." >&2
    exit 1
  fi
fi

# Wine's server for the prefix ends every Wine program there (-k) and is waited for
# (-w). Any wineserver of the installed Wine reaches the server that runs for the
# prefix: PATH has one on most systems; Debian keeps them beside Wine's loaders.
end_wine_programs() {
  local wine_server=""
  local candidate
  for candidate in "$(command -v wineserver)" /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver32 /usr/lib/wine/wineserver /usr/lib/x86_64-linux-gnu/wine/wineserver /usr/lib/i386-linux-gnu/wine/wineserver; do
    if [ -z "$wine_server" ] && [ -n "$candidate" ] && [ -x "$candidate" ]; then
      wine_server="$candidate"
    fi
  done
  if [ -z "$wine_server" ]; then
    echo "Сервер Wine не найден: программы Wine в префиксе $prefix не завершаются (без Wine они и не работают)."
    return 0
  fi
  echo "Завершение программ Wine в префиксе $prefix (удаленный клиент и службы Wine)..."
  # The locks stay with this script alone.
  WINEPREFIX="$prefix" "$wine_server" -k 8>&- 9>&-
  if ! WINEPREFIX="$prefix" timeout "$wine_end_seconds" "$wine_server" -w 8>&- 9>&-; then
    echo "Программы Wine в префиксе $prefix не завершились за $wine_end_seconds с: префикс не удален. Закройте удаленный клиент и запустите удаление снова." >&2
    return 1
  fi
  echo "Программы Wine в префиксе $prefix завершены."
}

prefix_kept=no
if [ -d "$prefix" ] && ! end_wine_programs; then
  prefix_kept=yes
  failed=yes
fi

bash "$(dirname "${BASH_SOURCE[0]}")/service_remove.sh" 8>&- 9>&-

# On a terminal rm would ask before removing a write-protected file, and Wine makes one
# of every file that Windows marks read-only. rm must not ask, but it still reports
# what is missing (no -f).
if [ "$prefix_kept" = no ]; then
  rm -r --interactive=never "$prefix"
fi

shortcuts=("$HOME/Рабочий стол/$shortcut_name")
# The installation puts the shortcut into the desktop folder the session names, which
# may be another one, and into the applications menu.
named_desktop_dir="$(desktop_dir)"
if [ "$named_desktop_dir" != "$HOME/Рабочий стол" ]; then
  shortcuts+=("$named_desktop_dir/$shortcut_name")
fi
shortcuts+=("$applications_dir/$shortcut_name")
for shortcut in "${shortcuts[@]}"; do
  rm --interactive=never "$shortcut"
done

# What was already gone is no failure: only what is still there is.
for path in "$module_home" "$unit_file" "$prefix" "${shortcuts[@]}"; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    echo "Не удалено: $path" >&2
    failed=yes
  fi
done
if [ "$failed" = yes ]; then
  exit 1
fi
