# shellcheck shell=bash
# shellcheck source=tests/lib/product.bash
source "$(dirname "${BASH_SOURCE[0]}")/product.bash"

# expected_unit_for HOME USER MODULE: the unit file service_install.sh writes for
# that home and login name, MODULE being the program as ExecStart names it (the
# plain path, or the path in double quotes when the home holds white space).
# The paths must hold no "%", "\" or double quote, which the unit escapes.
expected_unit_for() {
  local unit
  unit="$(cat "$(dirname "${BASH_SOURCE[0]}")/module.service.in")"
  unit="${unit//@MODULE@/"$3"}"
  unit="${unit//@MODULE_HOME@/"$1/$MODULE_HOME_NAME"}"
  unit="${unit//@PORT@/"$MODULE_PORT"}"
  unit="${unit//@SERVICE@/"$SERVICE_NAME"}"
  unit="${unit//@HOME@/"$1"}"
  printf '%s\n' "${unit//@USER@/"$2"}"
}
