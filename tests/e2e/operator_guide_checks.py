"""What docs/operator-guide.md promises beside its blocks, checked by
operator_guide_test.sh with real clients: a CTI application's events during
a call, the answers to wrong and weak passwords over LDAP and CSTA and their
count as failed sign-ins (and SASL binds, which count for nothing), and the
voicemail mail. Each check prints what it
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


def ldap_bind(port, dn, password, source, sasl=None):
    """The bind's result code: 0 for a bind that succeeded. With sasl (the
    SaslCredentials' content) a SASL bind instead of the password's."""
    s = socket.create_connection(("127.0.0.1", port), timeout=15, source_address=(source, 0))
    authentication = ber(0xa3, sasl) if sasl is not None else ber(0x80, password.encode())
    bind = ber(0x60, ber(0x02, b"\x03") + ber(0x04, dn.encode()) + authentication)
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


def sasl_binds(ldap, source):
    """A SASL bind is answered authMethodNotSupported (7), whatever its
    mechanism and credentials, and counts as no failed sign-in: after ten of
    them the address binds with the right password."""
    for i in range(10):
        mechanism = [b"DIGEST-MD5", b"PLAIN"][i % 2]
        credentials = b"\0201@office.test\0Web201-Secret9xQ" if mechanism == b"PLAIN" else b""
        code = ldap_bind(ldap, "cn=201,dc=office.test" if i % 2 else "", None, source,
                         sasl=ber(0x04, mechanism) + (ber(0x04, credentials) if credentials else b""))
        if code != 7:
            fail("LDAP: a SASL bind with %s was answered %d, not 7" % (mechanism.decode(), code))
    if ldap_bind(ldap, "cn=201,dc=office.test", "Web201-Secret9xQ", source) != 0:
        fail("LDAP: after ten SASL binds the right password was refused")
    print("LDAP: SASL binds are answered 7 and count as no failed sign-in")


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
         "releasingDevice", "device")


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


def call_ended(names):
    return "ConnectionClearedEvent" in names


def registration_ended(names):
    """The phone's registration ended after its call (a start of the phone
    given up before, for a port another program had, may have ended one
    already)."""
    return "ConnectionClearedEvent" in names and names[-1] == "OutOfServiceEvent"


def monitor(http, out, *accounts, done=call_ended):
    """A monitor of each extension (its own session, as the guide's
    application opens one) until every one saw its call end (or what done
    tells of the event names so far): each event as a JSON line {"monitor",
    "event", "roles"}."""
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
            return done([name(b) for _, b in events])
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


def in_service(out):
    """Section 11's service events: a monitor of 201 started before its
    phone registers reads BackInServiceEvent first, before the events of the
    phone's call, and OutOfServiceEvent once the phone has ended its
    registration; no other service event comes between (a refresh makes
    none)."""
    service = ("BackInServiceEvent", "OutOfServiceEvent")
    events = events_of(out).get("201", [])
    names = [e["event"] for e in events]
    first_call = next((i for i, n in enumerate(names) if n not in service), len(names))
    # A start of the phone given up for a taken port registered and ended
    # its registration before the one that called: a pair of its own.
    before = names[:first_call]
    if not before or before[-1] != "BackInServiceEvent" or before != list(service * len(before))[:len(before)]:
        fail("CSTA: the monitor of 201 read no BackInServiceEvent before the call's events: %s" % names)
    for e in events:
        if e["event"] in service and e["roles"].get("device") != "201":
            fail("CSTA: a service event names %r, not 201: %s" % (e["roles"], e))
    after = names[first_call:]
    if names[-1] != "OutOfServiceEvent" or "ConnectionClearedEvent" not in after or \
            [n for n in after if n in service] != ["OutOfServiceEvent"]:
        fail("CSTA: after the call's events the monitor of 201 read no OutOfServiceEvent alone: %s" % names)
    print("CSTA service events: %s" % names)


def storage_mails(out, caller):
    """Section 9's mails of a mailbox short of space: "Missed call from ..."
    to the mailbox's owner, "Storage Capacity Alert" to the tenant's
    administrator, with the guide's text and the shares of the log."""
    wanted = {"desk203@office.test": "Missed call from Desk %s (%s)" % (caller, caller),
              "boss@office.test": "Storage Capacity Alert"}
    found = {}
    end = time.time() + 60
    while time.time() < end and len(found) < len(wanted):
        for state in sorted(glob.glob(os.path.join(out, "*.json"))):
            m = email.message_from_binary_file(open(state[:-5] + ".eml", "rb"), policy=email.policy.default)
            for to in json.load(open(state))["to"]:
                if to in wanted and str(m["Subject"]) == wanted[to]:
                    found[to] = m
        time.sleep(0.2)
    if len(found) < len(wanted):
        seen = []
        for state in sorted(glob.glob(os.path.join(out, "*.json"))):
            m = email.message_from_binary_file(open(state[:-5] + ".eml", "rb"), policy=email.policy.default)
            seen.append((json.load(open(state))["to"], str(m["Subject"])))
        fail("the mails of a mailbox short of space: wanted %s, the mail server got %s" % (wanted, seen))
    # The mail's text is wrapped at 72 columns.
    body = " ".join(found["boss@office.test"].get_body(("plain", "html")).get_content().split())
    if not re.search(r"The file system shows \d+ percent available, but 101 percent are required to start recording "
                     r"call content\.", body):
        fail("the Storage Capacity Alert says %r" % body)
    print("mails: %s" % {to: str(m["Subject"]) for to, m in found.items()})


