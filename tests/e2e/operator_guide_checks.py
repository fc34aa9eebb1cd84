"""What docs/operator-guide.md promises beside its blocks, checked by
operator_guide_test.sh with real clients: a CTI application's events during
a call, the answers to wrong and weak passwords over LDAP and CSTA and their
count as failed sign-ins, and the voicemail mail. Each check prints what it
saw and ends with status 1 and the reason when it does not hold.

Usage: operator_guide_checks.py CHECK ARGS..."""
import email
import email.policy
import glob
import json
import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from csta_client import Client, element, error, name  # noqa: E402


def fail(text):
    sys.exit(text)


# ---- LDAP: a simple bind (RFC 4511) from a chosen loopback address ----

def ber(tag, body):
    n = len(body)
    if n < 128:
        head = bytes([n])
    elif n < 256:
        head = bytes([0x81, n])
    else:
        head = bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + head + body


def ber_read(data, at):
    """The tag, the body and the offset after one element at offset at."""
    tag, n = data[at], data[at + 1]
    at += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, data[at:at + n], at + n


def ldap_bind(port, dn, password, source):
    """The bind's result code: 0 for a bind that succeeded."""
    s = socket.create_connection(("127.0.0.1", port), timeout=15, source_address=(source, 0))
    bind = ber(0x60, ber(0x02, b"\x03") + ber(0x04, dn.encode()) + ber(0x80, password.encode()))
    s.sendall(ber(0x30, ber(0x02, b"\x01") + bind))
    data = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
        try:
            _, message, _ = ber_read(data, 0)
            _, _, at = ber_read(message, 0)            # the message id
            tag, response, _ = ber_read(message, at)   # the BindResponse
            if tag != 0x61:
                fail("LDAP: the answer to a bind is no BindResponse: %r" % data)
            _, code, _ = ber_read(response, 0)
            s.close()
            return code[0]
        except IndexError:
            continue
    fail("LDAP: the connection ended without an answer to the bind")


def csta_login(port, user, password, source):
    c = Client(port, source=source)
    body = c.login(user, password=password, appid="guide-check")
    c.sock.close()
    return body


def block_logged(log, address, what):
    line = "Blocked sign-ins from %s for 10 seconds after 10 failed attempts (%s)" % (address, what)
    end = time.time() + 15
    while time.time() < end:
        if line in open(log, encoding="utf-8", errors="replace").read():
            return True
        time.sleep(0.1)
    return False


def wrong_passwords(http, ldap, log):
    """A wrong password is refused over LDAP and over CSTA (with
    serverResourcesBusy), and counts as a failed sign-in of the address: the
    right password still binds after nine, the tenth blocks. Each way from
    an address of its own, so that the blocks reach nobody else."""
    dn = "cn=201,dc=office.test"
    for i in range(9):
        code = ldap_bind(ldap, dn, "Wrong-Guess-%d" % i, "127.0.0.9")
        if code == 0:
            fail("LDAP: a wrong password bound")
    if ldap_bind(ldap, dn, "Web201-Secret9xQ", "127.0.0.9") != 0:
        fail("LDAP: the right password was refused after nine wrong ones")
    if ldap_bind(ldap, dn, "Wrong-Guess-9", "127.0.0.9") == 0:
        fail("LDAP: the tenth wrong password bound")
    if not block_logged(log, "127.0.0.9", "LDAP"):
        fail("LDAP: ten refused binds did not block the address")
    if ldap_bind(ldap, dn, "Web201-Secret9xQ", "127.0.0.9") == 0:
        fail("LDAP: the right password bound during the block")
    print("LDAP: a wrong password is refused; the tenth blocks the address")
    for i in range(10):
        body = csta_login(http, "201@office.test", "Wrong-Guess-%d" % i, "127.0.0.10")
        if error(body) != "serverResourcesBusy":
            fail("CSTA: a wrong password was answered %s" % body)
    if not block_logged(log, "127.0.0.10", "CSTA"):
        fail("CSTA: ten refused sessions did not block the address")
    print("CSTA: a wrong password is answered serverResourcesBusy; the tenth blocks the address")


def weak_password(http, ldap, password):
    """203's web password, weak now, is refused over LDAP and CSTA (the web
    page's sign-in is the shell's check)."""
    if ldap_bind(ldap, "cn=203,dc=office.test", password, "127.0.0.11") == 0:
        fail("LDAP: the weak web password bound")
    body = csta_login(http, "203@office.test", password, "127.0.0.11")
    if error(body) != "serverResourcesBusy":
        fail("CSTA: the weak web password was answered %s" % body)
    print("the weak web password binds nothing and opens no CTI session")


