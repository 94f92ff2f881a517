# Shared by the end-to-end tests. Inside the sandbox HOME, ZLVR_SANDBOX and the
# desktop's environment are set by sandbox/run; ZLVR_INSTALLER names the
# installer under test.
# shellcheck shell=bash disable=SC2034  # the variables are used by the test files

# shellcheck source=tests/lib/expected_unit.bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/expected_unit.bash"

# Where a user would run the installer from, and what it puts in place.
WORK_DIR="${HOME}/Загрузки"
PACKAGE_DIR="${WORK_DIR}/zlvr_installer"
MODULE_HOME="${HOME}/zlv5local"
UNIT_FILE="${HOME}/.config/systemd/user/zlv5local.service"
PREFIX="${HOME}/Wine32_OndrelaRemote"
CLIENT_DIR="${PREFIX}/drive_c/Program Files/OndrelaRemote_1.0"
SHORTCUT_NAME="Удаленный клиент Ондрела.desktop"
MENU_ENTRY="${HOME}/.local/share/applications/${SHORTCUT_NAME}"
LOGIN_NAME="${ZLVR_SANDBOX_LOGIN_NAME:-}"

# The start of the launcher's failure line: local date and time.
FAILURE_LINE_START='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

# The package's entries and their modes once unpacked under umask 022.
PACKAGE_ENTRIES=(
  "755 ."
  "644 ZLVR_1030_Full.exe"
  "755 apiserver"
  "755 service_install.sh"
  "755 service_remove.sh"
  "755 service_status.sh"
  "755 install_ondrela.sh"
  "644 README.md"
  "755 uninstall.sh"
  "755 ${SHORTCUT_NAME}"
)

# run_installer NAME: runs the installer from WORK_DIR with no input, keeping
# its output in NAME.out and NAME.err and its exit status in NAME.status.
run_installer() {
  local name="$1"
  if [ -z "${ZLVR_INSTALLER:-}" ]; then
    echo "ZLVR_INSTALLER must name the installer under test" >&2
    return 1
  fi
  mkdir -p "${WORK_DIR}"
  local status=0
  (cd "${WORK_DIR}" && "${ZLVR_INSTALLER}" </dev/null >"${name}.out" 2>"${name}.err") || status=$?
  echo "${status}" >"${name}.status"
}

# failure_lines FILE: the failure lines among FILE's lines.
failure_lines() {
  grep -E "${FAILURE_LINE_START}" "$1" || true
}

# package_listing DIR: "MODE NAME" for DIR itself and every entry in it.
package_listing() {
  (cd "$1" && stat -c '%a %n' . ./* | sed -e 's| \./| |')
}

# expected_package_listing: the listing the package directory must show.
expected_package_listing() {
  printf '%s\n' "${PACKAGE_ENTRIES[@]}" | LC_ALL=C sort -k2
}

# reg_sz KEY [NAME]: prints the data of the string value NAME of KEY in the
# installation's prefix (the key's default value without NAME); fails when the
# value is missing or not a string.
reg_sz() {
  local key="$1"
  local output
  local label
  if [ "$#" -ge 2 ]; then
    label="$2"
    output="$(WINEPREFIX="${PREFIX}" wine reg query "${key}" /v "$2" 2>/dev/null)" || return 1
  else
    label="(Default)"
    output="$(WINEPREFIX="${PREFIX}" wine reg query "${key}" /ve 2>/dev/null)" || return 1
  fi
  local line
  while IFS= read -r line; do
    line="${line%$'\r'}"
    if [[ "${line}" == "    ${label}    REG_SZ    "* ]]; then
      printf '%s\n' "${line#"    ${label}    REG_SZ    "}"
      return 0
    fi
  done <<<"${output}"
  return 1
}

# The ten .tif entries: key, value name (empty: the default value), data.
TIF_ENTRIES=(
  '.tif||tiffile'
  '.tif|Content Type|image/tiff'
  'tiffile||TIF Image'
  'tiffile\shell||'
  'tiffile\shell\open||'
  'tiffile\shell\open\command||"C:\windows\system32\winebrowser.exe" "%1"'
  'tiffile\shell\open\ddeexec||"%1",,-1,0,,,,'
  'tiffile\shell\open\ddeexec|NoActivateHandler|'
  'tiffile\shell\open\ddeexec\Application||IExplore'
  'tiffile\shell\open\ddeexec\Topic||WWW_OpenURL'
)

# check_tif_entries: prints every entry whose data differs; fails if any does.
check_tif_entries() {
  local entry key name data actual
  local wrong=0
  for entry in "${TIF_ENTRIES[@]}"; do
    IFS='|' read -r key name data <<<"${entry}"
    if [ -n "${name}" ]; then
      actual="$(reg_sz "HKCR\\${key}" "${name}")" || actual="<missing>"
    else
      actual="$(reg_sz "HKCR\\${key}")" || actual="<missing>"
    fi
    if [ "${actual}" != "${data}" ]; then
      printf 'HKCR\\%s [%s]: expected [%s], found [%s]\n' "${key}" "${name:-(Default)}" "${data}" "${actual}"
      wrong=1
    fi
  done
  return "${wrong}"
}

# expected_unit: the unit file service_install.sh must write for this home and
# login name (the program path quoted, since the home holds a space).
expected_unit() {
  expected_unit_for "${HOME}" "${LOGIN_NAME}" "\"${MODULE_HOME}/zlv5local\""
}

# module_answer: the local module's answer to GET / on localhost:9443; a
# module that has just been started gets a few seconds to open its port.
module_answer() {
  curl --silent --show-error --max-time 20 --retry 10 --retry-delay 1 --retry-connrefused http://localhost:9443/
}

# module_silent: nothing answers on localhost:9443.
module_silent() {
  ! curl --silent --max-time 20 http://localhost:9443/
}

# check_module_answer: the answer names the unit's parameters and comes from
# the service's own process.
check_module_answer() {
  local answer
  answer="$(module_answer)" || return 1
  local pid
  pid="$(systemctl --user show --property=MainPID --value zlv5local)"
  local expected
  local wrong=0
  for expected in '"status":"running"' '"logLevel":"warn"' '"host":"localhost"' '"port":9443' \
    "\"workDir\":\"${MODULE_HOME}/tmp\"" "\"pid\":${pid}}"; do
    if [[ "${answer}" != *"${expected}"* ]]; then
      printf 'answer %s lacks %s\n' "${answer}" "${expected}"
      wrong=1
    fi
  done
  return "${wrong}"
}