# What an operation's <Index> counts: the ids that an example's answer shows
# are a fresh daemon's, and on the guide's office those of the same kind are
# others, once and for all of the page's later answers.
SOAP_ID_KINDS = {"CreateDomain": "tenant", "DeleteDomain": "tenant", "CreateExtension": "account",
                 "CreateAccount": "account", "ModifyAccount": "account", "DeleteAccount": "account",
                 "CreatePaging": "account", "CreateTrunk": "trunk", "CreateDialplan": "plan", "DBIndex": "adrbook",
                 "DBSet": "adrbook", "DBSearch": "adrbook", "ScheduleConference": "conference",
                 "ModifyConference": "conference", "DeleteConference": "conference"}


def soap_examples(http, page, root):
    """docs/soap.md's examples, sent in order as written to the daemon that
    holds the guide's office, with only the ids the page tells its reader to
    put in (the names of its head): each is answered as the page shows but
    for the ids of what the examples made (a fresh daemon's there). After
    them no table of the daemon (the folders of its root directory) holds a
    row of the page's tenant."""
    from soap_examples import examples, filler, matches, send
    pairs, _ = examples(page)
    fill = filler(page)
    ids = {}      # kind -> {the page's id: the id here}
    failed = []

    def here(kind, shown):
        return ids.get(kind, {}).get(shown, shown)

    for request, status, answer in pairs:
        operation = re.match(r"<(\w+)", request).group(1)
        kind = SOAP_ID_KINDS.get(operation)
        sent, left = fill.filled(request)
        if left:
            fail("SOAP: %s holds %s, for which docs/soap.md names no answer before it" % (request, " ".join(left)))
        got_status, got = send(http, "annex.test", sent)
        fill.answered(request, got)
        shown = re.findall(r"<Index>(\d+)</Index>", answer)
        found = re.findall(r"<Index>(\d+)</Index>", got)
        if kind and len(shown) == len(found):
            for a, b in zip(shown, found):
                if a != "0" and b != "0":
                    ids.setdefault(kind, {}).setdefault(a, b)
            want = re.sub(r"<Index>(\d+)</Index>", lambda m: "<Index>%s</Index>" % here(kind, m.group(1)), answer)
        else:
            want = answer
        if str(got_status) != status or not matches(want, got):
            failed.append("%s\n  answered %d %s\n  docs/soap.md shows %s %s" % (sent, got_status, got, status, want))
    if failed:
        fail("SOAP: docs/soap.md's examples on the guide's office:\n" + "\n".join(failed))
    tenant = fill.ids.get("ANNEX_ID")
    if not tenant:
        fail("SOAP: no id of annex.test was answered: %s" % fill.ids)
    # The queue of outgoing mail is left out: a mail the examples sent (the
    # booking's invitation) goes, or is dropped, whatever became of its tenant.
    tables = sorted(name for name in os.listdir(root)
                    if os.path.exists(os.path.join(root, name, "index.txt")) and name != "emails")
    left = []
    for table in tables:
        for column in ("domain", "d"):
            _, got = send(http, "annex.test", "<DBSearch><Table>%s</Table><Column><Name>%s</Name><Value>%s</Value>"
                          "</Column></DBSearch>" % (table, column, tenant))
            rows = re.findall(r"<Index>(\d+)</Index>", got)
            if rows:
                left.append("%s (%s %s): rows %s" % (table, column, tenant, " ".join(rows)))
    if len(tables) < 20:
        fail("SOAP: the root directory shows only the tables %s" % tables)
    if left:
        fail("SOAP: after docs/soap.md's DeleteDomain rows of annex.test are left: %s" % "; ".join(left))
    print("SOAP: the %d examples of docs/soap.md answered on the guide's office as shown, the ids put in %s, "
          "the ids answered %s; no row of annex.test (%s) is left in the %d tables" %
          (len(pairs), fill.ids, ids, tenant, len(tables)))


