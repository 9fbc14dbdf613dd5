"""The API document's tests (tests/apidocs): a server started in a scratch folder on a free
loopback port with the given settings, plain requests to it, and the check of one answer
against the document."""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import jsonschema

# Every opt-in feature that adds routes or answers, on.
ALL_ON = {"API_DOCS": "true", "PRODUCT_TEXT_HISTORY": "true", "AUTH_LOGIN_MAX_FAILURES": "5",
          "AUTH_JWT_SECRET": "x" * 40, "AUTH_JWT_EXPIRATION": "900", "AUTH_REFRESH_EXPIRATION": "3600",
          "OAUTH_GOOGLE_CLIENT_ID": "client", "AUDIT_LOG": "true",
          "AUTH_MFA": "true", "AUTH_MFA_KEY": "ab" * 32, "AUTH_MFA_REQUIRED_ROLES": "admin"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, body=None, headers=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body, method=method,
                                 headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


class Server:
    def __init__(self, server_bin, env):
        self.dir = tempfile.mkdtemp(prefix="kelvo-apidocs-")
        os.makedirs(os.path.join(self.dir, "assets/public/dist"))
        with open(os.path.join(self.dir, "assets/public/dist/index.html"), "w") as f:
            f.write("<!doctype html><title>back office</title>")
        self.port = free_port()
        full = {"PATH": os.environ["PATH"], "HOME": self.dir, "TZ": "UTC", "SERVER_HOST": "127.0.0.1",
                "SERVER_PORT": str(self.port), "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "")}
        full.update(env)
        self.err = open(os.path.join(self.dir, ".stderr"), "w+")
        self.proc = subprocess.Popen([server_bin], cwd=self.dir, env=full, stdout=subprocess.DEVNULL, stderr=self.err)
        for _ in range(300):
            try:
                if request(self.port, "GET", "/health")[0] == 200:
                    return
            except OSError:
                pass
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise SystemExit("the server did not start:\n" + self.stderr())

    def stderr(self):
        self.err.flush()
        with open(self.err.name) as f:
            return f.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)
        shutil.rmtree(self.dir, ignore_errors=True)


def _pattern(template):
    """A path template as the server matches it: letter case ignored, {name} one segment, and a
    final {path} (a "/*" row of the route table) every path below its prefix."""
    parts = re.split(r"(\{[^}]*\})", template.lower())
    last = len(parts) - 2 if parts[-1] == "" else -1
    return re.compile("".join((".+" if i == last and p == "{path}" else "[^/]+") if p.startswith("{")
                              else re.escape(p) for i, p in enumerate(parts)))


def operation(doc, method, path):
    """(template, operation) of the document for a request path, as the server matches it: letter
    case and one trailing slash ignored, literal templates before those with parameters, the
    /{path} catch-all last. (None, None) when the document has none for the method."""
    p = path.split("?", 1)[0].lower()
    p = p[:-1] if len(p) > 1 and p.endswith("/") else p
    m = method.lower()
    ranked = sorted((t for t in doc["paths"] if t != "/{path}" and m in doc["paths"][t]), key=lambda t: "{" in t)
    for tmpl in ranked:
        if _pattern(tmpl).fullmatch(p):
            return tmpl, doc["paths"][tmpl][m]
    if m in doc["paths"].get("/{path}", {}):
        return "/{path}", doc["paths"]["/{path}"][m]
    return None, None


def _pointer(*keys):
    return "/".join(str(k).replace("~", "~0").replace("/", "~1") for k in keys)


def conforms(doc, method, path, status, content_type, body):
    """"" when the answer is one the document describes, else what is wrong. `body` is the body's
    bytes or text, None when there is none to compare (HEAD). A body is checked against the
    response's schema (JSON Schema 2020-12, its $refs into the document resolved) when its media
    type is JSON."""
    if method == "HEAD":  # documented as its GET, without a body to compare
        method, body = "GET", None
    tmpl, op = operation(doc, method, path)
    if op is None:
        return "the document has no %s %s" % (method, path.split("?", 1)[0])
    key = str(status) if str(status) in op["responses"] else "default"
    answer = op["responses"].get(key)
    if answer is None:
        return "%s %s: status %d is not documented (%s)" % (method, tmpl, status, sorted(op["responses"]))
    media = (content_type or "").split(";")[0].strip().lower()
    content = answer.get("content")
    if not content:
        if body:
            return "%s %s %d: a body (%s) where the document has none" % (method, tmpl, status, media or "no type")
        return ""
    if not media and not body:
        return ""
    if media not in content and "*/*" not in content:
        return "%s %s %d: content type %s is not documented (%s)" % (method, tmpl, status, media or "none",
                                                                    sorted(content))
    if body is None or not (media == "application/json" or media.endswith("+json")):
        return ""
    media_key = media if media in content else "*/*"
    if "schema" not in content[media_key]:
        return ""
    try:
        value = json.loads(body)
    except ValueError as e:
        return "%s %s %d: the body is not JSON: %s" % (method, tmpl, status, e)
    # The schema by reference into the whole document, so its own "#/components/..." resolve.
    ref = {"$ref": "#/" + _pointer("paths", tmpl, method.lower(), "responses", key, "content", media_key, "schema")}
    validator = jsonschema.Draft202012Validator(ref, resolver=jsonschema.RefResolver("", doc))
    errors = sorted(validator.iter_errors(value), key=str)
    if errors:
        e = errors[0]
        return "%s %s %d: the body does not match at %s: %s" % (method, tmpl, status, e.json_path, e.message[:300])
    return ""
