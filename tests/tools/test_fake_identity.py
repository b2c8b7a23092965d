"""Tests of the fake identity platform's public clients: no secret, PKCE, loopback redirects on any
port, the sign-in page's way back to the app's listener, and device codes."""

import html
import json
import re
import unittest
import urllib.parse

from test_fake_services import FORM, ServicesCase

import fake_identity

PUBLIC = fake_identity.DEMO_CLIENT_ID
CHALLENGE = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"  # RFC 7636, appendix B
VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"


class PublicClientTest(ServicesCase):
    async def authorize(self, redirect, challenge=CHALLENGE, client=PUBLIC):
        query = urllib.parse.urlencode({"client_id": client, "response_type": "code", "redirect_uri": redirect,
                                        "scope": "Files.ReadWrite.All User.Read offline_access",
                                        "code_challenge": challenge, "code_challenge_method": "S256",
                                        "state": "s+t/ä"})
        return await self.send("GET", "/consumers/oauth2/v2.0/authorize?" + query)

    async def token(self, fields, path="/consumers/oauth2/v2.0/token"):
        response = await self.send("POST", path, FORM, urllib.parse.urlencode(fields).encode())
        return response.status, json.loads(response.body)

    def accept_link(self, page):
        return html.unescape(re.search(r'id="accept" href="([^"]+)"', page).group(1))

    async def test_loopback_redirects_match_on_scheme_host_and_path_with_any_port(self):
        cases = [("http://localhost:50123", 200), ("http://localhost:1/", 200), ("http://localhost", 200),
                 ("http://127.0.0.1:50123", 400), ("https://localhost:50123", 400),
                 ("http://localhost:50123/other", 400), ("http://localhost.evil.example:50123", 400),
                 ("corvane-dupewise://auth", 400)]
        for redirect, status in cases:
            with self.subTest(redirect=redirect):
                response = await self.authorize(redirect)
                self.assertEqual(response.status, status, response.body)

    async def test_the_page_sends_the_browser_to_the_listener_with_code_and_state(self):
        page = (await self.authorize("http://localhost:50123")).body.decode()
        link = urllib.parse.urlsplit(self.accept_link(page))
        self.assertEqual((link.scheme, link.hostname, link.port, link.path), ("http", "localhost", 50123, ""))
        query = urllib.parse.parse_qs(link.query)
        self.assertEqual(query["state"], ["s+t/ä"])
        cancel = html.unescape(re.search(r'id="cancel" href="([^"]+)"', page).group(1))
        self.assertEqual(urllib.parse.parse_qs(urllib.parse.urlsplit(cancel).query)["error"], ["access_denied"])

        fields = {"client_id": PUBLIC, "code": query["code"][0], "redirect_uri": "http://localhost:50123",
                  "grant_type": "authorization_code", "scope": "Files.ReadWrite.All User.Read offline_access",
                  "code_verifier": VERIFIER}
        status, body = await self.token(dict(fields, client_secret="anything"))
        self.assertEqual((status, body["error"]), (401, "invalid_client"))
        self.assertIn("AADSTS700025", body["error_description"])
        status, body = await self.token(dict(fields, redirect_uri="http://localhost:50124"))
        self.assertEqual((status, body["error"]), (400, "invalid_grant"))
        status, body = await self.token(fields)
        self.assertEqual(status, 200, body)

    async def test_a_public_client_must_send_a_challenge(self):
        response = await self.authorize("http://localhost:50123", challenge="")
        self.assertEqual(response.status, 400)
        self.assertIn("AADSTS9002325", response.body.decode())

    async def test_a_confidential_client_still_goes_through_the_scheme(self):
        page = (await self.authorize("https://example.com/cb", client="cid")).body.decode()
        self.assertTrue(self.accept_link(page).startswith("corvane-dupewise://auth?code="))


class DeviceCodeTest(ServicesCase):
    async def start(self, client=PUBLIC, tenant="consumers"):
        response = await self.send("POST", f"/{tenant}/oauth2/v2.0/devicecode", FORM,
                                   urllib.parse.urlencode({"client_id": client, "scope": "User.Read offline_access"}).encode())
        self.assertEqual(response.status, 200, response.body)
        return json.loads(response.body)

    async def poll(self, device_code, client=PUBLIC):
        response = await self.send("POST", "/consumers/oauth2/v2.0/token", FORM, urllib.parse.urlencode(
            {"client_id": client, "grant_type": fake_identity.DEVICE_GRANT, "device_code": device_code}).encode())
        return response.status, json.loads(response.body)

    async def test_pending_then_too_fast_then_the_users_decision(self):
        code = await self.start()
        self.assertEqual(set(code), {"user_code", "device_code", "verification_uri", "expires_in", "interval",
                                     "message"})
        self.assertIn(code["user_code"], code["message"])
        status, body = await self.poll(code["device_code"])
        self.assertEqual((status, body["error"]), (400, "authorization_pending"))
        status, body = await self.poll(code["device_code"])  # at once: faster than the interval
        self.assertEqual((status, body["error"]), (400, "slow_down"))
        await self.control("POST", "device", {"user_code": code["user_code"], "decision": "success"})
        status, body = await self.poll(code["device_code"])
        self.assertEqual(status, 200, body)
        self.assertIn("refresh_token", body)
        status, body = await self.poll(code["device_code"])  # used up
        self.assertEqual((status, body["error"]), (400, "invalid_grant"))

    async def test_denial_expiry_and_a_script(self):
        code = await self.start()
        await self.control("POST", "device", {"user_code": code["user_code"], "decision": "authorization_declined"})
        self.assertEqual((await self.poll(code["device_code"]))[1]["error"], "authorization_declined")

        await self.control("POST", "config", {"device_expires_s": 0})
        code = await self.start()
        self.assertEqual((await self.poll(code["device_code"]))[1]["error"], "expired_token")

        await self.control("POST", "config", {"device_expires_s": 900,
                                              "device_script": ["slow_down", "access_denied"]})
        code = await self.start()
        self.assertEqual((await self.poll(code["device_code"]))[1]["error"], "slow_down")
        self.assertEqual((await self.poll(code["device_code"]))[1]["error"], "access_denied")

    async def test_a_public_client_may_not_send_a_secret(self):
        response = await self.send("POST", "/consumers/oauth2/v2.0/devicecode", FORM, urllib.parse.urlencode(
            {"client_id": PUBLIC, "scope": "User.Read", "client_secret": "x"}).encode())
        self.assertEqual(response.status, 401)
        self.assertIn("AADSTS700025", json.loads(response.body)["error_description"])


if __name__ == "__main__":
    unittest.main()
