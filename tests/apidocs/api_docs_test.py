#!/usr/bin/python3
"""The generated API document (API_DOCS=true): a server with every opt-in feature on documents
every route of its route table (it logs each one without a description, which fails this
test), the document is OpenAPI 3.1 whose schemas are valid JSON Schema (Debian's
python3-jsonschema), and real answers of the server match what the document says of their
status and body. The viewer's page and files are served by the server itself. With API_DOCS
off both paths answer as any unknown path (the back office's page). Prints "N passed, N failed".
    tests/apidocs/api_docs_test.py SERVER_BINARY"""
import json
import sys

import jsonschema

from apidocs_support import ALL_ON, Server, conforms, request

server_bin = sys.argv[1]
passed = failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print("FAILED:", name, str(detail)[:2000], file=sys.stderr)


on = Server(server_bin, ALL_ON)
try:
    status, headers, raw = request(on.port, "GET", "/api/v1/docs/openapi.json")
    check("the document answers 200 as JSON", status == 200 and headers["Content-Type"].startswith("application/json"))
    doc = json.loads(raw)
    check("no route without its description", "has no description" not in on.stderr(),
          [l for l in on.stderr().splitlines() if "has no description" in l])
    check("OpenAPI 3.1", doc.get("openapi") == "3.1.0")
    operations = [(m, p) for p, item in doc["paths"].items() for m in item]
    check("every route is in it (%d operations)" % len(operations), len(operations) >= 30, operations)
    for m, p in operations:
        op = doc["paths"][p][m]
        check("%s %s has an id, a tag, a summary and answers" % (m, p),
              op.get("operationId") and op.get("tags") and op.get("summary") and op.get("responses"))
        for status_code, answer in op["responses"].items():
            for media, c in answer.get("content", {}).items():
                if "schema" in c:
                    try:
                        jsonschema.Draft202012Validator.check_schema(c["schema"])
                        ok = True
                    except jsonschema.SchemaError as e:
                        ok = e.message
                    check("%s %s %s: a valid JSON Schema" % (m, p, status_code), ok is True, ok)
    ids = [doc["paths"][p][m]["operationId"] for m, p in operations]
    check("operation ids are unique", len(ids) == len(set(ids)))
    for path in ("/api/v1/restricted/product-description/history", "/api/v1/restricted/product-description/restore",
                 "/api/v1/docs", "/{path}"):
        check("documents " + path, path in doc["paths"])

    # Real answers against the document.
    exchanges = [
        ("GET", "/health", None, {}),
        ("HEAD", "/health", None, {}),
        ("GET", "/HEALTH/", None, {}),
        ("GET", "/api/v1/settings", None, {}),
        ("GET", "/api/v1/langs", None, {}),
        ("GET", "/api/v1/translations?lang_id=1", None, {}),
        ("POST", "/api/v1/public/auth/login", b"{}", {"Content-Type": "application/json"}),
        ("POST", "/api/v1/public/auth/login", b"not json", {"Content-Type": "application/json"}),
        ("POST", "/api/v1/public/auth/register", b'{"email":"a@b.c"}', {"Content-Type": "application/json"}),
        ("POST", "/api/v1/public/auth/forgot-password", b"{}", {"Content-Type": "application/json"}),
        ("POST", "/api/v1/public/auth/refresh", b"{}", {"Content-Type": "application/json"}),
        ("POST", "/api/v1/public/auth/logout", b"", {}),
        ("GET", "/api/v1/public/auth/me", None, {}),
        ("GET", "/api/v1/public/auth/me", None, {"Authorization": "Bearer nonsense"}),
        ("GET", "/api/v1/restricted/product-description/list", None, {}),
        ("GET", "/api/v1/docs/", None, {}),
        ("GET", "/api/v1/docs/LICENSE", None, {}),
        ("GET", "/api/v1/docs/swagger-ui-bundle.js", None, {}),
        ("GET", "/products/12", None, {}),
    ]
    for method, path, body, hdrs in exchanges:
        status, headers, raw = request(on.port, method, path, body, hdrs)
        wrong = conforms(doc, method, path, status, headers.get("Content-Type"), raw)
        check("%s %s (%d) is as documented" % (method, path, status), wrong == "", wrong)
    status, _, page = request(on.port, "GET", "/api/v1/docs/")
    check("the page loads its viewer from the server itself",
          b'src="/api/v1/docs/swagger-ui-bundle.js"' in page and b"https://" not in page, page[:300])
    status, _, license_text = request(on.port, "GET", "/api/v1/docs/LICENSE")
    check("the viewer's licence is served", status == 200 and b"Apache License" in license_text)
    # A fault the contract must catch: a body that is not what the document says.
    check("the contract check catches a wrong body",
          conforms(doc, "GET", "/health", 200, "application/json", b'{"app":1}') != "")
    check("and an undocumented status",
          conforms(doc, "GET", "/health", 418, "application/json", b"{}") != "")
finally:
    on.stop()

off = Server(server_bin, {})
try:
    for path in ("/api/v1/docs/openapi.json", "/api/v1/docs/"):
        status, headers, raw = request(off.port, "GET", path)
        check("without API_DOCS %s is the back office's page" % path, status == 200 and b"back office" in raw, raw[:100])
finally:
    off.stop()

print("api docs: %d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