ROLES = ("callingDevice", "calledDevice", "alertingDevice", "answeringDevice", "holdingDevice", "retrievingDevice",
         "releasingDevice")


def roles(body):
    """The event's devices by role (the connection's own device as
    "connection"), and its localConnectionInfo."""
    out = {}
    for role in ROLES:
        m = re.search(r"<%s><deviceIdentifier>([^<]*)</deviceIdentifier></%s>" % (role, role), body)
        if m:
            out[role] = m.group(1).split("@")[0]
    m = re.search(r"<(?:\w*[cC]onnection)><callID>[^<]*</callID><deviceID>([^<]*)</deviceID>", body)
    if m:
        out["connection"] = m.group(1).split("@")[0]
    info = element(body, "localConnectionInfo")
    if info is not None:
        out["localConnectionInfo"] = info
    return out


def monitor(http, out, *accounts):
    """A monitor of each extension (its own session, as the guide's
    application opens one) until every one saw its call end: each event as
    a JSON line {"monitor", "event", "roles"}."""
    import threading
    lines = open(out, "w")
    lock = threading.Lock()
    clients = []
    for ext, password in zip(accounts[0::2], accounts[1::2]):
        c = Client(http)
        body = c.login("%s@office.test" % ext, password=password, appid="guide")
        if name(body) != "StartApplicationSessionPosResponse":
            fail("CSTA: %s's sign-in was answered %s" % (ext, body))
        if name(c.monitor_start(ext)) != "MonitorStartResponse":
            fail("CSTA: no monitor of %s" % ext)
        clients.append((ext, c))
    with open(out + ".ready", "w"):
        pass
    failures = []

    def watch(ext, c):
        def record(events):
            if events:
                _, b = events[-1]
                with lock:
                    lines.write(json.dumps({"monitor": ext, "event": name(b), "roles": roles(b)}) + "\n")
                    lines.flush()
            return any(name(b) == "ConnectionClearedEvent" for _, b in events)
        try:
            c.events(record, 90)
        except Exception as e:  # noqa: BLE001 - reported below, with the monitor's name
            failures.append("%s: %s" % (ext, e))

    threads = [threading.Thread(target=watch, args=pair) for pair in clients]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    lines.close()
    if failures:
        fail("CSTA: %s" % "; ".join(failures))


def events_of(out):
    events = [json.loads(l) for l in open(out).read().splitlines() if l.strip()]
    by = {}
    for e in events:
        by.setdefault(e["monitor"], []).append(e)
    return by


def expect(events, wanted, what):
    """Each (event name, roles) of wanted among the events, in that order;
    the roles given must be the event's."""
    at = 0
    for event, want in wanted:
        while at < len(events) and events[at]["event"] != event:
            at += 1
        if at == len(events):
            fail("CSTA: %s: no %s (in order) among %s" % (what, event, [e["event"] for e in events]))
        got = events[at]["roles"]
        for role, value in want.items():
            if got.get(role) != value:
                fail("CSTA: %s: %s has %s %r, not %r: %s" % (what, event, role, got.get(role), value, got))
        at += 1


def monitored(out):
    """The call 201 -> 202 as the guide's section 11 names it: each monitor
    sees it from its own device's side, the caller as callingDevice and the
    dialled party as calledDevice on both ends."""
    by = events_of(out)
    both = {"callingDevice": "201", "calledDevice": "202"}
    expect(by.get("201", []), [
        ("OriginatedEvent", dict(both, connection="201")),
        ("DeliveredEvent", dict(both, alertingDevice="202", localConnectionInfo="connected")),
        ("EstablishedEvent", dict(both, answeringDevice="202")),
        ("ConnectionClearedEvent", {"connection": "201"}),
    ], "201's monitor")
    # ConnectionClearedEvent names the monitored device alone.
    cleared = [e for e in by["201"] if e["event"] == "ConnectionClearedEvent"][0]["roles"]
    if "202" in cleared.values():
        fail("CSTA: 201's ConnectionClearedEvent names 202: %s" % cleared)
    expect(by.get("202", []), [
        ("DeliveredEvent", dict(both, alertingDevice="202", connection="202", localConnectionInfo="ringing")),
        ("EstablishedEvent", dict(both, answeringDevice="202")),
        ("ConnectionClearedEvent", {"connection": "202"}),
    ], "202's monitor")
    print("CSTA events: %s" % {m: [e["event"] for e in ev] for m, ev in by.items()})


