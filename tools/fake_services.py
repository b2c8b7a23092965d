#!/usr/bin/env python3
"""Local stand-ins for Microsoft Graph, the Microsoft identity platform and an IP geolocation
service, all under one loopback port, with a control API for tests (see README.md).

    python3 tools/fake_services.py [--port N] [--no-sample] [--generate folders=N,files=M,dupes=P,seed=S]
                                   [--delay-ms N] [--valid-token T]... [--parent-pid PID] [--verbose]

Once listening it prints one line "PORT <n>" on standard output; everything else goes to standard
error. Python standard library only.
"""

import argparse
import asyncio
import base64
import collections
import email.utils
import fnmatch
import hashlib
import html
import http
import json
import math
import os
import random
import secrets
import struct
import sys
import time
import urllib.parse
import uuid
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fake_content  # noqa: E402
import fake_drive  # noqa: E402
import sample_drive  # noqa: E402

GRAPH_JSON = "application/json; odata.metadata=minimal; odata.streaming=true; IEEE754Compatible=false; charset=utf-8"
PLAIN_JSON = "application/json; charset=utf-8"
DEFAULT_PAGE = 200
MAX_PAGE = 999
TENANTS = ("consumers", "common")
URL_SCHEME = "corvane-dupewise"
DEFAULT_GEO = {
    "ip": "127.0.0.1",
    "network": "127.0.0.0/8",
    "version": "IPv4",
    "city": "Demo City",
    "region": "Demo Region",
    "country": "DL",
    "country_name": "Demo Land",
    "country_code": "DL",
    "continent_code": "EU",
    "timezone": "Etc/UTC",
    "currency": "EUR",
    "org": "Loopback",
}


# The delta feed's settings (POST /_control/delta changes them; reset restores these).
DELTA_DEFAULTS = {
    "order": "tree",        # "tree", "children_first" or "shuffled"
    "seed": 1,              # of "shuffled"
    "repeat_every": 500,    # every n-th file comes again on a later page (0: never)
    "repeat_gap": 1500,     # ... this many entries later
    "deleted": 2,           # deleted files spread through the feed, besides removed items
    "page_size": None,      # caps the feed's pages (the next link keeps the $top asked for)
    "refuse": None,         # a status (403, 501...) answered to every delta request
    "gone": 0,              # the next n delta requests that carry a token answer 410 Gone
    "gone_location": None,  # the 410's Location (default: the feed's first page)
}


def encode_delta_token(number, offset):
    text = f"DLT:{number}:{'end' if offset is None else offset}"
    return base64.urlsafe_b64encode(text.encode()).decode().rstrip("=")


def encode_since_token(epoch, change_number):
    """A delta link's token: the drive (its epoch) and its change number when its round was fixed."""
    return base64.urlsafe_b64encode(f"DLS:{epoch}:{change_number}".encode()).decode().rstrip("=")


def decode_since_token(token):
    try:
        text = base64.urlsafe_b64decode(token + "=" * (-len(token) % 4)).decode()
    except (ValueError, UnicodeDecodeError):
        return None
    parts = text.split(":")
    if len(parts) != 3 or parts[0] != "DLS" or not parts[1].isdigit() or not parts[2].isdigit():
        return None
    return int(parts[1]), int(parts[2])


def decode_delta_token(token):
    """(snapshot number, offset or None at the end), or None for a token the fake did not make."""
    try:
        text = base64.urlsafe_b64decode(token + "=" * (-len(token) % 4)).decode()
    except (ValueError, UnicodeDecodeError):
        return None
    parts = text.split(":")
    if len(parts) != 3 or parts[0] != "DLT" or not parts[1].isdigit():
        return None
    if parts[2] == "end":
        return int(parts[1]), None
    if not parts[2].isdigit():
        return None
    return int(parts[1]), int(parts[2])


class HttpRequest:
    __slots__ = ("method", "target", "path", "query", "version", "headers", "body")

    def __init__(self, method, target, version, headers, body):
        self.method = method
        self.target = target
        self.path, _, self.query = target.partition("?")
        self.version = version
        self.headers = headers
        self.body = body

    def header(self, name):
        lowered = name.lower()
        for key, value in self.headers:
            if key.lower() == lowered:
                return value
        return None


class HttpResponse:
    __slots__ = ("status", "headers", "body", "action")

    def __init__(self, status, body=b"", headers=None, action=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        self.headers = list(headers or [])
        self.action = action  # None, "close" (drop the connection) or "stall" (never answer)


def json_response(status, value, content_type=PLAIN_JSON, headers=None):
    text = value if isinstance(value, str) else fake_drive.dumps(value)
    return HttpResponse(status, text.encode(), [("Content-Type", content_type)] + list(headers or []))


def now_iso():
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime())


def graph_error(status, code, message, headers=None):
    body = {"error": {"code": code, "message": message,
                      "innerError": {"date": now_iso(), "request-id": str(uuid.uuid4()),
                                     "client-request-id": str(uuid.uuid4())}}}
    return json_response(status, body, GRAPH_JSON, headers)


def identity_error(status, error, number, description):
    trace, correlation = str(uuid.uuid4()), str(uuid.uuid4())
    stamp = time.strftime("%Y-%m-%d %H:%M:%SZ", time.gmtime())
    body = {
        "error": error,
        "error_description": f"AADSTS{number}: {description}\r\nTrace ID: {trace}\r\nCorrelation ID: {correlation}"
                             f"\r\nTimestamp: {stamp}",
        "error_codes": [number],
        "timestamp": stamp,
        "trace_id": trace,
        "correlation_id": correlation,
        "error_uri": f"https://login.microsoftonline.com/error?code={number}",
    }
    return json_response(status, body, PLAIN_JSON, [("Cache-Control", "no-store, no-cache"), ("Pragma", "no-cache")])


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")