def mail(out, wav, seconds):
    """The voicemail mail for 203, within the seconds given: its subject as
    the guide shows it, and the message attached; the WAV goes to the file
    wav, its length in seconds of the subject is printed. 203's other mails
    (a missed call) are passed over."""
    end = time.time() + seconds
    seen = []
    while time.time() < end:
        seen = []
        for state in sorted(glob.glob(os.path.join(out, "*.json"))):
            if "desk203@office.test" not in json.load(open(state))["to"]:
                continue
            m = email.message_from_binary_file(open(state[:-5] + ".eml", "rb"), policy=email.policy.default)
            subject = str(m["Subject"])
            seen.append(subject)
            if not subject.startswith("Voicemail "):
                continue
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
    fail("no voicemail mail for desk203@office.test reached the mail server in %d s; its mails to 203: %s"
         % (seconds, seen))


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


# ---- the tenant backup's refusals (section 13) ----

def rest(http, method, path, body=None, auth="", timeout=30, raw=False):
    """The status and body (text, or bytes when raw) of a REST request with
    Basic credentials."""
    import base64
    import urllib.error
    import urllib.request
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (http, path), data=body, method=method)
    request.add_header("Authorization", "Basic " + base64.b64encode(auth.encode()).decode())
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            data = answer.read()
            return answer.status, data if raw else data.decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def tar_of(members):
    """A whole tar archive (its end blocks included) of (name, bytes) pairs."""
    import io
    import tarfile
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as t:
        for member, data in members:
            info = tarfile.TarInfo(member)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def document_of(archive):
    """The domain.xml of a backup."""
    import io
    import tarfile
    with tarfile.open(fileobj=io.BytesIO(archive)) as t:
        return t.extractfile("domain.xml").read()


