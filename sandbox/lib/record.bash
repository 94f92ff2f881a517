# The one record format of every recording stand-in (the sandbox's in
# sandbox/bin and the terminal's link to sandbox/record-terminal, the tests'
# own): one line a call,
#   NAME [ARG]... KEY=[VALUE]...
# the name it was called by, each argument in brackets, then what else the
# stand-in keeps of the call (its directory, a variable), each in brackets
# after its key. Nothing in a line is split or quoted otherwise, so a test
# compares whole lines.
# shellcheck shell=bash

# record_call FILE NAME [KEY=VALUE]... -- [ARG]...: appends the call of NAME
# with the arguments ARG to FILE, the facts KEY=VALUE after them.
record_call() {
  local file="$1"
  local line="$2"
  shift 2
  local -a facts=()
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    facts+=("$1")
    shift
  done
  if [ "$#" -gt 0 ]; then
    shift
  fi
  local arg fact
  for arg in "$@"; do
    line+=" [${arg}]"
  done
  for fact in "${facts[@]}"; do
    line+=" ${fact%%=*}=[${fact#*=}]"
  done
  printf '%s\n' "${line}" >>"${file}"
}