def held(out):
    """201 holds and retrieves a call with 202: HeldEvent and RetrievedEvent
    on the monitor of the device that holds."""
    by = events_of(out)
    expect(by.get("201", []), [("EstablishedEvent", {}), ("HeldEvent", {"holdingDevice": "201"}),
                               ("RetrievedEvent", {"retrievingDevice": "201"}), ("ConnectionClearedEvent", {})],
           "201's monitor")
    other = [e["event"] for e in by.get("202", []) if e["event"] in ("HeldEvent", "RetrievedEvent")]
    if other:
        fail("CSTA: 202's monitor, whose device did not hold, got %s" % other)
    print("CSTA events: %s" % {m: [e["event"] for e in ev] for m, ev in by.items()})


def mail(out, wav):
    """The voicemail mail for 203: its subject as the guide shows it, and the
    message attached; the WAV goes to the file wav, its length in seconds of
    the subject is printed."""
    end = time.time() + 60
    while time.time() < end:
        for state in glob.glob(os.path.join(out, "*.json")):
            if "desk203@office.test" not in json.load(open(state))["to"]:
                continue
            m = email.message_from_binary_file(open(state[:-5] + ".eml", "rb"), policy=email.policy.default)
            subject = str(m["Subject"])
            got = re.fullmatch(r"Voicemail from Desk 201 \(201\) \((\d+) s\)", subject)
            if not got:
                fail("the mail's subject is %r, not \"Voicemail from Desk 201 (201) (N s)\"" % subject)
            wavs = [p for p in m.iter_attachments() if p.get_content_type() == "audio/wav"]
            if len(wavs) != 1 or wavs[0].get_filename() != "msg1.wav":
                fail("the mail attaches %r" % [(p.get_content_type(), p.get_filename()) for p in m.iter_attachments()])
            open(wav, "wb").write(wavs[0].get_content())
            print(got.group(1))
            return
        time.sleep(0.2)
    fail("no voicemail mail for desk203@office.test reached the mail server")


def moving_ports(guide, damaged, no_port):
    """The lines the guide's "Moving the ports" quotes are the daemon's: the
    damaged file's (its line and column stand for those of the file at hand)
    and the one of a port setting that names no port."""
    text = open(guide, encoding="utf-8").read()
    section = text[text.index("### Moving the ports"):text.index("## 2. Sign in")]
    section = re.sub(r"\s*\n\s*", " ", section)
    fatal = re.search(r'"(FATAL: Settings file .*? start again)"', section)
    value = re.search(r'"(Setting ip_sip_udp_port: "abc" is no port number .*? instead)"', section)
    if not fatal or not value:
        fail("the guide's \"Moving the ports\" quotes no FATAL line or no line of a value that is no port")
    pattern = re.escape(fatal.group(1))
    pattern = re.sub(r"line\\ \d+,\\ column\\ \d+", r"line\\ \\d+,\\ column\\ \\d+", pattern)
    lines = open(damaged, encoding="utf-8", errors="replace").read().splitlines()
    if not any(re.fullmatch(pattern, l) for l in lines):
        fail("the damaged file's start printed %r, not the guide's %r" % (lines[-3:], fatal.group(1)))
    lines = open(no_port, encoding="utf-8", errors="replace").read().splitlines()
    if not any(re.fullmatch(r"\[0\] \d{14}: " + re.escape(value.group(1)), l) for l in lines):
        fail("the start with ip_sip_udp_port \"abc\" printed no line %r" % value.group(1))
    port = re.search(r"using (\d+) instead", value.group(1)).group(1)
    if not any(re.search(r"(Listening for SIP on UDP on .*:%s\b|Could not open UDP port %s for SIP)" % (port, port), l)
               for l in lines):
        fail("the start with ip_sip_udp_port \"abc\" did not take port %s: %s" % (port, [l for l in lines if "UDP" in l]))
    print("the lines of \"Moving the ports\" are the daemon's")


if __name__ == "__main__":
    check, args = sys.argv[1], sys.argv[2:]
    if check == "wrong-passwords":
        wrong_passwords(int(args[0]), int(args[1]), args[2])
    elif check == "weak-password":
        weak_password(int(args[0]), int(args[1]), args[2])
    elif check == "monitor":
        monitor(int(args[0]), args[1], *args[2:])
    elif check == "monitored":
        monitored(args[0])
    elif check == "held":
        held(args[0])
    elif check == "moving-ports":
        moving_ports(args[0], args[1], args[2])
    elif check == "mail":
        mail(args[0], args[1])
    else:
        fail("no check " + check)
