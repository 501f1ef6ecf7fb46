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
  GET  /__control/stats   counters of the routes (max_active, stalled)
Routes that take "endless" answer through Handler.send_endless: a body without length or end.
"""
import argparse
import importlib.util
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Hub:
    def __init__(self):
        self.routes = []  # (method, compiled pattern, handler)
        self.lock = threading.Lock()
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
            with hub.lock:
                hub.state.clear()
                hub.log.clear()
                hub.max_active.clear()
            return self.send_json(200, {"ok": True})
        if path == "/__control/log":
            with hub.lock:
                return self.send_json(200, list(hub.log))
        if path == "/__control/stats":
            with hub.lock:
                return self.send_json(200, {"max_active": dict(hub.max_active),
                                            "stalled": hub.stalled})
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
