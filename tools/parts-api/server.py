#!/usr/bin/env python3
"""Local stand-in for the parts API, for tests and the demo only.

Serves the library index at /metadata.json and library files at /files/NAME
from one directory, on 127.0.0.1 and an ephemeral port by default. For the
parts of those libraries it also serves part data (partdata.py): details at
/detail/N, /mouser/detail/PN and /digikey/detail/PN (with the symbol and
footprint of the sample of the part's kind, the symbol named after the part's
number, for the parts a sample draws), and
gzip STEP models at /step/N. The port is printed alone on the first line of
standard output once it listens.

    python3 tools/parts-api/server.py --root DIR [--port 0] [--rules FILE]
                                      [--log FILE] [--exit-with-stdin]
                                      [--describe KEY=TEXT ...]

The index is DIR/metadata.json when that file exists; otherwise it is built
from the *.sqlite3 files in DIR (key = file name without ".sqlite3"; version,
description, updated_at and schema_version from each file's meta table;
--describe gives a key a description the file does not carry).

Misbehaviour is set per request path in the rules file (default
DIR/rules.json), a JSON object read again on every request:

    {"/files/ov-catalog.sqlite3": {"status": 404}}

Rule fields (all optional):
    status          answer with this HTTP status (the body is still sent)
    body            send this text instead of the file
    body_base64     send these bytes (Base64) instead of the file
    content_type    Content-Type header
    transfer        "sized" (Content-Length, the default), "chunked"
                    (Transfer-Encoding: chunked) or "close" (no length; the
                    end of the body is the end of the connection)
    stated_length   Content-Length to state instead of the real length
    chunk_size      write the body in pieces of this many bytes ...
    chunk_delay_ms  ... waiting this long after each piece
    break_after     close the connection after this many body bytes
    stall_after     stop sending after this many body bytes and hold the
                    connection open (for stall_secs, default 3600)
    truncate        serve only the first N bytes of the file, as if that
                    were the whole file
    schema_version  serve a copy of the library with this schema version in
                    its meta table
    table_less      true: serve a WAL-mode SQLite file that holds no table at
                    all, whether or not a file is there
    redirect        answer 302 with this Location
    hold_body       send the head, then hold the body back until a file of
                    this name exists in DIR (at most hold_secs, default 10;
                    if it never comes, the connection closes without a body)
    hold_at         with hold_body: send this many body bytes first, then
                    hold the rest back the same way
    pad_to          pad the body with trailing blanks to this many bytes (a
                    JSON body stays the same value, only longer)
    endless         true: after the body, send blanks until the client hangs
                    up (with "chunked", the default here, or "close")

Hostile JSON answers (for the index, or any body that is a JSON object):
    nest_depth      add the unknown key "deep" holding this many nested
                    arrays ([[[...]]]), written as text, so any depth works
    nest_kind       "array" (the default) or "object" ({"d":{"d":...{}}})
    wide_keys       add this many unknown keys "k0", "k1", ... (value 0)
    extra_in        where the keys go: "index" (the top-level object, the
                    default) or "entry" (the first entry of "databases")
Only standard-library modules are used.
"""

import argparse
import base64
import datetime
import email.utils
import json
import os
import shutil
import socket
import sqlite3
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import partdata  # noqa: E402


