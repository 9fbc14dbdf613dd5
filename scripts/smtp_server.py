#!/usr/bin/python3
"""Mail capture for development and tests: an SMTP server (Debian's python3-aiosmtpd) that
stores every accepted message as a file and delivers nothing.

    /usr/bin/python3 scripts/smtp_server.py --host 127.0.0.1 --port 2525 --maildir DIR
        [--user U --password W] [--cert C --key K] [--no-starttls] [--no-auth] [--no-ehlo]
        [--reply-delay SECONDS] [--delay-data SECONDS] [--inbox-port N]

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
  --inbox-port    also serve the inbox page on http://HOST:N/ (HOST as --host; keep it on
                  loopback): the stored messages newest first, each shown at /mail/NAME as it
                  renders (HTML part, else the text), its links opening in the whole window

Prints "inbox http://HOST:N/" (with --inbox-port) and then "ready" on standard output once it
listens, then one line per STARTTLS and AUTH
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
import email
import email.policy
import html
import http.server
import itertools
import json
import logging
import os
import re
import signal
import ssl
import sys
import threading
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


# ---- The inbox page

MAIL_NAME = re.compile(r"^[0-9]+-[0-9]+$")
PAGE_STYLE = ("body{font:15px/1.4 system-ui,sans-serif;margin:1.5em;color:#222}"
              "table{border-collapse:collapse;width:100%}td,th{padding:.35em .6em;text-align:left;"
              "border-bottom:1px solid #ddd;vertical-align:top}th{background:#f4f4f4}"
              "iframe{width:100%;height:75vh;border:1px solid #ccc}dl{display:grid;"
              "grid-template-columns:max-content 1fr;gap:.2em 1em}dt{font-weight:600}")


def read_mail(maildir, name):
    """(envelope dict, parsed message) of a stored message, or None."""
    if not MAIL_NAME.match(name):
        return None
    try:
        with open(os.path.join(maildir, name + ".eml"), "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        with open(os.path.join(maildir, name + ".json"), encoding="utf-8") as f:
            envelope = json.load(f)
    except (OSError, ValueError):
        return None
    return envelope, message


def mail_names(maildir):
    """Stored messages, newest first (names are arrival time, then a counter)."""
    names = [f[:-4] for f in os.listdir(maildir) if f.endswith(".eml") and MAIL_NAME.match(f[:-4])]
    return sorted(names, key=lambda n: tuple(int(x) for x in n.split("-")), reverse=True)


def rendered_body(message):
    """The message as a mail program shows it: its HTML part with links opening in the whole
    window, else its text part as preformatted text."""
    part = message.get_body(preferencelist=("html", "plain"))
    if part is None:
        return "<p>(no text)</p>"
    text = part.get_content()
    if part.get_content_type() != "text/html":
        return "<pre style='white-space:pre-wrap'>" + html.escape(text) + "</pre>"
    base = '<base target="_top">'
    head = re.search(r"<head[^>]*>", text, re.I)
    return text[:head.end()] + base + text[head.end():] if head else base + text


def page(title, body):
    return ("<!doctype html><html lang='en'><head><meta charset='utf-8'><title>%s</title>"
            "<style>%s</style></head><body>%s</body></html>" % (html.escape(title), PAGE_STYLE, body))


def inbox_page(maildir):
    rows = []
    for name in mail_names(maildir):
        got = read_mail(maildir, name)
        if got is None:
            continue
        envelope, message = got
        rows.append("<tr><td>%s</td><td>%s</td><td>%s</td><td><a href='/mail/%s'>%s</a></td></tr>" % (
            html.escape(envelope.get("received", "")[:19].replace("T", " ")),
            html.escape(envelope.get("from", "")), html.escape(", ".join(envelope.get("to", []))),
            name, html.escape(str(message.get("Subject", "")) or "(no subject)")))
    table = ("<table><tr><th>received (UTC)</th><th>from</th><th>to</th><th>subject</th></tr>%s</table>"
             % "".join(rows)) if rows else "<p>No mail yet.</p>"
    return page("Captured mail", "<h1>Captured mail</h1><p>Newest first; %d in %s.</p>%s"
                % (len(rows), html.escape(maildir), table))


def mail_page(name, envelope, message):
    fields = [("From", str(message.get("From", ""))), ("To", str(message.get("To", ""))),
              ("Subject", str(message.get("Subject", ""))), ("Date", str(message.get("Date", ""))),
              ("Envelope", "%s to %s" % (envelope.get("from", ""), ", ".join(envelope.get("to", []))))]
    info = "".join("<dt>%s</dt><dd>%s</dd>" % (k, html.escape(v)) for k, v in fields)
    return page(str(message.get("Subject", "")) or "Mail", (
        "<p><a href='/'>&larr; all mail</a> &middot; <a href='/mail/%s.eml'>the .eml file</a></p>"
        "<dl>%s</dl><iframe src='/mail/%s/body' title='the message' "
        "sandbox='allow-popups allow-top-navigation-by-user-activation allow-same-origin'></iframe>")
        % (name, info, name))


def inbox_handler(maildir):
    class Inbox(http.server.BaseHTTPRequestHandler):
        def send(self, status, ctype, body, extra=()):
            data = body.encode("utf-8") if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            html_type = "text/html; charset=utf-8"
            if path == "/":
                return self.send(200, html_type, inbox_page(maildir))
            m = re.match(r"^/mail/([0-9]+-[0-9]+)(/body|\.eml)?$", path)
            got = read_mail(maildir, m.group(1)) if m else None
            if got is None:
                return self.send(404, "text/plain; charset=utf-8", "no such mail\n")
            envelope, message = got
            if m.group(2) == ".eml":
                with open(os.path.join(maildir, m.group(1) + ".eml"), "rb") as f:
                    return self.send(200, "message/rfc822", f.read())
            if m.group(2) == "/body":
                # As a mail program shows it: no scripts, pictures and styles of its own allowed.
                return self.send(200, html_type, rendered_body(message), [(
                    "Content-Security-Policy", "script-src 'none'; object-src 'none'")])
            return self.send(200, html_type, mail_page(m.group(1), envelope, message))

        do_HEAD = do_GET

        def log_message(self, *args):
            pass

    return Inbox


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
    p.add_argument("--inbox-port", type=int)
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
    inbox = None
    if a.inbox_port is not None:
        inbox = http.server.ThreadingHTTPServer((a.host, a.inbox_port), inbox_handler(a.maildir))
        inbox.daemon_threads = True
        threading.Thread(target=inbox.serve_forever, daemon=True).start()
        say("inbox http://%s:%d/" % (a.host, inbox.server_address[1]))
    say("ready")
    loop.run_until_complete(stop)
    if inbox is not None:
        inbox.shutdown()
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
