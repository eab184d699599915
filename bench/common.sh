# Helpers shared by the bench and soak scripts: building, free loopback ports, starting the
# server or the floor relay and waiting for their lines, and reading /proc. Source it.

dartem_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The build tree to use: DARTEM_BUILD_DIR when set, otherwise the release preset's.
dartem_build() {
    cd "$dartem_root"
    if [ -n "${DARTEM_BUILD_DIR:-}" ]; then
        cmake -S . -B "$DARTEM_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build "$DARTEM_BUILD_DIR" -j "${DARTEM_JOBS:-8}" --target "$@" >/dev/null
        build_dir=$(cd "$DARTEM_BUILD_DIR" && pwd)
    else
        scripts/install-deps
        cmake --preset release >/dev/null
        cmake --build --preset release -j "${DARTEM_JOBS:-8}" --target "$@" >/dev/null
        build_dir=$dartem_root/build/release
    fi
    cd - >/dev/null
    server_bin=$build_dir/apps/server/dartem-server
    bot_bin=$build_dir/tools/bot/dartem-bot
    garbage_bin=$build_dir/tools/bot/dartem-garbage
    floor_bin=$build_dir/bench/dartem-floor-relay
}

# A random port whose neighbour is also free, both for UDP and TCP. Without ss (iproute2) the
# port is only random; the start functions below try again when it was taken.
pick_ports() {
    local port
    while true; do
        port=$((20000 + RANDOM % 40000))
        if ! command -v ss >/dev/null; then
            echo "$port"
            return
        fi
        if [ -z "$(ss -Hlnu "( sport = :$port or sport = :$((port + 1)) )")" ] &&
            [ -z "$(ss -Hlnt "( sport = :$port or sport = :$((port + 1)) )")" ]; then
            echo "$port"
            return
        fi
    done
}

# wait_for_line FILE PATTERN SECONDS PID: until a line of FILE matches, the process ends or the
# time is up. Status 0 only when the line came.
wait_for_line() {
    local file=$1 pattern=$2 deadline=$((SECONDS + $3)) pid=$4
    while [ "$SECONDS" -lt "$deadline" ]; do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.02
    done
    return 1
}

# start_server LOGPREFIX WEB [--stderr FILE] [VAR=value ...]: starts the server on free ports with
# the web panel on the next port, waiting for the panel's line too when WEB is "web"; sets
# server_pid, game_port and web_port. Standard error goes to LOGPREFIX.err, or to FILE. Retries when
# a port was taken meanwhile.
start_server() {
    local prefix=$1 web=$2
    shift 2
    local err_target=$prefix.err
    if [ "${1:-}" = --stderr ]; then
        err_target=$2
        shift 2
    fi
    local attempt
    for attempt in 1 2 3 4 5; do
        game_port=$(pick_ports)
        web_port=$((game_port + 1))
        env DARTEM_MP_PORT="$game_port" DARTEM_MP_WEB_PORT="$web_port" "$@" \
            "$server_bin" >"$prefix.out" 2>"$err_target" &
        server_pid=$!
        if wait_for_line "$prefix.out" "^\[dartem-server\] listening on" 10 "$server_pid" &&
            { [ "$web" != web ] ||
                wait_for_line "$prefix.out" "^\[dartem-web\] test panel running at" 10 "$server_pid"; }; then
            return 0
        fi
        stop_process "$server_pid"
    done
    echo "cannot start the server; its last output:" >&2
    cat "$prefix.out" "$prefix.err" >&2
    return 1
}

# start_floor LOGPREFIX: the floor relay on a free port; sets floor_pid and floor_port.
start_floor() {
    local prefix=$1 attempt
    for attempt in 1 2 3 4 5; do
        floor_port=$(pick_ports)
        DARTEM_MP_PORT="$floor_port" "$floor_bin" >"$prefix.out" 2>"$prefix.err" &
        floor_pid=$!
        if wait_for_line "$prefix.out" "^\[dartem-floor-relay\] listening on" 10 "$floor_pid"; then
            return 0
        fi
        stop_process "$floor_pid"
    done
    echo "cannot start the floor relay" >&2
    cat "$prefix.err" >&2
    return 1
}

stop_process() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# User plus system CPU time of a process, in clock ticks.
cpu_ticks() {
    # The command name in field 2 may hold blanks; count the fields after its closing parenthesis.
    sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

clock_ticks_per_second=$(getconf CLK_TCK)

# A line of /proc/PID/status, in KiB: VmRSS, VmHWM.
proc_kib() {
    awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"
}

# The first number under KEY in a flat JSON text; the bot's summary puts its totals before the
# per-player entries, so the first match is the total.
json_number() {
    grep -o "\"$1\":[-0-9.eE+]*" "$2" | head -n 1 | cut -d: -f2
}

# Datagrams the kernel dropped at the UDP socket bound to 127.0.0.1:PORT for want of buffer room.
udp_drops() {
    local hex
    hex=$(printf '0100007F:%04X' "$1")
    awk -v local_address="$hex" '$2 == local_address { print $NF; found = 1 } END { if (!found) print 0 }' /proc/net/udp
}

# The same, summed over the UDP sockets bound to 127.0.0.FIRST .. 127.0.0.LAST (the bot's players).
udp_drops_from() {
    awk -v first="$1" -v last="$2" -v digits=0123456789ABCDEF 'NR > 1 {
        split($2, address, ":")
        if (substr(address[1], 3) == "00007F") {
            host = 16 * (index(digits, substr(address[1], 1, 1)) - 1) + index(digits, substr(address[1], 2, 1)) - 1
            if (host >= first && host <= last) drops += $NF
        } } END { print drops + 0 }' /proc/net/udp
}