class Api:
    def __init__(self, root, rules_path, log_path, descriptions=None):
        self.root = os.path.abspath(root)
        self.descriptions = descriptions or {}
        self.rules_path = rules_path or os.path.join(self.root, "rules.json")
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.stop = threading.Event()

    def rules(self):
        try:
            with open(self.rules_path, "r", encoding="utf-8") as f:
                value = json.load(f)
            return value if isinstance(value, dict) else {}
        except (OSError, ValueError):
            return {}

    def log(self, method, path):
        if not self.log_path:
            return
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(f"{method} {path}\n")

    def library_files(self):
        names = sorted(n for n in os.listdir(self.root) if n.endswith(".sqlite3"))
        return [n for n in names if os.path.isfile(os.path.join(self.root, n))]

    def generated_index(self):
        databases = []
        for name in self.library_files():
            path = os.path.join(self.root, name)
            meta, parts_total, parts_with_cad = read_library(path)
            size = os.path.getsize(path)
            stamp = datetime.datetime.fromtimestamp(os.path.getmtime(path), datetime.timezone.utc)
            key = name[: -len(".sqlite3")]
            databases.append({
                "key": key,
                "db_id": meta.get("db_id"),
                "version": meta.get("version"),
                "filename": name,
                "description": meta.get("description", self.descriptions.get(key, "")),
                "size_bytes": size,
                "size_mb": size / 1048576.0,
                "updated_at": meta.get("updated_at", stamp.strftime("%Y-%m-%dT%H:%M:%SZ")),
                "schema_version": meta.get("schema_version"),
                "min_client_version": None,
                "download_url": "/files/" + name,
                "parts_total": parts_total,
                "parts_with_cad": parts_with_cad,
            })
        return json.dumps({"databases": databases}, indent=2).encode("utf-8")

    def content(self, path, rule):
        """The body for a path, or None when there is nothing there."""
        if "body" in rule:
            return rule["body"].encode("utf-8")
        if rule.get("table_less"):
            return table_less_library()
        if "body_base64" in rule:
            return base64.b64decode(rule["body_base64"])
        part = partdata.content([os.path.join(self.root, n) for n in self.library_files()], path)
        if part is not False:
            return None if part is None else part[0]
        if path == "/metadata.json":
            fixed = os.path.join(self.root, "metadata.json")
            if os.path.isfile(fixed):
                with open(fixed, "rb") as f:
                    return f.read()
            return self.generated_index()
        if path.startswith("/files/"):
            name = path[len("/files/"):]
            if not name or "/" in name or "\\" in name or name.startswith("."):
                return None
            file = os.path.join(self.root, name)
            if not os.path.isfile(file):
                return None
            if "schema_version" in rule:
                return with_schema_version(file, str(rule["schema_version"]))
            with open(file, "rb") as f:
                return f.read()
        return None


def read_library(path):
    meta, parts_total, parts_with_cad = {}, None, None
    try:
        con = sqlite3.connect(f"file:{path}?mode=ro&immutable=1", uri=True)
        try:
            try:
                meta = {k: v for k, v in con.execute("SELECT key, value FROM meta") if isinstance(v, str)}
            except sqlite3.Error:
                pass
            try:
                parts_total = con.execute("SELECT COUNT(*) FROM parts").fetchone()[0]
                parts_with_cad = con.execute("SELECT COUNT(*) FROM parts WHERE has_cad != 0").fetchone()[0]
            except sqlite3.Error:
                pass
        finally:
            con.close()
    except sqlite3.Error:
        pass
    return meta, parts_total, parts_with_cad


def with_schema_version(file, version):
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "copy.sqlite3")
        shutil.copyfile(file, copy)
        con = sqlite3.connect(copy)
        try:
            con.execute("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)")
            con.execute("DELETE FROM meta WHERE key = 'schema_version'")
            con.execute("INSERT INTO meta (key, value) VALUES ('schema_version', ?)", (version,))
            con.commit()
        finally:
            con.close()
        with open(copy, "rb") as f:
            return f.read()


def table_less_library():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bare.sqlite3")
        con = sqlite3.connect(path)
        try:
            con.execute("PRAGMA journal_mode=WAL")
        finally:
            con.close()
        with open(path, "rb") as f:
            return f.read()


SPLICE_KEY = "__parts_api_splice__"


