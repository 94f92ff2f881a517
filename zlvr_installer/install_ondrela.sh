# Interactive set-up of the remote client in a 32-bit Wine prefix of its own.
# Run as "bash ./install_ondrela.sh" in the package directory. No command stops the
# script: each one shows its own messages in the terminal window.

separator="============================================================================="
prefix="$HOME/Wine32_OndrelaRemote"
client_dir="$prefix/drive_c/Program Files/OndrelaRemote_1.0"
shortcut_name="Удаленный клиент Ондрела.desktop"
applications_dir="$HOME/.local/share/applications"
# The client's path as one argument in the Exec value of a desktop entry: in double
# quotes, each backslash written as four (Exec quoting, then value escaping). A space
# escaped with a backslash instead is no valid value escape, and newer GLib refuses it.
launcher_arg='"C:\\\\Program Files\\\\OndrelaRemote_1.0\\\\zlvr_launcher.exe"'

echo "$separator"
cat ./README.md
echo "$separator"

export WINEARCH=win32
export WINEPREFIX="$prefix"
wineboot -i

echo "Добавление ассоциаций для .tif файлов в реестр Wine..."
wine reg add 'HKCR\.tif' /ve /d 'tiffile' /f
wine reg add 'HKCR\.tif' /v 'Content Type' /d 'image/tiff' /f
wine reg add 'HKCR\tiffile' /ve /d 'TIF Image' /f
wine reg add 'HKCR\tiffile\shell' /ve /d '' /f
wine reg add 'HKCR\tiffile\shell\open' /ve /d '' /f
wine reg add 'HKCR\tiffile\shell\open\command' /ve /d '"C:\windows\system32\winebrowser.exe" "%1"' /f
wine reg add 'HKCR\tiffile\shell\open\ddeexec' /ve /d '"%1",,-1,0,,,,' /f
wine reg add 'HKCR\tiffile\shell\open\ddeexec' /v 'NoActivateHandler' /d '' /f
wine reg add 'HKCR\tiffile\shell\open\ddeexec\Application' /ve /d 'IExplore' /f
wine reg add 'HKCR\tiffile\shell\open\ddeexec\Topic' /ve /d 'WWW_OpenURL' /f
echo "Ассоциации для .tif файлов успешно добавлены в реестр Wine!"

cp -f ./ZLVR_1030_Full.exe "$prefix/drive_c/ZLVR_1030_Full.exe"
wine 'C:\ZLVR_1030_Full.exe'

# The shortcut goes to the desktop folder the session names; where none is named, or
# the home itself (a disabled desktop folder), it goes to the usual Russian one.
desktop_dir="$HOME/Рабочий стол"
if command -v xdg-user-dir > /dev/null; then
  named_desktop_dir="$(xdg-user-dir DESKTOP)"
  if [ -n "$named_desktop_dir" ] && [ "$named_desktop_dir" != "$HOME" ] && [ "$named_desktop_dir" != "$HOME/" ]; then
    desktop_dir="$named_desktop_dir"
  fi
fi

# Desktop Entry Exec quoting inside double quotes: \ " ` $ take a backslash; then the
# value escaping of the file doubles every backslash; "%" starts a field code.
exec_prefix="$(printf '%s' "$prefix" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')"

mkdir -p "$desktop_dir"
printf '%s\n' '[Desktop Entry]' 'Name=Удаленный клиент Ондрела' "Exec=env WINEPREFIX=\"$exec_prefix\" wine $launcher_arg" 'Type=Application' 'StartupNotify=true' 'StartupWMClass=zlvr_launcher.exe' > "$desktop_dir/$shortcut_name"
chmod 0755 "$desktop_dir/$shortcut_name"
mkdir -p "$applications_dir"
cp -f "$desktop_dir/$shortcut_name" "$applications_dir/$shortcut_name"
# GNOME and MATE file managers start a desktop launcher only once it is marked trusted.
# Elsewhere the mark is not supported, which does not matter: its complaint is dropped.
gio set "$desktop_dir/$shortcut_name" metadata::trusted true 2> /dev/null

# When the client's installer was cancelled the directory is missing: the two commands
# then run in the package directory and report that themselves.
# shellcheck disable=SC2164
cd "$client_dir"
wine regsvr32 /s FastReport3.dll
wine regedit FRLanguage.reg

echo "$separator"
# The window closes when the script ends; on a terminal it stays until the user has read it.
echo "Нажмите Enter, чтобы закрыть окно."
if [ -t 0 ]; then
  read -r
fi
