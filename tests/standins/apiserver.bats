#!/usr/bin/env bats
# The stand-in local HTTP module, run as the service unit runs it. The suite
# runs in private network and mount namespaces (see CMakeLists.txt): fixed
# ports are safe, and /etc/hosts can name localhost for both address families
# whatever this machine's own file says. ZLVR_APISERVER names the program.

# shellcheck disable=SC2154 # stderr and stderr_lines are set by bats' run
bats_require_minimum_version 1.5.0

# shellcheck source=tests/lib/product.bash
source "$BATS_TEST_DIRNAME/../lib/product.bash"
WAIT_LIB="$BATS_TEST_DIRNAME/../../sandbox/lib/wait.bash"
# shellcheck source=sandbox/lib/wait.bash
source "$WAIT_LIB"

# The server's start until it listens: a moment; far more on a loaded machine.
readonly LISTEN_SECONDS=20

setup_file() {
  ip link set lo up
  printf '127.0.0.1 localhost\n::1 localhost\n' >"$BATS_FILE_TMPDIR/hosts"
  mount --bind "$BATS_FILE_TMPDIR/hosts" /etc/hosts
}

setup() {
  server_pids=()
  work_dir="$BATS_TEST_TMPDIR/$MODULE_HOME_NAME/tmp"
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

# port_listens PORT: PORT on 127.0.0.1 takes connections.
port_listens() {
  (exec 4<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# wait_until_listening PORT: waits until PORT on 127.0.0.1 takes connections
# while the last started server still runs.
wait_until_listening() {
  if ! wait_until "$LISTEN_SECONDS" "the server listening on port $1" \
    ready_or_ended "$server_pid" port_listens "$1"; then
    echo "nothing listens on port $1" >&2
    return 1
  fi
  if ! port_listens "$1"; then
    echo "the server ended before it listened on port $1" >&2
    return 1
  fi
}

# stop_server SIGNAL: signals the last started server and sets
# stop_status to its exit status.
stop_server() {
  kill -s "$1" "$server_pid"
  stop_status=0
  wait "$server_pid" || stop_status=$?
}

@test "GET / on every address of localhost reports the command line the server was started with" {
  # Quotes, backslashes, spaces and Cyrillic letters must reach the answer intact.
  local dir="$BATS_TEST_TMPDIR/Иван \"Q\" a\\b/$MODULE_HOME_NAME/tmp"
  local dir_json="$BATS_TEST_TMPDIR/Иван \\\"Q\\\" a\\\\b/$MODULE_HOME_NAME/tmp"
  mkdir -p "$dir"
  start_server unit -log-level warn -host localhost -port "$MODULE_PORT" "$dir"
  wait_until_listening "$MODULE_PORT"
  local expected="{\"service\":\"apiserver\",\"status\":\"running\",\"logLevel\":\"warn\",\"host\":\"localhost\",\"port\":$MODULE_PORT,\"workDir\":\"$dir_json\",\"pid\":$server_pid}"

  local url
  for url in "http://localhost:$MODULE_PORT/" "http://127.0.0.1:$MODULE_PORT/" "http://[::1]:$MODULE_PORT/" "http://127.0.0.1:$MODULE_PORT/?probe=1"; do
    run curl -sS --max-time 10 -o "$BATS_TEST_TMPDIR/body" -w '%{http_code} %{content_type}' "$url"
    [ "$status" -eq 0 ] || { echo "$url: $output"; return 1; }
    [ "$output" = "200 application/json" ] || { echo "$url: $output"; return 1; }
    [ "$(cat "$BATS_TEST_TMPDIR/body")" = "$expected" ] || { echo "$url: $(cat "$BATS_TEST_TMPDIR/body")"; return 1; }
  done
  # The page only reports: no other method gets it.
  run curl -sS --max-time 10 -o /dev/null -w '%{http_code}' --request POST "http://127.0.0.1:$MODULE_PORT/"
  [ "$output" = "405" ]
  [ ! -s "$BATS_TEST_TMPDIR/unit.err" ]
}

@test "the other spellings of flags are taken" {
  mkdir -p "$BATS_TEST_TMPDIR/-odd"
  # flags | port | what the status page must hold
  local cases=(
    "--log-level=debug -host=127.0.0.1 --port=9444 $work_dir|9444|\"logLevel\":\"debug\",\"host\":\"127.0.0.1\",\"port\":9444,\"workDir\":\"$work_dir\""
    "-port 9445 -- -odd|9445|\"logLevel\":\"info\",\"host\":\"localhost\",\"port\":9445,\"workDir\":\"-odd\""
  )
  local c args port fields
  cd "$BATS_TEST_TMPDIR"
  for c in "${cases[@]}"; do
    IFS='|' read -r args port fields <<<"$c"
    read -r -a args <<<"$args"
    start_server "$port" "${args[@]}"
    wait_until_listening "$port"
    run curl -sS --max-time 10 "http://127.0.0.1:$port/"
    [[ "$output" == *"$fields"* ]] || { echo "$c: $output"; return 1; }
  done
}

@test "a bad command line is refused with a clear message and status 2" {
  local cases=(
    "missing the work directory argument|-log-level warn -host localhost -port $MODULE_PORT"
    "flag provided but not defined: -verbose|-verbose WORKDIR"
    "invalid value \"trace\" for -log-level: expected debug, info, warn or error|-log-level trace WORKDIR"
    "invalid value \"WARN\" for -log-level: expected debug, info, warn or error|-log-level=WARN WORKDIR"
    "invalid value \"0\" for -port: expected a number from 1 to 65535|-port 0 WORKDIR"
    "invalid value \"65536\" for -port: expected a number from 1 to 65535|-port 65536 WORKDIR"
    "invalid value \"99999999999999999999\" for -port: expected a number from 1 to 65535|-port 99999999999999999999 WORKDIR"
    "invalid value \"+80\" for -port: expected a number from 1 to 65535|-port +80 WORKDIR"
    "invalid value \"94x3\" for -port: expected a number from 1 to 65535|-port 94x3 WORKDIR"
    "invalid value \"\" for -port: expected a number from 1 to 65535|-port= WORKDIR"
    "invalid value \"\" for -host: expected a host name or address|-host= WORKDIR"
    "flag needs an argument: -port|-port"
    "unexpected argument after the work directory: extra|WORKDIR extra"
    "unexpected argument after the work directory: -port|WORKDIR -port 1"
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

  run --separate-stderr "$ZLVR_APISERVER" ""
  [ "$status" -eq 2 ]
  [ "${stderr_lines[0]}" = "apiserver: the work directory argument is empty" ]

  run --separate-stderr "$ZLVR_APISERVER" -help
  [ "$status" -eq 0 ]
  [[ "$output" == "Usage: apiserver "* ]]
  [ "$stderr" = "" ]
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
  start_server first -log-level warn -host localhost -port "$MODULE_PORT" "$work_dir"
  wait_until_listening "$MODULE_PORT"

  run --separate-stderr timeout 10 "$ZLVR_APISERVER" -log-level warn -host localhost -port "$MODULE_PORT" "$work_dir"
  [ "$status" -eq 1 ]
  # Either address of localhost may be tried first.
  local taken=":$MODULE_PORT: bind: Address already in use (port $MODULE_PORT is taken: is another instance already running?)"
  [ "$stderr" = "error: listen on 127.0.0.1$taken" ] || [ "$stderr" = "error: listen on [::1]$taken" ]

  run curl -sS --max-time 10 "http://127.0.0.1:$MODULE_PORT/"
  [[ "$output" == *"\"pid\":$server_pid}" ]]
}

@test "without IPv6, localhost is served on 127.0.0.1 alone" {
  # A network namespace of its own, whose loopback has no ::1.
  # shellcheck disable=SC2016 # the inner bash expands its own arguments
  run --separate-stderr unshare --net bash -c '
    source "$3"
    ip link set lo up
    sysctl -q -w net.ipv6.conf.lo.disable_ipv6=1
    port="$5"
    answers() { curl -sS --max-time 10 "http://localhost:$port/" 2>/dev/null; }
    "$1" -log-level warn -host localhost -port "$port" "$2" &
    wait_until "$4" "the server answering on localhost:$port" answers
    kill -TERM "$!"
    wait "$!"
  ' bash "$ZLVR_APISERVER" "$work_dir" "$WAIT_LIB" "$LISTEN_SECONDS" "$MODULE_PORT"
  [ "$status" -eq 0 ]
  [[ "$output" == *'"status":"running"'* ]]
  [ "$stderr" = "warn: skipping: listen on [::1]:$MODULE_PORT: bind: Cannot assign requested address" ]
}

@test "SIGTERM and SIGINT end the server with status 0 and free the port" {
  local signal
  for signal in TERM INT; do
    start_server "$signal" -log-level info -port "$MODULE_PORT" "$work_dir"
    wait_until_listening "$MODULE_PORT"
    # An open connection must not delay the stop.
    exec 6<>"/dev/tcp/127.0.0.1/$MODULE_PORT"
    stop_server "$signal"
    exec 6<&-
    [ "$stop_status" -eq 0 ] || { echo "SIG$signal: status $stop_status"; return 1; }
    grep -qx "info: received SIG$signal, stopping" "$BATS_TEST_TMPDIR/$signal.err"
    ! (exec 4<>"/dev/tcp/127.0.0.1/$MODULE_PORT") 2>/dev/null
  done
}

@test "log lines below the chosen level are left out" {
  # level | patterns of lines that must appear | that must not appear (";" between patterns)
  local cases=(
    "debug|^info: listening on 127.0.0.1:$MODULE_PORT$;^debug: GET / -> 200$|"
    "info|^info: listening on 127.0.0.1:$MODULE_PORT$;^info: started: pid [0-9]*, work directory $work_dir$|^debug:"
    "warn||."
    "error||."
  )
  local c level present absent pattern log
  for c in "${cases[@]}"; do
    IFS='|' read -r level present absent <<<"$c"
    IFS=';' read -r -a present <<<"$present"
    IFS=';' read -r -a absent <<<"$absent"
    start_server "$level" -log-level "$level" -host localhost -port "$MODULE_PORT" "$work_dir"
    wait_until_listening "$MODULE_PORT"
    curl -sS --max-time 10 -o /dev/null "http://127.0.0.1:$MODULE_PORT/"
    stop_server TERM
    [ "$stop_status" -eq 0 ]
    log="$BATS_TEST_TMPDIR/$level.err"
    for pattern in "${present[@]}"; do
      grep -q -- "$pattern" "$log" || { echo "$level: no line matching $pattern"; cat "$log"; return 1; }
    done
    for pattern in "${absent[@]}"; do
      ! grep -q -- "$pattern" "$log" || { echo "$level: unexpected line matching $pattern"; cat "$log"; return 1; }
    done
  done
}

@test "the program needs no shared library but the C library and the provider's three, found where the provider installs them" {
  # So it runs where libevent and this compiler's C++ runtime are not installed,
  # and, as the real module, only where the provider is.
  run bash -c 'LC_ALL=C readelf -d "$1" | sed -n "s/.*(NEEDED).*\[\(.*\)\]/\1/p" | LC_ALL=C sort | tr "\n" " "' bash "$ZLVR_APISERVER"
  [ "$status" -eq 0 ]
  [ "$output" = "ld-linux-x86-64.so.2 libc.so.6 libcapi10.so.4 libcapi20.so.4 librdrsup.so.4 " ]
  run bash -c 'LC_ALL=C readelf -d "$1" | sed -n "s/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\1 \2/p"' bash "$ZLVR_APISERVER"
  [ "$output" = "RUNPATH /opt/cprocsp/lib/amd64" ]
}
