"""The maker's service under /api/v1/public: the update check and the feedback.

State keys (set through /__control/set):
  update    {"status": code, "raw": body text, "json": body value, "stall": seconds,
             "endless": true (a body of white space without end)}
            default: 200 {"success": true, "data": {"has_update": false, "is_required": false}}
  feedback  the same keys; default: 200 {"success": true, "data": {"message": "Thanks"}}
Every feedback body received is kept, as text, in order: GET /__service/received answers them
as a JSON array (and the Content-Type of each in "/__service/received?headers=1").
"""
import json
import socket
import time
import urllib.parse

_DEFAULTS = {
    "update": {"success": True, "data": {"has_update": False, "is_required": False}},
    "feedback": {"success": True, "data": {"message": "Thanks"}},
}


def _answer(hub, req, name):
    try:  # head and body are two writes: do not let the body wait for a delayed ACK
        req.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    except OSError:
        pass
    with hub.lock:
        cfg = dict(hub.state.get(name) or {})
    if cfg.get("stall"):
        time.sleep(float(cfg["stall"]))
    if cfg.get("endless"):
        return req.send_endless()
    status = int(cfg.get("status", 200))
    if "raw" in cfg:
        # Lone surrogates stand for raw bytes, so a test can send invalid UTF-8.
        body = cfg["raw"].encode("utf-8", "surrogateescape")
    else:
        body = json.dumps(cfg.get("json", _DEFAULTS[name]), ensure_ascii=False).encode()
    req.send_response(status)
    req.send_header("Content-Type", "application/json")
    req.send_header("Content-Length", str(len(body)))
    req.end_headers()
    req.wfile.write(body)


def check_update(hub, req):
    _answer(hub, req, "update")


def feedback(hub, req):
    body = req.read_body()
    with hub.lock:
        hub.state.setdefault("_feedback_received", []).append({
            "body": body.decode("utf-8", "replace"),
            "content_type": req.headers.get("Content-Type"),
        })
    _answer(hub, req, "feedback")


def received(hub, req):
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(req.path).query)
    with hub.lock:
        got = list(hub.state.get("_feedback_received") or [])
    if query.get("headers"):
        return req.send_json(200, got)
    req.send_json(200, [g["body"] for g in got])


def register(hub):
    hub.route("GET", r"/api/v1/public/check-update", check_update)
    hub.route("POST", r"/api/v1/public/feedback", feedback)
    hub.route("GET", r"/__service/received", received)
