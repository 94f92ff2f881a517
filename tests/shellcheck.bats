#!/usr/bin/env bats
# shellcheck on the scripts of the sandbox, the tools and the test helpers:
# once, not on each platform the suites that use them run on.

@test "the sandbox, the demo and the end-to-end helpers pass shellcheck" {
  cd "${BATS_TEST_DIRNAME}/.."
  shellcheck -x sandbox/run sandbox/init sandbox/record-terminal sandbox/lib/*.bash \
    sandbox/bin/* sandbox/emulated sandbox/install-emulator sandbox/make-root \
    sandbox/boot sandbox/boot-init sandbox/login.bash sandbox/cgroup.bash \
    sandbox/debian-mirror.bash tools/demo tools/demo-run tools/install-deps tools/test tests/lib/*.bash \
    tests/e2e/guest/run-installer tests/e2e/guest/helpers.bash tests/e2e/host/sandboxes.bash \
    tests/e2e/host/make-prefix tests/e2e/host/fixtures/tmp-race/mount tests/cpu-first \
    bench/run bench/launcher-phase bench/launcher-phase-run
}
