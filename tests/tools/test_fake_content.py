"""Tests of the fake's real file content: quickXorHash against the published vectors (the byte-by-
byte algorithm and the folded one), seeded and picture contents, and the download host over a
real socket (no bearer, ranges, cut downloads, other bytes)."""

import asyncio
import base64
import hashlib
import json
import pathlib
import random
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

import fake_content  # noqa: E402
import fake_services  # noqa: E402


class QuickXorHash(unittest.TestCase):
    def test_published_vectors(self):
        vectors = json.loads((ROOT / "tests/fixtures/content/quickxorhash-vectors.json").read_text())["vectors"]
        self.assertEqual(len(vectors), 70)
        for vector in vectors:
            data = base64.b64decode(vector["in"])
            self.assertEqual(fake_content.quick_xor_reference(data), vector["out"], vector["size"])
            self.assertEqual(fake_content.quick_xor(data), vector["out"], vector["size"])

    def test_pieces_and_seeded_sizes_agree_with_the_reference(self):
        rng = random.Random(1)
        for size in (0, 1, 159, 160, 161, 1000, 4099):
            data = rng.randbytes(size)
            hasher = fake_content.QuickXor()
            for at in range(0, size, 37):
                hasher.update(data[at:at + 37])
            self.assertEqual(hasher.digest(), fake_content.quick_xor_reference(data))
        for size in (5, fake_content.PERIOD - 1, fake_content.PERIOD, 2 * fake_content.PERIOD + 3,
                     3 * fake_content.PERIOD + 161):
            source = fake_content.seeded_source(3, size)
            data = source.read(0, size)
            self.assertEqual(len(data), size)
            self.assertEqual(source.hash("quickXorHash"), fake_content.quick_xor(data), size)
            self.assertEqual(source.hash("sha256Hash"), hashlib.sha256(data).hexdigest().upper())

    def test_a_flipped_picture_collides(self):
        upright = fake_content.bmp_bytes(1920, 8, 2)
        flipped = fake_content.bmp_bytes(1920, 8, 2, flip=True)
        self.assertNotEqual(upright, flipped)
        self.assertEqual(len(upright), len(flipped))
        self.assertEqual(fake_content.quick_xor(upright), fake_content.quick_xor(flipped))


class DownloadHost(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.services = fake_services.Services({"sample": False})
        self.services.set_port(9)
        self.server = await self.services.download_host.start()
        tree = {"children": [{"name": "a.bin", "id": "A", "data": {"seed": 4, "size": 300000}}]}
        self.services.c_drive(tree, {})
        self.data = fake_content.seeded_source(4, 300000).read(0, 300000)

    async def asyncTearDown(self):
        self.server.close()
        await self.server.wait_closed()

    async def get(self, headers=()):
        """(status, headers, body) of GET /download/A; the body as far as it came."""
        port = int(self.services.download_host.base_url.rsplit(":", 1)[1])
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        lines = ["GET /download/A HTTP/1.1", "Host: x"] + [f"{k}: {v}" for k, v in headers]
        writer.write(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = (await reader.readuntil(b"\r\n\r\n")).decode()
        status = int(head.split(" ")[1])
        fields = dict(line.split(": ", 1) for line in head.strip().split("\r\n")[1:])
        body = b""
        length = int(fields.get("Content-Length", "0"))
        while len(body) < length:
            piece = await reader.read(65536)
            if not piece:
                break
            body += piece
        writer.close()
        return status, fields, body

    async def test_ranges_bearers_cuts_and_other_bytes(self):
        status, _, body = await self.get()
        self.assertEqual((status, body), (200, self.data))
        status, fields, body = await self.get([("Range", "bytes=1000-")])
        self.assertEqual((status, fields["Content-Range"], body), (206, "bytes 1000-299999/300000", self.data[1000:]))
        status, _, _ = await self.get([("Range", "bytes=300000-")])
        self.assertEqual(status, 416)
        status, _, _ = await self.get([("Authorization", "Bearer test-token")])
        self.assertEqual(status, 401)
        self.services.download_host.control({"cut_after": 70000}, {"id": "A"})
        status, _, body = await self.get()
        self.assertEqual((status, len(body)), (200, 70000))
        status, _, body = await self.get()
        self.assertEqual(len(body), 300000)  # one cut only
        self.services.download_host.control({"serve": {"seed": 5, "size": 10}}, {"id": "A"})
        status, _, body = await self.get()
        self.assertEqual(body, fake_content.seeded_source(5, 10).read(0, 10))
        recorded = [entry for entry in self.services.record if entry.get("host") == "download"]
        self.assertEqual(len(recorded), 7)


if __name__ == "__main__":
    unittest.main()