def with_extra_keys(body, rule):
    """The JSON object body with the unknown keys the rule asks for; any other
    body unchanged. The keys are written as text: nesting of any depth and any
    number of keys, without building them as values."""
    depth = int(rule.get("nest_depth", 0))
    wide = int(rule.get("wide_keys", 0))
    if depth <= 0 and wide <= 0:
        return body
    try:
        value = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return body
    if not isinstance(value, dict):
        return body
    target = value
    if rule.get("extra_in") == "entry":
        entries = value.get("databases")
        if isinstance(entries, list) and entries and isinstance(entries[0], dict):
            target = entries[0]
    target[SPLICE_KEY] = 0
    members = []
    if depth > 0:
        if rule.get("nest_kind") == "object":
            members.append('"deep": ' + '{"d":' * (depth - 1) + "{}" + "}" * (depth - 1))
        else:
            members.append('"deep": ' + "[" * depth + "]" * depth)
    if wide > 0:
        members.append(", ".join(f'"k{i}": 0' for i in range(wide)))
    text = json.dumps(value, indent=2)
    return text.replace(f'"{SPLICE_KEY}": 0', ", ".join(members), 1).encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "parts-api-local"
    api = None  # set by main

    def log_message(self, fmt, *args):  # keep the terminal quiet
        pass

    def do_GET(self):
        api = self.api
        path = self.path.split("?", 1)[0]
        api.log("GET", self.path)
        rule = api.rules().get(path, {})
        if not isinstance(rule, dict):
            rule = {}
        if "redirect" in rule:
            self.send_response(302)
            self.send_header("Location", rule["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = api.content(path, rule)
        status = int(rule.get("status", 200 if body is not None else 404))
        if body is None:
            body = b"<html><body><h1>Not Found</h1></body></html>"
        body = with_extra_keys(body, rule)
        if "truncate" in rule:
            body = body[: int(rule["truncate"])]
        if "pad_to" in rule:
            body = body + b" " * max(0, int(rule["pad_to"]) - len(body))
        content_type = rule.get("content_type")
        if content_type is None:
            json_path = path.endswith(".json") or "/detail/" in path
            content_type = "application/json" if json_path else "application/octet-stream"
        transfer = rule.get("transfer", "chunked" if rule.get("endless") else "sized")

        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Date", email.utils.formatdate(usegmt=True))
        if transfer == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif transfer == "close":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(int(rule.get("stated_length", len(body)))))
        self.end_headers()
        self.wfile.flush()
        self.send_body(body, rule, transfer)

    def send_body(self, body, rule, transfer):
        chunk_size = int(rule.get("chunk_size", 0)) or len(body) or 1
        delay = float(rule.get("chunk_delay_ms", 0)) / 1000.0
        limit = len(body)
        cut = None
        if "break_after" in rule:
            cut, limit = "break", min(limit, int(rule["break_after"]))
        if "stall_after" in rule:
            cut, limit = "stall", min(limit, int(rule["stall_after"]))
        sent = 0
        hold = min(limit, int(rule.get("hold_at", 0))) if "hold_body" in rule else None
        try:
            while sent < limit or hold is not None:
                if hold is not None and sent >= hold:
                    if not self.wait_for_release(rule):
                        self.close_connection = True
                        return
                    hold = None
                    continue
                end = min(sent + chunk_size, limit if hold is None else hold)
                piece = body[sent:end]
                if transfer == "chunked":
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                else:
                    self.wfile.write(piece)
                self.wfile.flush()
                sent += len(piece)
                if delay and sent < limit:
                    time.sleep(delay)
            if rule.get("endless") and cut is None:
                self.send_endless(transfer)
                return
            if cut == "stall":
                self.api.stop.wait(float(rule.get("stall_secs", 3600)))
                self.close_connection = True
                return
            if cut == "break":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if transfer == "chunked":
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def wait_for_release(self, rule):
        flag = os.path.join(self.api.root, str(rule["hold_body"]))
        deadline = time.monotonic() + float(rule.get("hold_secs", 10))
        while not os.path.exists(flag):
            if time.monotonic() > deadline or self.api.stop.is_set():
                return False
            time.sleep(0.01)
        return True

    def send_endless(self, transfer):
        piece = b" " * 65536
        if transfer == "chunked":
            piece = b"%x\r\n%s\r\n" % (len(piece), piece)
        while not self.api.stop.is_set():
            self.wfile.write(piece)
        self.close_connection = True

    def setup(self):
        super().setup()
        try:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up on a broken or stalled body is expected here.
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def main():
    p = argparse.ArgumentParser(description="local parts API for tests and the demo")
    p.add_argument("--root", required=True, help="directory with the library files (and metadata.json)")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--rules", help="rules file (default ROOT/rules.json)")
    p.add_argument("--log", help="append one line per request to this file")
    p.add_argument("--exit-with-stdin", action="store_true", help="stop when standard input closes")
    p.add_argument("--describe", action="append", default=[], metavar="KEY=TEXT",
                   help="description of a library in the built index")
    args = p.parse_args()

    descriptions = {}
    for item in args.describe:
        key, sep, text = item.partition("=")
        if not sep:
            p.error("--describe takes KEY=TEXT")
        descriptions[key] = text
    api = Api(args.root, args.rules, args.log, descriptions)
    Handler.api = api
    server = Server((args.host, args.port), Handler)
    print(server.server_address[1], flush=True)

    if args.exit_with_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            api.stop.set()
            server.shutdown()
        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        api.stop.set()
        server.server_close()


if __name__ == "__main__":
    main()