def backup_refusals(http, auth, work):
    """Each refusal word of section 13 for the upload it names, into
    branch.test, whose backup stays as it was; and a tenant that is not
    there. The guide's downloads (office.tar, enciphered with
    Backup-Key-2027, and office-plain.tar) are the material."""
    enciphered = open(os.path.join(work, "office.tar"), "rb").read()
    plain = open(os.path.join(work, "office-plain.tar"), "rb").read()
    guide = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../docs/operator-guide.md"),
                 encoding="utf-8").read()
    section = guide[guide.index("## 13. "):guide.index("### The whole configuration")]
    # A header byte of the first member's name changed, its checksum left.
    damaged = bytearray(plain)
    damaged[0] ^= 0x20
    # The first member whole, without the end blocks after it.
    size = int(plain[124:136].split(b"\0")[0].strip() or b"0", 8)
    cut = plain[:512 + (size + 511) // 512 * 512]
    cases = [
        ("password_needed", enciphered, ""),
        ("damaged_archive", bytes(damaged), ""),
        ("no_end_blocks", cut, ""),
        ("no_backup_document", tar_of([("other.xml", b"<domain/>")]), ""),
        ("damaged_document", tar_of([("domain.xml", document_of(plain)[:2000])]), ""),
    ]
    def document():
        import urllib.request
        import base64
        request = urllib.request.Request("http://127.0.0.1:%d/rest/system/domains/branch.test" % http)
        request.add_header("Authorization", "Basic " + base64.b64encode(auth.encode()).decode())
        with urllib.request.urlopen(request, timeout=30) as answer:
            return document_of(answer.read())
    before = document()
    for word, data, query in cases:
        if "`%s`" % word not in section:
            fail("section 13 does not name the refusal %s" % word)
        status, body = rest(http, "PUT", "/rest/system/domains/branch.test" + query, data, auth)
        field = "password" if word == "password_needed" else ""
        try:
            got = json.loads(body)
        except ValueError:
            got = body
        if status != 400 or got != {"error": word, "field": field}:
            fail("the upload for %s was answered %d %s" % (word, status, body))
        print("%s: 400 %s" % (word, body))
    status, body = rest(http, "PUT", "/rest/system/domains/nowhere.test?password=Backup-Key-2027", enciphered, auth)
    if status != 404 or json.loads(body) != {"error": "not_found", "field": "name"}:
        fail("a restore into a tenant that is not there was answered %d %s" % (status, body))
    after = document()
    if after != before:
        fail("the refused uploads changed branch.test")
    print("not_found: 404; branch.test unchanged")


def backup_merge(http, auth, log):
    """Section 13's restore into a tenant that has rows: yesterday's backup
    of office.test (its call records with it), restored into office.test
    after today's changes, merges as the guide says. The settings it holds
    become its own again, one it holds empty keeps today's value; the
    accounts, the administrator and the desk phone stay as they are now,
    today's changes included, an account made since stays, and the log
    counts the backup's accounts as "users (not created) N"; its address
    book entry, trunk, dial plan and call records are there twice; the
    groups are the backup's alone."""
    boss = "boss:Adm1n-Office-9x"
    tenant = "/rest/domain/office.test"

    def call(method, path, who, body=None, want=None, raw=False):
        status, got = rest(http, method, path, None if body is None else json.dumps(body).encode(), who, raw=raw)
        if status != 200 or (want is not None and got != want):
            fail("merge: %s %s answered %d %s" % (method, path, status, got))
        return got

    def names(path, key="name"):
        return [row[key] for row in json.loads(call("GET", path, boss))]

    def counted():
        return {"the call records": int(call("GET", tenant + "/cdrs", boss)),
                "entries Carrier": names(tenant + "/adrbook", "first").count("Carrier"),
                "trunks carrier": names(tenant + "/domain_trunks").count("carrier"),
                "plans Default": names(tenant + "/dialplans").count("Default")}

    call("POST", tenant + "/groups", boss, {"name": "Front", "members": "201 202"})
    yesterday = call("GET", "/rest/system/domains/office.test?cdr=true", auth, raw=True)
    document = document_of(yesterday).decode()
    accounts = len(re.findall(r"<users>", document))
    if accounts < 4 or "<anipolicy>domain</anipolicy>" not in document or re.search(r"<extn_pai>[^<]", document):
        fail("merge: yesterday's backup holds %d accounts, anipolicy %s, extn_pai %s" % (
            accounts, re.findall(r"<anipolicy>[^<]*", document), re.findall(r"<extn_pai>[^<]*", document)))
    before = counted()
    if before["the call records"] == 0 or any(v != 1 for k, v in before.items() if k != "the call records"):
        fail("merge: before the restore office.test has %s" % before)
    keys = '{"buttons":[{"number":"linekey.2","type":"extension","parameter":"202","label":"Desk 202"}]}'

    # Today's changes.
    call("POST", tenant + "/settings", boss, {"anipolicy": "own", "extn_pai": "true"}, "{}")
    call("POST", tenant + "/user_settings/201", boss, {"first_name": "Front Desk 201"}, "{}")
    call("POST", tenant + "/addacc", boss, {"type": "extensions", "account_ext": "205", "first_name": "Desk 205"}, "{}")
    call("POST", tenant + "/config", auth,
         {"admins": [{"name": "boss", "password": "Adm1n-Office-9x", "email": "chief@office.test", "api": "true"}]},
         '"ok"')
    call("POST", "/rest/user/203@office.test/buttons", boss, {"mac": "001565A1B2C3", "buttons": keys}, "true")
    call("POST", tenant + "/groups", boss, {"name": "Evening", "members": "203"})

    mark = len(open(log, "rb").read().splitlines())
    status, got = rest(http, "PUT", "/rest/system/domains/office.test", yesterday, auth)
    if status != 200 or got != "true":
        fail("merge: the restore of yesterday's backup into office.test was answered %d %s" % (status, got))

    settings = json.loads(call("GET", tenant + "/settings", boss))
    if settings.get("anipolicy") != "domain" or settings.get("extn_pai") != "true":
        fail("merge: after the restore anipolicy is %r (the backup's: domain), extn_pai %r (today's: true)"
             % (settings.get("anipolicy"), settings.get("extn_pai")))
    extensions = names(tenant + "/extensions")
    if sorted(extensions) != ["201", "202", "203", "204", "205"]:
        fail("merge: after the restore the extensions are %s" % extensions)
    first = json.loads(call("GET", tenant + "/user_settings/201", boss)).get("first_name")
    if first != "Front Desk 201":
        fail("merge: 201's first_name is %r after the restore, not today's" % first)
    admins = json.loads(call("GET", tenant + "/config", auth))["admins"]
    if [(a["name"], a["email"]) for a in admins] != [("boss", "chief@office.test")]:
        fail("merge: the administrators after the restore: %s" % admins)
    phones = json.loads(call("GET", "/rest/user/203@office.test/buttons", boss))
    if [(p["mac"], p["buttons"]) for p in phones] != [("001565A1B2C3", keys)]:
        fail("merge: the desk phone after the restore: %s" % phones)
    after = counted()
    twice = {k: 2 * v for k, v in before.items()}
    if after != twice:
        fail("merge: after the restore office.test has %s, not twice %s" % (after, before))
    groups = sorted(names(tenant + "/groups"))
    if "Front" not in groups or "Evening" in groups or len(groups) != len(set(groups)):
        fail("merge: the groups after the restore are %s, not the backup's" % groups)
    lines = open(log, "rb").read().decode("utf-8", "replace").splitlines()[mark:]
    counts = [l for l in lines if "Backup: not restored into office.test: " in l]
    if not any(re.search(r"[:,] users \(not created\) %d(,|$)" % accounts, l) for l in counts):
        fail("merge: no line counts the backup's %d accounts as \"users (not created) %d\": %s" % (accounts, accounts, counts))
    print("merge: the backup's settings back, today's accounts, administrator and phone kept, %s, groups %s; %s"
          % (after, groups, counts[-1].split(": ", 1)[1]))


# ---- the INVITE block (section 14) ----

def invite_burst(sip, source, count, tenant):
    """count INVITEs to the tenant from source within a few milliseconds,
    without credentials: the number of them that got any answer."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    port = s.getsockname()[1]
    for i in range(count):
        s.sendto(("INVITE sip:202@%s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-burst%d\r\n"
                  "From: <sip:201@%s>;tag=b%d\r\nTo: <sip:202@%s>\r\nCall-ID: burst-%d@%s\r\n"
                  "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:201@%s:%d>\r\nContent-Length: 0\r\n\r\n"
                  % (tenant, source, port, i, tenant, i, tenant, i, source, source, port)).encode(),
                 ("127.0.0.1", sip))
    answered = set()
    s.settimeout(2)
    try:
        while True:
            data = s.recv(65536).decode(errors="replace")
            m = re.search(r"Call-ID: burst-(\d+)@", data, re.I)
            if m:
                answered.add(m.group(1))
    except socket.timeout:
        pass
    s.close()
    return len(answered)


def invite_block(sip, source, log):
    """From an address that is not white-listed, 12 INVITEs to the tenant
    within a second block it: the log names the address alone, the rule and
    the period, and the INVITEs after the block get no answer."""
    answered = invite_burst(sip, source, 12, "office.test")
    line = ("Blocked %s for 10 seconds: SIP requests reached blacklist_attempts_domain (20) within "
            "blacklist_period (1000 ms): INVITE 201@office.test" % source)
    end = time.time() + 15
    while line not in open(log, encoding="utf-8", errors="replace").read():
        if time.time() > end:
            fail("no line %r" % line)
        time.sleep(0.1)
    if answered >= 12:
        fail("every INVITE of the burst was answered")
    print("%d of 12 INVITEs answered; %s" % (answered, line))


# ---- the star codes (docs/star-codes.md) ----

def star_code_row(table, setting):
    """The default of the setting's (first) row and the prompt the caller
    hears first, as the table names it."""
    for line in open(table, encoding="utf-8"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 5 and cells[0] == "`%s`" % setting:
            default = cells[1].strip("`")
            return default, re.findall(r"`([a-z0-9_]+\.wav)`", cells[4])[:1]
    fail("docs/star-codes.md has no row of %s" % setting)


def browser_signin(http, name, password, profile):
    """The web page's sign-in as section 2 says: a browser opens the start
    address, signs in with the first start's password and is shown the
    page after the sign-in, which links the REST reference."""
    from chromium import chromium
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    driver = chromium(profile)
    try:
        driver.get("http://127.0.0.1:%d/" % http)
        WebDriverWait(driver, 60).until(lambda d: d.find_elements(By.ID, "username"))
        driver.find_element(By.ID, "username").send_keys(name)
        driver.find_element(By.ID, "password").send_keys(password)
        driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        # The wait ends when the page says how the sign-in went; its bound
        # only keeps a broken page from hanging the test.
        WebDriverWait(driver, 60).until(lambda d: d.find_element(By.ID, "signin-message").text)
        said = driver.find_element(By.ID, "signin-message").text
        if said != "Signed in." or driver.get_cookie("session") is None:
            fail("the browser's sign-in as %s: %r" % (name, said))
        driver.find_element(By.CSS_SELECTOR, "#signin-next a").click()
        WebDriverWait(driver, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, 'a[href="/rest.htm"]'))
        print("the browser signed in as %s and was shown %s, which links the REST reference" % (name, driver.current_url))
    finally:
        driver.quit()


def offers(guide, trace202, trace204, log):
    """The codec lists of section 4 as the phones are offered them: 202,
    with its own codecs "0 8", the one the guide names; 204 over TLS, with
    the system's list, first SRTP with a key, which it refuses with 488, and
    at once plain RTP with the default list; and the log line of it."""
    text = re.sub(r"\s+", " ", open(guide, encoding="utf-8").read())
    default = re.search(r"With the default a phone is offered `([0-9 ]+)`", text)
    own = re.search(r"Its phone is now offered `([0-9 ]+)`", text)
    refused = re.search(r'the log says "(SRTP offer refused with 488, calling again with RTP)"', text)
    if not default or not own or not refused:
        fail("section 4 names no default list, no list of 202 or no SRTP line")

    def invites(trace):
        out = []
        for message in re.split(r"\n(?=(?:[A-Z]+ sip:|SIP/2\.0 \d))", open(trace, errors="replace").read().replace("\r", "")):
            if not message.startswith("INVITE sip:"):
                continue
            m = re.search(r"^m=audio \d+ (\S+) ([0-9 ]+)$", message, re.M)
            if m:
                out.append((m.group(1), m.group(2).strip(), "a=crypto:" in message))
        return out
    got202 = invites(trace202)
    if not got202 or any(o[1] != own.group(1) or o[0] != "RTP/AVP" for o in got202):
        fail("202 was offered %s, not %s" % (got202, own.group(1)))
    got204 = invites(trace204)
    if [(o[0], o[2]) for o in got204] != [("RTP/SAVP", True), ("RTP/AVP", False)]:
        fail("204 over TLS was not offered SRTP with a key and then plain RTP: %s" % got204)
    if got204[1][1] != default.group(1):
        fail("204 was offered %s, not the default list %s" % (got204[1][1], default.group(1)))
    if refused.group(1) not in open(log, encoding="utf-8", errors="replace").read():
        fail("no line %r" % refused.group(1))
    print("202: %s; 204: %s" % (got202, got204))


def overwriting(log, phone):
    """Section 15's "Overwriting pending packet": the challenge's line, before
    its call exists, is written once per phone and minute (the first call's)
    and counted for the phone's later calls, whose own lines come within
    them; the count is written at the stop. The phone's calls are those with
    a Call-ID of the phone's own (hex digits, no "@")."""
    lines = open(log, encoding="utf-8", errors="replace").read().splitlines()
    pattern = re.compile(r"^\[5\] (\d{14}): (Call \d+: )?Port -?\d+: Overwriting pending packet \d+: SIP/2\.0 ([0-9a-f]+)$")
    calls, challenges = [], []
    for line in lines:
        m = pattern.match(line)
        if not m:
            continue
        if m.group(3) not in calls:
            calls.append(m.group(3))
        if not m.group(2):
            challenges.append((m.group(1), m.group(3)))
    if len(calls) < 3:
        fail("fewer than three calls of the phone logged \"Overwriting pending packet\": %s" % calls)
    first = calls[0]
    if not challenges or challenges[0][1] != first:
        fail("the phone's first call has no line of its challenge: %s" % challenges[:3])
    if not any(l.startswith("[5] ") and (": Call " in l) and l.endswith(first) for l in lines):
        fail("the phone's first call has no line within the call")
    if len(challenges) >= len(calls):
        fail("every call's challenge was written (%d of %d): no per-sender limit" % (len(challenges), len(calls)))
    summary = re.compile(r"Overwriting pending packet \d+: SIP/2\.0 [0-9a-f]+ \(and \d+ more from %s in the last \d+ s\)$"
                         % re.escape(phone))
    if not any(summary.search(l) for l in lines):
        fail("no count of the challenges held back from %s" % phone)
    print("%d calls of %s, %d challenge lines written, the rest counted" % (len(calls), phone, len(challenges)))


if __name__ == "__main__":
    check, args = sys.argv[1], sys.argv[2:]
    if check == "wrong-passwords":
        wrong_passwords(int(args[0]), int(args[1]), args[2])
    elif check == "sasl-binds":
        sasl_binds(int(args[0]), args[1])
    elif check == "weak-password":
        weak_password(int(args[0]), int(args[1]), args[2])
    elif check == "monitor":
        monitor(int(args[0]), args[1], *args[2:])
    elif check == "service-monitor":
        monitor(int(args[0]), args[1], *args[2:], done=registration_ended)
    elif check == "in-service":
        in_service(args[0])
    elif check == "storage-mails":
        storage_mails(args[0], args[1])
    elif check == "soap-examples":
        soap_examples(int(args[0]), args[1], args[2])
    elif check == "monitored":
        monitored(args[0])
    elif check == "held":
        held(args[0])
    elif check == "moving-ports":
        moving_ports(args[0], args[1], args[2])
    elif check == "mail":
        mail(args[0], args[1], int(args[2]))
    elif check == "backup-refusals":
        backup_refusals(int(args[0]), args[1], args[2])
    elif check == "backup-merge":
        backup_merge(int(args[0]), args[1], args[2])
    elif check == "invite-block":
        invite_block(int(args[0]), args[1], args[2])
    elif check == "star-code":
        default, prompts = star_code_row(args[0], args[1])
        print(default, " ".join(prompts))
    elif check == "browser":
        browser_signin(int(args[0]), args[1], args[2], args[3])
    elif check == "overwriting":
        overwriting(args[0], args[1])
    elif check == "offers":
        offers(args[0], args[1], args[2], args[3])
    else:
        fail("no check " + check)
