"""Real file content for the fake services: the bytes of an item, the hashes Graph reports for them
(quickXorHash by the published algorithm, sha1Hash, sha256Hash), and the download host.

An item may carry content as "data" (see README.md): {"text": "..."}, {"base64": "..."},
{"seed": S, "size": N} (N bytes made from the seed, quick to make and hash at any size) or
{"bmp": {"width": W, "height": H, "seed": S, "flip": false}} (a 24-bit picture; flipped upside
down it has the same size and quickXorHash). Its size is the size of those bytes.

The download host listens on a loopback port of its own, as Graph's pre-authenticated download
addresses live on another host: it wants no bearer token (a request that carries one fails with
401), honours Range ("bytes=N-" and "bytes=N-M", answered 206), and can be told through the control
API (POST /_control/content?id=...) to cut a download short, throttle it, answer statuses first,
ignore Range, or serve other bytes than listed.
"""
import asyncio
import base64
import email.utils
import hashlib
import random
import struct
import time
import urllib.parse

CHUNK = 1 << 20  # the unit in which seeded content is made and sent
WIDTH = 160  # quickXorHash folds the content in blocks of this many bytes
MASK160 = (1 << 160) - 1


# quickXorHash.

def quick_xor_reference(data):
    """The published algorithm, byte by byte (slow; for checking the fast one)."""
    cells = [0, 0, 0]  # 64, 64 and 32 bits
    shift = 0
    for byte in data:
        index = shift // 64
        offset = shift % 64
        width = 64 if index < 2 else 32
        if offset <= width - 8:
            cells[index] ^= byte << offset
        else:
            low = width - offset
            cells[index] ^= (byte & ((1 << low) - 1)) << offset
            cells[(index + 1) % 3] ^= byte >> low
        shift = (shift + 11) % 160
    out = bytearray(cells[0].to_bytes(8, "little") + cells[1].to_bytes(8, "little")
                    + (cells[2] & 0xFFFFFFFF).to_bytes(4, "little"))
    length = len(data).to_bytes(8, "little")
    for i in range(8):
        out[12 + i] ^= length[i]
    return base64.b64encode(bytes(out)).decode()


class QuickXor:
    """quickXorHash over pieces of any size: the content folded into 160 bytes (as one integer, by
    halving), then each folded byte placed at bit (11 * offset) mod 160."""

    def __init__(self):
        self.folded = 0
        self.length = 0
        self.pending = b""

    def update(self, data):
        data = self.pending + bytes(data)
        usable = len(data) - len(data) % WIDTH
        self.pending = data[usable:]
        if usable:
            self.folded ^= fold(data[:usable])
        self.length += usable
        return self

    def digest(self):
        folded = self.folded
        if self.pending:
            folded ^= int.from_bytes(self.pending, "little")
        length = self.length + len(self.pending)
        result = 0
        for p in range(WIDTH):
            byte = (folded >> (8 * p)) & 0xFF
            if byte:
                value = byte << ((11 * p) % 160)
                result ^= (value & MASK160) | (value >> 160)
        result ^= length << 96
        return base64.b64encode(result.to_bytes(20, "little")).decode()


def fold(data):
    """The XOR of the 160-byte blocks of `data` (whose length is a multiple of 160), as an integer."""
    value = int.from_bytes(data, "little")
    blocks = len(data) // WIDTH
    extra = 0
    while blocks > 1:
        if blocks % 2:
            blocks -= 1
            extra ^= value >> (blocks * WIDTH * 8)
            value &= (1 << (blocks * WIDTH * 8)) - 1
        half = blocks // 2
        bits = half * WIDTH * 8
        value = (value & ((1 << bits) - 1)) ^ (value >> bits)
        blocks = half
    return value ^ extra


def quick_xor(data):
    return QuickXor().update(data).digest()


# Content sources.

class Source:
    """The bytes of an item, read in pieces; each hash made once, when first asked for."""

    def __init__(self, size, read, quick=None):
        self.size = size
        self._read = read
        self._quick = quick  # a faster way to its quickXorHash, if any
        self._hashes = {}

    def read(self, offset, length):
        length = max(0, min(length, self.size - offset))
        return self._read(offset, length) if length else b""

    def chunks(self, start=0, end=None):
        end = self.size if end is None else end
        at = start
        while at < end:
            piece = self.read(at, min(CHUNK, end - at))
            yield piece
            at += len(piece)

    def hash(self, name):
        if name not in self._hashes:
            if name == "quickXorHash":
                if self._quick is not None:
                    self._hashes[name] = self._quick()
                else:
                    qx = QuickXor()
                    for piece in self.chunks():
                        qx.update(piece)
                    self._hashes[name] = qx.digest()
            else:
                digest = hashlib.sha1() if name == "sha1Hash" else hashlib.sha256()
                for piece in self.chunks():
                    digest.update(piece)
                self._hashes[name] = digest.hexdigest().upper()
        return self._hashes[name]

    def hashes(self):
        return {name: self.hash(name) for name in ("quickXorHash", "sha1Hash", "sha256Hash")}


