#!/usr/bin/python3
"""A stand-in for Google's OAuth 2.0 endpoints, on loopback over plain HTTP.

  GET  /auth      redirects (302) to the redirect_uri with code and state, or with the
                  configured error instead of a code
  POST /token     the configured token answer (default: a bearer token)
  GET  /userinfo  the configured profile answer (default: a verified profile)
  POST /control   JSON that replaces the behaviour, see DEFAULTS (missing keys: defaults)
  GET  /received  every request seen so far as a JSON list (method, path, query, headers, body)

Prints "ready <port>" on standard output once it listens.
"""
import argparse
import json
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_PROFILE = {
    "id": "google-1",
    "email": "person@example.com",
    "verified_email": True,
    "name": "Pat Person",
    "given_name": "Pat",
    "family_name": "Person",
    "picture": "https://pictures.example/p1.png",
}

DEFAULTS = {
    # /auth: the code handed back, or an error parameter instead of it
    "code": "fake-code",
    "auth_error": "",
    # /token: status and raw body
    "token_status": 200,
    "token_body": json.dumps({"access_token": "fake-access-token", "token_type": "Bearer", "expires_in": 3599}),
    # /userinfo: status, raw body (a JSON value or any text) and blanks appended up to this size
    "userinfo_status": 200,
    "userinfo_body": json.dumps(DEFAULT_PROFILE),
    "userinfo_pad_to": 0,
    # /userinfo: send no Content-Length, so the size is only known while reading
    "userinfo_no_length": False,
    # /userinfo: this many header lines more ("X-Filler: 1"), for a header without end
    "userinfo_header_lines": 0,
}

lock = threading.Lock()
behaviour = dict(DEFAULTS)
received = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _record(self, body):
        url = urllib.parse.urlsplit(self.path)
        with lock:
            received.append({
                "method": self.command,
                "path": url.path,
                "query": url.query,
                "headers": {k: v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            })
        return url

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _send(self, status, body, content_type="application/json; charset=utf-8", extra=None, length=True,
              filler=0):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(data)))
        else:
            # The body then ends when the connection closes.
            self.send_header("Connection", "close")
            self.close_connection = True
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        for _ in range(filler):
            self.send_header("X-Filler", "1")
        try:
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up reading, as it should for an answer that is too large

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/received":
            with lock:
                self._send(200, json.dumps(received))
            return
        self._record(b"")
        with lock:
            b = dict(behaviour)
        if url.path == "/auth":
            q = urllib.parse.parse_qs(url.query)
            back = {"state": q.get("state", [""])[0]}
            if b["auth_error"]:
                back["error"] = b["auth_error"]
            else:
                back["code"] = b["code"]
            target = q.get("redirect_uri", [""])[0] + "?" + urllib.parse.urlencode(back)
            self._send(302, "", "text/plain", {"Location": target})
        elif url.path == "/userinfo":
            body = b["userinfo_body"].encode()
            if len(body) < b["userinfo_pad_to"]:
                body += b" " * (b["userinfo_pad_to"] - len(body))
            self._send(b["userinfo_status"], body, length=not b["userinfo_no_length"],
                       filler=b["userinfo_header_lines"])
        else:
            self._send(404, json.dumps({"error": "not found"}))

    def do_POST(self):
        body = self._body()
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/control":
            with lock:
                behaviour.clear()
                behaviour.update(DEFAULTS)
                behaviour.update(json.loads(body or b"{}"))
            self._send(200, "{}")
            return
        self._record(body)
        if url.path == "/token":
            with lock:
                status, answer = behaviour["token_status"], behaviour["token_body"]
            self._send(status, answer)
        else:
            self._send(404, json.dumps({"error": "not found"}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print("ready", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
