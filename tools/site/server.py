#!/usr/bin/env python3
"""Local stand-in for the maker's web site (sign-in), for tests and the demo only.

Listens on 127.0.0.1 and an ephemeral port by default and prints the port
alone on the first line of standard output once it listens.

    python3 tools/site/server.py [--port 0] [--rules FILE] [--exit-with-stdin]
                                 [--accept TOKEN ...] [--email E] [--name N]

Paths:
    GET  /auth/desktop?port=P&state=S   the "sign-in page": signs the demo user
                                        in at once and redirects (302) to
                                        http://127.0.0.1:P/callback?token=T&state=S
                                        with a new session token T
    GET  /api/auth/get-session          {"user": {...}} for a known bearer
                                        session token, else 401
    GET  /api/auth/token                {"token": "<edge token>"} for a known
                                        token (each answer counts as a mint), else 401
    POST /api/auth/sign-out             forgets the bearer token; {"success": true}
    GET  /__stand-in/state              what happened so far, for tests:
                                        {"tokens": [...], "mints": N,
                                         "sign_outs": N, "requests": ["GET /path", ...],
                                         "headers": [{"name": "value", ...}, ...]}
                                        (requests without their query; the
                                        headers of each, names in lower case)

Session tokens are "st_" plus 32 hexadecimal digits (so "+" or "%" never
appear unless a rule puts them there); --accept adds tokens that are known
from the start.

Misbehaviour is set per path in the rules file, a JSON object read again on
every request, for example {"/api/auth/get-session": {"status": 500}}.
Rule fields (all optional):
    status          answer with this HTTP status
    body            send this text as the body instead of the normal one
                    (bad JSON, wrong types, duplicate keys ...)
    stall_secs      wait this long before answering anything (a stalled site)
    location        answer with a redirect to this address (status 302 unless
                    "status" says otherwise), on any path but /auth/desktop
    token           /auth/desktop: hand the browser this session token text
                    (sent percent-encoded; also becomes known) instead of a new one
    raw_token       /auth/desktop: put this text into the callback query as it
                    is (for "+" and "%2B" cases); the decoded form becomes known
    state           /auth/desktop: send this state back instead of the given one
    omit            /auth/desktop: leave out "token" or "state" from the callback
    callback_path   /auth/desktop: the path of the callback (default /callback)
Only standard-library modules are used.
"""

import argparse
import json
import secrets
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Site:
    def __init__(self, rules_path, accept, email, name):
        self.rules_path = rules_path
        self.lock = threading.Lock()
        self.tokens = list(accept)
        self.mints = 0
        self.sign_outs = 0
        self.requests = []
        self.headers = []
        self.user = {"id": "user-1", "email": email, "name": name, "image": None}
        self.stop = threading.Event()

    def rules(self):
        if not self.rules_path:
            return {}
        try:
            with open(self.rules_path, "r", encoding="utf-8") as f:
                value = json.load(f)
            return value if isinstance(value, dict) else {}
        except (OSError, ValueError):
            return {}

    def known(self, token):
        with self.lock:
            return token is not None and token in self.tokens

    def add(self, token):
        with self.lock:
            if token not in self.tokens:
                self.tokens.append(token)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "site-local"
    site = None  # set by main

    def log_message(self, fmt, *args):  # keep the terminal quiet
        pass

    def bearer(self):
        value = self.headers.get("authorization", "")
        if value.startswith("Bearer "):
            return value[len("Bearer "):]
        return None

    def answer(self, status, body, content_type="application/json", headers=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            for k, v in headers:
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def serve(self, method):
        site = self.site
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        with site.lock:
            site.requests.append(f"{method} {path}")
            site.headers.append({k.lower(): v for k, v in self.headers.items()})
        rule = site.rules().get(path, {})
        if not isinstance(rule, dict):
            rule = {}
        if "stall_secs" in rule:
            if site.stop.wait(float(rule["stall_secs"])):
                return
        if path == "/__stand-in/state" and method == "GET":
            with site.lock:
                state = {"tokens": list(site.tokens), "mints": site.mints, "sign_outs": site.sign_outs,
                         "requests": list(site.requests), "headers": list(site.headers)}
            return self.answer(200, json.dumps(state))
        if "location" in rule and path != "/auth/desktop":
            return self.answer(int(rule.get("status", 302)), "", headers=[("Location", str(rule["location"]))])
        if path == "/auth/desktop" and method == "GET":
            return self.desktop(urllib.parse.parse_qs(url.query), rule)
        token = self.bearer()
        if path == "/api/auth/get-session" and method == "GET":
            ok = site.known(token)
            body = json.dumps({"user": site.user, "session": {"expiresAt": "2099-01-01T00:00:00Z"}}) if ok else \
                json.dumps({"user": None})
            return self.answer(int(rule.get("status", 200 if ok else 401)), rule.get("body", body))
        if path == "/api/auth/token" and method == "GET":
            ok = site.known(token)
            if ok and "status" not in rule and "body" not in rule:
                with site.lock:
                    site.mints += 1
                    n = site.mints
                body = json.dumps({"token": f"edge_{n}_{secrets.token_hex(12)}"})
                return self.answer(200, body)
            return self.answer(int(rule.get("status", 200 if ok else 401)),
                               rule.get("body", json.dumps({"error": "unauthorized"})))
        if path == "/api/auth/sign-out" and method == "POST":
            length = int(self.headers.get("content-length") or 0)
            if length:
                self.rfile.read(length)
            with site.lock:
                site.sign_outs += 1
                if token in site.tokens:
                    site.tokens.remove(token)
            return self.answer(int(rule.get("status", 200)), rule.get("body", json.dumps({"success": True})))
        return self.answer(404, json.dumps({"error": "not found"}))

    def desktop(self, query, rule):
        port = (query.get("port") or [""])[0]
        state = (query.get("state") or [""])[0]
        if not port.isdigit():
            return self.answer(400, "missing port", "text/plain")
        pairs = []
        if "raw_token" in rule:
            raw = str(rule["raw_token"])
            self.site.add(urllib.parse.unquote_plus(raw))
            pairs.append("token=" + raw)
        else:
            token = str(rule["token"]) if "token" in rule else "st_" + secrets.token_hex(16)
            self.site.add(token)
            pairs.append("token=" + urllib.parse.quote(token, safe=""))
        pairs.append("state=" + urllib.parse.quote(str(rule.get("state", state)), safe=""))
        omit = rule.get("omit")
        pairs = [p for p in pairs if not (omit and p.startswith(omit + "="))]
        location = f"http://127.0.0.1:{port}{rule.get('callback_path', '/callback')}?" + "&".join(pairs)
        status = int(rule.get("status", 302))
        return self.answer(status, "", "text/plain", [("Location", location)])

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def main():
    p = argparse.ArgumentParser(description="local web site stand-in for tests and the demo")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--rules", help="rules file, read again on every request")
    p.add_argument("--exit-with-stdin", action="store_true", help="stop when standard input closes")
    p.add_argument("--accept", action="append", default=[], metavar="TOKEN",
                   help="a session token known from the start")
    p.add_argument("--email", default="demo@orvanta.example")
    p.add_argument("--name", default="Demo User")
    args = p.parse_args()

    site = Site(args.rules, args.accept, args.email, args.name)
    Handler.site = site
    server = Server((args.host, args.port), Handler)
    print(server.server_address[1], flush=True)

    if args.exit_with_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            site.stop.set()
            server.shutdown()
        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        site.stop.set()
        server.server_close()


if __name__ == "__main__":
    main()
