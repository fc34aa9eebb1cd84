"""The offer and answer scenarios of the end-to-end tests, with raw phones
(sip_phone.py) against a running daemon at 127.0.0.1:PORT; each prints what it
saw and ends with status 0 when the daemon did what it must.

  offer_exchanges.py overlap PORT LOG
      205 (127.0.153.2) calls 206 (127.0.153.3); 206 sends two offers at once,
      an UPDATE and a re-INVITE, then the other way round. The other leg's
      answer to the first waits until the second is answered: the second is
      refused 500 with a Retry-After of 0 to 10 s, the first answered 200 with
      the other phone's answer passed on, each exactly once, and the audio
      goes on both ways after each round; the hang-up ends both legs.
  offer_exchanges.py video PORT LOG NUMBER
      201 (127.0.154.2) calls NUMBER (a phone of audio alone, baresip), then
      re-INVITEs adding a video stream when the daemon has no media port
      left for it: the re-INVITE is answered 200 with the video declined (port
      0) and the audio kept, and the call's audio goes on both ways.
  offer_exchanges.py one_pair PORT LOG HOLDER
      201 (127.0.155.2) calls 202 (127.0.155.3) while one media port pair is
      left: 201's leg takes it, 202 is not rung, and the call ends as one to
      an unreachable 202 (refused, or answered by 202's mailbox over the one
      pair); then HOLDER (a pid) lets its ports go and the same call rings
      202, is answered and carries audio.
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sip_phone import Phone, parse_sdp  # noqa: E402


def check(condition, text):
    if not condition:
        raise AssertionError(text)


def wait_dialog(phone, timeout=20):
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        with phone.lock:
            if phone.dialogs:
                return list(phone.dialogs.values())[0]
        time.sleep(0.05)
    raise AssertionError("%s was not called within %d s" % (phone.user, timeout))


def audio_both_ways(a, b, what):
    a.wait_packets(25)
    b.wait_packets(25)
    print("%s: RTP goes on to %s and %s" % (what, a.user, b.user))


def overlap(port, log):
    a = Phone("205", "pw205secret", "127.0.153.2", port, log=log)
    b = Phone("206", "pw206secret", "127.0.153.3", port, log=log)
    a.register()
    b.register()
    a_dialog, r = a.call("206")
    check(a_dialog is not None, "205's call to 206 was answered %s" % r.first)
    b_dialog = wait_dialog(b)
    audio_both_ways(a, b, "the call")
    for first, second in (("UPDATE", "INVITE"), ("INVITE", "UPDATE")):
        what = "%s then %s" % (first, second)
        # 205 answers the offer passed on to it only once the second offer
        # of 206 has its answer: both are on the dialog together.
        a.hold_answers = True
        offer1 = b.offer(b_dialog, ["8", "101"])
        offer2 = b.offer(b_dialog, ["8", "101"])
        t1 = b.send_request(b_dialog, first, offer1)
        t2 = b.send_request(b_dialog, second, offer2)
        r2 = t2.final()
        check(r2.status == 500, "%s: the second offer was answered %s, not 500" % (what, r2.first))
        retry = r2.header("retry-after")
        check(retry.isdigit() and 0 <= int(retry) <= 10, "%s: the 500's Retry-After is '%s'" % (what, retry))
        if second == "INVITE":
            b.ack_failure(t2, r2)
        passed_on = a.wait_held()
        check(not t1.done.is_set(), "%s: the first offer was answered before the other leg answered it: %s" % (
            what, [x.first for x in t1.responses]))
        a.release()
        r1 = t1.final(30)
        check(r1.status == 200, "%s: the first offer was answered %s" % (what, r1.first))
        _, media = parse_sdp(r1.body)
        check(media and media[0].kind == "audio" and media[0].port != 0 and "8" in media[0].formats,
              "%s: the answer to the first offer has no PCMA audio: %s" % (what, r1.body))
        if first == "INVITE":
            b.ack(b_dialog, t1.cseq)
        b.take_session(b_dialog, r1.body, offer1)
        audio_both_ways(a, b, what)
        # Every request has had exactly one final answer (repetitions of it aside).
        check(t1.finals() == [200] and t2.finals() == [500],
              "%s: final answers %s and %s" % (what, t1.finals(), t2.finals()))
        print("%s: the second refused 500 (Retry-After %s), the first answered 200 after %s passed it on (%s)" % (
            what, retry, a.user, passed_on[0]))
    r = b.bye(b_dialog)
    check(r.status == 200, "206's BYE was answered %s" % r.first)
    until = time.monotonic() + 20
    while not a.requests_of("BYE") and time.monotonic() < until:
        time.sleep(0.05)
    check(a.requests_of("BYE"), "205 got no BYE after 206 hung up")
    for phone in (a, b):
        phone.close()


def video(port, log, number):
    a = Phone("201", "pw201secret", "127.0.154.2", port, log=log)
    a.register()
    dialog, r = a.call(number)
    check(dialog is not None, "201's call to %s was answered %s" % (number, r.first))
    a.wait_packets(25)
    offer = a.offer(dialog, ["0", "8", "101"], video=["97"])
    t = a.send_request(dialog, "INVITE", offer)
    r = t.final(30)
    check(r.status == 200, "the re-INVITE adding video was answered %s" % r.first)
    a.ack(dialog, t.cseq)
    _, media = parse_sdp(r.body)
    kinds = [(m.kind, m.port) for m in media]
    check(len(media) == 2 and media[0].kind == "audio" and media[0].port != 0,
          "the answer keeps no audio: %s" % r.body)
    check(media[1].kind == "video" and media[1].port == 0, "the answer does not decline the video: %s" % r.body)
    a.take_session(dialog, r.body, offer)
    # Two seconds of audio from the other phone after the answer; the tone
    # 201 sends meanwhile is what the other phone must hear last.
    a.wait_packets(100)
    check(not a.requests_of("BYE"), "the daemon ended the call")
    check(t.finals() == [200], "the re-INVITE had the final answers %s" % t.finals())
    print("the re-INVITE adding video was answered 200 with %s; the audio goes on" % kinds)
    r = a.bye(dialog)
    check(r.status == 200, "201's BYE was answered %s" % r.first)
    a.close()


def one_pair(port, log, holder):
    a = Phone("201", "pw201secret", "127.0.155.2", port, log=log)
    b = Phone("202", "pw202secret", "127.0.155.3", port, log=log)
    a.register()
    b.register()
    dialog, r = a.call("202")
    # The caller's leg takes the one pair, so 202's leg has none: 202 is not
    # rung, and the call goes where an unreachable callee's goes, refused or
    # to 202's mailbox, which the caller's one pair carries.
    outcome = r.first
    if dialog is not None:
        a.wait_packets(25)
        check(a.bye(dialog).status == 200, "201's BYE after the mailbox answered was refused")
        outcome += " (the mailbox, its prompt heard)"
    else:
        check(r.status >= 400, "the call with one media port pair left ended %s" % r.first)
    check(not b.requests_of("INVITE"), "202 was rung while its leg had no media ports")
    os.kill(holder, signal.SIGUSR1)
    # The holder lets its ports go: the daemon binds them once it has (the
    # kernel refuses a bind while another holds the port). A call placed
    # before the holder closed them all finds 202's leg without ports again
    # and goes to the mailbox as the first did: hung up, and tried again.
    until = time.monotonic() + 20
    while True:
        dialog, r = a.call("202")
        if dialog is not None and not b.requests_of("INVITE"):
            check(a.bye(dialog).status == 200, "201's BYE to the mailbox while the ports were let go was refused")
            dialog = None
        if dialog is not None or time.monotonic() > until:
            break
        time.sleep(0.2)
    check(dialog is not None, "the call once the ports are free was answered %s" % r.first)
    invites = b.requests_of("INVITE")
    check(len(invites) == 1 and invites[0].header("call-id") != "",
          "202 was sent %d INVITEs: %s" % (len(invites), [i.first for i in invites]))
    audio_both_ways(a, b, "the call once the ports are free")
    r = a.bye(dialog)
    check(r.status == 200, "201's BYE was answered %s" % r.first)
    print("the call with one pair left rang nobody, its caller had %s; with the ports free 202 rang once" % outcome)
    for phone in (a, b):
        phone.close()


def main():
    what, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    try:
        if what == "overlap":
            overlap(port, log)
        elif what == "video":
            video(port, log, sys.argv[4])
        elif what == "one_pair":
            one_pair(port, log, int(sys.argv[4]))
        else:
            raise AssertionError("no scenario " + what)
    except AssertionError as e:
        print("FAIL: %s" % e)
        sys.exit(1)


if __name__ == "__main__":
    main()
