#!/usr/bin/env bats
# The sandbox itself: the desktop it offers, and that it leaves the machine as
# it found it.

SANDBOX_RUN="${BATS_TEST_DIRNAME}/../../sandbox/run"

own_cgroup() {
  local root=/sys/fs/cgroup/unified
  if [ "$(stat -f -c %T /sys/fs/cgroup)" = cgroup2fs ]; then
    root=/sys/fs/cgroup
  fi
  echo "${root}$(sed -n 's/^0:://p' /proc/self/cgroup)"
}

# The host's mounts where the sandbox mounts its own, and any mount of its names.
sandbox_mounts() {
  awk '$5 ~ "^/(tmp|run/systemd|run/user|sys/fs/cgroup|usr/bin)(/|$)" || / - [^ ]+ sandbox-/ { print $5, $(NF - 1) }' \
    /proc/self/mountinfo | sort
}

@test "inside: the user's service manager, a graphical session, a display and xterm as the only terminal" {
  run "${SANDBOX_RUN}" -- bash -c '
    set -e
    systemctl --user is-system-running
    systemctl --user is-active graphical-session.target
    xdpyinfo -display "${DISPLAY}" | grep "^name of display"
    readlink -f "$(command -v x-terminal-emulator)"
    for terminal in mate-terminal konsole gnome-terminal; do
      if which "${terminal}"; then exit 1; fi
    done
    printf "%s\n" "${HOME}"
    ip -o link show | cut -d" " -f2'
  [ "${status}" -eq 0 ]
  [ "${lines[0]}" = running ]
  [ "${lines[1]}" = active ]
  [ "${lines[2]}" = "name of display:    :0" ]
  [ "${lines[3]}" = "$(cd "${BATS_TEST_DIRNAME}/../../sandbox/bin" && pwd)/x-terminal-emulator" ]
  # A home whose path holds a space and Cyrillic letters.
  [[ "${lines[4]}" == *" "* ]]
  [[ "${lines[4]}" == *[А-Яа-я]* ]]
  # Only loopback in the network namespace.
  [ "${lines[5]}" = "lo:" ]
  [ "${#lines[@]}" -eq 6 ]
}

@test "the recording stand-ins and --hide" {
  run "${SANDBOX_RUN}" --hide tar -- bash -c '
    logname
    loginctl enable-linger "a b"
    echo "loginctl $?"
    cat "${ZLVR_SANDBOX}/record/loginctl"
    if command -v tar; then echo "tar found"; fi'
  [ "${status}" -eq 0 ]
  [ "${lines[0]}" = ondrela ]
  [ "${lines[1]}" = "loginctl 0" ]
  [ "${lines[2]}" = "[enable-linger][a b]" ]
  [ "${#lines[@]}" -eq 3 ]

  run "${SANDBOX_RUN}" --loginctl-fails -- loginctl enable-linger ondrela
  [ "${status}" -eq 1 ]
}

@test "the sandbox ends what it started and leaves no mount, cgroup or file, also when its command fails" {
  local cgroup
  cgroup="$(own_cgroup)"
  local cgroups_before mounts_before
  cgroups_before="$(find "${cgroup}" -mindepth 1 -maxdepth 1 -type d -name 'zlvr-sandbox.*' | sort)"
  mounts_before="$(sandbox_mounts)"
  local marker="zlvr-sandbox-test-${BATS_TEST_NUMBER}-$$"
  mkdir "${BATS_TEST_TMPDIR}/tmp"

  TMPDIR="${BATS_TEST_TMPDIR}/tmp" run "${SANDBOX_RUN}" --hide tar -- bash -c '
    systemd-run --user --quiet --unit=left-running sleep 600
    systemctl --user is-active left-running.service
    (exec -a "$1" sleep 600) &
    exit 3' sandbox-test "${marker}"
  [ "${status}" -eq 3 ]
  [ "${lines[0]}" = active ]

  run pgrep -f "${marker}"
  [ "${status}" -eq 1 ]
  [ -z "$(ls -A "${BATS_TEST_TMPDIR}/tmp")" ]
  [ "$(find "${cgroup}" -mindepth 1 -maxdepth 1 -type d -name 'zlvr-sandbox.*' | sort)" = "${cgroups_before}" ]
  run sandbox_mounts
  [ "${output}" = "${mounts_before}" ]
}

@test "--keep-in leaves the sandbox's directory with its home for inspection" {
  run "${SANDBOX_RUN}" --keep-in "${BATS_TEST_TMPDIR}" -- bash -c 'echo kept >"${HOME}/file"; printf "%s\n" "${HOME}"'
  [ "${status}" -eq 0 ]
  [ "$(cat "${output}/file")" = kept ]
  [[ "${output}" == "${BATS_TEST_TMPDIR}/zlvr-sandbox."* ]]
}

@test "the sandbox, the demo and the end-to-end helpers pass shellcheck" {
  cd "${BATS_TEST_DIRNAME}/../.."
  shellcheck -x sandbox/run sandbox/init sandbox/demo-run sandbox/bin/* tools/demo \
    tests/e2e/run-installer tests/e2e/helpers.bash
}