def bytes_source(data):
    data = bytes(data)
    return Source(len(data), lambda offset, length: data[offset:offset + length])


PERIOD = WIDTH * 6553  # seeded content repeats after this many bytes (a multiple of 160)


def seeded_source(seed, size):
    """`size` bytes from `seed`: a random block of PERIOD bytes, repeated. As PERIOD is a multiple
    of 160, equal blocks fold to nothing in pairs, so the quickXorHash of any size is quick."""
    block = random.Random(seed).randbytes(PERIOD)
    size = int(size)

    def read(offset, length):
        parts = []
        while length > 0:
            inside = offset % PERIOD
            piece = block[inside:inside + length]
            parts.append(piece)
            offset += len(piece)
            length -= len(piece)
        return b"".join(parts)

    def quick():
        full, tail = divmod(size, PERIOD)
        qx = QuickXor()
        if full % 2:
            qx.folded = fold(block)
        qx.length = full * PERIOD
        qx.update(block[:tail])
        return qx.digest()

    return Source(size, read, quick)


def bmp_bytes(width, height, seed=1, flip=False):
    """A 24-bit BMP of random pixels; `flip` stores the rows in the other order."""
    row = width * 3
    padded = row + (-row) % 4
    rng = random.Random(seed)
    rows = [rng.randbytes(row) + b"\0" * (padded - row) for _ in range(height)]
    if flip:
        rows.reverse()
    pixels = b"".join(rows)
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def source_of(spec):
    """A Source from an item's "data"."""
    if not isinstance(spec, dict):
        raise ValueError("\"data\" is {\"text\"}, {\"base64\"}, {\"seed\", \"size\"} or {\"bmp\"}")
    if "text" in spec:
        return bytes_source(str(spec["text"]).encode())
    if "base64" in spec:
        return bytes_source(base64.b64decode(spec["base64"], validate=True))
    if "seed" in spec:
        size = spec.get("size", 0)
        if not isinstance(size, int) or isinstance(size, bool) or size < 0:
            raise ValueError("seeded data needs a \"size\" in bytes")
        return seeded_source(int(spec["seed"]), size)
    if "bmp" in spec:
        picture = spec["bmp"]
        return bytes_source(bmp_bytes(int(picture.get("width", 1920)), int(picture.get("height", 16)),
                                      int(picture.get("seed", 1)), bool(picture.get("flip", False))))
    raise ValueError("unknown \"data\"")


def hashes_for(kind, source):
    """Graph's hashes member for real bytes. kind: "quickxor" (the default: work and school drives
    report nothing else), "both" (quickXorHash and sha1Hash), "sha1", "sha256" (quickXorHash and
    sha256Hash), "all", "none", or a dict used verbatim."""
    if isinstance(kind, dict):
        return dict(kind)
    if kind is None or kind == "none":
        return None
    names = {"quickxor": ("quickXorHash",), "both": ("quickXorHash", "sha1Hash"), "sha1": ("sha1Hash",),
             "sha256": ("quickXorHash", "sha256Hash"), "all": ("quickXorHash", "sha1Hash", "sha256Hash")}
    if kind not in names:
        raise ValueError(f"unknown hash kind {kind!r}")
    return {name: source.hash(name) for name in names[kind]}


def hash_kind(hashes):
    """The kind of an item's present hashes, to make them again for new bytes."""
    if hashes is None:
        return "none"
    present = tuple(name in hashes for name in ("quickXorHash", "sha1Hash", "sha256Hash"))
    return {(True, False, False): "quickxor", (True, True, False): "both", (False, True, False): "sha1",
            (True, False, True): "sha256", (True, True, True): "all"}.get(present, "quickxor")


# The download host.

