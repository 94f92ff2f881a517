#!/usr/bin/env bats
# shellcheck on every shell script of the tree, found by its name (.bash, .sh)
# or its first line (a bash or sh interpreter), so that a new script is
# checked without being listed: once, not on each platform the suites that
# use them run on. The package's own scripts are checked with the package
# (tests/package/lint.bats); bats files are bats' own dialect.

# shell_scripts: the tree's shell scripts but the package's, one a line.
shell_scripts() {
  local file first
  git ls-files -z | while IFS= read -r -d '' file; do
    case "${file}" in
      zlvr_installer/* | *.bats) continue ;;
      *.bash | *.sh)
        echo "${file}"
        continue
        ;;
    esac
    first=""
    IFS= read -r first <"${file}" || true
    if [[ "${first}" =~ ^#!.*[/\ ](ba)?sh$ ]]; then
      echo "${file}"
    fi
  done
}

@test "every shell script of the tree passes shellcheck" {
  cd "${BATS_TEST_DIRNAME}/.."
  local scripts
  mapfile -t scripts < <(shell_scripts)
  # Scripts of each kind, by name and by first line, in each part of the
  # tree: a pattern that missed them would check less than a hand list did.
  local known
  for known in sandbox/run tools/test tests/cpu-first bench/run tests/launcher/helpers.bash \
    tests/launcher/recorders/terminal tests/launcher/recorders/which tests/launcher/on-stick \
    tests/package/helpers.bash tests/package/recorder tests/package/own-network sandbox/lib/packages.bash; do
    printf '%s\n' "${scripts[@]}" | grep -qxF "${known}"
  done
  shellcheck -x "${scripts[@]}"
}
