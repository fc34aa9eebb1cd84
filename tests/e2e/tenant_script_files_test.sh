#!/usr/bin/env bash
# A tenant's script names only its own tenant's recordings and files. Root
# makes the tenants a.test and b.test over REST with an administrator each;
# adma adds the extensions 100 and 101 and the IVR node 700, admb the
# extensions 200 and 201. baresip as 100 (127.0.104.3) leaves a message in
# 101's mailbox and baresip as 201 (127.0.104.4) one in 200's; adma uploads
# 100's recorded name and admb 200's over REST, and each tenant's folder
# below the root holds a file. Each administrator makes a music source of
# its tenant, root one of the system's, and root uploads their files into
# the music folder (amoh.wav, bmoh.wav, smoh.wav). adma stores a node script
# that sipp reaches as 100 (127.0.104.2): for every way a native names a file
# (call.play with a name, a list, {file} and {files}; readFile, hasAudioFile,
# writeFile, deleteFile, addAudioFile, invalidateCache and getPage) it tries
# b.test's message, recorded name, folder file and music, and gets the script
# error "<native>: <why>" each time, with the refusal in a.test's log; the
# shipped music (moh.wav, and dingdong.wav, which a source of b.test names
# and no system source does) is not refused, and b.test may not name
# a.test's music in a source of its own (400 outside_tenant). Then it plays a.test's own message,
# recorded name, folder file and music and the system's music, which the
# media side fetches ("Requesting audio file ..."), and hangs up when they
# have played. b.test's files are all still there as they were. The daemon
# stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/baresip.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"

caller_ip=127.0.104.2

# The machine running the tests may be fuller than the default reserve allows.
first_start_on_free_ports "log_event_app=9" "log_event_media=6" "min_file_sys=0"
root_signin_rows
need_audio_files
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" <<'PY' || fail "the tenants were not made over REST"
import hashlib, sys
from signin_client import ok, serve, sign_in, two_tenants
port, out = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = two_tenants(root)
for cookie, tenant, ext in ((adma, "a.test", "100"), (adma, "a.test", "101"), (admb, "b.test", "200"),
                            (admb, "b.test", "201")):
    ok(cookie, "POST", "/rest/domain/%s/addacc" % tenant,
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext, "web_pass": "Web%s-Secret9x" % ext},
       "{}")
ok(adma, "POST", "/rest/domain/a.test/addacc", {"type": "ivrnodes", "account": "700"}, "{}")
for name, cookie in (("root", root), ("adma", adma), ("admb", admb)):
    open("%s/%s.cookie" % (out, name), "w").write(cookie)
PY

# rest_as NAME METHOD PATH [CURL ARGS]: one REST request with the session of
# NAME; prints the body, fails unless 200.
rest_as() {
    local name=$1 method=$2 path=$3 status
    shift 3
    status=$(curl -sS --max-time 10 -o "$dir/rest.out" -w '%{http_code}' -X "$method" -H "Host: 127.0.0.1:$http" \
        -H "Cookie: $(cat "$dir/$name.cookie")" "$@" "http://127.0.0.1:$http$path") ||
        fail "$name $method $path: curl had no answer: $(tail -n 20 "$log")"
    [ "$status" = 200 ] || fail "$name $method $path: $status $(cat "$dir/rest.out")"
    cat "$dir/rest.out"
}

# The recorded names, uploaded as the tenants' administrators upload them.
sox -n -r 8000 -c 1 -b 16 "$dir/name.wav" synth 1 sine 600 vol 0.5 || fail "sox could not write a name"
for who in "adma 100@a.test" "admb 200@b.test"; do
    set -- $who
    [ "$(rest_as "$1" POST "/rest/user/$2/greetings?greeting=name" -H "Content-Type: audio/wav" \
        --data-binary "@$dir/name.wav")" = true ] || fail "$2's recorded name was not stored"
done