class DownloadHost:
    """Serves GET /download/<id> on a port of its own. `services` is the fake (its drive, its
    request record); `fallback(item)` gives (bytes, content type) for items without data."""

    def __init__(self, services, fallback):
        self.services = services
        self.fallback = fallback
        self.base_url = None
        self.rules = {}  # item id -> what to do to its downloads (see control())

    def reset(self):
        self.rules = {}

    def control(self, body, options):
        """POST /_control/content?id=X: "cut_after" (bytes sent before the connection drops) with
        "cuts" (how many downloads, default 1); "rate" (bytes a second); "statuses" ([status, ...]
        answered first, once each, with "retry_after"); "ignore_range"; "serve" (a "data" whose
        bytes are served instead of the item's). An empty body clears the item's rules."""
        item_id = options.get("id")
        if not item_id:
            raise ValueError("give ?id=")
        if not body:
            self.rules.pop(item_id, None)
            return {"id": item_id}
        rule = dict(body)
        if "serve" in rule:
            rule["serve"] = source_of(rule["serve"])
        rule.setdefault("cuts", 1)
        rule["statuses"] = list(rule.get("statuses", []))
        self.rules[item_id] = rule
        return {"id": item_id}

    async def start(self):
        server = await asyncio.start_server(self.handle_connection, host="127.0.0.1", port=0, limit=1 << 16)
        self.base_url = f"http://127.0.0.1:{server.sockets[0].getsockname()[1]}"
        return server

    async def handle_connection(self, reader, writer):
        try:
            while True:
                try:
                    head = await reader.readuntil(b"\r\n\r\n")
                except (asyncio.IncompleteReadError, asyncio.LimitOverrunError):
                    break
                lines = head[:-4].decode("latin-1").split("\r\n")
                parts = lines[0].split(" ")
                headers = []
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers.append((name.strip(), value.strip()))
                keep = await self.answer(parts[0] if parts else "", parts[1] if len(parts) > 1 else "/", headers,
                                         writer)
                if not keep:
                    break
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            try:
                writer.close()
            except RuntimeError:
                pass

    def record(self, method, target, headers):
        services = self.services
        entry = {"seq": services.count, "method": method, "path": target, "host": "download",
                 "headers": services.header_object(headers), "header_list": [[k, v] for k, v in headers],
                 "body": "", "start_ms": services.millis(), "end_ms": None, "status": None}
        services.count += 1
        services.by_method[method] += 1
        services.record.append(entry)
        return entry

    async def answer(self, method, target, headers, writer):
        """Answers one request; False when the connection is to close."""
        entry = self.record(method, target, headers)
        lowered = {k.lower(): v for k, v in headers}

        async def send(status, body=b"", extra=()):
            entry["status"] = status
            entry["end_ms"] = self.services.millis()
            writer.write(head(status, [("Content-Length", str(len(body)))] + list(extra)) + body)
            await writer.drain()
            return True

        path = target.partition("?")[0]
        if "authorization" in lowered:
            return await send(401, b"A download address takes no Authorization header.\n")
        if method != "GET" or not path.startswith("/download/"):
            return await send(404, b"Not found\n")
        item = self.services.drive.get(urllib.parse.unquote(path[len("/download/"):]))
        if item is None or item.kind != "file":
            return await send(404, b"Not found\n")
        rule = self.rules.get(item.id, {})
        if rule.get("statuses"):
            status = int(rule["statuses"].pop(0))
            extra = [("Retry-After", str(rule["retry_after"]))] if "retry_after" in rule else []
            return await send(status, b"", extra)
        source = rule.get("serve") or self.services.drive.sources.get(item.id)
        content_type = "application/octet-stream"
        if source is None:
            data, content_type = self.fallback(item)
            source = bytes_source(data)
        start, end, status = 0, source.size, 200
        asked = lowered.get("range")
        if asked and not rule.get("ignore_range"):
            span = parse_range(asked, source.size)
            if span is None:
                return await send(416, b"", [("Content-Range", f"bytes */{source.size}")])
            start, end, status = span[0], span[1], 206
        extra = [("Content-Type", content_type), ("Access-Control-Allow-Origin", "*"), ("Accept-Ranges", "bytes")]
        if status == 206:
            extra.append(("Content-Range", f"bytes {start}-{end - 1}/{source.size}"))
        entry["status"] = status
        writer.write(head(status, [("Content-Length", str(end - start))] + extra))
        cut = None
        if rule.get("cut_after") is not None and rule.get("cuts", 0) > 0:
            rule["cuts"] -= 1
            cut = int(rule["cut_after"])
        rate = rule.get("rate")
        sent = 0
        began = time.monotonic()
        for piece in source.chunks(start, end):
            for at in range(0, len(piece), 1 << 16):
                part = piece[at:at + (1 << 16)]
                if cut is not None and sent + len(part) >= cut:
                    writer.write(part[:max(0, cut - sent)])
                    await writer.drain()
                    entry["end_ms"] = self.services.millis()
                    writer.transport.abort()
                    return False
                writer.write(part)
                sent += len(part)
                await writer.drain()
                if rate:
                    ahead = sent / float(rate) - (time.monotonic() - began)
                    if ahead > 0:
                        await asyncio.sleep(ahead)
        entry["end_ms"] = self.services.millis()
        return True


def head(status, headers):
    phrases = {200: "OK", 206: "Partial Content", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
               416: "Range Not Satisfiable", 429: "Too Many Requests", 503: "Service Unavailable"}
    lines = [f"HTTP/1.1 {status} {phrases.get(status, 'Unknown')}", f"Date: {email.utils.formatdate(usegmt=True)}"]
    lines += [f"{name}: {value}" for name, value in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def parse_range(text, size):
    """(start, end) of "bytes=N-" or "bytes=N-M" within `size`; None when it cannot be served."""
    if not text.startswith("bytes=") or "," in text:
        return None
    first, _, last = text[6:].partition("-")
    if not first.isdigit() or (last and not last.isdigit()):
        return None
    start = int(first)
    end = min(int(last) + 1, size) if last else size
    if start >= size or end <= start:
        return None
    return start, end
