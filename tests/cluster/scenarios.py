#!/usr/bin/python3
"""Scenarios run through nginx against the deployment of tests/cluster/cluster.sh.

    scenarios.py CLUSTER_DIR [SCENARIO...]

CLUSTER_DIR holds cluster.env (ports, PIDs, sockets) and the instances' logs. Each scenario
prints its failed checks; the run ends with "N passed, N failed" (scenarios) and exits 1 when
one failed.
"""
import hashlib
import http.client
import json
import os
import random
import re
import subprocess
import sys
import threading
import time
import urllib.parse

import bcrypt

HERE = os.path.dirname(os.path.abspath(__file__))
AUTH = "/api/v1/public/auth"
SAVE = "/api/v1/restricted/product-description/save-product-description"
GET = "/api/v1/restricted/product-description/get-product-description"

def load_env(directory):
    env = {}
    with open(os.path.join(directory, "cluster.env")) as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            env[name] = value  # the latest value of a name wins (a restarted process)
    return env


DIR = os.path.abspath(sys.argv[1])
ENV = load_env(DIR)
NGINX = int(ENV["NGINX_PORT"])
NODES = [k for k in (1, 2, 3)]
INSTANCES = list(range(1, int(ENV["INSTANCES"]) + 1))
INSTANCE_BY_ADDR = {"127.0.0.1:" + ENV[f"INSTANCE{k}_PORT"]: k for k in INSTANCES}


# ---- HTTP through nginx
class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return next((v for k, v in self.headers if k.lower() == name.lower()), "")

    def cookie(self, name):
        for k, v in self.headers:
            if k.lower() == "set-cookie" and v.startswith(name + "="):
                return v[len(name) + 1:].split(";", 1)[0]
        return None

    def json(self):
        try:
            return json.loads(self.body)
        except ValueError:
            return {}

    @property
    def instance(self):
        # nginx names every upstream it tried; the last one answered.
        return INSTANCE_BY_ADDR.get(self.header("X-Kelvo-Upstream").split(",")[-1].strip(), 0)

    def __repr__(self):
        return f"{self.status} {self.body[:200]!r}"


def request(method, path, body=None, headers=None, port=None, timeout=30):
    headers = dict(headers or {})
    if isinstance(body, dict):
        body = json.dumps(body)
        headers["Content-Type"] = "application/json"
    conn = http.client.HTTPConnection("127.0.0.1", port or NGINX, timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers)
        r = conn.getresponse()
        return Answer(r.status, r.getheaders(), r.read().decode("utf-8", "replace"))
    except (OSError, http.client.HTTPException) as e:
        return Answer(0, [], f"{type(e).__name__}: {e}")
    finally:
        conn.close()


def post(path, body=None, headers=None):
    return request("POST", AUTH + path, body, headers)


def invalid_token():
    """The answer body for a refresh token that names no session."""
    return post("/refresh", headers={"Cookie": "refresh_token=" + "0" * 64}).body


def bearer(token):
    return {"Authorization": "Bearer " + token}


