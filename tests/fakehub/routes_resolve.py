"""File downloads: GET/HEAD /{owner}/{repo}/resolve/main/{file} with Range, redirects and faults.

State keys (set through /__control/set):
  files   {"owner/repo/path": spec}; spec is {"size": N} (deterministic bytes, see file_bytes)
          or {"text": "..."}; optional per file: "rate" (bytes per second), "chunk" (bytes per
          write), "version" (a text: other bytes of the same size, as a file replaced on the
          server), "validator" ("etag", "weak", "last-modified" or "both": the answer names
          the content's version in ETag "\"<hash>\"" (W/ for "weak") and/or Last-Modified,
          both derived from the bytes; a Range with If-Range is honoured only when If-Range
          names the current version, else the whole file comes with 200). Unlisted files
          answer 404.
  rate    default bytes per second for every file (absent: as fast as possible)
  faults  list of rules, tried in order; the first that matches a request applies:
            {"kind": K, "file": "owner/repo/path" (absent: any), "times": n (absent: always),
             "when": "range" | "norange" (absent: both), ...parameters}
          kinds:
            status        answer "code" (429, 5xx, 401, ...) with an empty body
            drop          send the body up to file offset "at", then close the connection
            stall         send up to "at", then send nothing for "seconds" (default 3600),
                          or, with "until": a state key, until a test sets that key
            trickle       send "bytes" every "interval" seconds
            ignore_range  answer 200 with the whole file even to a ranged request
            wrong         flip the byte at file offset "at" (default 0): a digest mismatch
            no_head       accept the request and never answer ("seconds", default 3600)
            redirect      302 to "to" + the same path ("to" is another fake hub's origin)
            overlong      a body longer than the file: "extra" zero bytes after its content
                          (default 0), sent with chunked encoding and no length when
                          "chunked" is true, else with "length" as Content-Length (default:
                          the true length of what is sent)
            short         the body ends cleanly before the file does, at file offset "at":
                          with chunked encoding when "chunked" is true, else with the length
                          of what is sent (a 206 says so in its Content-Range)
            shift_range   a ranged request is answered 206 from the offset asked for plus
                          "by" (may be negative), its Content-Range naming what is sent
            partial       a request without Range is answered 206 from file offset "at",
                          its Content-Range naming what is sent
            ignore_if_range  a Range is honoured whatever If-Range says
            stale_range   as ignore_if_range (a cache in between that does not check If-Range),
                          and its 206 leaves out the headers listed in "omit" (["ETag"]: the
                          answer names no version, or only its Last-Modified)
The route counts concurrent answers under max_active["resolve"] and the answers that are in a
stall now, every byte before it handed to the connection, under "stalled" (GET /__control/stats).
A file's hold (POST /__control/hold, see fakehub.py) keeps back the bodies of its answers here.
"""
import email.utils
import hashlib
import re
import time
import urllib.parse

_cache = {}


def file_bytes(key, size, version=None):
    """The deterministic content of a {"size": N} file named `key` ("owner/repo/path"), of
    another content for each `version`."""
    ck = (key, size, version)
    if ck not in _cache:
        out = bytearray()
        k = 0
        seed = key.encode() if version is None else f"{key}@{version}".encode()
        while len(out) < size:
            out += hashlib.sha256(seed + b":" + str(k).encode()).digest()
            k += 1
        _cache[ck] = bytes(out[:size])
    return _cache[ck]


def file_sha256(key, size, version=None):
    return hashlib.sha256(file_bytes(key, size, version)).hexdigest()


def _content(key, spec):
    if "text" in spec:
        return spec["text"].encode()
    return file_bytes(key, int(spec["size"]), spec.get("version"))


def _validators(spec, data):
    """The headers naming the content's version, as the file entry's "validator" key asks."""
    kind = spec.get("validator")
    digest = hashlib.sha256(data).hexdigest()
    out = {}
    if kind in ("etag", "both"):
        out["ETag"] = f'"{digest[:20]}"'
    elif kind == "weak":
        out["ETag"] = f'W/"{digest[:20]}"'
    if kind in ("last-modified", "both"):
        stamp = 1_600_000_000 + int(digest[:6], 16)
        out["Last-Modified"] = email.utils.formatdate(stamp, usegmt=True)
    return out


