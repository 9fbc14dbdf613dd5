#!/usr/bin/python3
"""Mail capture for development and tests: an SMTP server (Debian's python3-aiosmtpd) that
stores every accepted message as a file and delivers nothing.

    /usr/bin/python3 scripts/smtp_server.py --host 127.0.0.1 --port 2525 --maildir DIR
        [--user U --password W] [--cert C --key K] [--no-starttls] [--no-auth] [--no-ehlo]
        [--reply-delay SECONDS] [--delay-data SECONDS]

  --cert/--key    offer STARTTLS with this certificate; AUTH is then offered only after it
  --no-starttls   do not offer STARTTLS even with a certificate (AUTH offered in the clear)
  --user/--password
                  AUTH (PLAIN or LOGIN) with exactly these credentials is required before MAIL;
                  without --user, AUTH is offered and any credentials are accepted, and mail
                  without AUTH is accepted too
  --no-auth       never offer AUTH in the EHLO reply
  --no-ehlo       answer EHLO with 502, so clients fall back to HELO
  --reply-delay   sleep this long before every reply
  --delay-data    sleep this long after the message data before answering it

Prints "ready" on standard output once it listens, then one line per STARTTLS and AUTH
attempt ("starttls", "auth PLAIN ok", "auth LOGIN failed") and per stored message
("stored NAME.eml"). Exits on SIGTERM or SIGINT.

Stored format: each message is two files named by the arrival time, DIR/<nanoseconds>-<n>.eml
and DIR/<nanoseconds>-<n>.json. The .eml file is the message data exactly as received (CRLF
line ends, dot-stuffing already removed), a standard message file that a mail client opens as
it is. The .json file beside it is the envelope, which the message data does not carry:

    {"from": "sender@example.com", "to": ["first@example.com", "second@example.com"],
     "received": "2026-01-31T12:00:00.123456+00:00", "peer": "127.0.0.1"}

Each file is written under a temporary name and renamed, the .json first, so a reader that
sees the .eml file finds both complete.

Test certificate (self-signed, valid for "localhost" and 127.0.0.1), as the test command makes it:

    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout smtp.key -out smtp.crt
"""

import argparse
import asyncio
import datetime
import itertools
import json
import logging
import os
import signal
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def say(text):
    print(text, flush=True)


class Capture:
    """Stores each message; aiosmtpd calls the handle_* hooks."""

    def __init__(self, maildir, delay_data, no_auth, no_ehlo):
        self.maildir = maildir
        self.delay_data = delay_data
        self.no_auth = no_auth
        self.no_ehlo = no_ehlo
        self.counter = itertools.count(1)

    def store(self, filename, data):
        tmp = os.path.join(self.maildir, "." + filename + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(self.maildir, filename))

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if self.no_ehlo:
            return ["502 5.5.1 EHLO not implemented"]
        session.host_name = hostname
        if self.no_auth:
            responses = [r for r in responses if not r[4:].upper().startswith("AUTH")]
        return responses

    async def handle_DATA(self, server, session, envelope):
        if self.delay_data:
            await asyncio.sleep(self.delay_data)
        name = "%d-%d" % (time.time_ns(), next(self.counter))
        envelope_json = json.dumps({
            "from": envelope.mail_from,
            "to": list(envelope.rcpt_tos),
            "received": datetime.datetime.now(datetime.timezone.utc).isoformat(),
            "peer": session.peer[0] if session.peer else "",
        }, ensure_ascii=False)
        self.store(name + ".json", envelope_json.encode("utf-8", "surrogateescape") + b"\n")
        self.store(name + ".eml", envelope.original_content)
        say("stored " + name + ".eml")
        return "250 2.0.0 OK stored"


class Authenticator:
    def __init__(self, user, password):
        self.user = user
        self.password = password

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = True
        if self.user is not None:
            ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user.encode()
                  and auth_data.password == self.password.encode())
        say("auth %s %s" % (mechanism, "ok" if ok else "failed"))
        return AuthResult(success=ok, handled=False)


class CaptureSMTP(SMTP):
    # The mail bodies are long single lines; do not hold them to the 1000-octet line limit.
    line_length_limit = 1 << 24
    reply_delay = 0.0

    async def push(self, status):
        if self.reply_delay:
            await asyncio.sleep(self.reply_delay)
        await super().push(status)

    async def smtp_STARTTLS(self, arg):
        say("starttls")
        await super().smtp_STARTTLS(arg)


def main():
    p = argparse.ArgumentParser(description="SMTP mail capture")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--maildir", required=True)
    p.add_argument("--user")
    p.add_argument("--password", default="")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--no-starttls", action="store_true")
    p.add_argument("--no-auth", action="store_true")
    p.add_argument("--no-ehlo", action="store_true")
    p.add_argument("--reply-delay", type=float, default=0.0)
    p.add_argument("--delay-data", type=float, default=0.0)
    a = p.parse_args()
    if bool(a.cert) != bool(a.key):
        p.error("--cert and --key go together")
    os.makedirs(a.maildir, exist_ok=True)

    tls = None
    if a.cert and not a.no_starttls:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(a.cert, a.key)

    CaptureSMTP.reply_delay = a.reply_delay
    handler = Capture(a.maildir, a.delay_data, a.no_auth, a.no_ehlo)
    authenticator = Authenticator(a.user, a.password)

    def factory():
        return CaptureSMTP(
            handler,
            hostname="kelvo-mail-capture",
            tls_context=tls,
            auth_required=a.user is not None,
            auth_require_tls=tls is not None,
            authenticator=authenticator,
            data_size_limit=64 << 20,
            timeout=600,
        )

    # aiosmtpd warns about auth_required without auth_require_tls; here that is intended.
    logging.getLogger("mail.log").setLevel(logging.ERROR)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(factory, a.host, a.port))
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    say("ready")
    loop.run_until_complete(stop)
    server.close()
    loop.run_until_complete(server.wait_closed())
    # Sessions still open end here, so nothing is left pending when the loop closes.
    sessions = asyncio.all_tasks(loop)
    for task in sessions:
        task.cancel()
    loop.run_until_complete(asyncio.gather(*sessions, return_exceptions=True))
    loop.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
