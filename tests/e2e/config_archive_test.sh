#!/usr/bin/env bash
# The configuration archive with curl and GNU tar. System A gets, over REST,
# a setting (sys_name), the tenant a.test with its administrator, extensions
# 100, 101 and 102 (the last made right before the export), a system
# administrator, a new root password, and a tenant with a name of 74 bytes
# whose extension 201 gets a recording by the recording import (row, then
# file) at a path of 115 bytes, past a tar header's name field. With a socket
# beside that recording the export is answered 500, naming the socket and the
# reason ("it is not a regular file"), and an error line says so; without it
# a signed-in root downloads pbx.tar. GNU tar lists it, the settings file
# first and no save log, and GNU tar and bsdtar list the recording under its
# whole path; it holds 102.
# A fresh system B (its own first start) answers uploads to the restore form
# ("savetar", file "tar", posted to reg_index.htm) that are no archive, cut
# short, without the settings file or empty with 400 and the reason, and no
# file changes. The archive, with an older export's copy of a save log
# appended, is restored: 200 with the start page, "Configuration:
# Successfully loaded configuration" and "Restart inside the running
# process" (level 1) in the log, the copy left
# out and the running writer's log file the same file. B then holds A's
# configuration: root signs in with A's password (B's own no longer), the
# system and tenant administrators and the three extensions sign in (their
# SIP passwords too), sys_name is A's, the recording is there byte for byte,
# its row points at it and it plays, and a tenant administrator's restore
# is refused with 403, changing nothing. The restored B refuses archives cut
# between two entries (in an entry's padding, exactly at a header), inside
# the end blocks, inside an entry or a header, one without the users table,
# one with a byte of an extension's name or of a type changed in its header
# (the checksum left) and one with an entry whose POSIX extended header
# names a path that climbs out, each with its reason in the answer and the
# log, changing no file and listing the tenant and its extensions as before;
# the whole archive is still taken, and so is the unpacked export packed
# again in the POSIX layout by GNU tar (--format=posix) and by python's
# tarfile (its default), each leaving the same rows. All of it again after a
# SIGTERM and a new start of B. Both daemons stop cleanly.
source "$(dirname "$0")/harness.sh"

for peer in curl:curl tar:tar bsdtar:libarchive-tools; do
    command -v "${peer%%:*}" >/dev/null || fail "${peer%%:*} is missing (Debian package ${peer#*:})"
done
client() { PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B "$E2E_HERE/config_archive.py" "$@"; }

# System A and its export.
first_start_on_free_ports
root_signin_rows
open_test_dir
start_listening_daemon "$dir/daemon.log"
a=$dir
sock=$(client source "$http" "$a") || fail "system A's configuration or its export: $sock"
stop_daemon "$DAEMON_PID"
grep -aqE "^\[0\] [0-9]+: Configuration: Cannot export $sock: it is not a regular file\$" "$a/daemon.log" ||
    fail "no error line for the socket $sock: $(grep -a 'Cannot export' "$a/daemon.log")"
archive=$a/pbx.tar
tar -tf "$archive" >"$a/members.txt" 2>"$a/tar.err" || fail "GNU tar cannot list the export: $(cat "$a/tar.err")"
[ "$(head -n 1 "$a/members.txt")" = pbx.xml ] || fail "the export does not begin with pbx.xml: $(head -n 3 "$a/members.txt")"
recording=$(cat "$a/recording.txt")
grep -qxF "$recording" "$a/members.txt" || fail "GNU tar does not list $recording in the export"
bsdtar -tf "$archive" >"$a/bsd-members.txt" 2>"$a/tar.err" || fail "bsdtar cannot list the export: $(cat "$a/tar.err")"
grep -qxF "$recording" "$a/bsd-members.txt" || fail "bsdtar does not list $recording in the export"
! grep -q 'saves-[0-9]*\.log' "$a/members.txt" || fail "the export holds save logs: $(grep 'saves-' "$a/members.txt")"
mkdir "$a/x"
tar -xf "$archive" -C "$a/x" 2>"$a/tar.err" || fail "GNU tar cannot extract the export: $(cat "$a/tar.err")"
grep -lq "<name>102</name>" "$a"/x/user_alias/*.xml || fail "the export lacks extension 102, made right before it"
chmod 644 "$archive"

# System B: refusals, the restore, what it then holds.
E2E_DAEMON_PORTS=()
first_start_on_free_ports
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"
b=$dir
client refusals "$http" "$b" "$archive" || fail "the refused uploads: $(grep -a 'Configuration' "$log" | tail -n 10)"
! grep -aq "Configuration: Successfully loaded configuration" "$log" || fail "a refused upload was loaded"
live=$(client restore "$http" "$b" "$archive") || fail "the restore: $(grep -a 'Configuration' "$log" | tail -n 10)"
for line in "Configuration: Successfully loaded configuration" "Restart inside the running process" \
    "Configuration: Left out $live: the save logs of the running system stay as they are"; do
    grep -aqF -- "$line" "$log" || fail "no line '$line': $(grep -a 'Configuration' "$log" | tail -n 10)"
done
client restored "$http" "$b" "$archive" || fail "system B after the restore"
client cuts "$http" "$b" "$archive" "$log" || fail "the cut archives: $(grep -a 'Configuration' "$log" | tail -n 10)"
stop_daemon "$DAEMON_PID"

open_test_dir
start_listening_daemon "$b/daemon2.log"
! grep -q "First start" "$b/daemon2.log" || fail "the restored system started as a first start"
client restored "$http" "$b" "$archive" || fail "system B after its restart"
stop_daemon "$DAEMON_PID"
echo "configuration archive test passed"
