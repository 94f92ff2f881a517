# The launcher's failure line, as every suite reads it, inside a sandbox or
# beside one.
# shellcheck shell=bash disable=SC2034  # the variables are used by the test files

# The start of the launcher's failure line: local date and time.
FAILURE_LINE_START='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

# failure_lines FILE: the failure lines among FILE's lines.
failure_lines() {
  grep -E "${FAILURE_LINE_START}" "$1" || true
}
