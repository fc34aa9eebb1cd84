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


def monitor(http, out):
    """201's monitor, as the guide's application opens it, until the call
    from 201 ends: each event's name and the devices it names, one a line."""
    c = Client(http)
    body = c.login("201@office.test", password="Web201-Secret9xQ", appid="guide")
    if name(body) != "StartApplicationSessionPosResponse":
        fail("CSTA: the guide's sign-in was answered %s" % body)
    if name(c.monitor_start("201")) != "MonitorStartResponse":
        fail("CSTA: no monitor of 201")
    with open(out + ".ready", "w"):
        pass
    seen = []
    lines = open(out, "w")

    def record(events):
        if events:
            _, b = events[-1]
            devices = sorted(set(d.split("@")[0] for d in re.findall(r"<(?:deviceIdentifier|deviceID)>([^<]*)<", b)))
            lines.write("%s %s\n" % (name(b), " ".join(devices)))
            lines.flush()
            seen.append(name(b))
        return "ConnectionClearedEvent" in seen

    c.events(record, 90)
    lines.close()


def monitored(out):
    """The events of the call 201 -> 202 that the guide names, each with both devices."""
    events = [l.split() for l in open(out).read().splitlines() if l.strip()]
    names = [e[0] for e in events]
    for wanted in ("DeliveredEvent", "EstablishedEvent", "ConnectionClearedEvent"):
        if wanted not in names:
            fail("CSTA: no %s among %s" % (wanted, names))
    for e in events:
        if e[0] in ("DeliveredEvent", "EstablishedEvent") and not {"201", "202"} <= set(e[1:]):
            fail("CSTA: %s does not name 201 and 202: %s" % (e[0], events))
    print("CSTA events: %s" % " ".join(names))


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


if __name__ == "__main__":
    check, args = sys.argv[1], sys.argv[2:]
    if check == "wrong-passwords":
        wrong_passwords(int(args[0]), int(args[1]), args[2])
    elif check == "weak-password":
        weak_password(int(args[0]), int(args[1]), args[2])
    elif check == "monitor":
        monitor(int(args[0]), args[1])
    elif check == "monitored":
        monitored(args[0])
    elif check == "mail":
        mail(args[0], args[1])
    else:
        fail("no check " + check)