def _if_range_holds(value, validators):
    """If-Range names the current version: a strong ETag equal to ours, or our Last-Modified."""
    value = value.strip()
    if value.startswith('"'):
        etag = validators.get("ETag", "")
        return not etag.startswith("W/") and value == etag
    if value.startswith("W/"):
        return False
    return value == validators.get("Last-Modified")


def _pick_fault(hub, key, ranged):
    with hub.lock:
        faults = hub.state.get("faults") or []
        hits = hub.state.setdefault("_fault_hits", {})
        for i, f in enumerate(faults):
            if f.get("file") not in (None, key):
                continue
            when = f.get("when")
            if when == "range" and not ranged or when == "norange" and ranged:
                continue
            times = f.get("times")
            used = hits.get(str(i), 0)
            if times is not None and used >= times:
                continue
            hits[str(i)] = used + 1
            return f
    return None


def _parse_range(value, size):
    m = re.fullmatch(r"bytes=(\d+)-(\d*)", value.strip())
    if not m:
        return None
    start = int(m.group(1))
    end = int(m.group(2)) if m.group(2) else size - 1
    return start, min(end, size - 1)


def _send_empty(req, code, headers=None):
    req.send_response(code)
    for k, v in (headers or {}).items():
        req.send_header(k, v)
    req.send_header("Content-Length", "0")
    req.end_headers()


def _stream(req, key, data, start, end, fault, rate, chunk, before_last):
    """Writes data[start:end+1], honouring the file's hold (see fakehub.py), drop/stall/trickle
    and rate. `before_last` runs before the last piece goes out (the client may send its next
    request right after it)."""
    hub = req.server.hub
    pos = start
    stop_at = None
    if fault and fault["kind"] in ("drop", "stall"):
        stop_at = int(fault.get("at", 0))
    if fault and fault["kind"] == "trickle":
        chunk = int(fault.get("bytes", 1024))
        rate = None
    began = time.monotonic()
    sent = 0
    while pos <= end:
        n = min(chunk, end + 1 - pos)
        if stop_at is not None and pos < stop_at:
            n = min(n, stop_at - pos)
        req.wfile.flush()  # what is written before a hold is out when it counts as held
        held_from = time.monotonic()
        allowed = hub.wait_at_hold(key, pos, req.connection)
        began += time.monotonic() - held_from  # the rate goes on from the release
        if allowed == "drop":
            req.close_connection = True
            return
        if allowed is not None:
            n = min(n, allowed)
        if stop_at is not None and pos >= stop_at:
            if fault["kind"] == "drop":
                req.close_connection = True
                req.wfile.flush()
                return
            req.wfile.flush()
            with hub.lock:
                hub.stalled += 1
            try:
                quiet_until = time.monotonic() + float(fault.get("seconds", 3600))
                key = fault.get("until")
                if key is None:
                    time.sleep(quiet_until - time.monotonic())
                while key is not None and not hub.get(key) and time.monotonic() < quiet_until:
                    time.sleep(0.01)
            finally:
                with hub.lock:
                    hub.stalled -= 1
            stop_at = None
            continue
        if pos + n > end:
            before_last()
        req.wfile.write(data[pos:pos + n])
        pos += n
        sent += n
        req.log_entry["sent"] = sent
        if fault and fault["kind"] == "trickle":
            req.wfile.flush()
            time.sleep(float(fault.get("interval", 1)))
        elif rate:
            ahead = sent / rate - (time.monotonic() - began)
            if ahead > 0:
                req.wfile.flush()
                time.sleep(ahead)
    if stop_at is not None and pos >= stop_at and fault["kind"] == "drop":
        req.close_connection = True


