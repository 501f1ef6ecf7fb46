"""The hub's API: the tree listing with Link paging, the account check and the root for HEAD.

State keys (set through /__control/set):
  repos   {"owner/name": spec}; unlisted repositories answer 404. A spec holds:
            entries    list of JSON values served in order (any kind, not only objects)
            generate   N: N file entries made up (with lfs for every second one) instead
            page_size  entries per page (default 1000); every page but the last links on
            token      required token; another or no Authorization answers 401
            status     answer every page with this status (empty JSON error body)
            fail_page  page index (0-based) answered with fail_status instead
            fail_status
            body       raw text answered as the body of every page (status 200)
            endless_body  true: every page's body is "[" and then white space without end
            links      list of raw Link header values, one per page index, replacing the
                       normal ones (null: no Link header on that page)
            loop       true: every page links back to page 0
            endless    true: every page links on to a new page, without end
            stall      seconds to wait before answering the head
            redirect   origin of another server: every page answers 302 to the same path there
            trickle    [bytes, interval]: the body is sent a few bytes at a time
  whoami  {"tokens": {"<token>": <JSON answer>}, "status": code for every token,
           "raw": raw body text for good tokens, "stall": seconds before the head,
           "endless": true (good tokens get a body without end)}
           A token not in "tokens" answers 401 {"error": "Invalid credentials"}.
           GET /__api/whoami-peers answers the client addresses of the account checks, in order
           (a proxy shows as the address it connects from).
  root    {"status": code, "delay": seconds} for GET/HEAD /; default 200 at once.
"""
import json
import socket
import time
import urllib.parse


def _no_delay(req):
    """The head and the body go out in two writes; without this, a small body waits for the
    client's delayed acknowledgement (about 40 ms a request)."""
    try:
        req.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    except OSError:
        pass


def _entries(spec):
    if "entries" in spec:
        return spec["entries"]
    n = int(spec.get("generate", 0))
    out = []
    for i in range(n):
        e = {"type": "file", "oid": f"{i:040x}", "size": 1000 + i,
             "path": f"part{i // 500:03}/model-{i:05}.safetensors"}
        if i % 2:
            e["lfs"] = {"oid": f"{i:064x}", "size": 10_000_000 + i, "pointerSize": 134}
        out.append(e)
    return out


_generated = {}


def _cached_entries(repo, spec):
    if "generate" in spec and "entries" not in spec:
        key = (repo, int(spec["generate"]))
        if key not in _generated:
            _generated[key] = _entries(spec)
        return _generated[key]
    return _entries(spec)


_bodies = {}


def _page_body(repo, spec, entries, page, size):
    """A page's JSON text; pages of made-up repositories are written once (for benchmarks)."""
    key = (repo, spec.get("generate"), page, size) if "entries" not in spec else None
    if key is not None and key in _bodies:
        return _bodies[key]
    body = json.dumps(entries[page * size:(page + 1) * size]).encode()
    if key is not None:
        _bodies[key] = body
    return body


def _page_url(req, repo, page):
    host = req.headers.get("Host") or f"127.0.0.1:{req.server.server_address[1]}"
    return f"http://{host}/api/models/{repo}/tree/main?recursive=true&cursor={page}"


def _send(req, status, body, headers, trickle=None):
    req.send_response(status)
    req.send_header("Content-Type", "application/json")
    req.send_header("Content-Length", str(len(body)))
    for k, v in headers:
        req.send_header(k, v)
    req.end_headers()
    if req.command == "HEAD":
        return
    if not trickle:
        req.wfile.write(body)
        return
    step, interval = int(trickle[0]), float(trickle[1])
    for i in range(0, len(body), step):
        req.wfile.write(body[i:i + step])
        req.wfile.flush()
        time.sleep(interval)


def tree(hub, req):
    _no_delay(req)
    repo = req.match.group("repo")
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(req.path).query)
    page = int(query.get("cursor", ["0"])[0])
    with hub.lock:
        spec = dict((hub.state.get("repos") or {}).get(repo) or {})
    if spec.get("stall"):
        time.sleep(float(spec["stall"]))
    if not spec:
        return req.send_json(404, {"error": "Repository not found"})
    if "redirect" in spec:
        req.send_response(302)
        req.send_header("Location", spec["redirect"].rstrip("/") + req.path)
        req.send_header("Content-Length", "0")
        req.end_headers()
        return
    if "token" in spec and req.headers.get("Authorization") != f"Bearer {spec['token']}":
        return req.send_json(401, {"error": "Invalid username or password."})
    if "status" in spec:
        return req.send_json(int(spec["status"]), {"error": "status"})
    if spec.get("fail_page") == page:
        return req.send_json(int(spec.get("fail_status", 500)), {"error": "page failed"})

    if spec.get("endless_body"):
        return req.send_endless(prefix=b"[")
    headers = []
    if "body" in spec:
        body = spec["body"].encode()
    else:
        entries = _cached_entries(repo, spec)
        size = int(spec.get("page_size", 1000))
        body = _page_body(repo, spec, entries, page, size)
        if spec.get("endless"):
            headers.append(("Link", f'<{_page_url(req, repo, page + 1)}>; rel="next"'))
        elif spec.get("loop"):
            headers.append(("Link", f'<{_page_url(req, repo, 0)}>; rel="next"'))
        elif (page + 1) * size < len(entries):
            headers.append(("Link", f'<{_page_url(req, repo, page + 1)}>; rel="next"'))
    if "links" in spec:
        headers = [h for h in headers if h[0] != "Link"]
        links = spec["links"]
        if page < len(links) and links[page] is not None:
            # "{origin}" stands for this server; characters up to U+00FF go out as one byte each.
            origin = _page_url(req, repo, 0).split("/api/")[0]
            headers.append(("Link", links[page].replace("{origin}", origin)))
    _send(req, 200, body, headers, spec.get("trickle"))


def whoami(hub, req):
    _no_delay(req)
    with hub.lock:
        cfg = dict(hub.state.get("whoami") or {})
        hub.state.setdefault("_whoami_peers", []).append(req.client_address[0])
    if cfg.get("stall"):
        time.sleep(float(cfg["stall"]))
    auth = req.headers.get("Authorization") or ""
    token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
    tokens = cfg.get("tokens") or {}
    if "status" in cfg:
        return _send(req, int(cfg["status"]), b"", [])
    if token not in tokens:
        return req.send_json(401, {"error": "Invalid credentials in Authorization header"})
    if cfg.get("endless"):
        return req.send_endless(prefix=b'{"name": "')
    if "raw" in cfg:
        return _send(req, 200, cfg["raw"].encode(), [])
    req.send_json(200, tokens[token])


def root(hub, req):
    _no_delay(req)
    with hub.lock:
        cfg = dict(hub.state.get("root") or {})
    if cfg.get("delay"):
        time.sleep(float(cfg["delay"]))
    status = int(cfg.get("status", 200))
    body = b"<html>fake hub</html>"
    req.send_response(status)
    req.send_header("Content-Type", "text/html")
    req.send_header("Content-Length", str(len(body)))
    req.end_headers()
    if req.command != "HEAD":
        req.wfile.write(body)


def peers(hub, req):
    with hub.lock:
        req.send_json(200, list(hub.state.get("_whoami_peers") or []))


def register(hub):
    hub.route("GET", r"/api/models/(?P<repo>[^/]+/[^/]+)/tree/main", tree)
    hub.route("GET", r"/api/whoami-v2", whoami)
    hub.route("GET", r"/", root)
    hub.route("GET", r"/__api/whoami-peers", peers)
