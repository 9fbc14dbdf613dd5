#!/usr/bin/python3
"""The contract of the API document: every answer the end-to-end test programs received through
their HTTP client (each exchange one JSON line in EXCHANGES_DIR/*.jsonl, written when
KELVO_EXCHANGES_DIR is set) must be one the generated document describes: its path one of the
document's templates for its method, its status one the operation lists (or its default), its
content type one the answer lists and its JSON body valid against that answer's schema. The
documents come from servers started with API_DOCS=true and every other opt-in feature on, or off. Fails
listing each answer the document does not describe, grouped, with a count and where it was seen.
    tests/apidocs/contract_test.py SERVER_BINARY EXCHANGES_DIR"""
import collections
import glob
import json
import os
import sys

from apidocs_support import ALL_ON, Server, conforms, request

server_bin, exchanges_dir = sys.argv[1], sys.argv[2]

exchanges = []
for name in sorted(glob.glob(os.path.join(exchanges_dir, "*.jsonl"))):
    program = os.path.basename(name).rsplit("-", 1)[0]
    # A body need not be UTF-8 (a file served as is): its bytes pass through as they came.
    with open(name, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            exchanges.append((program, json.loads(line)))
if not exchanges:
    raise SystemExit("no exchange recorded in %s: did the e2e tests run with KELVO_EXCHANGES_DIR?" % exchanges_dir)


def document(env):
    server = Server(server_bin, env)
    try:
        status, _, raw = request(server.port, "GET", "/api/v1/docs/openapi.json")
        if status != 200:
            raise SystemExit("the document answered %d" % status)
        return json.loads(raw)
    finally:
        server.stop()


# The tests run servers with some opt-in features on and others off: an answer is as documented
# when the document of every feature on, or that of every feature off, describes it (a route of
# a feature that is off answers as an unknown path does).
doc, doc_off = document(ALL_ON), document({"API_DOCS": "true"})

findings = collections.defaultdict(list)
for program, x in exchanges:
    answer = (x["method"], x["target"], x["status"], x["content_type"], x["body"])
    wrong = conforms(doc, *answer)
    if wrong and conforms(doc_off, *answer):
        findings[wrong].append((program, x["case"], x["target"]))

for wrong, seen in sorted(findings.items()):
    where = sorted({"%s %s (%s)" % (p, c, t) for p, c, t in seen})
    print("NOT DESCRIBED %dx: %s" % (len(seen), wrong), file=sys.stderr)
    for w in where[:5]:
        print("    seen in " + w, file=sys.stderr)
    if len(where) > 5:
        print("    and %d more" % (len(where) - 5), file=sys.stderr)
bad = sum(len(s) for s in findings.values())
print("contract: %d exchanges of %d test programs, %d as documented, %d not (%d kinds)" %
      (len(exchanges), len({p for p, _ in exchanges}), len(exchanges) - bad, bad, len(findings)))
sys.exit(1 if findings else 0)
