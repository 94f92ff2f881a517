#!/usr/bin/env bats
# The sandbox itself: the desktop it offers, and that it leaves the machine as
# it found it.

bats_require_minimum_version 1.5.0
load sandboxes
# shellcheck source=sandbox/cgroup.bash
source "${BATS_TEST_DIRNAME}/../../../sandbox/cgroup.bash"
# shellcheck source=sandbox/lib/terminals.bash
source "${BATS_TEST_DIRNAME}/../../../sandbox/lib/terminals.bash"

current_cgroup() {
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

@test "inside: an ordinary user with a service manager, a graphical session, a display with its authority, and xterm as the only terminal" {
  local -a own_terminals
  mapfile -t own_terminals < <(terminal_names own)
  run --separate-stderr "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" -- bash -c '
    set -e
    [ "$(id -un)" = "${ZLVR_SANDBOX_LOGIN_NAME}" ] && [ "$(cat "${ZLVR_SANDBOX}/user-name")" = "${ZLVR_SANDBOX_LOGIN_NAME}" ]
    printf "%s\n" "${ZLVR_SANDBOX_LOGIN_NAME}"
    id -u
    systemctl --user is-system-running
    systemctl --user is-active graphical-session.target
    xdpyinfo -display "${DISPLAY}" | grep "^name of display"
    # The display outlives its last client, as a desktop'"'"'s does: a server
    # that reset itself would forget the mark and refuse clients meanwhile.
    xprop -root -f _SANDBOX_MARK 8s -set _SANDBOX_MARK kept
    xdpyinfo >/dev/null
    xdpyinfo >/dev/null
    xprop -root _SANDBOX_MARK
    readlink -f "$(command -v x-terminal-emulator)"
    for terminal in "$@"; do
      if which "${terminal}"; then exit 1; fi
    done
    printf "%s\n" "${HOME}"
    stat -c "%U %a" "${HOME}" "${XDG_RUNTIME_DIR}"
    busctl --user status >/dev/null && echo "session bus"
    # Without the cookie the display refuses the client.
    if XAUTHORITY=/dev/null xdpyinfo >/dev/null 2>&1; then echo "display open to all"; fi
    ip -o link show | cut -d" " -f2' inside "${own_terminals[@]}"
  [ "${status}" -eq 0 ]
  local user_name="${lines[0]}"
  [ -n "${user_name}" ]
  [ "${user_name}" != root ]
  [ "${lines[1]}" -ne 0 ]
  [ "${lines[2]}" = running ]
  [ "${lines[3]}" = active ]
  [ "${lines[4]}" = "name of display:    :0" ]
  [ "${lines[5]}" = '_SANDBOX_MARK(STRING) = "kept"' ]
  [ "${lines[6]}" = "$(cd "${BATS_TEST_DIRNAME}/../../../sandbox/bin" && pwd)/x-terminal-emulator" ]
  # A home whose path holds a space and Cyrillic letters.
  [[ "${lines[7]}" == *" "* ]]
  [[ "${lines[7]}" == *[А-Яа-я]* ]]
  [ "${lines[8]}" = "${user_name} 700" ]
  [ "${lines[9]}" = "${user_name} 700" ]
  [ "${lines[10]}" = "session bus" ]
  # Only loopback in the network namespace.
  [ "${lines[11]}" = "lo:" ]
  [ "${#lines[@]}" -eq 12 ]
}

@test "--terminal: the named terminal emulator is the only one found, through the sandbox's recording stand-in" {
  local terminal recorder
  recorder="$(cd "${BATS_TEST_DIRNAME}/../../../sandbox" && pwd)/record-terminal"
  local -a own_terminals
  mapfile -t own_terminals < <(terminal_names own)
  for terminal in "${own_terminals[@]}"; do
    run --separate-stderr "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --terminal "${terminal}" -- bash -c '
      terminal="$1"
      shift
      for name in "$@"; do
        if command -v "${name}" >/dev/null; then echo "${name}"; fi
      done
      readlink -f "$(command -v "${terminal}")"' found "${terminal}" "${own_terminals[@]}" x-terminal-emulator xterm
    [ "${status}" -eq 0 ]
    [ "${output}" = "${terminal}"$'\n'"${recorder}" ]
  done
}

# SESSIONS: sandbox/run's --session, then what the session's command sees:
# the session type, the Wayland display, the X display, the manager's copy of
# each, whether an X client gets through and whether the compositor answers.
SESSIONS=(
  "x11|none none :0 :0 X compositor-none"
  "wayland|wayland wayland-1 :0 :0 X compositor"
  "wayland-no-xwayland|wayland wayland-1 none none no-X compositor"
)

@test "--session: the desktop session's displays, also in the user's manager" {
  local entry session expected
  for entry in "${SESSIONS[@]}"; do
    IFS='|' read -r session expected <<<"${entry}"
    run --separate-stderr "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --session "${session}" -- bash -c '
      manager="$(systemctl --user show-environment)"
      printf "%s " "${XDG_SESSION_TYPE:-none}" "${WAYLAND_DISPLAY:-none}" "${DISPLAY:-none}"
      manager_display="$(sed -n "s/^DISPLAY=//p" <<<"${manager}")"
      printf "%s " "${manager_display:-none}"
      if xdpyinfo >/dev/null 2>&1; then printf "X "; else printf "no-X "; fi
      if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        [ "$(sed -n "s/^WAYLAND_DISPLAY=//p" <<<"${manager}")" = "${WAYLAND_DISPLAY}" ] || printf "manager-lacks-wayland "
        [ -S "${XDG_RUNTIME_DIR}/${WAYLAND_DISPLAY}" ] || printf "no-socket "
      fi
      if swaymsg -t get_outputs >/dev/null 2>&1; then echo compositor; else echo compositor-none; fi'
    echo "${session}: [${output}] ${stderr}"
    [ "${status}" -eq 0 ]
    [ "${output}" = "${expected}" ]
  done
  run --separate-stderr "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --session mir -- true
  [ "${status}" -eq 2 ]
  [ "${stderr}" = "sandbox/run: unknown session: mir" ]
  # A compositor that cannot start stops the sandbox at once, before the command.
  # The bound is for a sandbox that would hang, far above a start on a busy machine.
  run --separate-stderr timeout 90 "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --session wayland --hide sway -- echo ran
  [ "${status}" -eq 1 ]
  [ -z "${output}" ]
  # (Where 32-bit programs run emulated, the sandbox's note on it comes first.)
  [[ "$(tail -n 1 <<<"${stderr}")" == "sandbox: sway ended at start-up (see "*"/log/sway.log)" ]]
}

@test "the recording stand-ins and --hide" {
  run --separate-stderr "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --hide tar -- bash -c '
    [ "$(logname)" = "${ZLVR_SANDBOX_LOGIN_NAME}" ] && echo "logname: the user"
    loginctl enable-linger "a b"
    echo "loginctl $?"
    cat "${ZLVR_SANDBOX}/record/loginctl"
    if command -v tar; then echo "tar found"; fi'
  [ "${status}" -eq 0 ]
  [ "${lines[0]}" = "logname: the user" ]
  [ "${lines[1]}" = "loginctl 0" ]
  [ "${lines[2]}" = "loginctl [enable-linger] [a b]" ]
  [ "${#lines[@]}" -eq 3 ]

  run --separate-stderr "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --loginctl-fails -- loginctl enable-linger somebody
  [ "${status}" -eq 1 ]
}

# Other suites' sandboxes start and end beside this suite's, each in a cgroup
# below its caller's: a test that counts cgroups runs its sandboxes from a
# cgroup of its own, as a sandbox does (enter_own_cgroup sets child_cgroup),
# which teardown removes with what a failed test left inside.
teardown() {
  if [ -n "${child_cgroup:-}" ]; then
    leave_own_cgroup
  fi
  rm -rf "${test_dir}"
}

@test "the sandbox ends what it started and leaves no mount, cgroup or file, also when its command fails" {
  enter_own_cgroup zlvr-e2e-test
  local cgroup
  cgroup="$(current_cgroup)"
  [ "${cgroup}" = "${child_cgroup}" ]
  local cgroups_before mounts_before
  cgroups_before="$(find "${cgroup}" -mindepth 1 -maxdepth 1 -type d -name 'zlvr-sandbox.*' | sort)"
  mounts_before="$(sandbox_mounts)"
  local marker="zlvr-sandbox-test-${BATS_TEST_NUMBER}-$$"
  mkdir "${test_dir}/tmp"

  local session
  for session in x11 wayland; do
    # In a Wayland session an X client also starts Xwayland.
    TMPDIR="${test_dir}/tmp" run --separate-stderr "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --session "${session}" --hide tar -- bash -c '
      systemd-run --user --quiet --unit=left-running sleep 600
      systemctl --user is-active left-running.service
      xdpyinfo >/dev/null
      (exec -a "$1" sleep 600) &
      exit 3' sandbox-test "${marker}"
    [ "${status}" -eq 3 ]
    [ "${lines[0]}" = active ]

    run pgrep -f "${marker}"
    [ "${status}" -eq 1 ]
    [ -z "$(ls -A "${test_dir}/tmp")" ]
    [ "$(find "${cgroup}" -mindepth 1 -maxdepth 1 -type d -name 'zlvr-sandbox.*' | sort)" = "${cgroups_before}" ]
    run sandbox_mounts
    [ "${output}" = "${mounts_before}" ]
  done
}

# Every sandbox's X server is :0, and compiles its keymap into a file named
# after its display in /var/lib/xkb. Sandboxes on this machine's root that
# shared the machine's directory wrote that one file at once when started
# together, and some of their X servers did not start ("XKB: Failed to
# compile keymap"; 1 or 2 of 12 started at once, in two of three tries on a
# 15-core machine). Each now has a directory of its own.
@test "sandboxes started together each have their display, with a keymap directory of their own" {
  local count=12 i failed=0
  local -a pids=()
  for i in $(seq 1 "${count}"); do
    "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" -- sh -c 'findmnt -n -o SOURCE /var/lib/xkb && xdpyinfo >/dev/null' \
      >"${test_dir}/out.${i}" 2>&1 3>&- &
    pids+=("$!")
  done
  for i in $(seq 1 "${count}"); do
    if ! wait "${pids[$((i - 1))]}"; then
      echo "sandbox ${i} of ${count}:"
      cat "${test_dir}/out.${i}"
      failed=$((failed + 1))
    fi
  done
  [ "${failed}" -eq 0 ]
  for i in $(seq 1 "${count}"); do
    grep -qx sandbox-xkb "${test_dir}/out.${i}"
  done
}

# RACES: what happens to a /tmp entry of another program's while the sandbox
# carries /tmp over (tests/e2e/host/fixtures/tmp-race/mount), the sandbox's status,
# and the last line of its errors. With no race, the entry's name holds what
# the sandbox's table of mounts writes as escapes: a space, a tab, a backslash
# and a line break.
RACES=(
  "none|0|"
  "vanish|0|"
  "refuse|1|sandbox: cannot carry @ENTRY@ over into the sandbox's /tmp: mount: /proc/self/fd/3/@ENTRY@: refused by the test"
)

@test "/tmp entries are carried over, whatever their names hold; one that goes away while the sandbox starts is left out; one that cannot be carried over stops it" {
  # The stand-in for mount lies outside /tmp, which the sandbox covers with its
  # own before it carries the entries over (this tree may lie in /tmp).
  local tools
  tools="$(mktemp -d /run/zlvr-tmp-race.XXXXXX)"
  cp "${BATS_TEST_DIRNAME}/fixtures/tmp-race/mount" "${tools}/"
  local entry race expected_status expected_error host_entry name template
  for entry in "${RACES[@]}"; do
    IFS='|' read -r race expected_status expected_error <<<"${entry}"
    template=zlvr-race.XXXXXX
    if [ "${race}" = none ]; then
      template=$'zlvr race\t\\\n.XXXXXX'
    fi
    host_entry="$(mktemp -d "/tmp/${template}")"
    # The sandbox's user looks into it.
    chmod 0755 "${host_entry}"
    touch "${host_entry}/carried"
    name="${host_entry##*/}"
    PATH="${tools}:${PATH}" ZLVR_RACE="${race}" ZLVR_RACE_ENTRY="${name}" \
      run --separate-stderr "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" -- bash -c '
        if [ -e "/tmp/$1/carried" ]; then echo carried; fi
        echo ran' race "${name}"
    echo "${race}: [${output}] ${stderr}"
    local left=no
    if [ -e "${host_entry}" ]; then
      left=yes
      rm -rf "${host_entry}"
    fi
    [ "${status}" -eq "${expected_status}" ]
    case "${race}" in
      none)
        [ "${output}" = $'carried\nran' ]
        ;;
      vanish)
        # The entry went away in the middle of the sandbox's start.
        [ "${left}" = no ]
        [ "${output}" = ran ]
        ;;
      refuse)
        [ -z "${output}" ]
        [ "$(tail -n 1 <<<"${stderr}")" = "${expected_error//@ENTRY@/${name}}" ]
        ;;
    esac
  done
  rm -rf "${tools}"
}