# One message in each tenant: the caller talks 3 s after the mailbox's beep;
# the message rows name their files.
message_files() {
    local f
    for f in "$dir"/messages/*.xml; do
        if [ -e "$f" ]; then grep -aoE 'recordings/msg[0-9]+\.wav' "$f" | head -n 1; fi
    done | sort
}
baresip_tone "$dir/talk.wav" 800
recordings_started() { grep -acF "Callback in 300s: stop" "$log" || true; }
more_recordings() { [ "$(recordings_started)" -gt "$1" ]; }
leave_message() {
    local ext=$1 tenant=$2 ip=$3 mailbox=$4 established closed before started
    before=$(message_files | wc -l)
    started=$(recordings_started)
    BARESIP_DOMAIN=$tenant BARESIP_PASSWORD=Sip$ext-Secret9x baresip_phone "$ext" "$ip" "$dir/talk.wav"
    established=$(baresip_count "$ext" CALL_ESTABLISHED)
    closed=$(baresip_count "$ext" CALL_CLOSED)
    baresip_command "$ext" dial "$mailbox"
    baresip_wait "$ext" CALL_ESTABLISHED 15 "$established"
    eventually 40 more_recordings "$started" || fail "no recording started: $(tail -n 40 "$log")"
    sleep 3
    baresip_command "$ext" hangup
    baresip_wait "$ext" CALL_CLOSED 15 "$closed"
    baresip_stop "$ext"
    one_more() { [ "$(message_files | wc -l)" -gt "$before" ]; }
    eventually 20 one_more || fail "$tenant's mailbox $mailbox kept no message: $(ls "$dir/messages" 2>&1; tail -n 20 "$log")"
}
leave_message 100 a.test 127.0.104.3 101
own_message=$(message_files)
leave_message 201 b.test 127.0.104.4 200
other_message=$(message_files | grep -vxF "$own_message")
[ -n "$own_message" ] && [ -n "$other_message" ] || fail "the messages' files: $(message_files)"

a=$(tenant_of a.test) b=$(tenant_of b.test)
own_name=recordings/name$(account_of 100).wav other_name=recordings/name$(account_of 200).wav
for f in "$own_name" "$other_name" "$own_message" "$other_message"; do
    [ -s "$dir/$f" ] || fail "$f is not there"
done
mkdir -p "$dir/tenant_files/$a" "$dir/tenant_files/$b"
sox -n -r 8000 -c 1 -b 16 "$dir/tenant_files/$a/own.wav" synth 1 sine 700 vol 0.5 &&
    sox -n -r 8000 -c 1 -b 16 "$dir/tenant_files/$b/t.wav" synth 1 sine 900 vol 0.5 || fail "sox could not write the folder files"
chmod -R a+rwX "$dir/tenant_files"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir/tenant_files"; fi
# The music sources: a tenant names a file of the music folder bare, and the
# system's administrator uploads it there.
music_source() {
    local who=$1 path=$2 name=$3 hz=$4 id
    id=$(rest_as "$who" POST "$path" -H "Content-Type: application/json" \
        --data-binary '{"name":"'"$name"'","type":"file","file":"'"$name"'.wav"}')
    [[ "$id" =~ ^[0-9]+$ ]] || fail "$who's music source $name: $id"
    sox -n -r 8000 -c 1 -b 16 "$dir/$name.wav" synth 1 sine "$hz" vol 0.5 || fail "sox could not write $name"
    [ "$(rest_as root POST "/rest/system/wave/moh/$id" -H "Content-Type: audio/wav" --data-binary "@$dir/$name.wav")" = true ] ||
        fail "the file of $name was not stored"
    [ -s "$dir/audio_moh/$name.wav" ] || fail "audio_moh/$name.wav is not there"
}
music_source adma /rest/domain/a.test/moh amoh 650
music_source admb /rest/domain/b.test/moh bmoh 1000
music_source root /rest/system/moh smoh 750
# b names music the system ships, which no system row names: a plays it all
# the same. a's own music is not b's to name.
rest_as admb POST /rest/domain/b.test/moh -H "Content-Type: application/json" \
    --data-binary '{"name":"Bell","type":"file","file":"dingdong.wav"}' >/dev/null
status=$(curl -sS --max-time 10 -o "$dir/rest.out" -w '%{http_code}' -X POST -H "Host: 127.0.0.1:$http" \
    -H "Cookie: $(cat "$dir/admb.cookie")" -H "Content-Type: application/json" \
    --data-binary '{"name":"Taken","type":"file","file":"amoh.wav"}' "http://127.0.0.1:$http/rest/domain/b.test/moh") ||
    fail "no answer to b naming a's music"
[ "$status $(cat "$dir/rest.out")" = '400 {"error":"outside_tenant","field":"file"}' ] ||
    fail "b naming a's music: $status $(cat "$dir/rest.out")"
(cd "$dir" && sha256sum "$other_message" "$other_name" "tenant_files/$b/t.wav" audio_moh/bmoh.wav) >"$dir/other.sums"

script='var own = {message: "'"$own_message"'", name: "'"$own_name"'", folder: "tenant_files/'"$a"'/own.wav",
    music: "audio_moh/amoh.wav", system: "audio_moh/smoh.wav"};
var other = {message: "'"$other_message"'", name: "'"$other_name"'", folder: "tenant_files/'"$b"'/t.wav",
    music: "audio_moh/bmoh.wav"};
var climb = "../'"$b"'/t.wav";
var r = {};
function attempt(f) {
    try { var v = f(); return v === undefined ? "undefined" : v; } catch (e) { return "refused: " + e.message; }
}
var plays = {
    "call.play": function (f) { call.play(f); },
    "call.play list": function (f) { call.play(["space5", f]); },
    "call.play file": function (f) { call.play({file: f}); },
    "call.play files": function (f) { call.play({files: ["space5 " + f]}); }
};
for (var kind in plays)
    for (var target in other) r[kind + " " + target] = attempt(function () { plays[kind](other[target]); });
r["call.play shipped music"] = attempt(function () { call.play("audio_moh/moh.wav"); });
r["call.play shipped music b names"] = attempt(function () { call.play("audio_moh/dingdong.wav"); });
var wav = system.readFile("own.wav", true);
r["readFile own"] = wav && wav.length > 44;
r["readFile other"] = attempt(function () { return system.readFile(other.message); });
r["readFile climb"] = attempt(function () { return system.readFile(climb); });
r["hasAudioFile other"] = attempt(function () { return system.hasAudioFile(other.name); });
r["hasAudioFile climb"] = attempt(function () { return system.hasAudioFile(climb); });
r["writeFile climb"] = attempt(function () { return system.writeFile(climb, "x"); });
r["deleteFile climb"] = attempt(function () { return system.deleteFile(climb); });
r["deleteFile absolute"] = attempt(function () { return system.deleteFile("/" + other.folder); });
r["addAudioFile climb"] = attempt(function () { return system.addAudioFile(climb, wav); });
r["invalidateCache tenant"] = attempt(function () { return system.invalidateCache("b.test", other.name); });
r["invalidateCache file"] = attempt(function () { return system.invalidateCache(undefined, other.folder); });
r["getPage folder"] = attempt(function () { return system.getPage("b.test/own.htm"); });
console.log("Script files " + JSON.stringify(r));
call.play({files: [own.message, own.name, own.folder, own.music, own.system], callback: function () {
    console.log("Script own files played");
    call.hangup();
}});'
body=$("$E2E_PYTHON" -c 'import json, sys; print(json.dumps({"content": sys.argv[1], "comment": "files"}))' "$script")
[ "$(rest_as adma PUT "/rest/domain/a.test/webtempl?name=ivrnode.js" -H "Content-Type: application/json" \
    --data-binary "$body")" = true ] || fail "the node script was not stored"

# A second of the caller's audio, then none: the prompts of an answered call
# start with the caller's first media and play on to their end.
sipp_plays_audio
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/silence.pcap" 0 1 || fail "no capture of silence for the caller"
sipp_caller_scenario files auth hungup a.test
"$E2E_PYTHON" - "$dir/files.xml" "$dir/silence.pcap" <<'PY' || fail "the caller's scenario has no place for its audio"
import sys
path, silence = sys.argv[1:3]
text = open(path).read()
wait = '<recv request="BYE"/>'
assert text.count(wait) == 1, text
text = text.replace(wait, '<nop><action><exec play_pcap_audio="%s"/></action></nop>\n%s' % (silence, wait))
open(path, "w").write(text)
PY
SIPP_SECONDS=30 sipp_call "the call to the node that names the files" files "$caller_ip" 700 100 Sip100-Secret9x
wait_for_line "$log" "Script own files played"
"$E2E_PYTHON" - "$log" "$other_message" "$other_name" "tenant_files/$b/t.wav" audio_moh/bmoh.wav <<'PY' || fail "what the tenant's script reached: $(grep -a 'Script files\|refused' "$log" | tail -n 20)"
import json, sys
log, other = sys.argv[1], dict(zip(("message", "name", "folder", "music"), sys.argv[2:6]))
line = [l for l in open(log, errors="replace") if "Script files " in l][0]
r = json.loads(line.split("Script files ", 1)[1])
for kind in ("call.play", "call.play list", "call.play file", "call.play files"):
    for target, path in other.items():
        want = "refused: call.play: %s is not one of the tenant's files" % path
        assert r[kind + " " + target] == want, (kind, target, r[kind + " " + target])
assert r["readFile own"] is True, r
assert r["call.play shipped music"] == "undefined", r
assert r["call.play shipped music b names"] == "undefined", r
# The names are the folder's own: another tenant's file is not there.
assert r["readFile other"] == "undefined" and r["hasAudioFile other"] is False, r
for native in ("readFile", "hasAudioFile", "writeFile", "deleteFile", "addAudioFile"):
    assert r[native + " climb"] == "refused: system.%s: the file name climbs with .." % native, (native, r)
assert r["deleteFile absolute"] == "refused: system.deleteFile: an absolute path is not taken", r
assert r["invalidateCache tenant"].startswith("refused: system.invalidateCache: tenant "), r
assert r["invalidateCache file"] == "refused: system.invalidateCache: the file is not in the script's folder", r
assert r["getPage folder"] == "refused: system.getPage: b.test/own.htm is not one of the tenant's files", r
PY
has_line -aF "Script of tenant a.test refused call.play: $other_message is not one of the tenant's files" "$log" ||
    fail "the refusal was not logged: $(grep -a 'refused' "$log" | tail -n 5)"
for f in "$own_message" "$own_name" "tenant_files/$a/own.wav" audio_moh/amoh.wav audio_moh/smoh.wav; do
    has_line -aF "Requesting audio file $f" "$log" || fail "$f was not played: $(grep -a 'audio file' "$log" | tail -n 10)"
done
for f in "$other_message" "$other_name" "tenant_files/$b/t.wav" audio_moh/bmoh.wav; do
    has_line -aF "Requesting audio file $f" "$log" && fail "b.test's $f reached the media side"
done
(cd "$dir" && sha256sum -c --quiet "$dir/other.sums") || fail "b.test's files changed"
stop_daemon "$DAEMON_PID"
echo ok
