# Reads and changes a Wine prefix's registry as data, in the files Wine keeps
# it in (system.reg, user.reg), whatever the language of Wine's own programs.
# The files are current once Wine's session in the prefix has ended
# (wineserver -w), and a change made here is seen by the next session: never
# call these while Wine runs in the prefix.
# shellcheck shell=bash

# registry_location PREFIX KEY: prints the file that holds KEY (HKCR\…,
# HKLM\…, HKCU\… or the long root names) and, on a second line, the key's
# name in that file, lower case (names compare whatever their case).
registry_location() {
  local prefix="$1" key="$2"
  local root="${key%%\\*}" rest="${key#*\\}"
  case "${root^^}" in
    HKCR | HKEY_CLASSES_ROOT)
      printf '%s\n%s\n' "${prefix}/system.reg" "software\\classes\\${rest,,}"
      ;;
    HKLM | HKEY_LOCAL_MACHINE)
      printf '%s\n%s\n' "${prefix}/system.reg" "${rest,,}"
      ;;
    HKCU | HKEY_CURRENT_USER)
      printf '%s\n%s\n' "${prefix}/user.reg" "${rest,,}"
      ;;
    *)
      echo "registry_location: unknown root key in ${key}" >&2
      return 1
      ;;
  esac
}

# The awk program shared by the reader and the writer: ENVIRON["key"] is the
# key's name as registry_location prints it (passed through the environment:
# awk would read backslashes in -v values as escapes); in_key tells whether
# the line read lies in that key's section. A section starts with [NAME] and
# a time, its backslashes doubled.
# shellcheck disable=SC2016  # awk's own program
REGISTRY_AWK_SECTIONS='
  # unescape(TEXT): TEXT with each backslash escape (\\, \") read as the
  # character it stands for.
  function unescape(text,    out, i, c) {
    out = ""
    for (i = 1; i <= length(text); i++) {
      c = substr(text, i, 1)
      if (c == "\\" && i < length(text)) {
        i++
        c = substr(text, i, 1)
      }
      out = out c
    }
    return out
  }
  /^\[.*\] [0-9]+$/ {
    name = $0
    sub(/\] [0-9]+$/, "", name)
    in_key = (tolower(unescape(substr(name, 2))) == ENVIRON["key"])
  }
  /^$/ { in_key = 0 }
'

# registry_string PREFIX KEY [NAME]: prints the data of the string value NAME
# of KEY (the key's default value without NAME); fails when the value is
# missing or not a string (REG_SZ).
registry_string() {
  local file key
  { read -r file && read -r key; } < <(registry_location "$1" "$2") || return 1
  local value='@'
  if [ -n "${3:-}" ]; then
    value="\"${3}\""
  fi
  key="${key}" value="${value}" awk "${REGISTRY_AWK_SECTIONS}"'
    in_key && index($0, ENVIRON["value"] "=\"") == 1 && /"$/ {
      data = substr($0, length(ENVIRON["value"]) + 3)
      print unescape(substr(data, 1, length(data) - 1))
      found = 1
      exit
    }
    END { exit !found }' "${file}"
}

# registry_set_string PREFIX KEY DATA: replaces the data of KEY's default
# string value, which must be there.
registry_set_string() {
  local file key data
  { read -r file && read -r key; } < <(registry_location "$1" "$2") || return 1
  data="${3//\\/\\\\}"
  data="${data//\"/\\\"}"
  key="${key}" data="${data}" awk "${REGISTRY_AWK_SECTIONS}"'
    in_key && /^@="/ { $0 = "@=\"" ENVIRON["data"] "\""; done = 1 }
    { print }
    END { exit !done }' "${file}" >"${file}.new" || { rm -f "${file}.new"; return 1; }
  mv -f "${file}.new" "${file}"
}

# registry_delete_key PREFIX KEY: removes KEY's section (its values; its
# subkeys have sections of their own), which must be there.
registry_delete_key() {
  local file key
  { read -r file && read -r key; } < <(registry_location "$1" "$2") || return 1
  key="${key}" awk "${REGISTRY_AWK_SECTIONS}"'
    in_key { done = 1; next }
    { print }
    END { exit !done }' "${file}" >"${file}.new" || { rm -f "${file}.new"; return 1; }
  mv -f "${file}.new" "${file}"
}