def _overlong(req, data, status, start, end, fault):
    extra = int(fault.get("extra", 0))
    chunked = bool(fault.get("chunked"))
    req.send_response(status)
    req.send_header("Content-Type", "application/octet-stream")
    if status == 206:
        req.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
    if chunked:
        req.send_header("Transfer-Encoding", "chunked")
    else:
        req.send_header("Content-Length", str(fault.get("length", end + 1 - start + extra)))
    req.end_headers()
    if req.command == "HEAD":
        return

    def send(piece):
        if chunked:
            req.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        else:
            req.wfile.write(piece)
    pos = start
    while pos <= end:
        send(data[pos:min(end + 1, pos + 65536)])
        pos += 65536
    zeros = bytes(65536)
    while extra > 0:  # a client that stops reading ends this with a broken pipe
        send(zeros[:min(extra, len(zeros))])
        extra -= len(zeros)
    if chunked:
        req.wfile.write(b"0\r\n\r\n")
    req.wfile.flush()


def resolve(hub, req):
    owner_repo = urllib.parse.unquote(req.match.group("repo"))
    name = urllib.parse.unquote(req.match.group("file"))
    key = owner_repo + "/" + name
    ranged = "Range" in req.headers
    fault = _pick_fault(hub, key, ranged)
    kind = fault["kind"] if fault else None

    if kind == "redirect":
        target = fault["to"].rstrip("/") + req.path
        return _send_empty(req, 302, {"Location": target})
    if kind == "no_head":
        time.sleep(float(fault.get("seconds", 3600)))
        req.close_connection = True
        return
    if kind == "status":
        return _send_empty(req, int(fault["code"]))

    spec = (hub.get("files") or {}).get(key)
    if spec is None:
        return req.send_json(404, {"error": "Entry not found"})
    data = _content(key, spec)
    if kind == "wrong":
        at = int(fault.get("at", 0))
        if at < len(data):
            data = data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]
    size = len(data)
    rate = spec.get("rate", hub.get("rate"))
    chunk = int(spec.get("chunk", 65536))

    validators = _validators(spec, data)
    if ranged and "If-Range" in req.headers and kind not in ("ignore_if_range", "stale_range") \
            and not _if_range_holds(req.headers["If-Range"], validators):
        ranged = False  # another version: the whole file, from its start
    status, start, end = 200, 0, size - 1
    if ranged and kind != "ignore_range":
        r = _parse_range(req.headers["Range"], size)
        if r is None or r[0] >= size:
            return _send_empty(req, 416, {"Content-Range": f"bytes */{size}"})
        status, (start, end) = 206, r

    if kind == "shift_range" and ranged:
        start = max(0, start + int(fault.get("by", 0)))
    if kind == "partial" and not ranged:
        status, start = 206, int(fault.get("at", 0))
    if kind == "short":
        end = min(end, int(fault["at"]) - 1)
        return _overlong(req, data, status, start, end, {"chunked": fault.get("chunked")})
    if kind == "overlong":
        return _overlong(req, data, status, start, end, fault)

    with hub.lock:
        hub.active += 1
        hub.max_active["resolve"] = max(hub.max_active.get("resolve", 0), hub.active)
    counted = [True]

    def leave():
        if counted[0]:
            counted[0] = False
            with hub.lock:
                hub.active -= 1
    try:
        req.send_response(status)
        req.send_header("Content-Type", "application/octet-stream")
        req.send_header("Accept-Ranges", "bytes")
        omit = fault.get("omit", []) if kind == "stale_range" and status == 206 else []
        for k, v in validators.items():
            if k not in omit:
                req.send_header(k, v)
        req.send_header("Content-Length", str(max(0, end + 1 - start)))
        if status == 206:
            req.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        req.end_headers()
        if req.command != "HEAD":
            _stream(req, key, data, start, end, fault, rate, chunk, leave)
        req.wfile.flush()
    finally:
        leave()


def register(hub):
    hub.route("GET", r"/(?P<repo>[^/]+/[^/]+)/resolve/main/(?P<file>.+)", resolve)
