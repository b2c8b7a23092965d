"""Tests of the fake services' own logic: paging, token checks, PKCE, canned answers, deletion,
the sample and synthetic drives, and the HTTP/1.1 layer over a real socket."""

import asyncio
import base64
import hashlib
import html
import http.client
import json
import os
import pathlib
import re
import subprocess
import sys
import threading
import unittest
import urllib.parse

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
sys.path.insert(0, str(TOOLS))

import fake_drive  # noqa: E402
import fake_services  # noqa: E402
import sample_drive  # noqa: E402

BASE = "http://127.0.0.1:9"
AUTH = [("Authorization", "Bearer test-token")]
FORM = [("Content-Type", "application/x-www-form-urlencoded")]


def request(method, target, headers=(), body=b""):
    return fake_services.HttpRequest(method, target, "HTTP/1.1", list(headers), body)


def flat_folder(count, name="Many"):
    return {"children": [{"name": name, "id": "F!1", "children": [
        {"name": f"f{n:04d}.txt", "size": n, "id": f"I!{n}"} for n in range(count)]}]}


class ServicesCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        asyncio.get_running_loop().slow_callback_duration = 30  # loading big drives is meant to block
        self.services = fake_services.Services({"sample": False})
        self.services.set_port(9)

    async def send(self, method, target, headers=(), body=b""):
        result = await self.services.handle(request(method, target, headers, body))
        if isinstance(result, fake_services.HttpResponse):
            return result
        response, entry = result
        self.services.request_done(entry)
        return response

    async def graph(self, method, target, headers=AUTH):
        return await self.send(method, target, headers)

    async def control(self, method, name, value=None):
        body = json.dumps(value).encode() if value is not None else b""
        response = await self.send(method, "/_control/" + name, (), body)
        self.assertEqual(response.status, 200, response.body)
        return json.loads(response.body)


class DeltaTest(ServicesCase):
    async def feed(self, first="/v1.0/me/drive/root/delta?$top=4"):
        """Every page of one enumeration: (statuses, items, last page)."""
        items, target, statuses = [], first, []
        while True:
            response = await self.graph("GET", target)
            statuses.append(response.status)
            if response.status != 200:
                return statuses, items, response
            page = json.loads(response.body)
            items.extend(page["value"])
            if "@odata.nextLink" not in page:
                self.assertIn("@odata.deltaLink", page)
                return statuses, items, page
            self.assertIn("$top=4&token=", page["@odata.nextLink"])
            target = page["@odata.nextLink"][len(BASE):]

    async def test_whole_drive_without_paths_with_repeats_and_deleted_items(self):
        await self.control("POST", "drive", {"children": [
            {"name": "A", "id": "A!1", "children": [{"name": "x", "id": "X!1", "size": 1},
                                                      {"name": "B", "id": "B!1", "children": [
                                                          {"name": "y", "id": "Y!1", "size": 2}]}]},
            {"name": "z", "id": "Z!1", "size": 3}]})
        await self.control("POST", "delta", {"repeat_every": 2, "repeat_gap": 3, "deleted": 1})
        _, items, _ = await self.feed()
        live = [item for item in items if "deleted" not in item]
        ids = [item["id"] for item in live]
        self.assertEqual(ids[1:6], ["A!1", "X!1", "B!1", "Y!1", "Z!1"])  # after the root
        self.assertEqual(ids.count("Y!1"), 2)  # every 2nd file again, later
        for item in live:
            self.assertNotIn("path", item.get("parentReference", {}))
        deleted = [item for item in items if "deleted" in item]
        self.assertEqual(len(deleted), 1)
        self.assertIn("file", deleted[0])

    async def test_children_first_puts_every_folder_after_what_it_holds(self):
        await self.control("POST", "drive", {"children": [
            {"name": "A", "id": "A!1", "children": [{"name": "B", "id": "B!1", "children": [
                {"name": "y", "id": "Y!1", "size": 2}]}]}]})
        await self.control("POST", "delta", {"order": "children_first", "repeat_every": 0, "deleted": 0})
        _, items, _ = await self.feed()
        self.assertEqual([item["id"] for item in items][:3], ["Y!1", "B!1", "A!1"])

    async def test_refused_and_gone(self):
        await self.control("POST", "drive", flat_folder(10))
        await self.control("POST", "delta", {"refuse": 403})
        statuses, _, _ = await self.feed()
        self.assertEqual(statuses, [403])
        await self.control("POST", "delta", {"refuse": None, "gone": 1})
        statuses, _, response = await self.feed()
        self.assertEqual(statuses, [200, 410])
        self.assertEqual(response.status, 410)
        self.assertIn(("Location", BASE + "/v1.0/me/drive/root/delta?$top=4"), response.headers)
        statuses, items, _ = await self.feed()  # once only
        self.assertEqual(set(statuses), {200})
        unknown = await self.graph("GET", "/v1.0/me/drive/root/delta?token=nonsense")
        self.assertEqual(unknown.status, 410)


