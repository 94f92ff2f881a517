#!/usr/bin/env bats
# tests/cpu-first: a command in a cgroup of its own with the larger share of
# the processor, its status passed on, and nothing left behind.

setup() {
  bats_require_minimum_version 1.5.0
  cpu_first="${BATS_TEST_DIRNAME}/cpu-first"
}

# The caller's cgroup in the cpu controller's hierarchy.
own_cpu_cgroup() {
  awk -F: '$2 ~ /(^|,)cpu(,|$)/ { print $3 }' /proc/self/cgroup
}

# What a command run by cpu-first reports: its cgroup, and that cgroup's share.
report_share() {
  local group
  group="$(own_cpu_cgroup)"
  echo "group ${group}"
  echo "shares $(cat "/sys/fs/cgroup/cpu${group}/cpu.shares")"
}

@test "the command runs in a cgroup of its own below the caller's with ten times the share, its status comes back and the cgroup goes, also after what it left running" {
  if [ ! -f /sys/fs/cgroup/cpu/cpu.shares ]; then
    skip "no cgroup v1 cpu hierarchy at /sys/fs/cgroup/cpu on this machine"
  fi
  local own
  own="$(own_cpu_cgroup)"
  export -f own_cpu_cgroup report_share
  # Each: the command's status, and whether it leaves a process that ends
  # a moment after it.
  local status_wanted left
  for status_wanted in 0 7; do
    for left in no yes; do
      run "${cpu_first}" bash -c 'report_share; if [ "$2" = yes ]; then (sleep 2 &); fi; exit "$1"' _ "${status_wanted}" "${left}"
      echo "status ${status_wanted}, left ${left}: ${output}"
      [ "${status}" -eq "${status_wanted}" ]
      [[ "${output}" == *"shares 10240"* ]]
      local group
      group="$(sed -n 's/^group //p' <<<"${output}")"
      [[ "${group}" == "${own%/}/zlvr-cpu-first."* ]]
      [ ! -e "/sys/fs/cgroup/cpu${group}" ]
    done
  done
}

@test "without the cpu hierarchy the command runs at the ordinary share, and a note says so" {
  run --separate-stderr env ZLVR_CPU_CGROUP_ROOT="${BATS_TEST_TMPDIR}/none" "${cpu_first}" bash -c 'echo ran; exit 3'
  [ "${status}" -eq 3 ]
  [ "${output}" = ran ]
  [ "${stderr}" = "tests/cpu-first: no cgroup v1 cpu hierarchy at ${BATS_TEST_TMPDIR}/none: running at the ordinary share" ]
}

@test "without a command it says how to call it" {
  run -2 "${cpu_first}"
  [ "${output}" = "usage: tests/cpu-first COMMAND [ARG...]" ]
}
