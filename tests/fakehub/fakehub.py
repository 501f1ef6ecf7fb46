#!/usr/bin/env python3
"""A fake model hub for tests, on loopback only.

Run: fakehub.py [--host 127.0.0.1] [--port 0]
Prints one JSON line {"port": N, "host": "..."} on stdout when it listens.

Routes come from the routes_*.py modules beside this file: each defines register(hub) and adds
handlers with hub.route(method, pattern, handler). A handler gets (hub, request) and answers
through request (see Request below). The control interface under /__control lets tests inject
faults and read what the server received:
  POST /__control/set     JSON object merged into hub.state (per-test configuration); its
                          "prefix" (a path such as "/x") serves the routes below that path too
  POST /__control/reset   clears state and the request log
  GET  /__control/log     JSON array of received requests (method, path, headers, time,
                          "peer": the client's address, and "sent": the body bytes of a file
                          download written so far)
  GET  /__control/stats   counters of the routes (max_active, stalled, held)
  POST /__control/hold    {"file": "owner/repo/path", "at": N}: no byte of the file from offset
                          N on (default 0: the whole body) goes out until the hold is released:
                          an answer that reaches N waits there, every byte before it handed to
                          the connection, and counts under held[file] in the stats while its
                          client is connected. In force for every answer begun after its reply
                          (a running one from its next write). Another hold of the same file
                          moves N: the answers waiting before the new N go on up to it.
  POST /__control/release {"file": ..., "drop": false}: the answers waiting at the file's hold go
                          on, or with "drop" close their connection with nothing more sent
Routes that take "endless" answer through Handler.send_endless: a body without length or end.
"""
import argparse
import importlib.util
import json
import os
import re
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Hold:
    """The hold of one file: bytes from offset `at` on wait until it ends ("go" or "drop")."""

    def __init__(self, at):
        self.at = at
        self.waiting = 0  # answers waiting at it now, their client still connected
        self.end = None


class Hub:
    def __init__(self):
        self.routes = []  # (method, compiled pattern, handler)
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)  # a hold was moved or released
        self.holds = {}  # file key -> Hold
        self.state = {}
        self.log = []
        self.active = 0       # requests being answered now
        self.max_active = {}  # per route name: highest concurrency seen
        self.stalled = 0      # answers in a stall fault now (routes_resolve)

    def route(self, method, pattern, handler):
        self.routes.append((method, re.compile(pattern), handler))

    def record(self, req):
        entry = {
            "method": req.command,
            "path": req.path,
            "headers": {k: v for k, v in req.headers.items()},
            "time": time.time(),
            "server": req.server.server_address[0],
            "peer": req.client_address[0],
            "sent": 0,
        }
        with self.lock:
            self.log.append(entry)
        return entry

    def get(self, key, default=None):
        with self.lock:
            return self.state.get(key, default)

    def hold(self, key, at):
        with self.lock:
            if key in self.holds:
                self.holds[key].at = at
                self.changed.notify_all()
            else:
                self.holds[key] = Hold(at)

    def release(self, key, end="go"):
        with self.lock:
            hold = self.holds.pop(key, None)
            if hold:
                hold.end = end
                self.changed.notify_all()

    def wait_at_hold(self, key, pos, conn):
        """Before an answer writes the bytes of file `key` from `pos`: waits while a hold keeps
        them back, and returns how many may go out now (None: no limit) or "drop". An answer
        whose client hangs up meanwhile ends as a dropped one."""
        with self.lock:
            hold = self.holds.get(key)
            if hold is None or pos < hold.at:
                return None if hold is None else hold.at - pos
            hold.waiting += 1
            try:
                while hold.end is None and pos >= hold.at:
                    # Woken by the control routes; between them the client's hang-up is looked
                    # for (a held answer must not count once nobody waits for it).
                    self.changed.wait(0.05)
                    if _hung_up(conn):
                        return "drop"
            finally:
                hold.waiting -= 1
            if hold.end == "drop":
                return "drop"
            return None if hold.end else hold.at - pos

    def held(self):
        with self.lock:
            return {k: h.waiting for k, h in self.holds.items() if h.waiting}


def _hung_up(conn):
    """Whether the peer of `conn` has closed it (readable with nothing to read, or an error)."""
    try:
        readable, _, _ = select.select([conn], [], [], 0)
        return bool(readable) and conn.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out in separate writes
    server_version = "fakehub/1"

    def log_message(self, *args):  # keep test output quiet
        pass

    def _dispatch(self):
        hub = self.server.hub
        path = self.path.split("?", 1)[0]
        if path.startswith("/__control/"):
            return self._control(hub, path)
        self.log_entry = hub.record(self)
        # A hub served below a path (a mirror "http://host:port/prefix"): routes see the rest.
        prefix = hub.get("prefix")
        if prefix and path.startswith(prefix + "/"):
            path = path[len(prefix):]
        for method, pattern, handler in hub.routes:
            if method != self.command and not (method == "GET" and self.command == "HEAD"):
                continue
            m = pattern.fullmatch(path)
            if m:
                self.match = m
                try:
                    handler(hub, self)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                return
        self.send_json(404, {"error": "not found"})

    def _control(self, hub, path):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if path == "/__control/set":
            with hub.lock:
                hub.state.update(json.loads(body or b"{}"))
            return self.send_json(200, {"ok": True})
        if path == "/__control/reset":
            for key in list(hub.holds):
                hub.release(key)
            with hub.lock:
                hub.state.clear()
                hub.log.clear()
                hub.max_active.clear()
            return self.send_json(200, {"ok": True})
        if path in ("/__control/hold", "/__control/release"):
            args = json.loads(body or b"{}")
            if path.endswith("/hold"):
                hub.hold(args["file"], int(args.get("at", 0)))
            else:
                hub.release(args["file"], "drop" if args.get("drop") else "go")
            return self.send_json(200, {"ok": True})
        if path == "/__control/log":
            with hub.lock:
                return self.send_json(200, list(hub.log))
        if path == "/__control/stats":
            with hub.lock:
                stats = {"max_active": dict(hub.max_active), "stalled": hub.stalled}
            return self.send_json(200, {**stats, "held": hub.held()})
        self.send_json(404, {"error": "unknown control"})

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send_json(self, status, obj, headers=None):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def send_endless(self, prefix=b"", filler=b" "):
        """A 200 answer whose body (prefix, then filler) has no length and no end: it runs until
        the client hangs up, or for at most 30 s or 4 GiB."""
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        self.wfile.write(prefix)
        block = filler * (65536 // len(filler))
        deadline, sent = time.time() + 30, 0
        while time.time() < deadline and sent < 4 << 30:
            self.wfile.write(block)
            sent += len(block)

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = _dispatch


def load_routes(hub):
    here = os.path.dirname(os.path.abspath(__file__))
    for name in sorted(os.listdir(here)):
        if name.startswith("routes_") and name.endswith(".py"):
            spec = importlib.util.spec_from_file_location(name[:-3], os.path.join(here, name))
            mod = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(mod)
            mod.register(hub)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    if not args.host.startswith("127.") and args.host != "::1":
        sys.exit("fakehub listens on loopback only")
    hub = Hub()
    load_routes(hub)
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    server.hub = hub
    print(json.dumps({"host": args.host, "port": server.server_address[1]}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