def tiny_png(seed, width=96, height=64):
    """A solid-colour PNG, so image previews of the demo drive show something."""
    red, green, blue = seed[0], seed[1], seed[2]
    row = b"\x00" + bytes((red, green, blue)) * width
    raw = row * height

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def content_bytes(item, limit=65536):
    digest = hashlib.sha256(item.content.encode()).digest()
    mime = item.mime or "application/octet-stream"
    if mime.startswith("image/"):
        return tiny_png(digest), "image/png"
    length = min(item.size, limit)
    if mime.startswith("text/"):
        line = f"Demo content of {item.name}\n".encode()
        return (line * (length // len(line) + 1))[:length], mime + "; charset=utf-8"
    blocks = []
    block = digest
    total = 0
    while total < length:
        blocks.append(block)
        total += len(block)
        block = hashlib.sha256(block).digest()
    return b"".join(blocks)[:length], mime


class CannedEntry:
    def __init__(self, method, path, responses):
        self.method = method.upper()
        self.path = path
        self.with_query = "?" in path
        self.pattern = urllib.parse.unquote(path)
        self.responses = collections.deque(responses)

    def matches(self, request):
        if self.method not in ("*", request.method):
            return False
        subject = urllib.parse.unquote(request.target if self.with_query else request.path)
        if "*" in self.pattern:
            return fnmatch.fnmatchcase(subject, self.pattern)
        return subject == self.pattern

    def take(self):
        answer = self.responses[0]
        answer["repeat"] -= 1
        if answer["repeat"] <= 0:
            self.responses.popleft()
        return answer


def canned_answer(spec):
    if not isinstance(spec, dict):
        raise ValueError("a canned answer is a JSON object")
    status = int(spec.get("status", 200))
    headers = spec.get("headers") or {}
    if not isinstance(headers, dict):
        raise ValueError("canned \"headers\" must be an object of name: value")
    if "json" in spec:
        body = fake_drive.dumps(spec["json"])
        default_type = GRAPH_JSON
    else:
        body = str(spec.get("body", ""))
        default_type = GRAPH_JSON if body[:1] in ("{", "[") else "text/plain; charset=utf-8"
    header_list = [(str(k), str(v)) for k, v in headers.items()]
    if not any(k.lower() == "content-type" for k, _ in header_list) and status != 204:
        header_list.insert(0, ("Content-Type", default_type))
    action = spec.get("action")
    if action not in (None, "close", "stall"):
        raise ValueError("canned \"action\" is \"close\" or \"stall\"")
    repeat = int(spec.get("repeat", 1))
    if repeat < 1:
        raise ValueError("canned \"repeat\" must be at least 1")
    delay = spec.get("delay_ms")
    return {"status": status, "headers": header_list, "body": body, "action": action, "repeat": repeat,
            "delay_ms": None if delay is None else float(delay)}


class Services:
    def __init__(self, startup):
        self.startup = startup  # {"sample": bool, "generate": dict or None, "delay_ms": n, "valid_tokens": [...]}
        self.base_url = None
        self.started = time.monotonic()
        self.stall_release = None
        self.verbose = bool(startup.get("verbose"))
        self.in_flight = 0
        self.budget = None
        self.buckets = {}  # token -> [tokens, last refill time, requests in flight]
        self.budget_holders = {}  # id(entry) -> token whose in-flight count the request holds
        self.download_host = fake_content.DownloadHost(self, content_bytes)

    def set_port(self, port):
        self.base_url = f"http://127.0.0.1:{port}"
        self.stall_release = asyncio.Event()
        self.reset()

    # State.

    def reset(self):
        self.drive = self.startup_drive()
        self.valid_tokens = set(self.startup.get("valid_tokens") or ["test-token"])
        self.invalid_tokens = set()
        self.issued_access = {}
        self.issued_refresh = {}
        self.codes = {}
        self.canned = []
        self.delay_ms = float(self.startup.get("delay_ms") or 0)
        self.page_sizes = {}
        self.budget = None
        self.buckets = {}
        self.budget_holders = {}
        self.delta = dict(DELTA_DEFAULTS)
        self.delta_snapshots = collections.OrderedDict()  # number -> entries of one enumeration
        self.delta_next_snapshot = 1
        self.geo = {"status": 200, "body": fake_drive.dumps(DEFAULT_GEO), "content_type": PLAIN_JSON}
        self.download_host.reset()
        self.config = {"expected_client_id": None, "expected_client_secret": None, "token_lifetime_s": 3600,
                       "next_link_first": False, "record_limit": 250000}
        self.clear_record()
        if self.stall_release is not None:
            self.stall_release.set()
            self.stall_release = asyncio.Event()

    def clear_record(self):
        self.record = collections.deque(maxlen=int(getattr(self, "config", {}).get("record_limit", 250000)))
        self.count = 0
        self.peak_in_flight = self.in_flight
        self.by_method = collections.Counter()
        self.by_status = collections.Counter()

    def startup_drive(self):
        drive = fake_drive.Drive(self.base_url)
        if self.startup.get("generate"):
            sample_drive.generate(drive, **self.startup["generate"])
        elif self.startup.get("sample"):
            fake_drive.load_tree(drive, sample_drive.sample_tree())
        return drive

    def millis(self):
        return round((time.monotonic() - self.started) * 1000.0, 3)

    # Entry point for every request.

    async def handle(self, request):
        if request.path.startswith("/_control/"):
            try:
                return self.control(request)
            except (ValueError, TypeError, KeyError) as error:
                return json_response(400, {"error": str(error)})

        entry = {"seq": self.count, "method": request.method, "path": request.target,
                 "headers": self.header_object(request.headers),
                 "header_list": [[k, v] for k, v in request.headers],
                 "body": request.body.decode("utf-8", "replace"), "start_ms": self.millis(), "end_ms": None,
                 "status": None}
        self.count += 1
        self.by_method[request.method] += 1
        self.record.append(entry)
        self.in_flight += 1
        self.peak_in_flight = max(self.peak_in_flight, self.in_flight)
        refused = self.over_budget(request, entry)
        if refused is not None:
            entry["status"] = refused.status
            self.by_status[refused.status] += 1
            return refused, entry
        try:
            canned = self.take_canned(request)
            delay = self.delay_ms
            if canned is not None and canned["delay_ms"] is not None:
                delay = canned["delay_ms"]
            if canned is not None and canned["action"] == "stall":
                await self.stall_release.wait()
                response = HttpResponse(0, action="close")
            else:
                if delay > 0:
                    await asyncio.sleep(delay / 1000.0)
                if canned is not None:
                    response = HttpResponse(canned["status"], canned["body"], canned["headers"], canned["action"])
                else:
                    response = self.route(request)
        except Exception as error:  # a fault of the fake itself: answer 500 and say why on stderr
            print(f"fake_services: {request.method} {request.target}: {error!r}", file=sys.stderr)
            response = json_response(500, {"error": {"code": "fakeFault", "message": repr(error)}})
        entry["status"] = response.status if response.action is None else None
        if entry["status"] is not None:
            self.by_status[entry["status"]] += 1
        return response, entry

    def request_done(self, entry):
        entry["end_ms"] = self.millis()
        self.in_flight -= 1
        token = self.budget_holders.pop(id(entry), None)
        if token is not None and token in self.buckets:
            self.buckets[token][2] -= 1

    def over_budget(self, request, entry):
        """Graph's throttling, per access token: a token bucket (`rate` requests per second, at most
        `burst` at once) answered 429 with Retry-After when empty, and at most `max_in_flight`
        requests at a time, answered 503 beyond. None when the request may go on."""
        if self.budget is None or not request.path.startswith("/v1.0/"):
            return None
        token = request.header("Authorization") or ""
        now = time.monotonic()
        rate, burst, limit = self.budget["rate"], self.budget["burst"], self.budget["max_in_flight"]
        bucket = self.buckets.setdefault(token, [float(burst), now, 0])
        if rate is not None:
            bucket[0] = min(float(burst), bucket[0] + (now - bucket[1]) * rate)
            bucket[1] = now
        if limit is not None and bucket[2] >= limit:
            return graph_error(503, "serviceNotAvailable", "The service is temporarily unavailable.")
        if rate is not None:
            if bucket[0] < 1.0:
                wait = max(1, math.ceil((1.0 - bucket[0]) / rate))
                return graph_error(429, "activityLimitReached", "The request has been throttled.",
                                   [("Retry-After", str(wait))])
            bucket[0] -= 1.0
        bucket[2] += 1
        self.budget_holders[id(entry)] = token
        return None

    @staticmethod
    def header_object(headers):
        result = {}
        for key, value in headers:
            result[key] = result[key] + ", " + value if key in result else value
        return result

    def take_canned(self, request):
        for index, entry in enumerate(self.canned):
            if entry.matches(request):
                answer = entry.take()
                if not entry.responses:
                    del self.canned[index]
                return answer
        return None

    def route(self, request):
        segments = [urllib.parse.unquote(part) for part in request.path.split("/")[1:]]
        if segments[:1] == ["v1.0"]:
            return self.graph(request, segments[1:])
        if len(segments) == 3 and segments[0] in TENANTS and segments[1] == "oauth2" and segments[2] == "v2.0":
            return HttpResponse(404, "Not found", [("Content-Type", "text/plain")])
        if len(segments) == 4 and segments[0] in TENANTS and segments[1:3] == ["oauth2", "v2.0"]:
            if segments[3] == "authorize" and request.method == "GET":
                return self.authorize(request, segments[0])
            if segments[3] == "token" and request.method == "POST":
                return self.token(request)
        if request.path == "/json/" and request.method == "GET":
            return HttpResponse(self.geo["status"], self.geo["body"], [("Content-Type", self.geo["content_type"])])
        if len(segments) == 2 and segments[0] == "download" and request.method == "GET":
            return self.download(segments[1])
        return HttpResponse(404, "Not found\n", [("Content-Type", "text/plain; charset=utf-8")])

    # Microsoft Graph.

    def token_problem(self, request):
        """None when the bearer token is accepted, else the reason."""
        value = request.header("Authorization")
        if not value:
            return "Access token is empty."
        if not value[:7].lower() == "bearer ":
            return "Access token validation failure. Invalid audience."
        token = value[7:]
        if token in self.invalid_tokens:
            return "Access token has expired or is not yet valid."
        if token in self.valid_tokens:
            return None
        expiry = self.issued_access.get(token)
        if expiry is None:
            return "IDX14100: JWT is not well formed, there are no dots (.)."
        if expiry < time.monotonic():
            return "Lifetime validation failed, the token is expired."
        return None

    def graph(self, request, parts):
        problem = self.token_problem(request)
        if problem is not None:
            challenge = ('Bearer realm="", '
                         'authorization_uri="https://login.microsoftonline.com/common/oauth2/authorize",'
                         ' client_id="00000003-0000-0000-c000-000000000000"')
            return graph_error(401, "InvalidAuthenticationToken", problem, [("WWW-Authenticate", challenge)])
        drive = self.drive
        method = request.method
        if parts == ["me"]:
            return self.graph_get(method, lambda: json_response(200, drive.me_json(), GRAPH_JSON))
        if parts == ["me", "drive"]:
            return self.graph_get(method, lambda: json_response(200, drive.drive_json(), GRAPH_JSON))
        if parts == ["me", "drive", "root"]:
            if method == "DELETE":
                return self.delete(request, drive.root)
            return self.graph_get(method, lambda: self.item_response(drive.root))
        if parts == ["me", "drive", "root", "children"]:
            return self.graph_get(method, lambda: self.children(request, drive.root))
        if parts == ["$batch"]:
            return self.batch(request)
        if parts == ["me", "drive", "root", "delta"]:
            return self.graph_get(method, lambda: self.delta_page(request))
        if len(parts) >= 4 and parts[:3] == ["me", "drive", "items"]:
            item = drive.get(parts[3])
            rest = parts[4:]
            if item is None and rest in ([], ["children"], ["content"]):
                return graph_error(404, "itemNotFound", "Item not found")
            if rest == []:
                if method == "DELETE":
                    return self.delete(request, item)
                return self.graph_get(method, lambda: self.item_response(item))
            if rest == ["permanentDelete"]:
                if item is None:
                    return graph_error(404, "itemNotFound", "Item not found")
                if method != "POST":
                    return graph_error(405, "BadRequest", f"The HTTP method '{method}' is not allowed for this resource.")
                return self.delete(request, item, permanent=True)
            if rest == ["restore"]:
                return self.restore(request, parts[3])
            if rest == ["children"]:
                return self.graph_get(method, lambda: self.children(request, item))
            if rest == ["content"] and item.kind == "file":
                location = f"{self.download_host.base_url or self.base_url}/download/{drive.item_url(item)}"
                return self.graph_get(method, lambda: HttpResponse(302, b"", [("Location", location)]))
        segment = parts[-1] if parts else ""
        return graph_error(400, "BadRequest", f"Resource not found for the segment '{segment}'.")

    def batch(self, request):
        """JSON batching: up to 20 requests in one POST, each answered on its own (canned answers
        apply to them as to single requests), the answers in reverse order as Graph may give them.
        Each sub-request is recorded too, marked "batch": true."""
        if request.method != "POST":
            return graph_error(405, "BadRequest", f"The HTTP method '{request.method}' is not allowed for this resource.")
        try:
            requests = json.loads(request.body.decode("utf-8"))["requests"]
        except (ValueError, KeyError, TypeError):
            return graph_error(400, "BadRequest", "Invalid batch payload format.")
        if not isinstance(requests, list) or not 1 <= len(requests) <= 20:
            return graph_error(400, "BadRequest", "Number of batch request steps exceeds the maximum value of 20.")
        ids = [entry.get("id") if isinstance(entry, dict) else None for entry in requests]
        if any(not isinstance(i, str) for i in ids) or len(set(ids)) != len(ids):
            return graph_error(400, "BadRequest", "Batch request ids must be unique strings.")
        answers = []
        for entry in requests:
            url = entry.get("url")
            method = entry.get("method")
            if not isinstance(url, str) or not url.startswith("/") or not isinstance(method, str):
                answers.append({"id": entry["id"], "status": 400, "headers": {},
                                "body": {"error": {"code": "BadRequest", "message": "Invalid request."}}})
                continue
            headers = [(k, v) for k, v in (entry.get("headers") or {}).items()]
            auth = request.header("Authorization")
            if auth is not None:
                headers.append(("Authorization", auth))
            sub = HttpRequest(method, "/v1.0" + url, "HTTP/1.1", headers, b"")
            self.record.append({"seq": self.count, "method": method, "path": sub.target, "batch": True,
                                "headers": self.header_object(headers), "status": None})
            self.count += 1
            canned = self.take_canned(sub)
            if canned is not None:
                response = HttpResponse(canned["status"], canned["body"], canned["headers"], canned["action"])
            else:
                response = self.route(sub)
            self.record[-1]["status"] = response.status
            text = response.body.decode("utf-8", "replace")
            try:
                body = json.loads(text) if text else None
            except ValueError:
                body = text
            answers.append({"id": entry["id"], "status": response.status,
                            "headers": {k: v for k, v in response.headers}, "body": body})
        answers.reverse()
        return json_response(200, {"responses": answers}, GRAPH_JSON)

    @staticmethod
    def graph_get(method, answer):
        if method != "GET":
            return graph_error(405, "BadRequest", f"The HTTP method '{method}' is not allowed for this resource.")
        return answer()

    def item_response(self, item):
        text = self.drive.item_json(item)
        return json_response(200, '{"@odata.context":' + fake_drive.dumps(
            f"{self.base_url}/v1.0/$metadata#users('{fake_drive.DRIVE_ID}')/drive/items/$entity") + "," + text[1:],
            GRAPH_JSON)

    def children(self, request, folder):
        options = dict(urllib.parse.parse_qsl(request.query, keep_blank_values=True))
        top = DEFAULT_PAGE
        if "$top" in options:
            text = options["$top"]
            if not text.isdigit() or int(text) < 1:
                return graph_error(400, "invalidRequest", f"Invalid value '{text}' for query option $top.")
            top = min(int(text), MAX_PAGE)
        offset = 0
        if "$skiptoken" in options:
            offset = fake_drive.decode_skiptoken(options["$skiptoken"])
            if offset is None:
                return graph_error(400, "invalidRequest", "Invalid skip token.")
        if not folder.is_folder:
            return json_response(200, '{"value":[]}', GRAPH_JSON)
        size = top
        override = self.page_sizes.get(folder.id)
        if override is not None:
            size = min(size, override)
        body = self.drive.children_page(folder, size, offset, self.config["next_link_first"])
        if size != top:
            # The next link keeps the size the client asked for; the override applies page by page.
            body = body.replace(f"?$top={size}&", f"?$top={top}&")
        return json_response(200, body, GRAPH_JSON)

    def delta_page(self, request):
        """One page of the whole drive's delta feed: folders and files interleaved, without
        parentReference.path, some files repeated on a later page, deleted items; the last page
        carries @odata.deltaLink. The enumeration is fixed when its first page is asked for."""
        config = self.delta
        if config["refuse"] is not None:
            status = int(config["refuse"])
            code = "accessDenied" if status == 403 else "notSupported"
            return graph_error(status, code, "Delta queries are not supported on this drive.")
        options = dict(urllib.parse.parse_qsl(request.query, keep_blank_values=True))
        top = DEFAULT_PAGE
        if "$top" in options:
            text = options["$top"]
            if not text.isdigit() or int(text) < 1:
                return graph_error(400, "invalidRequest", f"Invalid value '{text}' for query option $top.")
            top = min(int(text), MAX_PAGE)
        restart = f"{self.base_url}/v1.0/me/drive/root/delta?$top={top}"
        token = options.get("token")
        if token is not None and config["gone"] > 0:
            config["gone"] -= 1
            return graph_error(410, "resyncRequired", "Resync is required; restart the enumeration.",
                               [("Location", config["gone_location"] or restart)])
        since = None
        if token is not None and (position := decode_since_token(token)) is not None:
            epoch, since = position
            if epoch != self.drive.epoch or since > self.drive.change_number:
                # A link of a drive served before this one (or from its future).
                return graph_error(410, "resyncRequired", "The delta token is no longer valid.",
                                   [("Location", restart)])
        if token is None or since is not None:
            # A new round: the whole drive, or what changed since a delta link's position.
            number = self.delta_next_snapshot
            self.delta_next_snapshot += 1
            if since is None:
                entries = self.drive.delta_order(
                    config["order"], int(config["repeat_every"]), int(config["repeat_gap"]),
                    int(config["deleted"]), int(config["seed"]))
            else:
                entries = self.drive.delta_changes(since)
            self.delta_snapshots[number] = (entries, self.drive.change_number)
            while len(self.delta_snapshots) > 4:
                self.delta_snapshots.popitem(last=False)
            offset = 0
        else:
            decoded = decode_delta_token(token)
            if decoded is None or decoded[0] not in self.delta_snapshots:
                return graph_error(410, "resyncRequired", "The delta token is no longer valid.",
                                   [("Location", restart)])
            number, offset = decoded
        entries, fixed_at = self.delta_snapshots[number]
        size = top if config["page_size"] is None else min(top, int(config["page_size"]))
        page = entries[offset:offset + size] if offset is not None else []
        parts = ['{"@odata.context":', fake_drive.dumps(f"{self.base_url}/v1.0/$metadata#Collection(driveItem)"),
                 ',"value":[', ",".join(self.drive.delta_entry_json(entry) for entry in page), "]"]
        if offset is not None and offset + size < len(entries):
            link = f"{self.base_url}/v1.0/me/drive/root/delta?$top={top}&token={encode_delta_token(number, offset + size)}"
            parts += [',"@odata.nextLink":', fake_drive.dumps(link)]
        else:
            link = f"{self.base_url}/v1.0/me/drive/root/delta?token={encode_since_token(self.drive.epoch, fixed_at)}"
            parts += [',"@odata.deltaLink":', fake_drive.dumps(link)]
        parts.append("}")
        return json_response(200, "".join(parts), GRAPH_JSON)

    def restore(self, request, item_id):
        """Personal drives bring an item back from the recycle bin; work drives do not offer it."""
        if request.method != "POST":
            return graph_error(405, "BadRequest", f"The HTTP method '{request.method}' is not allowed for this resource.")
        if self.drive.drive_type != "personal":
            return graph_error(400, "invalidRequest", "Restoring items is only supported on OneDrive personal.")
        item = self.drive.restore(item_id)
        if item is None:
            return graph_error(404, "itemNotFound", "Item not found in the recycle bin")
        return self.item_response(item)

    def delete(self, request, item, permanent=False):
        if item.kind == "root":
            return graph_error(403, "accessDenied", "The root of the drive cannot be deleted.")
        condition = request.header("If-Match")
        if condition is not None and condition != "*" and condition != self.drive.etag(item):
            return graph_error(412, "preconditionFailed", "ETag does not match current item's value")
        self.drive.delete(item, permanent)
        return HttpResponse(204, b"", [("request-id", str(uuid.uuid4()))])

    def download(self, item_id):
        # A download address needs no token and is read by pages of any origin, as Graph's are.
        cors = ("Access-Control-Allow-Origin", "*")
        item = self.drive.get(item_id)
        if item is None or item.kind != "file":
            return HttpResponse(404, "Not found\n", [("Content-Type", "text/plain; charset=utf-8"), cors])
        data, content_type = content_bytes(item)
        return HttpResponse(200, data, [("Content-Type", content_type), cors])

    # The identity platform.

    def authorize(self, request, tenant):
        options = dict(urllib.parse.parse_qsl(request.query, keep_blank_values=True))
        raw_state = None
        for part in request.query.split("&"):
            if part.startswith("state="):
                raw_state = part[len("state="):]
        expected = self.config["expected_client_id"]
        problem = None
        if options.get("response_type") != "code":
            problem = "response_type must be code."
        elif not options.get("client_id"):
            problem = "The request must contain client_id."
        elif expected is not None and options["client_id"] != expected:
            problem = f"Application with identifier '{options['client_id']}' was not found."
        elif not options.get("redirect_uri"):
            problem = "The request must contain redirect_uri."
        if problem is not None:
            page = ("<!doctype html><title>Sign-in error</title><h1>We couldn't sign you in</h1>"
                    f"<p>{html.escape(problem)}</p>")
            return HttpResponse(400, page, [("Content-Type", "text/html; charset=utf-8")])
        code = "M.C5_BAY.2.U." + str(uuid.uuid4())
        self.codes[code] = {"client_id": options["client_id"], "redirect_uri": options["redirect_uri"],
                            "code_challenge": options.get("code_challenge"),
                            "code_challenge_method": options.get("code_challenge_method"),
                            "scope": options.get("scope"), "tenant": tenant, "used": False}
        state_part = "" if raw_state is None else "&state=" + raw_state
        accept = f"{URL_SCHEME}://auth?code={urllib.parse.quote(code, safe='')}{state_part}"
        cancel = f"{URL_SCHEME}://auth?error=access_denied{state_part}"
        account = "work or school account" if tenant == "common" else "personal Microsoft account"
        email = html.escape(str(self.drive.user.get("mail") or self.drive.user.get("userPrincipalName") or ""))
        page = f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in to the Dupewise demo drive</title>
<style>
body {{ font-family: sans-serif; background: #f2f2f2; display: flex; justify-content: center; padding-top: 10vh; }}
main {{ background: #fff; padding: 2.5em; width: 22em; box-shadow: 0 2px 6px rgba(0,0,0,.2); }}
a.button {{ display: inline-block; margin-top: 1.5em; padding: .6em 1.4em; background: #0067b8; color: #fff;
  text-decoration: none; }}
a.cancel {{ margin-left: 1em; color: #0067b8; }}
</style></head>
<body><main>
<h1>Sign in to the Dupewise demo drive</h1>
<p>Demo {account}: <strong>{email}</strong></p>
<p>Dupewise asks to read and change your files and to read your profile.</p>
<a class="button" id="accept" href="{html.escape(accept, quote=True)}">Sign in</a>
<a class="cancel" id="cancel" href="{html.escape(cancel, quote=True)}">Cancel</a>
</main></body></html>
"""
        return HttpResponse(200, page, [("Content-Type", "text/html; charset=utf-8"), ("Cache-Control", "no-store")])

    def token(self, request):
        content_type = (request.header("Content-Type") or "").lower()
        if not content_type.startswith("application/x-www-form-urlencoded"):
            return identity_error(400, "invalid_request", 900144,
                                  "The request body must contain the following parameter: 'grant_type'.")
        try:
            text = request.body.decode("utf-8")
        except UnicodeDecodeError:
            return identity_error(400, "invalid_request", 900144, "The request body is not valid UTF-8.")
        form = {}
        for key, value in urllib.parse.parse_qsl(text, keep_blank_values=True):
            form.setdefault(key, value)
        for required in ("grant_type", "client_id"):
            if not form.get(required):
                return identity_error(400, "invalid_request", 900144,
                                      f"The request body must contain the following parameter: '{required}'.")
        client_id = form["client_id"]
        expected_id = self.config["expected_client_id"]
        if expected_id is not None and client_id != expected_id:
            return identity_error(400, "unauthorized_client", 700016,
                                  f"Application with identifier '{client_id}' was not found in the directory.")
        expected_secret = self.config["expected_client_secret"]
        if expected_secret is not None and form.get("client_secret") != expected_secret:
            return identity_error(401, "invalid_client", 7000215, "Invalid client secret provided.")
        grant = form["grant_type"]
        if grant == "authorization_code":
            code = form.get("code")
            if not code:
                return identity_error(400, "invalid_request", 900144,
                                      "The request body must contain the following parameter: 'code'.")
            record = self.codes.get(code)
            if record is None:
                return identity_error(400, "invalid_grant", 70000,
                                      "The provided value for the 'code' parameter is not valid.")
            if record["used"]:
                return identity_error(400, "invalid_grant", 54005, "OAuth2 Authorization code was already redeemed, "
                                      "please retry with a new valid code or use an existing refresh token.")
            if record.get("client_id") is not None and record["client_id"] != client_id:
                return identity_error(400, "invalid_grant", 70000, "The code was issued to another client.")
            if record.get("redirect_uri") is not None and form.get("redirect_uri") != record["redirect_uri"]:
                return identity_error(400, "invalid_grant", 50148, "The redirect_uri doesn't match the one in the "
                                      "authorization request.")
            challenge = record.get("code_challenge")
            if challenge:
                verifier = form.get("code_verifier")
                method = record.get("code_challenge_method") or "plain"
                if not verifier:
                    return identity_error(400, "invalid_grant", 50148, "The code_verifier is missing.")
                derived = s256(verifier) if method == "S256" else verifier
                if derived != challenge:
                    return identity_error(400, "invalid_grant", 501481, "The Code_Verifier does not match the "
                                          "code_challenge supplied in the authorization request.")
            record["used"] = True
            return self.issue_tokens(client_id, form.get("scope"))
        if grant == "refresh_token":
            refresh = form.get("refresh_token")
            if not refresh:
                return identity_error(400, "invalid_request", 900144,
                                      "The request body must contain the following parameter: 'refresh_token'.")
            owner = self.issued_refresh.get(refresh)
            if owner is None:
                return identity_error(400, "invalid_grant", 70000,
                                      "The provided value for the 'refresh_token' is not valid.")
            if owner != client_id:
                return identity_error(400, "invalid_grant", 70000, "The refresh token was issued to another client.")
            del self.issued_refresh[refresh]  # refresh tokens rotate: each is good for one use
            return self.issue_tokens(client_id, form.get("scope"))
        return identity_error(400, "unsupported_grant_type", 70003,
                              f"The app requested an unsupported grant type '{grant}'.")

    def issue_tokens(self, client_id, scope):
        lifetime = int(self.config["token_lifetime_s"])
        access = "EwA" + secrets.token_urlsafe(48)
        self.issued_access[access] = time.monotonic() + lifetime
        words = (scope or "Files.ReadWrite.All User.Read offline_access").split()
        answer = {"token_type": "Bearer", "scope": " ".join(w for w in words if w != "offline_access"),
                  "expires_in": lifetime, "ext_expires_in": lifetime, "access_token": access}
        if scope is None or "offline_access" in words:
            refresh = "M.C5_BAY.0.U." + secrets.token_urlsafe(48)
            self.issued_refresh[refresh] = client_id
            answer["refresh_token"] = refresh
        return json_response(200, answer, PLAIN_JSON, [("Cache-Control", "no-store, no-cache"), ("Pragma", "no-cache")])

    # Control API.

    def control(self, request):
        name = request.path[len("/_control/"):]
        method = request.method
        body = None
        if request.body:
            body = json.loads(request.body.decode("utf-8"))
        options = dict(urllib.parse.parse_qsl(request.query, keep_blank_values=True))
        handler = CONTROL_ROUTES.get((method, name))
        if handler is None:
            return json_response(404, {"error": f"no control endpoint {method} /_control/{name}"})
        result = handler(self, body if body is not None else {}, options)
        return json_response(200, result if result is not None else {"ok": True})

    def c_reset(self, body, options):
        self.reset()

    def c_drive(self, body, options):
        drive = fake_drive.Drive(self.base_url)
        ids = fake_drive.load_tree(drive, body)
        self.drive = drive
        self.page_sizes = {}
        return {"root_id": drive.root.id, "ids": ids}

    def c_generate(self, body, options):
        drive = fake_drive.Drive(self.base_url)
        spec = {key: body[key] for key in ("folders", "files", "dupes", "seed") if key in body}
        summary = sample_drive.generate(drive, **spec)
        self.drive = drive
        self.page_sizes = {}
        return summary

    def c_change_many(self, body, options):
        """Gives `count` live files (chosen by `seed`) new content, as edits on another device would.
        Answers their ids."""
        count = body.get("count", 0)
        if not isinstance(count, int) or isinstance(count, bool) or count < 0:
            raise ValueError("\"count\" is a whole number")
        files = [item for item in self.drive.items.values() if item.kind == "file" and not item.deleted]
        chosen = random.Random(body.get("seed", 1)).sample(files, min(count, len(files)))
        for item in chosen:
            self.drive.change(item, {"content": f"{item.content} edited"})
        return {"ids": [item.id for item in chosen]}

    def c_sample(self, body, options):
        drive = fake_drive.Drive(self.base_url)
        ids = fake_drive.load_tree(drive, sample_drive.sample_tree())
        self.drive = drive
        self.page_sizes = {}
        return {"root_id": drive.root.id, "ids": ids}

    def c_item(self, body, options):
        item = None
        if "id" in options:
            item = self.drive.items.get(options["id"])
        elif "path" in options:
            item = self.find_path(options["path"])
        if item is None:
            raise ValueError("no such item (give ?id= or ?path=/A/b.txt)")
        return {"id": item.id, "path": self.drive.path_of(item), "deleted": item.deleted,
                "item": json.loads(self.drive.item_json(item))}

    def find_path(self, path):
        node = self.drive.root
        for name in filter(None, path.split("/")):
            if not node.is_folder:
                return None
            node = next((child for child in node.children if child.name == name), None)
            if node is None:
                return None
        return node

    def c_change(self, body, options):
        """Changes an item after a scan as another device would (?id= or ?path=): the body's
        "content", "size", "hashes", "name", "parent" (see Drive.change), or "remove": "bin" or
        "permanent"."""
        item = None
        if "id" in options:
            item = self.drive.get(options["id"])
        elif "path" in options:
            item = self.find_path(options["path"])
        if item is None:
            raise ValueError("no such live item (give ?id= or ?path=/A/b.txt)")
        changes = dict(body)
        remove = changes.pop("remove", None)
        if changes:
            self.drive.change(item, changes)
        if remove is not None:
            if remove not in ("bin", "permanent"):
                raise ValueError("\"remove\" is \"bin\" or \"permanent\"")
            self.drive.delete(item, remove == "permanent")
        return {"id": item.id, "eTag": self.drive.etag(item), "cTag": self.drive.ctag(item)}

    def c_add(self, body, options):
        """Adds an item after a scan as another device would: a file ("name", "size", "content",
        "hashes") or, with "folder": true, an empty folder, under the folder ?id= (the root by
        default). Answers its id."""
        parent = self.drive.get(options["id"]) if "id" in options else self.drive.root
        if parent is None or not parent.is_folder:
            raise ValueError("?id= names a live folder")
        name = body.get("name")
        if not isinstance(name, str) or not name:
            raise ValueError("an item needs a \"name\"")
        if body.get("folder"):
            item = self.drive.add_folder(parent, name)
        else:
            size = body.get("size", 0)
            if not isinstance(size, int) or isinstance(size, bool) or size < 0:
                raise ValueError("a size is a whole number of bytes")
            content = str(body.get("content", name))
            source = fake_content.source_of(body["data"]) if "data" in body else None
            if source is not None:
                size = source.size
                hashes = fake_content.hashes_for(body.get("hashes", "quickxor"), source)
            else:
                hashes = fake_drive.make_hashes(body.get("hashes", "both"), content)
            item = self.drive.add_file(parent, name, size, hashes, fake_drive.mime_for(name), None, content)
            if source is not None:
                self.drive.sources[item.id] = source
            for ancestor in item.ancestors():
                ancestor.size += size
        self.drive.touch(item)
        return {"id": item.id}

    def c_recycle_bin(self, body, options):
        return {"items": self.drive.recycle_bin_json()}

    def c_canned_add(self, body, options):
        method = body.get("method")
        path = body.get("path")
        if not isinstance(method, str) or not isinstance(path, str):
            raise ValueError("canned answers need a \"method\" and a \"path\"")
        specs = body["responses"] if "responses" in body else [body]
        if not isinstance(specs, list) or not specs:
            raise ValueError("canned \"responses\" must be a non-empty array")
        self.canned.append(CannedEntry(method, path, [canned_answer(spec) for spec in specs]))

    def c_canned_list(self, body, options):
        return {"pending": [{"method": e.method, "path": e.path,
                             "remaining": sum(answer["repeat"] for answer in e.responses)} for e in self.canned]}

    def c_canned_clear(self, body, options):
        self.canned = []

    def c_delay(self, body, options):
        self.delay_ms = float(body.get("ms", 0))

    def c_page_size(self, body, options):
        folder_id = body.get("folder_id")
        if folder_id is None and "path" in body:
            folder = self.find_path(body["path"])
            folder_id = folder.id if folder is not None else None
        if not isinstance(folder_id, str):
            raise ValueError("page_size needs a \"folder_id\" (or a \"path\" of an existing folder)")
        if folder_id == "root":
            folder_id = self.drive.root.id
        size = body.get("size")
        if size is None:
            self.page_sizes.pop(folder_id, None)
        else:
            if int(size) < 1:
                raise ValueError("page size must be at least 1")
            self.page_sizes[folder_id] = int(size)

    def c_tokens(self, body, options):
        for token in body.get("valid", []):
            self.valid_tokens.add(token)
            self.invalid_tokens.discard(token)
        for token in body.get("invalid", []):
            self.valid_tokens.discard(token)
            self.invalid_tokens.add(token)
        if body.get("expire_issued"):
            for token in self.issued_access:
                self.issued_access[token] = 0.0
        return {"valid": sorted(self.valid_tokens), "invalid": sorted(self.invalid_tokens),
                "issued_access": len(self.issued_access), "issued_refresh": len(self.issued_refresh)}

    def c_codes_add(self, body, options):
        code = body.get("code")
        if not isinstance(code, str) or not code:
            raise ValueError("a configured code needs a \"code\" text")
        self.codes[code] = {key: body.get(key) for key in ("client_id", "redirect_uri", "code_challenge",
                                                           "code_challenge_method", "scope")}
        self.codes[code].update(tenant=None, used=False)

    def c_codes_list(self, body, options):
        return {"codes": [dict(record, code=code) for code, record in self.codes.items()]}

    def c_config(self, body, options):
        for key, value in body.items():
            if key not in self.config:
                raise ValueError(f"unknown setting {key!r}; known: {', '.join(sorted(self.config))}")
            self.config[key] = value
        if "record_limit" in body:
            self.record = collections.deque(self.record, maxlen=int(body["record_limit"]))
        return dict(self.config)

    def c_geo(self, body, options):
        status = int(body.get("status", 200))
        if "json" in body:
            text = fake_drive.dumps(body["json"])
        elif "body" in body:
            text = str(body["body"])
        else:
            text = fake_drive.dumps(DEFAULT_GEO)
        self.geo = {"status": status, "body": text, "content_type": str(body.get("content_type", PLAIN_JSON))}

    def c_requests(self, body, options):
        return {"requests": list(self.record)}

    def c_requests_clear(self, body, options):
        self.clear_record()

    def c_stats(self, body, options):
        return {"count": self.count, "in_flight": self.in_flight, "peak_in_flight": self.peak_in_flight,
                "by_method": dict(self.by_method), "by_status": {str(k): v for k, v in self.by_status.items()},
                "recorded": len(self.record)}

    def c_budget(self, body, options):
        if not body or all(body.get(key) is None for key in ("rate", "max_in_flight")):
            self.budget = None
        else:
            rate = body.get("rate")
            burst = body.get("burst")
            limit = body.get("max_in_flight")
            if rate is not None and float(rate) <= 0:
                raise ValueError("budget \"rate\" must be above 0")
            if limit is not None and int(limit) < 1:
                raise ValueError("budget \"max_in_flight\" must be at least 1")
            rate = None if rate is None else float(rate)
            burst = max(1.0, float(burst if burst is not None else (rate or 1)))
            self.budget = {"rate": rate, "burst": burst, "max_in_flight": None if limit is None else int(limit)}
        self.buckets = {}
        self.budget_holders = {}
        return {"budget": self.budget}

    def c_delta(self, body, options):
        for key, value in body.items():
            if key not in DELTA_DEFAULTS:
                raise ValueError(f"unknown delta setting {key!r}; known: {', '.join(sorted(DELTA_DEFAULTS))}")
            if key == "order" and value not in ("tree", "children_first", "shuffled"):
                raise ValueError("delta \"order\" is \"tree\", \"children_first\" or \"shuffled\"")
            self.delta[key] = value
        return dict(self.delta)

    def c_purged(self, body, options):
        return {"items": list(self.drive.purged)}

    def c_release(self, body, options):
        self.stall_release.set()
        self.stall_release = asyncio.Event()


CONTROL_ROUTES = {
    ("POST", "content"): lambda services, body, options: services.download_host.control(body, options),
    ("POST", "reset"): Services.c_reset,
    ("POST", "drive"): Services.c_drive,
    ("POST", "generate"): Services.c_generate,
    ("POST", "sample"): Services.c_sample,
    ("GET", "item"): Services.c_item,
    ("GET", "recycle_bin"): Services.c_recycle_bin,
    ("POST", "change"): Services.c_change,
    ("POST", "add"): Services.c_add,
    ("POST", "change_many"): Services.c_change_many,
    ("POST", "canned"): Services.c_canned_add,
    ("GET", "canned"): Services.c_canned_list,
    ("DELETE", "canned"): Services.c_canned_clear,
    ("POST", "delay"): Services.c_delay,
    ("POST", "page_size"): Services.c_page_size,
    ("POST", "tokens"): Services.c_tokens,
    ("POST", "codes"): Services.c_codes_add,
    ("GET", "codes"): Services.c_codes_list,
    ("POST", "config"): Services.c_config,
    ("POST", "geo"): Services.c_geo,
    ("GET", "requests"): Services.c_requests,
    ("DELETE", "requests"): Services.c_requests_clear,
    ("GET", "stats"): Services.c_stats,
    ("POST", "budget"): Services.c_budget,
    ("GET", "purged"): Services.c_purged,
    ("POST", "delta"): Services.c_delta,
    ("POST", "release"): Services.c_release,
}


# HTTP/1.1 over asyncio streams: keep-alive, Content-Length or chunked request bodies.

class BadRequest(Exception):
    pass


async def read_request(reader, writer):
    """The next request on the connection, or None when the peer closed it between requests."""
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except asyncio.IncompleteReadError as error:
        if error.partial.strip():
            raise BadRequest("incomplete request head") from None
        return None
    except asyncio.LimitOverrunError:
        raise BadRequest("request head too large") from None
    lines = head[:-4].decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
        raise BadRequest("malformed request line")
    method, target, version = parts
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if not sep:
            raise BadRequest("malformed header line")
        headers.append((name.strip(), value.strip()))
    request = HttpRequest(method, target, version, headers, b"")
    expect = request.header("Expect")
    encoding = (request.header("Transfer-Encoding") or "").lower()
    length = request.header("Content-Length")
    if expect is not None and expect.lower() == "100-continue" and (length not in (None, "0") or encoding):
        writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        await writer.drain()
    if "chunked" in encoding:
        chunks = []
        while True:
            size_line = await reader.readuntil(b"\r\n")
            size = int(size_line.split(b";")[0].strip(), 16)
            if size == 0:
                while (await reader.readuntil(b"\r\n")) != b"\r\n":
                    pass
                break
            chunks.append(await reader.readexactly(size))
            await reader.readexactly(2)
        request.body = b"".join(chunks)
    elif length is not None:
        if not length.isdigit():
            raise BadRequest("bad Content-Length")
        request.body = await reader.readexactly(int(length))
    return request


def encode_response(response, close):
    try:
        phrase = http.HTTPStatus(response.status).phrase
    except ValueError:
        phrase = "Unknown"
    lines = [f"HTTP/1.1 {response.status} {phrase}", f"Date: {email.utils.formatdate(usegmt=True)}"]
    names = set()
    for name, value in response.headers:
        lines.append(f"{name}: {value}")
        names.add(name.lower())
    if response.status != 204 and response.status >= 200 and "content-length" not in names:
        lines.append(f"Content-Length: {len(response.body)}")
    if close:
        lines.append("Connection: close")
    head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1", "replace")
    return head + (b"" if response.status == 204 else response.body)


def make_connection_handler(services):
    async def handle_connection(reader, writer):
        try:
            while True:
                try:
                    request = await read_request(reader, writer)
                except BadRequest as error:
                    writer.write(encode_response(HttpResponse(400, str(error) + "\n",
                                                              [("Content-Type", "text/plain")]), True))
                    await writer.drain()
                    break
                if request is None:
                    break
                connection = (request.header("Connection") or "").lower()
                close = connection == "close" or (request.version == "HTTP/1.0" and connection != "keep-alive")
                result = await services.handle(request)
                if isinstance(result, HttpResponse):  # control API: not recorded
                    writer.write(encode_response(result, close))
                    await writer.drain()
                else:
                    response, entry = result
                    try:
                        if response.action == "close":
                            close = True
                        else:
                            writer.write(encode_response(response, close))
                            await writer.drain()
                    finally:
                        services.request_done(entry)
                    if services.verbose:
                        print(f"{request.method} {request.target} -> {entry['status']}", file=sys.stderr)
                if close:
                    break
        except (ConnectionError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            pass
        finally:
            try:
                writer.close()
            except RuntimeError:
                pass

    return handle_connection


async def watch_parent(parent_pid):
    while True:
        await asyncio.sleep(0.5)
        if os.getppid() != parent_pid:
            os._exit(0)


async def serve(args):
    startup = {"sample": args.sample, "delay_ms": args.delay_ms, "valid_tokens": args.valid_token or None,
               "verbose": args.verbose,
               "generate": sample_drive.parse_generate_spec(args.generate) if args.generate else None}
    services = Services(startup)
    download_server = await services.download_host.start()
    fake_drive.DOWNLOAD_BASE = services.download_host.base_url
    server = await asyncio.start_server(make_connection_handler(services), host="127.0.0.1", port=args.port,
                                        backlog=4096, limit=1 << 20)
    port = server.sockets[0].getsockname()[1]
    services.set_port(port)
    print(f"PORT {port}", flush=True)
    sys.stdout = sys.stderr  # nobody reads standard output after the first line
    if args.parent_pid:
        asyncio.get_running_loop().create_task(watch_parent(args.parent_pid))
    async with server, download_server:
        await server.serve_forever()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0 picks a free one)")
    parser.add_argument("--sample", action=argparse.BooleanOptionalAction, default=True,
                        help="load the demo drive at start (default on)")
    parser.add_argument("--generate", metavar="SPEC", help="start with a synthetic drive: "
                        "folders=N,files=M,dupes=P,seed=S (replaces the demo drive)")
    parser.add_argument("--delay-ms", type=float, default=0, help="delay before every answer")
    parser.add_argument("--valid-token", action="append", help="an access token to accept (default: test-token)")
    parser.add_argument("--parent-pid", type=int, help="exit when this process is no longer the parent")
    parser.add_argument("--verbose", action="store_true", help="log every request to standard error")
    args = parser.parse_args(argv)
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
