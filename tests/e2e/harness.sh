# Sourced by the end-to-end tests: fresh directories, free loopback ports, the
# daemon started in the foreground, waits for its log lines, and clean-up.
# Started as root, the daemon runs as nobody, so that nothing it does can touch
# the machine (kernel settings, privileged ports, reboot).

set -euo pipefail
QUILMD=$(readlink -f "$1")
E2E_PIDS=()
E2E_DIRS=()

e2e_cleanup() {
    local pid
    for pid in "${E2E_PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    local dir
    for dir in "${E2E_DIRS[@]}"; do rm -rf "$dir"; done
}
trap e2e_cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Sets DIR to a new directory the daemon can write, removed at exit (a
# function, not a command substitution, so that the clean-up list keeps it).
e2e_dir() {
    DIR=$(mktemp -d /tmp/quilm_e2e_XXXXXX)
    chmod 755 "$DIR"
    if [ "$(id -u)" = 0 ]; then chown nobody: "$DIR"; fi
    E2E_DIRS+=("$DIR")
}

# A TCP port on the loopback that nothing listens on right now.
free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The command prefix that runs the daemon unprivileged.
as_daemon_user() {
    if [ "$(id -u)" = 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi
}

# Starts quilmd in the background with its standard error in LOG; sets
# DAEMON_PID to the daemon's own process id (the subshell becomes the daemon).
start_daemon() {
    local log=$1
    shift
    if [ "$(id -u)" = 0 ]; then
        (exec setpriv --reuid=65534 --regid=65534 --clear-groups "$QUILMD" "$@" 2>"$log" >/dev/null) &
    else
        (exec "$QUILMD" "$@" 2>"$log" >/dev/null) &
    fi
    DAEMON_PID=$!
    E2E_PIDS+=("$DAEMON_PID")
}

# Waits until the file holds a line matching the pattern (grep -E).
wait_for_line() {
    local file=$1 pattern=$2 seconds=${3:-20}
    local i
    for ((i = 0; i < seconds * 10; i++)); do
        if [ -f "$file" ] && grep -Eq -- "$pattern" "$file"; then return 0; fi
        sleep 0.1
    done
    echo "--- $file ---" >&2
    cat "$file" >&2 || true
    fail "no line matching '$pattern' in $file within $seconds s"
}

# Connects to a loopback TCP port, retrying while the daemon opens it.
wait_for_port() {
    local port=$1 i
    for ((i = 0; i < 100; i++)); do
        if /usr/bin/python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),1).close()' "$port" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    fail "port $port does not accept connections"
}

# Waits until the process is gone; fails after the time.
wait_for_exit() {
    local pid=$1 seconds=${2:-10} i
    for ((i = 0; i < seconds * 10; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    fail "process $pid still runs after $seconds s"
}

# The text of an element of the settings file.
setting_of() {
    sed -n "s:.*<$2>\([^<]*\)</$2>.*:\1:p" "$1/pbx.xml"
}
