#!/usr/bin/python3
# The mail server of the e-mail tests: aiosmtpd on 127.0.0.1, on a port the
# kernel picks (written to OUT/port once it listens), with STARTTLS offered
# (unless --no-starttls) with the test certificate, AUTH PLAIN and LOGIN for
# one user, only inside TLS unless --plain-auth. Every message is saved as
# OUT/N.eml with OUT/N.json telling whether the session ran TLS, who logged
# in, and the envelope; every command line the server read goes to
# OUT/commands.txt. --rcpt-code CODE answers every RCPT with CODE;
# --defer-first ADDRESS answers the first RCPT of ADDRESS "451" (try again
# later), noted as "DEFERRED ADDRESS" in OUT/commands.txt, and takes the
# later ones.
import argparse
import asyncio
import json
import os
import signal
import ssl
import sys

try:
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword, SMTP
except ImportError:
    sys.exit("aiosmtpd is missing: install the Debian package python3-aiosmtpd (scripts/setup.sh installs it)")

p = argparse.ArgumentParser()
p.add_argument("out")
p.add_argument("--cert")
p.add_argument("--key")
p.add_argument("--user", default="mailer")
p.add_argument("--password", default="mail-secret")
p.add_argument("--no-starttls", action="store_true")
p.add_argument("--plain-auth", action="store_true")
p.add_argument("--rcpt-code", type=int, default=0)
p.add_argument("--defer-first", action="append", default=[])
p.add_argument("--port", type=int, default=0)
a = p.parse_args()
os.makedirs(a.out, exist_ok=True)
commands = open(os.path.join(a.out, "commands.txt"), "a", buffering=1)


class Handler:
    count = len([f for f in os.listdir(a.out) if f.endswith(".eml")])
    deferred = set()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if a.rcpt_code:
            return "%d 5.1.1 refused" % a.rcpt_code
        if address in a.defer_first and address not in Handler.deferred:
            Handler.deferred.add(address)
            commands.write("DEFERRED %s\n" % address)
            return "451 4.3.2 try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        n = Handler.count
        with open(os.path.join(a.out, "%d.eml" % n), "wb") as f:
            f.write(envelope.original_content or envelope.content)
        state = {
            "tls": session.ssl is not None,
            "login": session.auth_data.decode() if session.authenticated and isinstance(session.auth_data, bytes)
            else None,
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
        }
        tmp = os.path.join(a.out, "%d.json.tmp" % n)
        with open(tmp, "w") as f:
            json.dump(state, f)
        os.rename(tmp, os.path.join(a.out, "%d.json" % n))
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == a.user and \
        auth_data.password.decode() == a.password
    return AuthResult(success=ok, auth_data=auth_data.login if ok else None)


class Recording(SMTP):
    """Notes the commands that matter to the tests as they arrive."""

    async def smtp_AUTH(self, arg):
        commands.write("AUTH %s tls=%s\n" % ((arg or "").split(" ")[0], self.session.ssl is not None))
        return await super().smtp_AUTH(arg)

    async def smtp_RCPT(self, arg):
        commands.write("RCPT %s\n" % arg)
        return await super().smtp_RCPT(arg)

    async def smtp_STARTTLS(self, arg):
        commands.write("STARTTLS\n")
        return await super().smtp_STARTTLS(arg)


context = None
if not a.no_starttls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(a.cert, a.key)


class PeerController(Controller):
    def factory(self):
        return Recording(self.handler, tls_context=context, require_starttls=False,
                         auth_required=not a.plain_auth, auth_require_tls=not a.plain_auth,
                         authenticator=authenticator, hostname="mx.test")

    def _trigger_server(self):
        # Bound on port 0: the check connects to the port the kernel gave.
        self.port = self.server.sockets[0].getsockname()[1]
        return super()._trigger_server()


controller = PeerController(Handler(), hostname="127.0.0.1", port=a.port)
controller.start()
port = controller.server.sockets[0].getsockname()[1]
tmp = os.path.join(a.out, "port.tmp")
open(tmp, "w").write(str(port))
os.rename(tmp, os.path.join(a.out, "port"))
signal.sigwait({signal.SIGTERM, signal.SIGINT})
controller.stop()
