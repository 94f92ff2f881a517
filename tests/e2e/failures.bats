#!/usr/bin/env bats
# Failure paths of the installer on the real platform, each in a sandbox of its
# own that is kept in the test's directory for the checks.

load helpers
load sandboxes

# sandbox_dir: the one sandbox directory kept in this test's directory.
sandbox_dir() {
  local dirs=("${test_dir}"/zlvr-sandbox.*)
  [ "${#dirs[@]}" -eq 1 ] && [ -d "${dirs[0]}" ] && echo "${dirs[0]}"
}

# run_failing_installer SANDBOX_OPTION...: runs the installer in a sandbox with
# those options and checks that it failed with exactly one failure line; sets
# state (the kept sandbox directory) and lines (that failure line).
run_failing_installer() {
  run "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --keep-in "${test_dir}" "$@" -- "${BATS_TEST_DIRNAME}/run-installer"
  [ "${status}" -eq 0 ]
  state="$(sandbox_dir)"
  [ "$(cat "${state}/installer.status")" = 1 ]
  run failure_lines "${state}/installer.err"
  [ "${#lines[@]}" -eq 1 ]
}

@test "a failing loginctl stops the run with \"exit status 1\" and no terminal window" {
  run_failing_installer --loginctl-fails
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}exit\ status\ 1$ ]]
  [ "$(tail -n 1 "${state}/installer.err")" = "${lines[0]}" ]

  run cat "${state}/record/loginctl"
  [ "${output}" = "[enable-linger][ondrela]" ]
  # The terminal emulator was never started.
  [ ! -e "${state}/record/x-terminal-emulator" ]
  # The service was installed before the lingering request failed.
  local homes=("${state}/home/"*)
  [ -f "${homes[0]}/.config/systemd/user/zlv5local.service" ]
  [ -d "${homes[0]}/Загрузки/zlvr_installer" ]
}

@test "a missing tar stops the run with the not-found text and leaves the archive" {
  run_failing_installer --hide tar
  [[ "${lines[0]}" =~ ${FAILURE_LINE_START}exec:\ \"tar\":\ executable\ file\ not\ found\ in\ \$PATH$ ]]

  local downloads=("${state}/home/"*"/Загрузки")
  [ -f "${downloads[0]}/zlvr_installer.tar.gz" ]
  # The package directory was made ready for tar, which never ran.
  [ -z "$(ls -A "${downloads[0]}/zlvr_installer")" ]
  run tar -tzf "${downloads[0]}/zlvr_installer.tar.gz"
  [ "${lines[0]}" = "./zlvr_installer/" ]
  # Nothing after the unpacking ran.
  [ ! -e "${state}/record/loginctl" ]
  [ ! -e "${state}/record/x-terminal-emulator" ]
}
