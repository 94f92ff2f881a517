#!/usr/bin/env bats
# The stand-in local HTTP module, run as the service unit runs it. The suite
# runs in a private network namespace (see CMakeLists.txt), so fixed ports are
# safe; ZLVR_APISERVER names the built program.

# shellcheck disable=SC2154 # stderr and stderr_lines are set by bats' run
bats_require_minimum_version 1.5.0

setup_file() {
  ip link set lo up
}

setup() {
  server_pids=()
  work_dir="$BATS_TEST_TMPDIR/zlv5local/tmp"
  mkdir -p "$work_dir"
}

teardown() {
  local pid
  for pid in "${server_pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# start_server NAME ARGS...: starts the server with ARGS in the background,
# its output in $BATS_TEST_TMPDIR/NAME.out and NAME.err; sets server_pid.
# SIGINT starts out ignored, as for a background job of a shell script.
start_server() {
  local name="$1"
  shift
  (
    trap '' INT
    exec "$ZLVR_APISERVER" "$@" >"$BATS_TEST_TMPDIR/$name.out" 2>"$BATS_TEST_TMPDIR/$name.err" 3>&-
  ) &
  server_pid=$!
  server_pids+=("$server_pid")
}

# wait_until_listening PORT: waits until PORT on 127.0.0.1 takes connections
# while the last started server still runs; a connection without a request
# leaves no trace in the server's log.
wait_until_listening() {
  local tries=0
  while ! (exec 4<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "the server ended before it listened on port $1" >&2
      return 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -gt 400 ]; then
      echo "nothing listens on port $1" >&2
      return 1
    fi
    sleep 0.05
  done
}

# stop_server SIGNAL: signals the last started server and sets
# stop_status to its exit status.
stop_server() {
  kill -s "$1" "$server_pid"
  stop_status=0
  wait "$server_pid" || stop_status=$?
}

# raw_request PORT TEXT: sends TEXT as is and prints the whole answer.
raw_request() {
  local answer
  exec 5<>"/dev/tcp/127.0.0.1/$1"
  printf '%b' "$2" >&5
  answer="$(timeout 10 cat <&5)"
  exec 5<&-
  printf '%s' "$answer"
}

@test "GET / reports the command line the server was started with" {
  # Quotes, backslashes, spaces and Cyrillic letters must reach the answer intact.
  local dir="$BATS_TEST_TMPDIR/Иван \"Q\" a\\b/zlv5local/tmp"
  local dir_json="$BATS_TEST_TMPDIR/Иван \\\"Q\\\" a\\\\b/zlv5local/tmp"
  mkdir -p "$dir"
  start_server unit -log-level warn -host localhost -port 9443 "$dir"
  wait_until_listening 9443

  run curl -sS --max-time 10 -o "$BATS_TEST_TMPDIR/body" -w '%{http_code} %{content_type}' http://localhost:9443/
  [ "$status" -eq 0 ]
  [ "$output" = "200 application/json" ]
  expected="{\"service\":\"apiserver\",\"status\":\"running\",\"logLevel\":\"warn\",\"host\":\"localhost\",\"port\":9443,\"workDir\":\"$dir_json\",\"pid\":$server_pid}"
  [ "$(cat "$BATS_TEST_TMPDIR/body")" = "$expected" ]

  run curl -sS --max-time 10 http://127.0.0.1:9443/?probe=1
  [ "$status" -eq 0 ]
  [ "$output" = "$expected" ]
}

@test "other paths get 404, other methods 405, garbage 400, and the server keeps serving" {
  start_server s -log-level debug -port 9443 "$work_dir"
  wait_until_listening 9443
  local cases=(
    "GET /nope 404"
    "GET /api/v1/certificates 404"
    "POST / 405"
    "DELETE / 405"
    "HEAD / 200"
  )
  local c method path code method_option
  for c in "${cases[@]}"; do
    read -r method path code <<<"$c"
    # curl expects no body only when it sends HEAD itself.
    method_option=(--request "$method")
    if [ "$method" = HEAD ]; then
      method_option=(--head)
    fi
    run curl -sS --max-time 10 -o /dev/null -w '%{http_code}' "${method_option[@]}" "http://127.0.0.1:9443$path"
    [ "$status" -eq 0 ]
    [ "$output" = "$code" ] || { echo "$c: got $output"; return 1; }
  done
  # A request body the server does not read still leaves the client its answer.
  run curl -sS --max-time 10 -o /dev/null -w '%{http_code}' -H 'Expect:' --data-binary "@$ZLVR_APISERVER" http://127.0.0.1:9443/
  [ "$output" = "405" ]

  run raw_request 9443 'not an http request\r\n\r\n'
  [[ "$output" == "HTTP/1.1 400 Bad Request"* ]]
  run raw_request 9443 'GET / HTTP/1.1\r\nHost: x\r\n\r\n'
  [[ "$output" == "HTTP/1.1 200 OK"* ]]
  [[ "$output" == *"\"pid\":$server_pid}" ]]
}

@test "an idle client does not hold up other clients" {
  start_server s -port 9443 "$work_dir"
  wait_until_listening 9443
  exec 6<>/dev/tcp/127.0.0.1/9443
  printf 'GET / HT' >&6
  exec 7<>/dev/tcp/127.0.0.1/9443
  run curl -sS --max-time 10 -o /dev/null -w '%{http_code}' http://127.0.0.1:9443/
  exec 6<&- 7<&-
  [ "$output" = "200" ]
}

@test "a bad command line is refused with a clear message and status 2" {
  local cases=(
    "missing the work directory argument|-log-level warn -host localhost -port 9443"
    "flag provided but not defined: -verbose|-verbose WORKDIR"
    "invalid value for -log-level: unknown log level \"trace\" (use debug, info, warn or error)|-log-level trace WORKDIR"
    "invalid value \"0\" for -port: expected a number from 1 to 65535|-port 0 WORKDIR"
    "invalid value \"70000\" for -port: expected a number from 1 to 65535|-port 70000 WORKDIR"
    "flag needs an argument: -port|-port"
    "unexpected argument after the work directory: extra|WORKDIR extra"
  )
  local c message args
  for c in "${cases[@]}"; do
    message="${c%%|*}"
    read -r -a args <<<"${c#*|}"
    args=("${args[@]/WORKDIR/$work_dir}")
    run --separate-stderr timeout 10 "$ZLVR_APISERVER" "${args[@]}"
    [ "$status" -eq 2 ] || { echo "$c: status $status"; return 1; }
    [ "${stderr_lines[0]}" = "apiserver: $message" ] || { echo "$c: ${stderr_lines[0]}"; return 1; }
    [[ "${stderr_lines[1]}" == "Usage: apiserver "* ]]
    [ "$output" = "" ]
  done
}

@test "a start that cannot work is refused with a clear message and status 1" {
  printf 'x' >"$BATS_TEST_TMPDIR/file"
  local cases=(
    "error: work directory $BATS_TEST_TMPDIR/absent: stat: No such file or directory|$BATS_TEST_TMPDIR/absent"
    "error: work directory $BATS_TEST_TMPDIR/file: not a directory|$BATS_TEST_TMPDIR/file"
    "error: resolve host \"no-such-host.invalid\": getaddrinfo: |-host no-such-host.invalid $work_dir"
  )
  local c message args
  for c in "${cases[@]}"; do
    message="${c%%|*}"
    read -r -a args <<<"${c#*|}"
    run --separate-stderr timeout 10 "$ZLVR_APISERVER" -log-level error "${args[@]}"
    [ "$status" -eq 1 ] || { echo "$c: status $status"; return 1; }
    [[ "$stderr" == "$message"* ]] || { echo "$c: $stderr"; return 1; }
  done
}

@test "a busy port is refused with a clear message and the first server keeps serving" {
  start_server first -log-level warn -host localhost -port 9443 "$work_dir"
  wait_until_listening 9443

  run --separate-stderr timeout 10 "$ZLVR_APISERVER" -log-level warn -host localhost -port 9443 "$work_dir"
  [ "$status" -eq 1 ]
  # localhost may also name ::1 (Debian's default /etc/hosts), tried first or second.
  local taken=":9443: bind: Address already in use (port 9443 is taken: is another instance already running?)"
  [ "$stderr" = "error: listen on 127.0.0.1$taken" ] || [ "$stderr" = "error: listen on [::1]$taken" ]

  run curl -sS --max-time 10 http://127.0.0.1:9443/
  [[ "$output" == *"\"pid\":$server_pid}" ]]
}

@test "SIGTERM and SIGINT end the server with status 0 and free the port" {
  local signal
  for signal in TERM INT; do
    start_server "$signal" -log-level info -port 9443 "$work_dir"
    wait_until_listening 9443
    # An open connection must not delay the stop.
    exec 6<>/dev/tcp/127.0.0.1/9443
    stop_server "$signal"
    exec 6<&-
    [ "$stop_status" -eq 0 ] || { echo "SIG$signal: status $stop_status"; return 1; }
    grep -qx "info: received SIG$signal, stopping" "$BATS_TEST_TMPDIR/$signal.err"
    ! (exec 4<>/dev/tcp/127.0.0.1/9443) 2>/dev/null
  done
}

@test "log lines below the chosen level are left out" {
  # level | lines that must appear | lines that must not appear (patterns)
  local cases=(
    "debug|^info: listening on 127.0.0.1:9443$ ^debug: 127.0.0.1:[0-9]* GET / HTTP/1.1 -> 200$ ^warn: 127.0.0.1:[0-9]*: malformed request line -> 400$|"
    "info|^info: listening on 127.0.0.1:9443$ ^warn: 127.0.0.1:[0-9]*: malformed request line -> 400$|^debug:"
    "warn|^warn: 127.0.0.1:[0-9]*: malformed request line -> 400$|^debug: ^info:"
    "error||^debug: ^info: ^warn:"
  )
  local c level present absent pattern log
  for c in "${cases[@]}"; do
    IFS='|' read -r level present absent <<<"$c"
    start_server "$level" -log-level "$level" -host localhost -port 9443 "$work_dir"
    wait_until_listening 9443
    curl -sS --max-time 10 -o /dev/null http://127.0.0.1:9443/
    raw_request 9443 'garbage\r\n\r\n' >/dev/null
    stop_server TERM
    [ "$stop_status" -eq 0 ]
    log="$BATS_TEST_TMPDIR/$level.err"
    for pattern in $present; do
      grep -q -- "$pattern" "$log" || { echo "$level: no line matching $pattern"; cat "$log"; return 1; }
    done
    for pattern in $absent; do
      ! grep -q -- "$pattern" "$log" || { echo "$level: unexpected line matching $pattern"; cat "$log"; return 1; }
    done
  done
  # At level error nothing at all is written on a good run.
  [ ! -s "$BATS_TEST_TMPDIR/error.err" ]
}