# The project's tree is bound into a root before /tmp is covered: a tree that
# is itself an entry of /tmp is then bound at the same place twice.
@test "from a tree that is itself an entry of /tmp, the sandbox starts, on a root too" {
  local copy
  copy="$(mktemp -d /tmp/zlvr-tree.XXXXXX)"
  chmod 0755 "${copy}"
  cp -a "${BATS_TEST_DIRNAME}/../../../sandbox" "${copy}/"
  run --separate-stderr "${copy}/sandbox/run" "${ROOT_OPTIONS[@]}" -- bash -c 'echo ran'
  rm -rf "${copy}"
  echo "[${output}] ${stderr}"
  [ "${status}" -eq 0 ]
  [ "${output}" = ran ]
}

@test "--keep-in leaves the sandbox's directory at DIR with its home for inspection, and takes no DIR that exists" {
  local kept="${test_dir}/kept"
  local home
  # shellcheck disable=SC2016  # expanded by the sandbox user's shell
  run --separate-stderr "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --keep-in "${kept}" -- bash -c 'echo kept >"${HOME}/file"; printf "%s\n" "${ZLVR_SANDBOX}" "${HOME}"'
  [ "${status}" -eq 0 ]
  [ "${lines[0]}" = "${kept}" ]
  home="${lines[1]}"
  [[ "${home}" == "${kept}/home/"* ]]
  [ "$(cat "${kept}/user-home")" = "${home}" ]
  [ "$(cat "${home}/file")" = kept ]

  # A directory that exists, even an empty one, is refused before anything starts.
  local existing
  for existing in "${kept}" "${test_dir}/empty"; do
    mkdir -p "${existing}"
    run --separate-stderr "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --keep-in "${existing}" -- true
    [ "${status}" -eq 2 ]
    [ "${stderr}" = "sandbox/run: --keep-in ${existing} exists already: name a directory for the sandbox to make" ]
  done
  [ -z "$(ls -A "${test_dir}/empty")" ]
  [ "$(cat "${home}/file")" = kept ]
}

