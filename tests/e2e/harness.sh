# Sourced by the end-to-end tests: fresh directories, loopback port
# candidates that their users are seen to hold (or move from when another
# program had them), the daemon started in the foreground on its ports, waits
# for its log lines, its stop, and clean-up. Started as root, the daemon runs
# as nobody, so that nothing it does can touch the machine (kernel settings,
# privileged ports, reboot).
#
# The daemon's own failures fail the test: every process started through
# start_daemon (and whatever it leaves behind) runs under reaper.py, which
# records how each one ended. stop_daemon sends SIGTERM and requires the end
# within E2E_STOP_SECONDS (10) with status 0: the daemon's own stop, whose exit
# handlers (LeakSanitizer's check among them) run; a test that ends while a
# daemon of it still runs, or after one ended any other way, fails; and any
# sanitizer report in the daemon's output or sanitizer log files (a leak report
# included) fails it with the excerpt.

set -Eeuo pipefail
# A command that ends the test through set -e says which one it was and
# where, with the last output of the daemon ($log) and of the peers that
# wrote last (their .out and .msg files and phones' out.txt below $dir): a
# bare early exit leaves a CI log with nothing to go on. Inside a condition
# or a command substitution (where -e is off) a failure is only a value, so
# it says nothing there.
e2e_on_error() {
    local status=$1 i where="" f peers=()
    [[ $- == *e* ]] || return 0
    for ((i = 1; i < ${#BASH_SOURCE[@]}; i++)); do
        where+="${where:+ <- }$(basename "${BASH_SOURCE[$i]}"):${BASH_LINENO[$((i - 1))]}"
    done
    {
        echo "FAIL: '$BASH_COMMAND' exited with status $status at $where"
        if [ -n "${dir:-}" ] && [ -d "$dir" ]; then
            mapfile -t peers < <(ls -t "$dir"/*.out "$dir"/*.msg "$dir"/phone-*/out.txt 2>/dev/null | sed -n 1,3p)
            for f in ${peers[@]+"${peers[@]}"}; do
                echo "---- the last lines of $f:"
                tail -n 15 "$f" 2>&1
            done
        fi
        if [ -n "${log:-}" ] && [ -f "$log" ]; then
            echo "---- the last lines of $log:"
            tail -n 30 "$log" 2>&1
        fi
    } >&2 || true
}
trap 'e2e_on_error $?' ERR
QUILMD=$(readlink -f "$1")
E2E_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_PYTHON=/usr/bin/python3
# The harness's own helpers need the standard library only: -S spares each
# start the site packages' .pth files, a third of what the interpreter's
# start costs, and the harness starts it some twenty times in every test.
E2E_STOP_SECONDS=${E2E_STOP_SECONDS:-10}
SANITIZER_REPORT='ERROR: AddressSanitizer|runtime error:|LeakSanitizer'
E2E_PIDS=()       # killed at exit when still there
E2E_AT_EXIT=()    # commands run first at exit (a peer that wants a gentler stop)
E2E_DIRS=()       # removed at exit
E2E_REAPERS=()    # reaper.py processes
E2E_STATUS=()     # their status files
E2E_OUTPUTS=()    # files the daemons wrote their output to
E2E_SANITIZER=()  # sanitizer log_path prefixes (files PREFIX.PID)
E2E_ENDS=()       # "PID status" that a test expects instead of a clean stop
E2E_DAEMON_ENV=() # NAME=VALUE for the daemon's environment only
E2E_LOOK_MARK=${TMPDIR:-/tmp}/quilm_e2e_look_$$  # .SHELL_PID: changed_since_look

# has_line GREP-OPTIONS... PATTERN: whether standard input has a line that
# matches, as grep -q tells, but reading the input to its end: grep -q stops
# at the first match, and a writer still writing into the pipe then dies of
# SIGPIPE, which pipefail turns into a failed test (bash's echo writes line
# by line, so this happens whenever a busy machine lets grep run between two
# lines).
has_line() {
    grep "$@" >/dev/null
}

# nap SECONDS: a pause that starts no program (sleep is one). The waits below
# poll ten times a second in every test, and starting a program each time was
# a large share of what the tests cost on few cores. The descriptor is a pipe
# that nobody writes, so that read waits out its time.
exec {E2E_NAP_FD}<> <(:)
nap() {
    read -rt "$1" -u "$E2E_NAP_FD" _ || true
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The longest line the daemon may write to its log (the level, the time and
# the text; an attachment below a line, such as a packet of the SIP packet
# log, is shown as it came). A peer's text quoted in a line is short, and
# the log cuts any longer text.
E2E_LOG_LINE_BYTES=4096
# log_lines_bounded LOG: fails when a line of LOG is longer than
# E2E_LOG_LINE_BYTES, showing its start; prints the longest line's bytes and
# the log's.
log_lines_bounded() {
    local longest
    longest=$(LC_ALL=C awk '{ if (length($0) > m) { m = length($0); n = NR } } END { print m + 0, n + 0 }' "$1")
    echo "log: $(wc -c <"$1") bytes, its longest line ${longest% *} bytes"
    if [ "${longest% *}" -gt "$E2E_LOG_LINE_BYTES" ]; then
        fail "line ${longest#* } of the log is ${longest% *} bytes long, more than $E2E_LOG_LINE_BYTES: $(sed -n "${longest#* }p" "$1" | cut -c1-300)"
    fi
}

# pick_file VAR ORDER WHAT PEER_OUTPUT PATH...: VAR names the first or the
# last in name order, or the newest (ORDER first, last or newest) of the
# files the PATHs name (a glob that matched nothing comes as itself). With
# none there the test fails, naming WHAT it looked for and where, what that
# folder holds, and the last output of the peer (the file PEER_OUTPUT) and
# of the daemon ($log): a listing that may be empty never ends a test
# without words, as "ls ... | tail" does under set -e and pipefail.
pick_file() {
    local pick_var=$1 pick_order=$2 pick_what=$3 pick_peer=$4 pick_f pick_chosen=""
    shift 4
    for pick_f in "$@"; do
        [ -e "$pick_f" ] || continue
        if [ -z "$pick_chosen" ] || [ "$pick_order" = last ] ||
            { [ "$pick_order" = newest ] && [ "$pick_f" -nt "$pick_chosen" ]; }; then
            pick_chosen=$pick_f
        fi
    done
    [ -n "$pick_chosen" ] || fail "$pick_what: no file $*; $(dirname "$1") holds: $(ls -la "$(dirname "$1")" 2>&1)
---- the last output of $pick_peer:
$(tail -n 30 "$pick_peer" 2>&1)${log:+
---- the last lines of $log:
$(tail -n 30 "$log" 2>&1)}"
    printf -v "$pick_var" '%s' "$pick_chosen"
}

[ -x "$E2E_PYTHON" ] || fail "$E2E_PYTHON is missing: install the Debian package python3 (scripts/setup.sh installs it)"
command -v setpriv >/dev/null || fail "setpriv is missing: install the Debian package util-linux (scripts/setup.sh installs it)"

# The lines of every daemon output that hold a sanitizer report, with a few
# lines after each, at most 40 lines in all; empty when there is none.
sanitizer_excerpt() {
    local files=() f p
    for f in "${E2E_OUTPUTS[@]}"; do [ -f "$f" ] && files+=("$f"); done
    for p in "${E2E_SANITIZER[@]}"; do
        for f in "$p".*; do [ -f "$f" ] && files+=("$f"); done
    done
    [ ${#files[@]} -gt 0 ] || return 0
    grep -E -A 8 -- "$SANITIZER_REPORT" "${files[@]}" 2>/dev/null | head -n 40 || true
}

# Fails when any daemon output holds a sanitizer report.
check_sanitizer_reports() {
    local excerpt
    excerpt=$(sanitizer_excerpt)
    [ -z "$excerpt" ] || fail "sanitizer report in the daemon's output:
$excerpt"
}

# How the process ended ("exit N" or "signal N"), empty while it runs or when no
# reaper watched it.
end_of() {
    ended_as "$1"
    [ -z "$E2E_ENDED" ] || echo "$E2E_ENDED"
}

# ended_as PID: E2E_ENDED set to what end_of prints. The waits ask this ten
# times a second, so it reads the status files with the shell's own read:
# a program started at every look (and the subshell of a command
# substitution) cost the tests more CPU than most of them spend otherwise.
ended_as() {
    local f word pid how
    E2E_ENDED=""
    for f in "${E2E_STATUS[@]}"; do
        [ -f "$f" ] || continue
        # a last line the reaper is still writing counts as it stands
        while read -r pid word how || [ -n "$pid" ]; do
            if [ "$pid" = "$1" ]; then
                E2E_ENDED="$word $how"
                return 0
            fi
        done <"$f"
    done
    return 0
}

# Sets the caller's local files to the status files that exist (awk, unlike
# cat, stops at one it cannot open); false when there is none.
status_files() {
    local f
    files=()
    for f in "${E2E_STATUS[@]}"; do [ ! -f "$f" ] || files+=("$f"); done
    [ ${#files[@]} -gt 0 ]
}

# Whether a reaper started the process.
started_by_reaper() {
    local files
    status_files || return 1
    awk -v pid="$1" '$1 == "started" && $2 == pid { found = 1 } END { exit !found }' "${files[@]}" 2>/dev/null
}

# Whether the process is a job of this shell that the shell lists as running.
job_running() {
    [[ " $(jobs -pr | tr '\n' ' ') " == *" $1 "* ]]
}

# stop_job PID [SIGNAL]: a background job of this shell gets the signal (TERM
# by default) and is waited for. One that has ended is only waited for: its
# number may already be another program's.
stop_job() {
    if job_running "$1"; then kill -"${2:-TERM}" "$1" 2>/dev/null || true; fi
    wait "$1" 2>/dev/null || true
}

# Waits until the reaper recorded the end of the process; prints it. Fails
# (status 1, nothing printed) when it still runs after the time.
wait_for_end() {
    local pid=$1 seconds=$2 i
    for ((i = 0; i <= seconds * 10; i++)); do
        ended_as "$pid"
        if [ -n "$E2E_ENDED" ]; then
            echo "$E2E_ENDED"
            return 0
        fi
        nap 0.1
    done
    return 1
}

# Fails with the daemon's output when the process has already ended.
check_running() {
    local pid=$1
    ended_as "$pid"
    [ -z "$E2E_ENDED" ] && return 0
    local excerpt
    excerpt=$(sanitizer_excerpt)
    fail "the daemon (process $pid) ended by itself with $E2E_ENDED${excerpt:+
$excerpt}"
}

e2e_cleanup() {
    local status=$? problem="" pid e line
    if [ "$status" = 0 ]; then
        # Every process a reaper watched must have ended, and ended cleanly.
        for line in $(cat "${E2E_STATUS[@]}" 2>/dev/null | awk '$1 == "started" { print $2 }'); do
            [ -n "$(end_of "$line")" ] || problem="the test ended while the daemon (process $line) still runs"
        done
        while read -r pid e; do
            [ -n "$pid" ] && [ "$pid" != started ] || continue
            case "$e" in
                "exit 0") ;;
                *)
                    if ! printf '%s\n' "${E2E_ENDS[@]}" | has_line -x -- "$pid $e"; then
                        problem="process $pid of the daemon ended with $e"
                    fi
                    ;;
            esac
        done < <(cat "${E2E_STATUS[@]}" 2>/dev/null)
        local excerpt
        excerpt=$(sanitizer_excerpt)
        [ -z "$excerpt" ] || problem="sanitizer report in the daemon's output:
$excerpt"
    fi
    # A failed run's directories go below: their last lines are all a CI log
    # will ever show of what the daemon saw.
    if [ "$status" != 0 ] || [ -n "$problem" ]; then
        local f
        for f in "${E2E_OUTPUTS[@]}" "${E2E_STATUS[@]}"; do
            [ -s "$f" ] || continue
            echo "---- last lines of $f" >&2
            tail -n 30 "$f" >&2
        done
    fi
    for e in "${E2E_AT_EXIT[@]}"; do eval "$e" || true; done
    # Only processes that are still ours get a signal: the number of one that
    # ended and was reaped may already be another program's (another test's,
    # when tests run side by side), and a kill by number would stop that one.
    # A daemon is ours until its reaper records its end; a job of this shell
    # while the shell lists it as running.
    for pid in "${E2E_PIDS[@]}"; do
        if job_running "$pid" || { started_by_reaper "$pid" && [ -z "$(end_of "$pid")" ]; }; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    for pid in "${E2E_REAPERS[@]}"; do
        job_running "$pid" || continue
        for e in $(pgrep -P "$pid" 2>/dev/null || true); do kill -KILL "$e" 2>/dev/null || true; done
    done
    for pid in "${E2E_REAPERS[@]}"; do { wait "$pid"; } 2>/dev/null || true; done
    local dir
    for dir in "${E2E_DIRS[@]}"; do rm -rf "$dir"; done
    rm -f "$E2E_LOOK_MARK".*
    # the notes of every test on the machine are there: read by the shell,
    # not by a program started for each
    local note owner
    for note in "$E2E_PORT_NOTES"/*; do
        owner=""
        read -r owner 2>/dev/null <"$note" || true
        if [ "$owner" = "$$" ]; then rm -f "$note"; fi
    done
    if [ -n "$problem" ]; then
        echo "FAIL: $problem" >&2
        exit 1
    fi
}
trap e2e_cleanup EXIT

# The audio folders that the set-up makes (scripts/audio/make_audio.sh, run
# by scripts/setup.sh) in the root directory of `make run`.
E2E_AUDIO_ROOT=${E2E_AUDIO_ROOT:-$(cd "$E2E_HERE/../.." && pwd)/var}

# Sets DIR to a new directory the daemon can write, removed at exit (a
# function, not a command substitution, so that the clean-up list keeps it),
# with the program data file and the audio files in it, as an installation
# has them.
e2e_dir() {
    DIR=$(mktemp -d /tmp/quilm_e2e_XXXXXX)
    chmod 755 "$DIR"
    # The built-in web files, packed by the build beside quilmd.
    # Readable by the daemon's user whatever the build's umask made of it.
    if [ -f "$(dirname "$QUILMD")/quilmd.dat" ]; then
        cp "$(dirname "$QUILMD")/quilmd.dat" "$DIR/"
        chmod 644 "$DIR/quilmd.dat"
    fi
    local audio
    for audio in "$E2E_AUDIO_ROOT"/audio_en "$E2E_AUDIO_ROOT"/audio_moh; do
        if [ -d "$audio" ]; then cp -r "$audio" "$DIR/"; fi
    done
    if [ "$EUID" = 0 ]; then chown nobody: "$DIR"; fi
    E2E_DIRS+=("$DIR")
}

# port_candidate IP [STEP]: a port that is free right now for TCP on the any
# address and for UDP on IP (the daemon's SIP port takes both, and binds a
# bare port on the any address; a sipp binds UDP on the address it runs
# from); with STEP, the port STEP above it is free
# for UDP on IP too. It is only a candidate: anything on the machine may bind
# it before its user does, so every user finds out whether it got the port
# (holds, below) and moves to another when not (start_listening_daemon, the
# peers of sipp_calls.sh and baresip.sh). It is taken below the kernel's own
# range and below the daemons' media ports (from 49152), which other programs
# bind at any time, so that a port held free until its user binds it again (a
# registered phone's port) is rarely taken meanwhile. Tests running side by
# side would still meet on a port one of them has picked and not yet bound:
# each port picked is noted in E2E_PORT_NOTES under the test's process id
# until the test ends, and a port another living test noted is passed over.
E2E_PORT_NOTES=${TMPDIR:-/tmp}/quilm_e2e_ports
port_candidate() {
    "$E2E_PYTHON" -S "$E2E_HERE/ports.py" pick "$E2E_PORT_NOTES" "$$" "$@"
}

# reserve_port VAR: a TCP port candidate in VAR for the daemon to bind while
# it runs (a port setting changed then), kept from other programs until
# release_port VAR: a process of the test holds it on the any address bound
# with SO_REUSEADDR and not listening, which the daemon's own bind (with
# SO_REUSEADDR too) shares, while every other bind and the kernel's choice
# of a free port pass it over. A program that binds it with SO_REUSEADDR
# and listens still takes it first: the test looks for the daemon's "Could
# not open TCP port N" and moves to another candidate then.
declare -A E2E_RESERVED=()
reserve_port() {
    local var=$1 file pid port
    file=$(mktemp -u "${TMPDIR:-/tmp}/quilm_e2e_reserved_XXXXXX")
    "$E2E_PYTHON" -S "$E2E_HERE/ports.py" reserve "$E2E_PORT_NOTES" "$$" "$file" &
    pid=$!
    E2E_PIDS+=("$pid")
    port=$(port_written "$file" "$pid") || fail "no port reserved"
    rm -f "$file"
    printf -v "$var" '%s' "$port"
    E2E_RESERVED[$var]=$pid
}
release_port() {
    local pid=${E2E_RESERVED[$1]:-}
    [ -z "$pid" ] || stop_job "$pid"
    unset "E2E_RESERVED[$1]"
}

# holds PID PROTO:IP:PORT...: whether the process PID (or one it started)
# holds each socket: UDP bound, TCP listening, on IP or the any address, as
# the kernel answers when asked for the port's sockets (ports.py: one read
# of /proc/net/udp can miss a socket while others come and go).
holds() {
    "$E2E_PYTHON" -S "$E2E_HERE/ports.py" held "$@"
}

# wait_until_held PID SECONDS PROTO:IP:PORT...: waits until the process holds
# the sockets (status 0), or has ended or still lacks them after the time
# (status 1).
wait_until_held() {
    local pid=$1 seconds=$2 until
    shift 2
    until=$((SECONDS + seconds))
    while ((SECONDS < until)); do
        holds "$pid" "$@" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        nap 0.1
    done
    return 1
}

# hold_media_ports PAIRS HELD: another program (media_port_holder.py) holds
# the first HELD pairs of a range of PAIRS media port pairs on IPv4 and IPv6
# and leaves the rest for the daemon, every port of the range noted against
# the other tests' picks; the range's first port in media_base, the holder's
# pid in media_holder (SIGUSR1 lets the held pairs go, stop_job ends it).
hold_media_ports() {
    local file
    file=$(mktemp -u "${TMPDIR:-/tmp}/quilm_media_ports.XXXXXX")
    "$E2E_PYTHON" "$E2E_HERE/media_port_holder.py" "$E2E_PORT_NOTES" "$$" "$1" "$2" "$file" >"$file.log" 2>&1 &
    media_holder=$!
    E2E_PIDS+=("$media_holder")
    media_base=$(port_written "$file" "$media_holder") ||
        fail "the media port holder found no range: $(cat "$file.log" 2>/dev/null)"
    rm -f "$file" "$file.log"
}

# port_written FILE [PID]: the port a peer bound itself (port 0) and wrote
# to FILE, once it is there (10 s at most; with PID, failing at once when that
# process has ended).
port_written() {
    local file=$1 pid=${2:-} i
    for ((i = 0; i < 200; i++)); do
        if [ -s "$file" ]; then
            cat "$file"
            return 0
        fi
        [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || break
        nap 0.1
    done
    fail "no port in $file"
}

# http_directory_server DIR LOG: python3's http.server serving DIR on a port
# it binds itself on 127.0.0.1, its log in LOG; HTTP_SERVER_PID and
# HTTP_SERVER_PORT are its process and port.
http_directory_server() {
    local i
    mkdir -p "$1"
    (cd "$1" && exec "$E2E_PYTHON" -u -m http.server --bind 127.0.0.1 0 >"$2" 2>&1) &
    HTTP_SERVER_PID=$!
    E2E_PIDS+=("$HTTP_SERVER_PID")
    HTTP_SERVER_PORT=""
    for ((i = 0; i < 200; i++)); do
        HTTP_SERVER_PORT=$(sed -n 's/^Serving HTTP on [^ ]* port \([0-9]*\) .*/\1/p' "$2" 2>/dev/null || true)
        [ -n "$HTTP_SERVER_PORT" ] && return 0
        kill -0 "$HTTP_SERVER_PID" 2>/dev/null || break
        nap 0.1
    done
    fail "python3's http.server did not start: $(cat "$2")"
}

# The command prefix that runs the daemon unprivileged.
as_daemon_user() {
    if [ "$EUID" = 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; else "$@"; fi
}

# Starts PROGRAM ARGS under a reaper, unprivileged, standard error in LOG and
# standard output in LOG.out; sanitizer reports go to LOG.sanitizer.PID (a
# detached daemon has no standard error). E2E_DAEMON_ENV (NAME=VALUE words) is
# added to the program's environment only. Sets DAEMON_PID to the program's own
# process id.
start_program() {
    local log=$1
    shift
    local status=$log.status
    : >"$status"
    local as=()
    if [ "$EUID" = 0 ]; then as=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
    local asan="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$log.sanitizer"
    local ubsan="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$log.sanitizer"
    E2E_OUTPUTS+=("$log" "$log.out")
    E2E_SANITIZER+=("$log.sanitizer")
    E2E_STATUS+=("$status")
    "$E2E_PYTHON" -S "$E2E_HERE/reaper.py" "$status" "${as[@]}" env ASAN_OPTIONS="$asan" UBSAN_OPTIONS="$ubsan" \
        "${E2E_DAEMON_ENV[@]}" "$@" 2>"$log" >"$log.out" </dev/null &
    E2E_REAPERS+=("$!")
    local i word pid
    DAEMON_PID=""
    for ((i = 0; i < 100; i++)); do
        word="" pid=""
        read -r word pid _ <"$status" || true
        [ "$word" = started ] && [ -n "$pid" ] && DAEMON_PID=$pid && break
        nap 0.1
    done
    [ -n "$DAEMON_PID" ] || fail "the reaper did not start $1"
    E2E_PIDS+=("$DAEMON_PID")
}

# Starts quilmd with the arguments (see start_program).
start_daemon() {
    local log=$1
    shift
    start_program "$log" "$QUILMD" "$@"
}

# Sends SIGTERM and requires the end within E2E_STOP_SECONDS with status 0 (not
# by the signal: the daemon stops itself and runs its exit handlers), and no
# sanitizer report, a leak report included, in any daemon output.
stop_daemon() {
    local pid=$1 e
    e=$(end_of "$pid")
    [ -z "$e" ] || fail "the daemon (process $pid) had already ended with $e before SIGTERM$(sanitizer_excerpt | sed '1s/^/\n/')"
    kill -TERM "$pid" 2>/dev/null || true
    if ! e=$(wait_for_end "$pid" "$E2E_STOP_SECONDS"); then
        kill -KILL "$pid" 2>/dev/null || true
        fail "the daemon (process $pid) still runs $E2E_STOP_SECONDS s after SIGTERM"
    fi
    case "$e" in
        "exit 0") ;;
        *) fail "the daemon (process $pid) ended with $e after SIGTERM$(sanitizer_excerpt | sed '1s/^/\n/')" ;;
    esac
    check_sanitizer_reports
    keep_certificates
}

# The process will end otherwise than by a clean stop, and the test says so
# (a worker killed on purpose).
expect_end() {
    E2E_ENDS+=("$1 $2")
}

# Waits for the end the reaper records; prints it. For a process the test
# lets end by itself (a launcher that detaches).
wait_for_status() {
    local pid=$1 seconds=${2:-10} e
    e=$(wait_for_end "$pid" "$seconds") || fail "process $pid still runs after $seconds s"
    echo "$e"
}

# changed_since_look FILE: whether FILE may have changed since the last
# look_at of this shell, as the shell itself tells from the time stamps of
# FILE and of the look's mark (so that a wait starts no program while
# nothing happens). A change within the clock's tick of the look leaves both
# stamps equal, which counts as changed. A file put in place by a rename may
# carry an older stamp: the waits look anyway once a second.
changed_since_look() {
    ! [ "$E2E_LOOK_MARK.$BASHPID" -nt "$1" ]
}
look_at() {
    printf . >"$E2E_LOOK_MARK.$BASHPID"
}

# Waits until the file holds a line matching the pattern (grep -E); fails at
# once when the daemon started last has ended meanwhile.
wait_for_line() {
    local file=$1 pattern=$2 seconds=${3:-20}
    local i
    for ((i = 0; i < seconds * 10; i++)); do
        if [ -f "$file" ] && { ((i % 10 == 0)) || changed_since_look "$file"; }; then
            look_at
            grep -Eq -- "$pattern" "$file" && return 0
        fi
        [ -z "${DAEMON_PID:-}" ] || check_running "$DAEMON_PID"
        nap 0.1
    done
    echo "--- $file ---" >&2
    cat "$file" >&2 || true
    fail "no line matching '$pattern' in $file within $seconds s"
}

# eventually SECONDS COMMAND...: COMMAND tried every 0.1 s until it succeeds;
# its status is that of the last try. For what the daemon's background threads
# finish shortly after an answer, such as a saved row's file reaching its
# table's directory.
eventually() {
    local seconds=$1 i
    shift
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" && return 0
        nap 0.1
    done
    "$@"
}

# same_day SECONDS: returns at once unless midnight in the daemon's zone (UTC:
# the tests set no time zone) comes within SECONDS; then waits until it has
# passed, so that a test whose outcome names the day (a report of the day's
# calls) does what follows within one day.
same_day() {
    local left=$((86400 - $(date -u +%s) % 86400))
    if [ "$left" -le "$1" ]; then nap "$((left + 1))"; fi
}

# A real client connects to a loopback TCP port, retrying while the daemon opens
# it (the protocols that answer get their own clients: sipp, curl). The bound
# is in seconds: a sanitizer build starting beside a full test run can take
# longer than a hundred tries of a client that itself starts slowly.
wait_for_port() {
    local port=$1 until=$((SECONDS + 30))
    while ((SECONDS < until)); do
        if "$E2E_PYTHON" -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),1).close()' "$port" 2>/dev/null; then
            return 0
        fi
        [ -z "${DAEMON_PID:-}" ] || check_running "$DAEMON_PID"
        nap 0.1
    done
    fail "port $port does not accept connections"
}

# Waits until a process that is not the test's child (kill -0 fails) is gone.
wait_for_exit() {
    local pid=$1 seconds=${2:-10} i
    for ((i = 0; i < seconds * 10; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        nap 0.1
    done
    fail "process $pid still runs after $seconds s"
}

# Runs quilmd once in the foreground (no reaper needed: the test is its
# parent); RUN_STATUS gets its exit status, RUN_ERR and RUN_OUT the files with its
# standard error and output, which are checked for sanitizer reports too.
run_quilmd() {
    [ -n "${RUN_DIR:-}" ] || RUN_DIR=$(mktemp -d /tmp/quilm_e2e_run_XXXXXX)
    case " ${E2E_DIRS[*]} " in *" $RUN_DIR "*) ;; *) E2E_DIRS+=("$RUN_DIR") ;; esac
    RUN_COUNT=$((${RUN_COUNT:-0} + 1))
    RUN_ERR=$RUN_DIR/$RUN_COUNT.err
    RUN_OUT=$RUN_DIR/$RUN_COUNT.out
    E2E_OUTPUTS+=("$RUN_ERR" "$RUN_OUT")
    set +e
    "$QUILMD" "$@" 2>"$RUN_ERR" >"$RUN_OUT" </dev/null
    RUN_STATUS=$?
    set -e
    check_sanitizer_reports
}

# The text of an element of the settings file.
setting_of() {
    sed -n "s:.*<$2>\([^<]*\)</$2>.*:\1:p" "$1/pbx.xml"
}

# Writes elements of the settings file in the directory: name=value pairs, each
# element present exactly once (else the test fails).
settings_set() {
    local dir=$1
    shift
    "$E2E_PYTHON" -S - "$dir/pbx.xml" "$@" <<'PY' || fail "settings_set: $*"
import re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
for pair in sys.argv[2:]:
    name, value = pair.split("=", 1)
    text, n = re.subn(r"<%s\s*/>|<%s>[^<]*</%s>" % (name, name, name), "<%s>%s</%s>" % (name, value, name), text)
    if n != 1:
        sys.exit("no element " + name)
open(path, "w", encoding="utf-8").write(text)
PY
}

# The daemon's listening ports, one "VAR WHERE PROTO IP" entry each: the
# shell variable that holds the port, where the daemon takes it from (a
# settings element, or the command line's --http-port or --https-port), and
# the socket it must hold (tcp listening, or udp bound, on IP or the any
# address).
E2E_DAEMON_PORTS=()

# daemon_port VAR WHERE PROTO [IP]: a port candidate (IP the any address by
# default: the daemon binds a bare port number there, so a port free on
# 127.0.0.1 alone may still be held on another loopback address) in the
# shell variable VAR for one of the daemon's listeners (see
# E2E_DAEMON_PORTS). start_listening_daemon writes it where the daemon takes
# it from and moves it when another program had bound it first.
daemon_port() {
    daemon_ports "$*"
}

# daemon_ports "VAR WHERE PROTO [IP]"...: daemon_port for each, the ports
# picked by one start of ports.py.
daemon_ports() {
    local entry var where proto ip ips=() picked i=0
    for entry in "$@"; do
        read -r var where proto ip <<<"$entry"
        ips+=("${ip:-0.0.0.0}")
    done
    picked=$("$E2E_PYTHON" -S "$E2E_HERE/ports.py" picks "$E2E_PORT_NOTES" "$$" "${ips[@]}") || fail "no ports picked for $*"
    mapfile -t picked <<<"$picked"
    [ ${#picked[@]} -eq $# ] || fail "ports.py picked '${picked[*]}' for $*"
    for entry in "$@"; do
        read -r var where proto ip <<<"$entry"
        printf -v "$var" '%s' "${picked[$i]}"
        E2E_DAEMON_PORTS+=("$var $where $proto ${ip:-0.0.0.0}")
        i=$((i + 1))
    done
}

# The settings elements of the daemon's ports, as name=value words.
daemon_port_settings() {
    local entry var where proto ip
    for entry in "${E2E_DAEMON_PORTS[@]}"; do
        read -r var where proto ip <<<"$entry"
        [[ $where == --* ]] || echo "$where=${!var}"
    done
}

# daemon_ports_taken LOG: waits until the daemon started last holds every
# port of E2E_DAEMON_PORTS (status 1), or has logged that it could not bind
# one of them, since another program had it (status 0, those ports'
# variables in DAEMON_PORTS_TAKEN). The daemon's own lines for a failed bind:
# "Could not open TCP port N", "Could not open UDP port N for SIP" (or SNMP),
# "UDP (IPv4): bind() to port N failed", "bind() to broadcast port N failed".
daemon_ports_taken() {
    local log=$1 until=$((SECONDS + 60)) entry var where proto ip wanted=() ports looks=0
    local refused="(Could not open (TCP|UDP) port |Could not bind socket to port |bind\(\) to (broadcast )?port ([^ ]*:)?)"
    for entry in "${E2E_DAEMON_PORTS[@]}"; do
        read -r var where proto ip <<<"$entry"
        wanted+=("$proto:$ip:${!var}")
        ports+="${ports:+|}${!var}"
    done
    DAEMON_PORTS_TAKEN=()
    while ((SECONDS < until)); do
        # one look for all the ports, and only at a log that changed; which
        # ports were taken only once one was
        if ((looks++ % 10 == 0)) || changed_since_look "$log"; then
            look_at
            if grep -aEq "$refused($ports)([^0-9]|\$)" "$log" 2>/dev/null; then
                for entry in "${E2E_DAEMON_PORTS[@]}"; do
                    read -r var where proto ip <<<"$entry"
                    grep -aEq "$refused${!var}([^0-9]|\$)" "$log" 2>/dev/null && DAEMON_PORTS_TAKEN+=("$var")
                done
                [ ${#DAEMON_PORTS_TAKEN[@]} -eq 0 ] || return 0
            fi
        fi
        holds "$DAEMON_PID" "${wanted[@]}" && return 1
        check_running "$DAEMON_PID"
        nap 0.1
    done
    fail "the daemon (process $DAEMON_PID) does not hold its ports ${wanted[*]} after 60 s: $(tail -n 30 "$log")"
}

# start_listening_daemon LOG [ARGS...]: starts quilmd on $dir with the ports
# of E2E_DAEMON_PORTS (daemon_port) and the extra arguments, its output in
# LOG, and returns once it logged its start and holds every port. A port that
# another program bound first is moved: the daemon is stopped, gets a new
# candidate there and starts again (five starts at most). The log of a start
# given up stays beside LOG, its name ending in .taken-N.
start_listening_daemon() {
    local log=$1 attempt entry var where proto ip args settings
    shift
    for attempt in 1 2 3 4 5; do
        args=()
        for entry in "${E2E_DAEMON_PORTS[@]}"; do
            read -r var where proto ip <<<"$entry"
            [[ $where == --* ]] && args+=("$where" "${!var}")
        done
        mapfile -t settings < <(daemon_port_settings)
        [ ${#settings[@]} -eq 0 ] || "$E2E_PYTHON" -S "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "${settings[@]}"
        start_daemon "$log" --no-daemon --dir "$dir" "${args[@]}" "$@"
        wait_for_line "$log" "Starting up version"
        daemon_ports_taken "$log" || return 0
        stop_daemon "$DAEMON_PID"
        cp "$log" "$log.taken-$attempt"
        E2E_OUTPUTS+=("$log.taken-$attempt")
        for var in "${DAEMON_PORTS_TAKEN[@]}"; do
            for entry in "${E2E_DAEMON_PORTS[@]}"; do
                read -r _ where proto ip <<<"$entry"
                [ "${entry%% *}" = "$var" ] && printf -v "$var" '%s' "$(port_candidate "$ip")"
            done
        done
    done
    fail "the daemon found its ports taken in five starts: $(tail -n 20 "$log")"
}

# e2e_affinity_mask: the CPUs this test may run on (those its shell was
# given, by taskset for one) as a decimal bit mask of CPUs 0 to 31, the form
# of the setting affinity_mask; empty when it may run on none of them.
e2e_affinity_mask() {
    local hex
    hex=$(awk '/^Cpus_allowed:/ { print $2 }' "/proc/$$/status" 2>/dev/null)
    hex=${hex##*,}
    [ -n "$hex" ] && [ $((16#$hex)) -ne 0 ] && echo $((16#$hex))
    return 0
}

# A fresh directory ($dir) whose settings a first start wrote, with port
# candidates ($http, $https, $udp, $tcp, $tls, $ldap, $ldaps, $snmp) for every
# listener (daemon_port), the media thread's CPUs and the extra name=value
# settings given; another listener's port may be added with daemon_port
# before the daemon starts (start_test_daemon or start_listening_daemon).
# With affinity_mask at its default the media thread binds itself to CPU 0,
# whatever CPUs the test was given: the media of every daemon on the machine
# (every test's, every benchmark's) would share that one CPU, and what else
# runs there, outside the test's own CPUs, would decide whether calls lose
# audio. The setting, which an operator sets on a shared machine, gives the
# media thread the test's CPUs instead. The first start is stopped once it
# logged its start; a test that needs the password it draws and prints once
# sets E2E_FIRST_START_UNTIL="^First start: " (the line then stays in
# $dir/first.log).
first_start_on_free_ports() {
    local settings
    e2e_dir
    dir=$DIR
    # SNMP too: at its default of 161 on every address the daemons of tests
    # beside each other would contend for one port.
    daemon_ports "http --http-port tcp" "https --https-port tcp" "udp ip_sip_udp_port udp" \
        "tcp ip_sip_tcp_port tcp" "tls ip_sip_tls_port tcp" "ldap ip_ldap_port tcp" "ldaps ip_ldaps_port tcp" \
        "snmp ip_snmp_port udp"
    # Nobody talks to this start: the ports it could not bind do not matter.
    start_daemon "$dir/first.log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
    wait_for_line "$dir/first.log" "${E2E_FIRST_START_UNTIL:-Starting up version}"
    stop_daemon "$DAEMON_PID"
    mapfile -t settings < <(daemon_port_settings)
    local cpus
    cpus=$(e2e_affinity_mask)
    [ -z "$cpus" ] || settings+=("affinity_mask=$cpus")
    settings_set "$dir" "${settings[@]}" "$@"
}

# carrier_binding KAMAILIO_LOG USER [SECONDS]: waits until a carrier (a
# Kamailio whose REGISTER route logs "SAVED $fU $ct") saved a binding of USER
# whose Contact is the running daemon's: on one of its SIP ports, with its
# line parameter. A start given up for a taken port may have registered
# before it was stopped; the carriers keep one contact per user (save's flag
# 0x04), so the running daemon's registration replaces that one, and the call
# that follows goes to the daemon that runs.
carrier_binding() {
    local klog=$1 user=$2 seconds=${3:-30}
    wait_for_line "$klog" "SAVED $user <sip:$user@[^>]*:($udp|$tcp|$tls)[;>][^>]*line=[0-9a-f]{8}" "$seconds"
}

# need_audio_files: fails unless the test's directory has the audio files
# of an installation (the prompts, tones and music that make_audio.sh makes).
need_audio_files() {
    local missing
    missing=$("$E2E_HERE/../../scripts/audio/missing_audio.sh" "$dir" 2>&1) ||
        fail "audio files are missing in $E2E_AUDIO_ROOT (scripts/setup.sh makes them with scripts/audio/make_audio.sh, from the Debian packages sox and espeak-ng): $(head -n 5 <<<"$missing")"
}

# Writes a table row file below $dir: row TABLE/ID.xml "<column>value</column>...".
row() {
    mkdir -p "$dir/$(dirname "$1")"
    printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row>%s</row>' "$2" >"$dir/$1"
}

# tenant_extension NUMBER [SETTINGS]: extension NUMBER of the tenant
# pbx.test, with password pwNUMBERsecret and the extension's other settings.
# Its account is NUMBER - 90, so that 100 is account 10 whatever else a test
# numbers.
tenant_extension() {
    local id=$(($1 - 90))
    row "users/$id.xml" "<alias>$id</alias><domain>1</domain><id>$id</id><type>extensions</type>"
    row "user_alias/$id.xml" "<domain>1</domain><name>$1</name><type>acc</type><user>$id</user>"
    row "extensions/$id.xml" "<password>pw$1secret</password>${2:-}"
}

# tenant_rows EXT...: the tenant pbx.test (domain 1, with the settings in
# TENANT_DOMAIN too) and its extensions EXT (see tenant_extension). The test's
# own addresses, TENANT_WHITE_LIST ("ADR/MASK", all of 127.0.0.0/8 unless
# set), are white-listed against automatic blocking, which the tests' many
# quick requests from one address would otherwise risk.
tenant_rows() {
    local white=${TENANT_WHITE_LIST:-127.0.0.0/8} ext
    row domains/1.xml "<name>pbx.test</name>${TENANT_DOMAIN:-}"
    row domain_alias/1.xml "<domain>1</domain><name>pbx.test</name>"
    for ext in "$@"; do tenant_extension "$ext"; done
    row accesslist/1.xml "<adr>${white%/*}</adr><mask>${white#*/}</mask><type>true</type>"
}

# root_signin_rows: in $dir, the system administrator's password "rootpw" (as
# pbx.xml keeps it) and the loopback white-listed against automatic blocking,
# which the REST tests' many refused requests would otherwise trigger.
root_signin_rows() {
    "$E2E_PYTHON" "$E2E_HERE/root_password_settings.py" "$dir" "$E2E_HERE/../../src/storage/cell_crypt.cpp"
    row accesslist/1.xml "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>"
}

# curl_sign_in COOKIES NAME SECRET: the sign-in of docs/operator-guide.md,
# section 2, with curl against the daemon's $http port: the login resource's
# challenge, then its answer, the SHA-256 of the name, the SECRET (a user's web
# password; the first start's administrator's MD5 of the password) and the
# challenge; the session's cookie lands in the file COOKIES.
curl_sign_in() {
    local cookies=$1 name=$2 secret=$3 challenge id nonce hash signed
    challenge=$(curl -s -c "$cookies" "http://127.0.0.1:$http/rest/system/login" \
        -d "{\"method\":\"get-password\",\"username\":\"$name\"}")
    id=$(sed 's/.*"id":"\([^"]*\)".*/\1/' <<<"$challenge")
    nonce=$(sed 's/.*"challenge":"\([^"]*\)".*/\1/' <<<"$challenge")
    hash=$(printf '%s:%s:%s' "$name" "$secret" "$nonce" | sha256sum | cut -d' ' -f1)
    signed=$(curl -s -b "$cookies" -c "$cookies" "http://127.0.0.1:$http/rest/system/login" \
        -d "{\"method\":\"login-password\",\"id\":\"$id\",\"username\":\"$name\",\"hash\":\"$hash\"}")
    [ "$signed" = '{"success":true}' ] || fail "the sign-in of $name answered '$signed' to the challenge '$challenge'"
}

# first_start_basic_credentials: a daemon on a fresh directory set up as an
# operator does (docs/operator-guide.md, sections 1 and 2): the first start's
# password (in $password), the daemon started again (start_test_daemon),
# signed in with curl (the session's cookie in $dir/root.cookies) and Basic
# credentials switched on by that session (pw_api "true"); $PBX is its web
# address, $AUTH the credentials for curl -u.
first_start_basic_credentials() {
    local answer
    E2E_FIRST_START_UNTIL="^First start: " first_start_on_free_ports
    password=$(sed -n 's/^First start: .* the password "\([0-9a-z]*\)"\. It is shown only this once\.$/\1/p' "$dir/first.log")
    [ -n "$password" ] || fail "no password in the first start's line: $(grep '^First start' "$dir/first.log")"
    start_test_daemon
    wait_for_port "$http"
    PBX=http://127.0.0.1:$http
    AUTH="admin:$password"
    curl_sign_in "$dir/root.cookies" admin "$(printf %s "$password" | md5sum | cut -d' ' -f1)"
    answer=$(curl -s -b "$dir/root.cookies" -X POST "$PBX/rest/system/config" -d '{"pw_api":"true"}')
    [ "$answer" = "{}" ] || fail "pw_api true answered '$answer'"
}

# Opens $dir with what the test wrote in it to everyone: the daemon runs as
# nobody when the test runs as root and must write its rows, and dumpcap,
# which drops its privileges, must write its capture there.
open_test_dir() {
    chmod -R a+rwX "$dir"
    if [ "$EUID" = 0 ]; then chown -R nobody: "$dir"; fi
}

# start_capture FILTER PCAP: dumpcap records what passes lo and matches the
# capture FILTER into PCAP below $dir, its pid in capture_pid, once the file
# is there; the test stops it before reading the file. dumpcap drops its
# privileges, so $dir is opened first. Its kernel buffer is 64 MiB: the
# tests beside this one send RTP on loopback too, and a busy machine that
# brings dumpcap to the CPU late drops what the default 2 MiB cannot hold.
start_capture() {
    local i
    open_test_dir
    dumpcap -q -B 64 -i lo -f "$1" -w "$2" >"$dir/dumpcap.txt" 2>&1 &
    capture_pid=$!
    E2E_PIDS+=("$capture_pid")
    for ((i = 0; i < 100; i++)); do
        [ -s "$2" ] && break
        kill -0 "$capture_pid" 2>/dev/null || break
        nap 0.1
    done
    [ -s "$2" ] || fail "capture on lo is impossible here (dumpcap needs root or cap_net_raw, which scripts/setup.sh grants): $(cat "$dir/dumpcap.txt")"
}

# capture_drops: the packets that the last capture of start_capture, once
# stopped, reported lost (dumpcap's count of what the kernel and dumpcap
# dropped, printed at its end; 0 when it printed none).
capture_drops() {
    awk '/^Packets received\/dropped on interface/ {
            if (match($0, /: [0-9]+\/[0-9]+ /)) { split(substr($0, RSTART + 2, RLENGTH - 3), n, "/"); drops += n[2] }
            if (match($0, /ps_ifdrop:[0-9]+/)) drops += substr($0, RSTART + 10, RLENGTH - 10)
         } END { print drops + 0 }' "$dir/dumpcap.txt" 2>/dev/null || echo 0
}

# daemon_media_port TRACE OWN: the daemon's end of a sipp peer's call, the
# first audio port in its trace that is not the peer's own port OWN. Tests
# read the RTP of that port only: a test beside this one (or another run on
# the machine) may send RTP to the same address and port.
daemon_media_port() {
    # awk reads the file itself: ending early in a pipe would stop the writer
    # with SIGPIPE, which pipefail makes a failure of the whole test
    awk -v own="$2" '{ sub(/\r$/, "") } /^m=audio [0-9]+ / && $2 != own { print $2; exit }' "$1"
}

# caller_pcmu TRACE PCAP IP OUT: the PCMU payloads (hex, one packet a line)
# that the daemon sent to the sipp caller on IP whose trace is TRACE (its
# offer "RTP/AVP 0 101"), from the capture PCAP, into OUT. Only the daemon's
# end of this call counts (the first other audio port in the trace): tests
# running beside send RTP on loopback to the same address and port too.
caller_pcmu() {
    local trace=$1 pcap=$2 ip=$3 out=$4 offer answer
    offer=$(awk '{ sub(/\r$/, "") } /^m=audio [0-9]+ RTP\/AVP 0 101$/ { print $2; exit }' "$trace")
    [ -n "$offer" ] || fail "no offer of the caller in its trace: $(grep '^m=' "$trace")"
    answer=$(awk -v own="$offer" '{ sub(/\r$/, "") } /^m=audio [0-9]+ / && $2 != own { print $2; exit }' "$trace")
    [ -n "$answer" ] || fail "no answer of the daemon in the caller's trace: $(grep '^m=' "$trace")"
    tshark -r "$pcap" -d "udp.port==$offer,rtp" \
        -Y "ip.dst == $ip && udp.dstport == $offer && udp.srcport == $answer && rtp.p_type == 0" \
        -T fields -e rtp.payload >"$out" 2>/dev/null
    [ -s "$out" ] || fail "no PCMU reached the caller's media port $offer: $(tshark -r "$pcap" -d "udp.port==$offer,rtp" 2>&1 | tail -n 20)"
}

# The default certificates (RSA and EC, with their keys and the RSA root's)
# that a daemon makes in a directory without them: two 2048-bit RSA keys cost a sanitized daemon
# over two seconds of CPU, a large part of what an end-to-end test costs. A
# daemon of start_test_daemon that made them keeps a copy for its binary at
# its first clean stop (E2E_CERT_SEED, named by the binary's device, inode and
# time), and start_test_daemon gives the copy to a directory that has none:
# each run still makes them once, and a rebuilt daemon makes its own.
E2E_CERT_FILES=(default_certificate.pem default_key.pem default_root_key.pem webrtc_certificate.pem webrtc_key.pem)
E2E_CERT_SEED=${TMPDIR:-/tmp}/quilm_e2e_certificates_$(stat -c %d-%i-%Y "$QUILMD" 2>/dev/null || echo none)
seed_certificates() {
    local f
    [ -d "$E2E_CERT_SEED" ] || return 0
    for f in "${E2E_CERT_FILES[@]}"; do [ ! -e "$1/$f" ] || return 0; done
    for f in "${E2E_CERT_FILES[@]}"; do cp "$E2E_CERT_SEED/$f" "$1/$f" || return 0; done
    chmod 600 "$1/default_key.pem" "$1/default_root_key.pem" "$1/webrtc_key.pem"
}
keep_certificates() {
    local f tmp
    [ ! -d "$E2E_CERT_SEED" ] && [ -n "${dir:-}" ] || return 0
    for f in "${E2E_CERT_FILES[@]}"; do [ -s "$dir/$f" ] || return 0; done
    tmp=$(mktemp -d "$E2E_CERT_SEED.XXXXXX") || return 0
    for f in "${E2E_CERT_FILES[@]}"; do cp "$dir/$f" "$tmp/$f" || { rm -rf "$tmp"; return 0; }; done
    # one rename: a test beside this one sees all four files or none
    mv -T "$tmp" "$E2E_CERT_SEED" 2>/dev/null || rm -rf "$tmp"
}

# Starts the daemon on the directory of first_start_on_free_ports, its
# output in $log, once it logged its start and holds its ports.
start_test_daemon() {
    seed_certificates "$dir"
    open_test_dir
    log=$dir/daemon.log
    start_listening_daemon "$log"
}

# account_of NAME: the account id behind an alias NAME, from the alias rows
# in $dir (after the daemon saved them).
account_of() {
    local f
    for f in "$dir"/user_alias/*.xml; do
        if has_line -F "<name>$1</name>" <"$f"; then
            sed -n 's/.*<user>\([0-9]*\)<\/user>.*/\1/p' "$f"
            return
        fi
    done
}
# tenant_of NAME: the row id of the tenant NAME, from the domain rows in $dir.
tenant_of() {
    local f
    for f in "$dir"/domains/*.xml; do
        has_line -F "<name>$1</name>" <"$f" && basename "$f" .xml && return
    done
}