# ---- the database, on each node over its socket as root
def sql(node, query):
    out = subprocess.run(["mariadb", "--no-defaults", "--default-character-set=utf8mb4",
                          "--socket=" + ENV[f"NODE{node}_SOCKET"], "-uroot", "-N", "-B", "kelvo", "-e", query],
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise RuntimeError(f"node {node}: {out.stderr.strip()}")
    return [line.split("\t") for line in out.stdout.splitlines()]


def quote(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


def same_on_every_node(query):
    """The rows of `query` on node 1, and whether every node returns exactly them."""
    rows = [sql(n, query) for n in NODES]
    return rows[0], all(r == rows[0] for r in rows)


def account(email, password):
    """An active, verified local account (bcrypt cost 4 keeps set-up quick); its id."""
    digest = bcrypt.hashpw(password.encode(), bcrypt.gensalt(4)).decode().replace("$2b$", "$2a$", 1)
    sql(1, "INSERT INTO qel_customers (email, password, first_name, last_name, is_active, email_verified, "
           f"created_at, updated_at) VALUES ({quote(email)}, {quote(digest)}, 'Clu', 'Ster', 1, 1, NOW(), NOW())")
    return int(sql(1, f"SELECT id FROM qel_customers WHERE email = {quote(email)}")[0][0])


_unique = [0]
_unique_lock = threading.Lock()


def unique(tag):
    with _unique_lock:
        _unique[0] += 1
        return f"{tag}-{os.getpid()}-{_unique[0]}@cluster.test"


def digest(token):
    return hashlib.sha256(token.encode()).hexdigest()


# ---- mail captured by scripts/smtp_server.py
def mails_for(to):
    """Each captured message to `to`, oldest first: NAME.eml as received, its envelope in NAME.json."""
    found = []
    d = ENV["MAILDIR"]
    for name in sorted(os.listdir(d)):
        if not name.endswith(".eml"):
            continue
        with open(os.path.join(d, name[:-4] + ".json"), encoding="utf-8") as f:
            envelope = json.load(f)
        if to in envelope["to"]:
            with open(os.path.join(d, name), encoding="utf-8", errors="replace") as f:
                found.append(f.read())
    return found


def link_token(to, page, count=1, timeout=15):
    """The token of the `count`-th mail to `to` linking to `page`."""
    pattern = re.compile(r"http://front\.test/\w+/" + page + r"\?token=([0-9a-f]{64})")
    deadline = time.time() + timeout
    while time.time() < deadline:
        tokens = [m.group(1) for raw in mails_for(to) for m in [pattern.search(raw.replace("=\r\n", "").replace("=\n", ""))] if m]
        if len(tokens) >= count:
            return tokens[count - 1]
        time.sleep(0.1)
    raise RuntimeError(f"no {page} mail for {to}")


# ---- checks
class Scenario:
    def __init__(self, name):
        self.name, self.failed = name, []

    def check(self, ok, name, detail=""):
        """One check: `name` says what must hold, `detail` what was seen."""
        if not ok:
            text = f"{name}: {detail}" if detail else name
            self.failed.append(text)
            print(f"  FAILED {text}")
        return ok


def race(n, fn):
    """fn(i) for i in 0..n-1 on n threads released together; the answers in order."""
    gate = threading.Barrier(n)
    out = [None] * n

    def run(i):
        gate.wait()
        out[i] = fn(i)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return out


def statuses(answers):
    """Answers counted by status; a failed exchange (status 0) also with what went wrong."""
    counts = {}
    for a in answers:
        key = a.status if a.status else f"0 ({a.body})"
        counts[key] = counts.get(key, 0) + 1
    return dict(sorted(counts.items(), key=str))


# ---- 1. the account journey, each step on another instance
def journey(s):
    email, password, newpw = unique("journey"), "Journey2Pass", "Journey3Pass"
    steps = []

    def step(name, answer, status):
        steps.append((name, answer.instance))
        s.check(answer.status == status, f"journey {name} answers {status}", repr(answer))
        return answer

    step("register", post("/register", {"email": email, "password": password, "confirm_password": password,
                                        "first_name": "Jo", "last_name": "Ur"}), 201)
    done = step("complete", post("/complete-registration", {"token": link_token(email, "verify-email")}), 201)
    login = step("login", post("/login", {"email": email, "password": password}), 200)
    refresh = login.cookie("refresh_token") or ""
    me = step("me", request("GET", AUTH + "/me", headers=bearer(done.json().get("access_token", ""))), 200)
    s.check(me.json().get("user", {}).get("email") == email, "journey me names the account", me.body)
    rotated = step("refresh", post("/refresh", headers={"Cookie": "refresh_token=" + refresh}), 200)
    replay = step("replay", post("/refresh", headers={"Cookie": "refresh_token=" + refresh}), 401)
    s.check(replay.body == invalid_token(), "journey replay is the invalid token", replay.body)
    step("me with the rotated access token",
         request("GET", AUTH + "/me", headers=bearer(rotated.json().get("access_token", ""))), 200)
    step("forgot", post("/forgot-password", {"email": email}), 200)
    step("reset", post("/reset-password", {"token": link_token(email, "reset-password"), "password": newpw}), 200)
    step("old password", post("/login", {"email": email, "password": password}), 401)
    again = step("new password", post("/login", {"email": email, "password": newpw}), 200)
    last = again.cookie("refresh_token") or ""
    step("logout", post("/logout", headers={"Cookie": "refresh_token=" + last}), 200)
    step("refresh after logout", post("/refresh", headers={"Cookie": "refresh_token=" + last}), 401)

    # Google: the state cookie set by one instance is checked by another.
    gmail = unique("google")
    request("POST", "/control", {"userinfo_body": json.dumps({
        "id": "g-" + gmail, "email": gmail, "verified_email": True, "name": "Gu Gle",
        "given_name": "Gu", "family_name": "Gle", "picture": "https://pictures.example/g.png"})},
        port=int(ENV["GOOGLE_PORT"]))
    begin = request("GET", AUTH + "/google")
    steps.append(("google start", begin.instance))
    state = begin.cookie("oauth_state") or ""
    s.check(begin.status in (302, 303, 307) and state, "journey google start redirects with a state cookie", repr(begin))
    consent = request("GET", urllib.parse.urlsplit(begin.header("Location"))._replace(scheme="", netloc="").geturl(),
                      port=int(ENV["GOOGLE_PORT"]))
    back = urllib.parse.urlsplit(consent.header("Location"))
    callback = request("GET", back.path + "?" + back.query, headers={"Cookie": "oauth_state=" + state})
    steps.append(("google callback", callback.instance))
    s.check(callback.status in (302, 303, 307) and callback.cookie("access_token"),
            "journey google callback signs in", repr(callback) + " " + callback.header("Location"))
    step("me after google", request("GET", AUTH + "/me", headers=bearer(callback.cookie("access_token") or "")), 200)

    print("  instances:", " ".join(f"{name}={k}" for name, k in steps))
    on = [k for _, k in steps]
    s.check(all(a != b for a, b in zip(on, on[1:])) and set(on) == set(INSTANCES),
            "journey steps land on a different instance each", str(on))
    for query in (f"SELECT * FROM qel_customers WHERE email IN ({quote(email)}, {quote(gmail)}) ORDER BY id",
                  "SELECT t.* FROM qel_refresh_tokens t JOIN qel_customers c ON c.id = t.customer_id "
                  f"WHERE c.email IN ({quote(email)}, {quote(gmail)}) ORDER BY t.id"):
        rows, same = same_on_every_node(query)
        s.check(same and rows, "journey rows are identical on every node", query)


# ---- 2. a translation edited in the database, reloaded through one instance, seen by all
def seconds(duration):
    m = re.fullmatch(r"([0-9.]+)(ms|s|m)", duration)
    return float(m.group(1)) * {"ms": 0.001, "s": 1, "m": 60}[m.group(2)]


def translations(s):
    interval = seconds(ENV["I18N_RELOAD_INTERVAL"])
    key, component = sql(1, "SELECT t.`key`, c.name FROM qel_translations t JOIN qel_components c "
                            "ON c.id = t.component_id WHERE t.lang_id = 1 AND t.scope_id = 2 ORDER BY t.`key` LIMIT 1")[0]
    target = f"/api/v1/translations?lang_id=1&scope=Frontend&components={component}"
    text = f"Edited {time.time():.3f}"
    # The edit keeps the row count.
    sql(3, f"UPDATE qel_translations SET data = {quote(text)} WHERE lang_id = 1 AND scope_id = 2 AND `key` = {quote(key)}")
    start = time.time()
    reload = request("GET", "/api/v1/translations/reload")
    s.check(reload.status == 200, "translations reload answers 200", repr(reload))
    at_once = reload.instance in INSTANCES and text in request(
        "GET", target, port=int(ENV[f"INSTANCE{reload.instance}_PORT"])).body
    s.check(at_once, "translations the reloading instance serves the edit at once", f"instance {reload.instance}")
    seen = {}
    while len(seen) < len(INSTANCES) and time.time() < start + 2 * interval + 5:
        for k in INSTANCES:
            if k not in seen and text in request("GET", target, port=int(ENV[f"INSTANCE{k}_PORT"])).body:
                seen[k] = time.time() - start
        time.sleep(0.05)
    print(f"  reloaded through instance {reload.instance}; seen after " +
          ", ".join(f"instance {k}: {t:.2f}s" for k, t in sorted(seen.items())) + f" (interval {interval:g}s)")
    s.check(len(seen) == len(INSTANCES) and max(seen.values()) <= interval + 1,
            "translations every instance serves the edit within the interval", str(seen))


# ---- 3. racing writes through several instances on several nodes
def refresh_race(s, rounds=5, n=10):
    answers, refused_body = [], invalid_token()
    for r in range(rounds):
        email = unique("race")
        cid = account(email, "RacePass1")
        token = post("/login", {"email": email, "password": "RacePass1"}).cookie("refresh_token") or ""
        got = race(n, lambda i: post("/refresh", headers={"Cookie": "refresh_token=" + token}))
        answers += got
        won = [a for a in got if a.status == 200]
        s.check(len(won) == 1, "refresh race gives one session", statuses(got))
        refused = [a for a in got if a.status != 200]
        s.check(all(a.status == 401 and a.body == refused_body for a in refused),
                "refresh race losers are refused as an invalid token", statuses(got))
        rows, same = same_on_every_node(f"SELECT token_hash FROM qel_refresh_tokens WHERE customer_id = {cid}")
        winner = [[digest(won[0].cookie("refresh_token") or "")]] if len(won) == 1 else None
        s.check(same and rows == winner, "refresh race leaves the winner's token as the one live row", str(rows))
        print(f"  round {r + 1}: {statuses(got)} on instances {sorted({a.instance for a in got})}")
    s.check(not any(a.status >= 500 for a in answers), "refresh race answers no 500",
            f"{sum(a.status >= 500 for a in answers)} of {len(answers)}")


def write_races(s, n=10):
    """Every other write the flows make, raced the same way: the refusal each flow owes its
    losers, or the same outcome for all where a retry is safe; never a 500."""
    email = unique("writes")
    cid = account(email, "WritesPass1")
    access = post("/login", {"email": email, "password": "WritesPass1"}).json().get("access_token", "")

    def no_500(name, got):
        s.check(not any(a.status >= 500 or a.status == 0 for a in got), name + " answers no 500", statuses(got))

    # Product saves of one row: a plain update, safe to retry; each answer 200.
    sql(1, "INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name) VALUES (7001, 1, 1, 'start')")
    got = race(2 * n, lambda i: request("POST", SAVE + "?productID=7001&productShopID=1&productLangID=1",
                                        {"name": f"v{i}", "meta_title": f"v{i}"}, bearer(access)))
    no_500("product save race", got)
    s.check(all(a.status == 200 for a in got), "product save race saves every time", statuses(got))
    rows, same = same_on_every_node("SELECT name, meta_title FROM ps_product_lang WHERE id_product = 7001")
    s.check(same and len(rows) == 1 and rows[0][0] == rows[0][1], "product save race leaves one whole row", str(rows))

    # The product row's creation: a missing row is inserted with empty texts, then saved.
    got = race(n, lambda i: request("POST", SAVE + "?productID=7002&productShopID=1&productLangID=1",
                                    {"name": f"c{i}"}, bearer(access)))
    no_500("product creation race", got)
    rows, same = same_on_every_node("SELECT COUNT(*) FROM ps_product_lang WHERE id_product = 7002")
    s.check(same and rows == [["1"]], "product creation race creates one row", str(rows))

    # Registration of one address: one account, the others told it exists.
    taken = unique("twice")
    got = race(n, lambda i: post("/register", {"email": taken, "password": "TwicePass1", "confirm_password": "TwicePass1",
                                               "first_name": "Tw", "last_name": "Ice"}))
    no_500("registration race", got)
    s.check(statuses(got).get(201) == 1 and all(a.status in (201, 409) for a in got),
            "registration race creates one account", statuses(got))

    # Completion with one token: one session, the others refused as a used token.
    token = link_token(taken, "verify-email")
    got = race(n, lambda i: post("/complete-registration", {"token": token}))
    no_500("completion race", got)
    used = post("/complete-registration", {"token": token})
    s.check(statuses(got).get(201) == 1 and all(a.status == 201 or a.body == used.body for a in got),
            "completion race gives one session", f"{statuses(got)}, a used token: {used!r}")

    # Forgot-password: one mail in the hour, every answer the same 200.
    before = len(mails_for(email))
    got = race(n, lambda i: post("/forgot-password", {"email": email}))
    no_500("forgot-password race", got)
    time.sleep(2)
    sent = len(mails_for(email)) - before
    s.check(all(a.status == 200 for a in got) and sent == 1, "forgot-password race sends one mail",
            f"{statuses(got)}, {sent} mails")

    # Reset with one token (of an account with one reset mail): one new password, the others
    # refused as a used token.
    other = unique("reset")
    account(other, "WritesPass1")
    post("/forgot-password", {"email": other})
    token = link_token(other, "reset-password")
    got = race(n, lambda i: post("/reset-password", {"token": token, "password": f"ResetPass{i}x"}))
    no_500("reset race", got)
    used = post("/reset-password", {"token": token, "password": "ResetPassZz1"})
    won = [i for i, a in enumerate(got) if a.status == 200]
    works = [i for i in range(n) if post("/login", {"email": other, "password": f"ResetPass{i}x"}).status == 200]
    s.check(len(won) == 1 and works == won and all(a.status == 200 or a.body == used.body for a in got),
            "reset race sets one password", f"{statuses(got)}, winners {won}, working {works}")

    # Sign-in bookkeeping (last_login_at): every login of one account succeeds.
    got = race(n, lambda i: post("/login", {"email": email, "password": "WritesPass1"}))
    no_500("login race", got)
    s.check(all(a.status == 200 for a in got), "login race signs in every time", statuses(got))
    rows, same = same_on_every_node(f"SELECT last_login_at FROM qel_customers WHERE id = {cid}")
    s.check(same, "login race leaves one last_login_at on every node", str(rows))


def validator_race(s, rounds=10):
    """Two saves of one product with the same validator, at once, through instance 1 (node 1)
    and instance 2 (node 2): one is saved and answers the new validator, the other is refused
    with 412 and changes nothing, on every node, whichever commits first."""
    email = unique("validator")
    account(email, "ValidatorPass1")
    access = post("/login", {"email": email, "password": "ValidatorPass1"}).json().get("access_token", "")
    ports = [int(ENV["INSTANCE1_PORT"]), int(ENV["INSTANCE2_PORT"])]
    winners = []
    for r in range(rounds):
        product = 7100 + r
        sql(1, f"INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name) VALUES ({product}, 1, 1, 'start')")
        ids = f"?productID={product}&productShopID=1&productLangID=1"
        # Read through the other node: the row has reached it, and its validator is the same.
        read = request("GET", GET + ids, headers=bearer(access), port=ports[1])
        tag = read.header("ETag")
        s.check(read.status == 200 and tag, "validator race read answers a validator", repr(read))
        got = race(2, lambda i: request("POST", SAVE + ids, {"name": f"v{r}-{i}", "meta_title": f"v{r}-{i}"},
                                        {**bearer(access), "If-Match": tag}, port=ports[i]))
        won = [i for i, a in enumerate(got) if a.status == 200]
        s.check(sorted(a.status for a in got) == [200, 412], "validator race gives one 200 and one 412",
                statuses(got))
        if len(won) != 1:
            continue
        winners.append(won[0] + 1)
        loser = got[1 - won[0]]
        s.check(loser.json().get("error") == "Someone else saved this product since you opened it",
                "validator race loser is told of the conflict", repr(loser))
        rows, same = same_on_every_node(f"SELECT name, meta_title FROM ps_product_lang WHERE id_product = {product}")
        want = f"v{r}-{won[0]}"
        s.check(same and rows == [[want, want]], "validator race keeps the winner's write on every node", str(rows))
        after = request("GET", GET + ids, headers=bearer(access), port=ports[1 - won[0]])
        s.check(after.header("ETag") == got[won[0]].header("ETag"),
                "validator race winner's validator is the row's on the other instance",
                f"{after.header('ETag')} vs {got[won[0]].header('ETag')}")
    print(f"  winners by instance over {rounds} rounds: {winners}")


# ---- 4. a steady mixed load while a node and an instance die
def cluster_action(*args):
    subprocess.run(["bash", "-c", f'source "{HERE}/cluster.sh" && "$@"', "cluster", *args], check=True, timeout=180)


class Load:
    """Workers, each with its own account and product, doing registrations, logins,
    refreshes and product saves in turn; every answer recorded with its time."""

    def __init__(self, workers):
        self.t0 = time.time()
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.log = []  # (seconds, kind, status, instance, detail)
        self.workers = []
        for w in range(workers):
            email = unique(f"load{w}")
            self.workers.append({"w": w, "email": email, "id": account(email, "LoadPass12"), "product": 8000 + w,
                                 "chains": [], "saves": []})
            sql(1, f"INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, meta_title) "
                   f"VALUES ({8000 + w}, 1, 1, 'v0', 'v0')")
        self.threads = [threading.Thread(target=self.run, args=(wk,)) for wk in self.workers]

    def now(self):
        return time.time() - self.t0

    def record(self, kind, answer, detail=None):
        with self.lock:
            self.log.append((self.now(), kind, answer.status, answer.instance, detail))

    def run(self, wk):
        n = 0
        chain = None  # {"tokens": [...], "open": presented token whose answer was not a 2xx}
        access = ""
        while not self.stop.is_set():
            n += 1
            kind = ("register", "login", "refresh", "save", "refresh", "save")[n % 6]
            if kind == "register":
                email = unique(f"reg{wk['w']}")
                a = post("/register", {"email": email, "password": "LoadPass12", "confirm_password": "LoadPass12",
                                       "first_name": "Lo", "last_name": "Ad"})
                self.record(kind, a, email)
            elif kind == "login" or chain is None or chain.get("broken"):
                a = post("/login", {"email": wk["email"], "password": "LoadPass12"})
                self.record("login", a)
                if a.status == 200:
                    chain = {"tokens": [a.cookie("refresh_token")], "broken": False}
                    wk["chains"].append(chain)
                    access = a.json().get("access_token", "")
            elif kind == "refresh":
                a = post("/refresh", headers={"Cookie": "refresh_token=" + chain["tokens"][-1]})
                self.record(kind, a)
                if a.status == 200:
                    chain["tokens"].append(a.cookie("refresh_token"))
                    access = a.json().get("access_token", "")
                else:
                    chain["broken"] = True  # its last token's fate is unknown
            else:
                value = f"w{wk['w']}-{n}"
                a = request("POST", SAVE + f"?productID={wk['product']}&productShopID=1&productLangID=1",
                            {"name": value, "meta_title": value}, bearer(access))
                self.record(kind, a, value)
                wk["saves"].append((value, a.status))

    def start(self):
        for t in self.threads:
            t.start()

    def finish(self):
        self.stop.set()
        for t in self.threads:
            t.join()

    def between(self, start, end):
        return [e for e in self.log if start <= e[0] < end]


def faults(s, workers=8):
    load = Load(workers)
    load.start()
    marks = {}

    def mark(name):
        marks[name] = load.now()
        print(f"  {marks[name]:6.1f}s {name}")

    time.sleep(4)
    mark("SIGKILL node 2")
    cluster_action("galera_kill", DIR, "2")
    time.sleep(8)
    mark("restart node 2")
    cluster_action("galera_restart", DIR, "2")
    mark("node 2 synced")
    time.sleep(2)
    mark("SIGKILL instance 3")
    cluster_action("instance_kill", DIR, "3")
    time.sleep(8)
    mark("end")
    load.finish()
    # Let the last write sets reach every node before the tables are compared.
    time.sleep(1)

    by = {}
    for e in load.log:
        by.setdefault(e[1], []).append(e[2])
    total = len(load.log)
    bad = sum(1 for e in load.log if not 200 <= e[2] < 300)
    print(f"  {total} requests, {bad} not 2xx ({100.0 * bad / max(total, 1):.2f}%): " +
          "; ".join(f"{k} {statuses([Answer(st, [], '') for st in v])}" for k, v in sorted(by.items())))
    s.check(total > 0 and bad < total, "faults load made progress", f"{total} requests")

    # Every 2xx answer's effect is on every node; nothing is half written.
    regs = [e[4] for e in load.log if e[1] == "register" and e[2] == 201]
    for node in NODES:
        rows = sql(node, "SELECT email, password IS NOT NULL AND first_name = 'Lo' AND last_name = 'Ad' AND "
                         "email_verification_token IS NOT NULL AND email_verification_expires IS NOT NULL "
                         "FROM qel_customers WHERE email LIKE 'reg%'")
        have = {r[0]: r[1] for r in rows}
        missing = [e for e in regs if e not in have]
        s.check(not missing, "faults every registration answered 201 is on every node", f"node {node}: {missing[:3]}")
        s.check(all(v == "1" for v in have.values()), "faults no registration row is half written", f"node {node}")
    for wk in load.workers:
        live = [set(r[0] for r in sql(node, f"SELECT token_hash FROM qel_refresh_tokens WHERE customer_id = {wk['id']}"))
                for node in NODES]
        s.check(all(x == live[0] for x in live), "faults refresh tokens are identical on every node", wk["email"])
        for chain in wk["chains"]:
            *spent, last = [digest(t or "") for t in chain["tokens"]]
            s.check(not any(h in live[0] for h in spent), "faults a rotated refresh token is gone", wk["email"])
            if not chain["broken"]:
                s.check(last in live[0], "faults the latest refresh token answered 2xx is live", wk["email"])
        rows, same = same_on_every_node(f"SELECT name, meta_title FROM ps_product_lang WHERE id_product = {wk['product']}")
        s.check(same and len(rows) == 1 and rows[0][0] == rows[0][1], "faults product rows are whole and identical",
                str(rows))
        ok = [i for i, (_, st) in enumerate(wk["saves"]) if st == 200]
        if ok and rows:
            # The last save answered 200, or a later one whose answer was lost, is what is stored.
            allowed = {v for v, _ in wk["saves"][ok[-1]:]}
            s.check(rows[0][0] in allowed, "faults the last saved product text is stored",
                    f"{rows[0][0]} not in {sorted(allowed)[:4]}")
    for table, key in (("qel_customers", "id"), ("qel_refresh_tokens", "id"),
                       ("ps_product_lang", "id_product, id_shop, id_lang")):
        _, same = same_on_every_node(f"SELECT * FROM {table} ORDER BY {key}")
        s.check(same, "faults tables are identical on every node", table)

    # The orphaned instance went on without a restart, and so did the service after the
    # instance died.
    orphan = [e for e in load.between(marks["SIGKILL node 2"] + 3, marks["restart node 2"]) if e[3] == 2]
    s.check(any(200 <= e[2] < 300 for e in orphan), "faults the instance of the killed node answers from another node",
            statuses([Answer(e[2], [], "") for e in orphan]))
    tail = load.between(marks["SIGKILL instance 3"] + 3, marks["end"])
    s.check(tail and all(200 <= e[2] < 300 for e in tail), "faults every request succeeds after the faults",
            statuses([Answer(e[2], [], "") for e in tail]))
    s.check(not [e for e in tail if e[3] == 3], "faults nginx no longer sends to the dead instance")


# ---- what the database layer logged as failed statements
def failed_statements():
    """(error, statement) -> count from every instance's log of failed statements."""
    ansi = re.compile(r"\x1b\[[0-9;]*m")
    seen = {}
    for k in INSTANCES:
        path = os.path.join(DIR, f"instance{k}", "stdout.log")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [ansi.sub("", line).strip() for line in f]
        for head, tail in zip(lines, lines[1:]):
            m = re.match(r"\[[0-9.]+ms\] \[rows:\S+\] (.*)", tail)
            h = re.search(r"\S+\.cpp:\d+ (.*)$", head)
            if m and h and h.group(1) != "record not found":
                key = (h.group(1), m.group(1))
                seen[key] = seen.get(key, 0) + 1
    return seen


SCENARIOS = {"journey": journey, "translations": translations, "refresh_race": refresh_race, "write_races": write_races,
             "validator_race": validator_race, "faults": faults}


def main():
    names = sys.argv[2:] or list(SCENARIOS)
    passed, failed = 0, 0
    for name in names:
        s = Scenario(name)
        print(f"== {name}", flush=True)
        t = time.time()
        try:
            SCENARIOS[name](s)
        except Exception as e:  # a scenario that cannot run fails
            s.failed.append(f"{type(e).__name__}: {e}")
            print(f"  FAILED {type(e).__name__}: {e}")
        print(f"  {'ok' if not s.failed else 'FAILED'} ({time.time() - t:.1f}s)", flush=True)
        passed += not s.failed
        failed += bool(s.failed)
    stmts = failed_statements()
    if stmts:
        print("== failed statements logged by the instances (count, error, statement)")
        for (error, stmt), count in sorted(stmts.items(), key=lambda x: -x[1]):
            print(f"  {count:4d}  {error}  |  {stmt}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