@test "32-bit programs run inside, emulated where the kernel runs none, and the sandbox says so once" {
  run --separate-stderr "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" -- /lib/ld-linux.so.2 --help
  [ "${status}" -eq 0 ]
  [[ "${lines[0]}" == "Usage: /lib/ld-linux.so.2 "* ]]
  # The note says why: the kernel runs none, or ZLVR_EMULATE_32BIT=1 asks.
  local notes
  notes="$(grep -c "run under QEMU's user-mode emulator" <<<"${stderr}" || true)"
  if /lib/ld-linux.so.2 --help >/dev/null 2>&1 && [ "${ZLVR_EMULATE_32BIT:-}" != 1 ]; then
    [ "${notes}" -eq 0 ]
  else
    [ "${notes}" -eq 1 ]
  fi
}

# Where the kernel runs 32-bit programs, this is the one place the emulated
# path of Wine is taken; where it runs none, every Wine suite takes it.
@test "under QEMU's emulator, Wine starts a Windows program that must lie at 0x400000, as the client's installer must" {
  if ! /lib/ld-linux.so.2 --help >/dev/null 2>&1; then
    skip "32-bit programs run emulated here: every suite that installs the client shows this"
  fi
  # shellcheck disable=SC2016  # expanded by the sandbox user's shell
  run --separate-stderr env ZLVR_EMULATE_32BIT=1 "${SANDBOX_RUN}" "${ROOT_OPTIONS[@]}" --home-tar "${ZLVR_PREFIX_TAR}" -- bash -c '
    export WINEPREFIX="${HOME}/$2" WINEDEBUG=-all
    timeout 120 wine "$1"
    timeout 60 wineserver -w' fixed-base "${ZLVR_FIXED_BASE_EXE}" "${PREFIX_DIR_NAME}"
  echo "${output}"
  echo "${stderr}"
  [ "${status}" -eq 0 ]
  [[ "${stderr}" == *"run under QEMU's user-mode emulator"* ]]
  # Wine's console ends its lines with CR LF.
  [ "$(tr -d '\r' <<<"${output}")" = "module at 0x00400000" ]
}
