# Shared by the suites that start sandboxes themselves, as root, one or more a
# test (ZLVR_SANDBOX_ROOT names the root file system to run them on, if not
# this machine's).
# shellcheck shell=bash disable=SC2034  # the variables are used by the test files

# shellcheck source=tests/lib/product.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/product.bash"

SANDBOX_RUN="$(dirname "${BATS_TEST_FILENAME}")/../../../sandbox/run"
# What a sandbox runs to play the user at the installer (tests/e2e/guest).
RUN_INSTALLER="$(dirname "${BATS_TEST_FILENAME}")/../guest/run-installer"
ROOT_OPTIONS=()
if [ -n "${ZLVR_SANDBOX_ROOT:-}" ]; then
  ROOT_OPTIONS=(--root "${ZLVR_SANDBOX_ROOT}")
fi

# Each test gets test_dir for the sandboxes it keeps: the sandbox's user must
# reach them, and bats' own directories are private to root.
setup() {
  test_dir="$(mktemp -d "${BATS_TMPDIR:-/tmp}/zlvr-e2e-test.XXXXXX")"
  chmod 755 "${test_dir}"
}

teardown() {
  rm -rf "${test_dir}"
}