class PagingTest(ServicesCase):
    async def list_all(self, first):
        pages, names, target = [], [], first
        while target is not None:
            response = await self.graph("GET", target)
            self.assertEqual(response.status, 200, response.body)
            page = json.loads(response.body)
            pages.append(page)
            names.extend(item["name"] for item in page["value"])
            link = page.get("@odata.nextLink")
            if link is not None:
                self.assertTrue(link.startswith(BASE + "/v1.0/me/drive/items/F!1/children?$top="), link)
                target = link[len(BASE):]
            else:
                target = None
        return pages, names

    async def test_page_sizes_follow_top_default_and_limit(self):
        cases = [  # (query, items in folder, expected sizes of the pages)
            ("?$top=10", 25, [10, 10, 5]),
            ("?%24top=10", 25, [10, 10, 5]),
            ("", 450, [200, 200, 50]),
            ("?$top=999", 1000, [999, 1]),
            ("?$top=5000", 1000, [999, 1]),
            ("?$top=999", 0, [0]),
            ("?$top=999", 999, [999]),
        ]
        for query, count, sizes in cases:
            with self.subTest(query=query, count=count):
                await self.control("POST", "drive", flat_folder(count))
                pages, names = await self.list_all("/v1.0/me/drive/items/F%211/children" + query)
                self.assertEqual([len(page["value"]) for page in pages], sizes)
                self.assertEqual(names, [f"f{n:04d}.txt" for n in range(count)])

    async def test_page_size_override_keeps_the_requested_top_in_the_next_link(self):
        await self.control("POST", "drive", flat_folder(7))
        await self.control("POST", "page_size", {"folder_id": "F!1", "size": 3})
        pages, names = await self.list_all("/v1.0/me/drive/items/F!1/children?$top=999")
        self.assertEqual([len(page["value"]) for page in pages], [3, 3, 1])
        self.assertIn("$top=999&", pages[0]["@odata.nextLink"])
        self.assertEqual(len(names), 7)

    async def test_bad_query_values_are_refused(self):
        await self.control("POST", "drive", flat_folder(3))
        for query in ("?$top=0", "?$top=abc", "?$top=-1", "?$skiptoken=nonsense"):
            with self.subTest(query=query):
                response = await self.graph("GET", "/v1.0/me/drive/items/F!1/children" + query)
                self.assertEqual(response.status, 400)
                self.assertEqual(json.loads(response.body)["error"]["code"], "invalidRequest")

    async def test_items_look_like_graph_items(self):
        tree = {"children": [{"name": "My Docs", "children": [
            {"name": "a b.txt", "size": 5, "content": "x", "hashes": "sha1"},
            {"name": "c.bin", "size": 0, "hashes": "none", "mimeType": None},
            {"name": "Notebook", "package": "oneNote"},
            {"name": "odd", "size": 1, "raw": {"id": None, "folder": {}}, "omit": ["parentReference"]},
        ]}]}
        ids = (await self.control("POST", "drive", tree))["ids"]
        response = await self.graph("GET", "/v1.0/me/drive/items/" + urllib.parse.quote(ids["/My Docs"]) + "/children")
        items = json.loads(response.body)["value"]
        first, second, package, odd = items
        self.assertEqual(first["parentReference"]["path"], "/drive/root:/My%20Docs")
        self.assertEqual(first["file"], {"mimeType": "text/plain", "hashes": {"sha1Hash": fake_drive.sha1_for("x")}})
        self.assertTrue(first["@microsoft.graph.downloadUrl"].startswith(BASE + "/download/"))
        self.assertEqual(second["file"], {})
        self.assertNotIn("file", package)
        self.assertNotIn("folder", package)
        self.assertEqual(package["package"], {"type": "oneNote"})
        self.assertIsNone(odd["id"])
        self.assertEqual(odd["folder"], {})
        self.assertNotIn("parentReference", odd)
        root = json.loads((await self.graph("GET", "/v1.0/me/drive/root")).body)
        self.assertEqual(root["root"], {})
        self.assertEqual(root["folder"]["childCount"], 1)
        self.assertNotIn("parentReference", root)
        self.assertEqual(root["size"], 6)

    async def test_fast_item_text_equals_the_generic_encoding(self):
        drive = fake_drive.Drive(BASE)
        fake_drive.load_tree(drive, sample_drive.sample_tree())
        sample_drive.generate(drive, folders=20, files=300, dupes=0.3, seed=3)
        for item in drive.items.values():
            self.assertEqual(drive.item_json(item), fake_drive.dumps(drive.item_dict(item)))


