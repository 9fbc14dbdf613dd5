#!/usr/bin/python3
"""The mail capture's inbox page (scripts/smtp_server.py --inbox-port, as scripts/run.sh starts
it): two mails sent over SMTP are listed newest first with their subjects; a mail's page
shows its HTML part in a frame whose links open in the whole window, and its .eml file; an
unknown or malformed name is 404. Prints "N passed, N failed"."""
import os
import re
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from email.message import EmailMessage

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
passed = failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print("FAILED:", name, detail, file=sys.stderr)


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status, r.headers, r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read().decode("utf-8", "replace")


def send(port, subject, html_body):
    m = EmailMessage()
    m["From"] = "Kelvo <noreply@kelvo.test>"
    m["To"] = "ada@example.com"
    m["Subject"] = subject
    m.set_content("plain version")
    m.add_alternative(html_body, subtype="html")
    with smtplib.SMTP("127.0.0.1", port, timeout=10) as s:
        s.send_message(m)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


maildir = tempfile.mkdtemp(prefix="kelvo-inbox-test-")
smtp_port, inbox_port = free_port(), free_port()
proc = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "scripts/smtp_server.py"), "--host", "127.0.0.1",
                         "--port", str(smtp_port), "--inbox-port", str(inbox_port), "--maildir", maildir],
                        stdout=subprocess.PIPE, text=True)
try:
    lines = []
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        lines.append(line.strip())
        if line.strip() == "ready":
            break
    inbox = next((l.split(" ", 1)[1] for l in lines if l.startswith("inbox ")), None)
    check("the capture names its inbox page", inbox == "http://127.0.0.1:%d/" % inbox_port, lines)
    if inbox is None:
        raise SystemExit(1)

    status, _, body = get(inbox)
    check("an empty inbox says so", status == 200 and "No mail yet." in body, body[:200])

    send(smtp_port, "Verify your e-mail", "<html><head><title>x</title></head><body>"
         "<a href=\"http://127.0.0.1:3000/en/verify-email?token=abc\">Verify</a></body></html>")
    time.sleep(0.01)
    send(smtp_port, "Reset <your> password", "<p><a href='http://127.0.0.1:3000/en/reset-password?token=def'>Reset</a></p>")
    status, headers, body = get(inbox)
    check("the inbox answers 200 in HTML", status == 200 and headers["Content-Type"].startswith("text/html"))
    first, second = body.find("Reset &lt;your&gt; password"), body.find("Verify your e-mail")
    check("both mails listed, subjects escaped", first != -1 and second != -1, body)
    check("newest first", 0 <= first < second, body)
    names = re.findall(r"href='/mail/([0-9]+-[0-9]+)'", body)
    check("each links to its page", len(names) == 2, names)

    if len(names) == 2:
        status, _, page = get(inbox + "mail/" + names[1])
        check("a mail's page shows its headers", status == 200 and "Verify your e-mail" in page
              and "ada@example.com" in page, page[:300])
        check("and frames its body", "src='/mail/%s/body'" % names[1] in page, page)
        status, headers, rendered = get(inbox + "mail/" + names[1] + "/body")
        check("the body is the HTML part", status == 200 and "plain version" not in rendered
              and 'href="http://127.0.0.1:3000/en/verify-email?token=abc"' in rendered, rendered)
        check("its links open in the whole window", '<base target="_top">' in rendered, rendered)
        check("no scripts run in it", "script-src 'none'" in headers.get("Content-Security-Policy", ""))
        status, headers, raw = get(inbox + "mail/" + names[1] + ".eml")
        check("the .eml file", status == 200 and "Subject: Verify your e-mail" in raw)
    for bad in ("mail/1-2", "mail/../x", "mail/%2e%2e%2fx", "nothing"):
        status, _, _ = get(inbox + bad)
        check("404 for /" + bad, status == 404, status)
finally:
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
    shutil.rmtree(maildir, ignore_errors=True)

print("inbox page: %d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