class TokenTest(ServicesCase):
    async def test_graph_accepts_only_known_tokens(self):
        cases = [  # (headers, status)
            (AUTH, 200),
            ([("Authorization", "bearer test-token")], 200),
            ([], 401),
            ([("Authorization", "Bearer other")], 401),
            ([("Authorization", "Basic test-token")], 401),
            ([("Authorization", "Bearer test-token ")], 401),
        ]
        for headers, status in cases:
            with self.subTest(headers=headers):
                response = await self.graph("GET", "/v1.0/me", headers)
                self.assertEqual(response.status, status)
                if status == 401:
                    self.assertEqual(json.loads(response.body)["error"]["code"], "InvalidAuthenticationToken")

    async def test_tokens_can_be_marked_valid_and_invalid(self):
        await self.control("POST", "tokens", {"valid": ["extra"], "invalid": ["test-token"]})
        self.assertEqual((await self.graph("GET", "/v1.0/me", [("Authorization", "Bearer extra")])).status, 200)
        self.assertEqual((await self.graph("GET", "/v1.0/me")).status, 401)

    async def authorize(self, extra=""):
        response = await self.send("GET", "/consumers/oauth2/v2.0/authorize?client_id=cid&response_type=code"
                                   "&redirect_uri=https%3A%2F%2Fexample.com%2Fcb&scope=Files.ReadWrite.All+User.Read"
                                   "+offline_access&response_mode=query&state=12345:onedrive" + extra)
        self.assertEqual(response.status, 200)
        page = response.body.decode()
        self.assertIn("Sign in to the Dupewise demo drive", page)
        link = html.unescape(re.search(r'id="accept" href="([^"]+)"', page).group(1))
        self.assertTrue(link.startswith("corvane-dupewise://auth?code="))
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)
        self.assertEqual(query["state"], ["12345:onedrive"])
        return query["code"][0]

    async def token(self, fields, tenant="consumers"):
        body = urllib.parse.urlencode(fields).encode()
        response = await self.send("POST", f"/{tenant}/oauth2/v2.0/token", FORM, body)
        return response.status, json.loads(response.body)

    def exchange_fields(self, code, **extra):
        fields = {"client_id": "cid", "code": code, "redirect_uri": "https://example.com/cb",
                  "grant_type": "authorization_code", "scope": "Files.ReadWrite.All User.Read offline_access",
                  "client_secret": "secret"}
        fields.update(extra)
        return fields

    async def test_pkce_verifier_is_checked(self):
        verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")
        self.assertEqual(challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM")  # RFC 7636, appendix B
        cases = [  # (method, challenge, verifier sent, status)
            ("S256", challenge, verifier, 200),
            ("S256", challenge, verifier + "x", 400),
            ("S256", challenge, None, 400),
            ("plain", "plain-verifier", "plain-verifier", 200),
            ("plain", "plain-verifier", verifier, 400),
        ]
        for method, sent_challenge, sent_verifier, status in cases:
            with self.subTest(method=method, verifier=sent_verifier):
                code = await self.authorize(f"&code_challenge={sent_challenge}&code_challenge_method={method}")
                extra = {} if sent_verifier is None else {"code_verifier": sent_verifier}
                got, body = await self.token(self.exchange_fields(code, **extra))
                self.assertEqual(got, status, body)
                if status == 400:
                    self.assertEqual(body["error"], "invalid_grant")
                    self.assertTrue(body["error_description"].startswith("AADSTS"))

    async def test_code_exchange_checks(self):
        code = await self.authorize()
        status, body = await self.token(self.exchange_fields(code, redirect_uri="https://example.com/other"))
        self.assertEqual((status, body["error"]), (400, "invalid_grant"))
        status, body = await self.token(self.exchange_fields(code, client_id="other"))
        self.assertEqual((status, body["error"]), (400, "invalid_grant"))
        status, body = await self.token(self.exchange_fields(code))
        self.assertEqual(status, 200, body)
        self.assertEqual(set(body), {"token_type", "scope", "expires_in", "ext_expires_in", "access_token",
                                     "refresh_token"})
        status, body = await self.token(self.exchange_fields(code))
        self.assertEqual((status, body["error"]), (400, "invalid_grant"))
        self.assertIn("AADSTS54005", body["error_description"])
        status, body = await self.token(self.exchange_fields("never-issued"))
        self.assertEqual((status, body["error"]), (400, "invalid_grant"))
        status, body = await self.token({"client_id": "cid", "grant_type": "password"})
        self.assertEqual((status, body["error"]), (400, "unsupported_grant_type"))

    async def test_configured_code_and_client_secret(self):
        await self.control("POST", "codes", {"code": "a+b/c=="})
        await self.control("POST", "config", {"expected_client_secret": "right"})
        status, body = await self.token(self.exchange_fields("a+b/c==", client_secret="wrong"))
        self.assertEqual((status, body["error"]), (401, "invalid_client"))
        status, body = await self.token(self.exchange_fields("a+b/c==", client_secret="right"), tenant="common")
        self.assertEqual(status, 200, body)

    async def test_refresh_tokens_rotate(self):
        status, first = await self.token(self.exchange_fields(await self.authorize()))
        self.assertEqual(status, 200)
        refresh = {"client_id": "cid", "refresh_token": first["refresh_token"], "grant_type": "refresh_token",
                   "scope": "Files.ReadWrite.All User.Read offline_access", "client_secret": "secret"}
        status, second = await self.token(refresh)
        self.assertEqual(status, 200, second)
        self.assertNotEqual(second["refresh_token"], first["refresh_token"])
        self.assertNotEqual(second["access_token"], first["access_token"])
        status, again = await self.token(refresh)
        self.assertEqual((status, again["error"]), (400, "invalid_grant"))
        for token in (first["access_token"], second["access_token"]):
            response = await self.graph("GET", "/v1.0/me", [("Authorization", "Bearer " + token)])
            self.assertEqual(response.status, 200)
        await self.control("POST", "tokens", {"expire_issued": True})
        response = await self.graph("GET", "/v1.0/me", [("Authorization", "Bearer " + second["access_token"])])
        self.assertEqual(response.status, 401)


class CannedTest(ServicesCase):
    async def test_answers_are_consumed_in_order_then_normal_behaviour_returns(self):
        await self.control("POST", "drive", flat_folder(1))
        await self.control("POST", "canned", {"method": "DELETE", "path": "/v1.0/me/drive/items/I!0", "responses": [
            {"status": 429, "headers": {"Retry-After": "3"}, "json": {"error": {"code": "tooManyRequests"}},
             "repeat": 2},
            {"status": 500, "body": "<html>oops</html>", "headers": {"Content-Type": "text/html"}},
        ]})
        seen = []
        for _ in range(5):
            response = await self.graph("DELETE", "/v1.0/me/drive/items/I%210")
            seen.append((response.status, dict(response.headers).get("Retry-After")))
        self.assertEqual(seen, [(429, "3"), (429, "3"), (500, None), (204, None), (404, None)])
        self.assertEqual((await self.control("GET", "canned"))["pending"], [])

    async def test_patterns_methods_and_actions(self):
        await self.control("POST", "canned", {"method": "*", "path": "/v1.0/me/drive/items/*/children",
                                              "status": 404, "json": {"error": {"code": "itemNotFound"}}})
        await self.control("POST", "canned", {"method": "GET", "path": "/json/", "action": "close"})
        self.assertEqual((await self.graph("GET", "/v1.0/me/drive/items/X/children?$top=999")).status, 404)
        self.assertEqual((await self.graph("GET", "/v1.0/me/drive/items/X/children")).status, 404)
        self.assertEqual((await self.send("GET", "/json/")).action, "close")
        geo = await self.send("GET", "/json/")
        self.assertEqual(json.loads(geo.body)["country_name"], "Demo Land")

    async def test_a_stalled_request_waits_for_release(self):
        await self.control("POST", "canned", {"method": "GET", "path": "/v1.0/me", "action": "stall"})
        stalled = asyncio.ensure_future(self.graph("GET", "/v1.0/me"))
        await asyncio.sleep(0.05)
        self.assertFalse(stalled.done())
        self.assertEqual((await self.control("GET", "stats"))["in_flight"], 1)
        await self.control("POST", "release")
        self.assertEqual((await stalled).action, "close")

    async def test_bad_canned_answers_are_refused(self):
        for spec in ({"path": "/x"}, {"method": "GET", "path": "/x", "action": "explode"},
                     {"method": "GET", "path": "/x", "responses": []}):
            with self.subTest(spec=spec):
                response = await self.send("POST", "/_control/canned", (), json.dumps(spec).encode())
                self.assertEqual(response.status, 400)


class DriveTest(ServicesCase):
    async def test_delete_moves_items_to_the_recycle_bin(self):
        tree = {"children": [{"name": "A", "id": "A!1", "children": [{"name": "x", "size": 10, "id": "X!1"}]},
                             {"name": "y", "size": 5, "id": "Y!1"}]}
        await self.control("POST", "drive", tree)
        self.assertEqual((await self.graph("DELETE", "/v1.0/me/drive/items/A%211")).status, 204)
        self.assertEqual((await self.graph("GET", "/v1.0/me/drive/items/X!1")).status, 404)
        self.assertEqual((await self.graph("GET", "/v1.0/me/drive/items/A!1/children")).status, 404)
        self.assertEqual((await self.graph("DELETE", "/v1.0/me/drive/items/A!1")).status, 404)
        self.assertEqual((await self.graph("DELETE", "/v1.0/me/drive/root")).status, 403)
        listing = json.loads((await self.graph("GET", "/v1.0/me/drive/root/children")).body)
        self.assertEqual([item["name"] for item in listing["value"]], ["y"])
        quota = json.loads((await self.graph("GET", "/v1.0/me/drive")).body)["quota"]
        self.assertEqual((quota["used"], quota["deleted"]), (15, 10))
        self.assertEqual([item["id"] for item in (await self.control("GET", "recycle_bin"))["items"]], ["A!1"])

    async def test_permanent_delete_removes_for_good(self):
        tree = {"children": [{"name": "A", "id": "A!1", "children": [{"name": "x", "size": 10, "id": "X!1"}]},
                             {"name": "y", "size": 5, "id": "Y!1"}]}
        await self.control("POST", "drive", tree)
        self.assertEqual((await self.graph("POST", "/v1.0/me/drive/items/A!1/permanentDelete")).status, 204)
        self.assertEqual((await self.graph("GET", "/v1.0/me/drive/items/X!1")).status, 404)
        self.assertEqual((await self.graph("POST", "/v1.0/me/drive/items/A!1/permanentDelete")).status, 404)
        self.assertEqual((await self.graph("GET", "/v1.0/me/drive/items/Y!1/permanentDelete")).status, 405)
        quota = json.loads((await self.graph("GET", "/v1.0/me/drive")).body)["quota"]
        self.assertEqual((quota["used"], quota["deleted"]), (5, 0))
        self.assertEqual((await self.control("GET", "recycle_bin"))["items"], [])
        self.assertEqual((await self.control("GET", "purged"))["items"], ["A!1"])

    async def test_budget_throttles_each_token(self):
        await self.control("POST", "budget", {"rate": 0.5, "burst": 2})
        statuses = [(await self.graph("GET", "/v1.0/me")).status for _ in range(3)]
        self.assertEqual(statuses, [200, 200, 429])
        throttled = await self.graph("GET", "/v1.0/me")
        self.assertEqual(dict(throttled.headers)["Retry-After"], "2")
        self.assertEqual(json.loads(throttled.body)["error"]["code"], "activityLimitReached")
        await self.control("POST", "tokens", {"valid": ["other"]})
        self.assertEqual((await self.graph("GET", "/v1.0/me", [("Authorization", "Bearer other")])).status, 200)
        self.assertEqual((await self.control("GET", "stats"))["by_status"], {"200": 3, "429": 2})
        await self.control("POST", "budget", {})
        self.assertEqual((await self.graph("GET", "/v1.0/me")).status, 200)

    async def test_budget_limits_requests_in_flight(self):
        await self.control("POST", "budget", {"max_in_flight": 1})
        first, first_entry = await self.services.handle(request("GET", "/v1.0/me", AUTH))
        self.assertEqual(first.status, 200)
        busy = await self.graph("GET", "/v1.0/me")
        self.assertEqual(busy.status, 503)
        self.services.request_done(first_entry)
        self.assertEqual((await self.graph("GET", "/v1.0/me")).status, 200)

    async def test_requests_are_recorded_with_their_headers(self):
        await self.graph("GET", "/v1.0/me?x=1", [("Authorization", "Bearer test-token"), ("X-Extra", "1")])
        await self.control("POST", "delay", {"ms": 1})
        await self.send("POST", "/common/oauth2/v2.0/token", FORM, b"grant_type=x")
        recorded = (await self.control("GET", "requests"))["requests"]
        self.assertEqual([(r["method"], r["path"]) for r in recorded],
                         [("GET", "/v1.0/me?x=1"), ("POST", "/common/oauth2/v2.0/token")])
        self.assertEqual(recorded[0]["headers"]["Authorization"], "Bearer test-token")
        self.assertEqual(recorded[0]["status"], 200)
        self.assertEqual(recorded[1]["body"], "grant_type=x")
        self.assertGreaterEqual(recorded[1]["end_ms"] - recorded[1]["start_ms"], 1.0)
        stats = await self.control("GET", "stats")
        self.assertEqual((stats["count"], stats["in_flight"]), (2, 0))
        await self.control("DELETE", "requests")
        self.assertEqual((await self.control("GET", "stats"))["count"], 0)

    async def test_geo_answer_is_configurable(self):
        await self.control("POST", "geo", {"status": 429, "body": '{"error":true,"reason":"RateLimited"}'})
        response = await self.send("GET", "/json/")
        self.assertEqual((response.status, response.body), (429, b'{"error":true,"reason":"RateLimited"}'))
        await self.control("POST", "reset")
        self.assertEqual(json.loads((await self.send("GET", "/json/")).body)["country_name"], "Demo Land")


class GeneratedDrivesTest(unittest.TestCase):
    def snapshot(self, **spec):
        drive = fake_drive.Drive(BASE)
        summary = sample_drive.generate(drive, **spec)
        return summary, [(item.id, drive.path_of(item), item.size, item.hashes) for item in drive.items.values()]

    def test_same_seed_same_drive(self):
        first = self.snapshot(folders=30, files=500, dupes=0.3, seed=5)
        self.assertEqual(first, self.snapshot(folders=30, files=500, dupes=0.3, seed=5))
        self.assertNotEqual(first[1], self.snapshot(folders=30, files=500, dupes=0.3, seed=6)[1])
        summary, items = first
        self.assertEqual(len(items), 1 + 30 + 500)
        self.assertGreater(summary["duplicates"], 100)
        self.assertEqual(sample_drive.parse_generate_spec("folders=2,files=3,dupes=0.5,seed=9"),
                         {"folders": 2, "files": 3, "dupes": 0.5, "seed": 9})

    def test_sample_drive_holds_every_kind_of_case(self):
        drive = fake_drive.Drive(BASE)
        fake_drive.load_tree(drive, sample_drive.sample_tree())
        files = [item for item in drive.items.values() if item.kind == "file"]
        names = [item.name for item in files]
        self.assertIn("Photo.JPG", names)
        self.assertIn("photo.jpg", names)
        self.assertTrue(any(item.kind == "package" for item in drive.items.values()))
        self.assertTrue(any(item.is_folder and len(item.children) > 999 for item in drive.items.values()))
        self.assertTrue(any(item.hashes is None for item in files))
        self.assertTrue(any(item.hashes == {"sha1Hash": fake_drive.sha1_for(item.content)} for item in files))
        self.assertTrue(any(item.size == 0 for item in files))
        self.assertTrue(any("," in name for name in names) and any("'" in name for name in names))
        self.assertTrue(any(not name.isascii() for name in names))
        by_key = {}
        for item in files:
            by_key.setdefault((item.name.lower(), item.size), set()).add(item.content)
        self.assertTrue(any(len(contents) > 1 for contents in by_key.values()), "same name and size, other content")
        by_content = {}
        for item in files:
            by_content.setdefault(item.content, set()).add(item.name.lower())
        self.assertTrue(any(len(names) > 1 for names in by_content.values()), "same content, other names")


class SocketTest(unittest.TestCase):
    """The server as a process, over real connections."""

    @classmethod
    def setUpClass(cls):
        cls.process = subprocess.Popen([sys.executable, str(TOOLS / "fake_services.py"), "--port", "0", "--no-sample",
                                        "--parent-pid", str(os.getpid())], stdout=subprocess.PIPE)
        line = cls.process.stdout.readline().decode()
        cls.port = int(line.split()[1])

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait(10)
        cls.process.stdout.close()

    def call(self, connection, method, target, body=None, headers=None):
        connection.request(method, target, body=body, headers=headers or {})
        response = connection.getresponse()
        return response, response.read()

    def test_keep_alive_and_content_length(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port)
        self.call(connection, "POST", "/_control/reset")
        for target in ("/v1.0/me", "/v1.0/me/drive", "/json/", "/v1.0/me/drive/root/children"):
            response, body = self.call(connection, "GET", target, headers={"Authorization": "Bearer test-token"})
            self.assertEqual(response.status, 200)
            self.assertEqual(int(response.getheader("Content-Length")), len(body))
            self.assertEqual(response.version, 11)
        # A body large enough for clients to ask "Expect: 100-continue" first.
        tree = json.dumps(flat_folder(3000)).encode()
        response, body = self.call(connection, "POST", "/_control/drive", tree, {"Expect": "100-continue"})
        self.assertEqual(response.status, 200, body)
        self.assertEqual(len(json.loads(body)["ids"]), 3002)
        connection.close()

    def test_many_requests_in_flight_at_once(self):
        control = http.client.HTTPConnection("127.0.0.1", self.port)
        self.call(control, "POST", "/_control/reset")
        self.call(control, "POST", "/_control/delay", b'{"ms": 300}')
        statuses = []

        def one():
            connection = http.client.HTTPConnection("127.0.0.1", self.port)
            statuses.append(self.call(connection, "GET", "/v1.0/me", headers={"Authorization": "Bearer test-token"})[0]
                            .status)
            connection.close()

        threads = [threading.Thread(target=one) for _ in range(64)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        stats = json.loads(self.call(control, "GET", "/_control/stats")[1])
        self.assertEqual(statuses, [200] * 64)
        self.assertEqual(stats["count"], 64)
        self.assertGreaterEqual(stats["peak_in_flight"], 32)
        self.call(control, "POST", "/_control/delay", b'{"ms": 0}')
        control.close()


if __name__ == "__main__":
    unittest.main()
