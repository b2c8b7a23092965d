"""The fake Microsoft identity platform of fake_services.py: the authorization page, the token
endpoint and the device-code endpoints, for confidential clients (a secret and a web redirect that
hands the code to the URL scheme) and for public ones (no secret, PKCE, a loopback redirect on any
port, device codes). Services in fake_services.py takes these routes from `IdentityPlatform`.
Python standard library only.
"""

import base64
import hashlib
import html
import json
import secrets
import time
import urllib.parse
import uuid

PLAIN_JSON = "application/json; charset=utf-8"
TENANTS = ("consumers", "common")
URL_SCHEME = "corvane-dupewise"
# The demo's Microsoft app, registered here as a public client ("Mobile and desktop applications").
DEMO_CLIENT_ID = "00000000-0000-4000-8000-00000000d3e0"
LOOPBACK_HOSTS = ("localhost", "127.0.0.1", "::1")
DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"

# The identity platform's settings under /_control/config.
CONFIG_DEFAULTS = {
    "public_clients": [DEMO_CLIENT_ID],       # client ids registered as public: no secret, PKCE required
    "public_redirects": ["http://localhost"],  # their redirect URIs (a loopback one matches any port)
    "device_interval_s": 5,                    # the polling interval a device code asks for
    "device_expires_s": 900,                   # a device code's lifetime
    "device_script": None,                     # answers for the next device-code polls, in order
}


class Answer:
    """An answer in the shape fake_services.py sends (its HttpResponse): status, headers, body,
    and no special action."""
    __slots__ = ("status", "headers", "body", "action")

    def __init__(self, status, body=b"", headers=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        self.headers = list(headers or [])
        self.action = None


def json_answer(status, value, headers=None):
    return Answer(status, json.dumps(value, separators=(",", ":")), [("Content-Type", PLAIN_JSON)] + list(headers or []))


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
    return json_answer(status, body, [("Cache-Control", "no-store, no-cache"), ("Pragma", "no-cache")])


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")


def is_loopback(uri):
    parts = urllib.parse.urlsplit(uri)
    return parts.scheme == "http" and (parts.hostname or "") in LOOPBACK_HOSTS


def redirect_matches(registered, given):
    """The platform's rule: scheme, host and path must be equal; the port too, except for a
    loopback address, where any port matches (desktop apps listen on one the system chose)."""
    try:
        r, g = urllib.parse.urlsplit(registered), urllib.parse.urlsplit(given)
        r_port, g_port = r.port, g.port
    except ValueError:
        return False
    if r.scheme != g.scheme or (r.hostname or "") != (g.hostname or "") or (r.path or "/") != (g.path or "/"):
        return False
    if g.query or g.fragment:
        return False
    return is_loopback(registered) or r_port == g_port


def with_query(uri, **params):
    return uri + ("&" if "?" in uri else "?") + urllib.parse.urlencode(params)


class IdentityPlatform:
    """Routes of the identity platform, mixed into fake_services.Services (which holds `config`,
    `codes`, `issued_access`, `issued_refresh`, `drive` and `base_url`)."""

    def reset_identity(self):
        self.devices = {}  # device_code -> {"user_code", "client_id", "scope", "expires", "interval", ...}

    def is_public(self, client_id):
        return client_id in (self.config.get("public_clients") or [])

    def authorize(self, request, tenant):
        options = dict(urllib.parse.parse_qsl(request.query, keep_blank_values=True))
        raw_state = None
        for part in request.query.split("&"):
            if part.startswith("state="):
                raw_state = part[len("state="):]
        expected = self.config["expected_client_id"]
        client_id = options.get("client_id")
        redirect = options.get("redirect_uri")
        problem = None
        if options.get("response_type") != "code":
            problem = "response_type must be code."
        elif not client_id:
            problem = "The request must contain client_id."
        elif expected is not None and client_id != expected and not self.is_public(client_id):
            problem = f"Application with identifier '{client_id}' was not found."
        elif not redirect:
            problem = "The request must contain redirect_uri."
        elif self.is_public(client_id):
            if not any(redirect_matches(r, redirect) for r in self.config.get("public_redirects") or []):
                problem = (f"AADSTS50011: The redirect URI '{redirect}' specified in the request does not match the "
                           f"redirect URIs configured for the application '{client_id}'.")
            elif not options.get("code_challenge") or options.get("code_challenge_method") != "S256":
                problem = ("AADSTS9002325: Proof Key for Code Exchange is required for cross-origin authorization "
                           "code redemption.")
        if problem is not None:
            page = ("<!doctype html><title>Sign-in error</title><h1>We couldn't sign you in</h1>"
                    f"<p>{html.escape(problem)}</p>")
            return Answer(400, page, [("Content-Type", "text/html; charset=utf-8")])
        code = "M.C5_BAY.2.U." + str(uuid.uuid4())
        self.codes[code] = {"client_id": client_id, "redirect_uri": redirect,
                            "code_challenge": options.get("code_challenge"),
                            "code_challenge_method": options.get("code_challenge_method"),
                            "scope": options.get("scope"), "tenant": tenant, "used": False}
        if is_loopback(redirect):
            # A desktop app's own listener: the browser goes to it, as the real platform sends it.
            state = {} if "state" not in options else {"state": options["state"]}
            accept = with_query(redirect, code=code, **state)
            cancel = with_query(redirect, error="access_denied",
                                error_description="AADSTS65004: User declined to consent to access the app.", **state)
        else:
            # A web redirect: the maker's callback page hands the answer to the URL scheme.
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
        return Answer(200, page, [("Content-Type", "text/html; charset=utf-8"), ("Cache-Control", "no-store")])

    @staticmethod
    def form_of(request):
        """The form fields (first of each name), or an error answer."""
        content_type = (request.header("Content-Type") or "").lower()
        if not content_type.startswith("application/x-www-form-urlencoded"):
            return None, identity_error(400, "invalid_request", 900144,
                                        "The request body must contain the following parameter: 'grant_type'.")
        try:
            text = request.body.decode("utf-8")
        except UnicodeDecodeError:
            return None, identity_error(400, "invalid_request", 900144, "The request body is not valid UTF-8.")
        form = {}
        for key, value in urllib.parse.parse_qsl(text, keep_blank_values=True):
            form.setdefault(key, value)
        return form, None

    def client_problem(self, form):
        """None when the client may ask, else the error answer."""
        client_id = form.get("client_id")
        if not client_id:
            return identity_error(400, "invalid_request", 900144,
                                  "The request body must contain the following parameter: 'client_id'.")
        if self.is_public(client_id):
            if "client_secret" in form or "client_assertion" in form:
                return identity_error(401, "invalid_client", 700025, "Client is public so neither 'client_assertion' "
                                      "nor 'client_secret' should be presented.")
            return None
        expected_id = self.config["expected_client_id"]
        if expected_id is not None and client_id != expected_id:
            return identity_error(400, "unauthorized_client", 700016,
                                  f"Application with identifier '{client_id}' was not found in the directory.")
        expected_secret = self.config["expected_client_secret"]
        if expected_secret is not None and form.get("client_secret") != expected_secret:
            return identity_error(401, "invalid_client", 7000215, "Invalid client secret provided.")
        return None

    def token(self, request):
        form, refused = self.form_of(request)
        if refused is not None:
            return refused
        if not form.get("grant_type"):
            return identity_error(400, "invalid_request", 900144,
                                  "The request body must contain the following parameter: 'grant_type'.")
        refused = self.client_problem(form)
        if refused is not None:
            return refused
        client_id = form["client_id"]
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
        if grant == DEVICE_GRANT:
            return self.device_poll(form)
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
        return json_answer(200, answer, [("Cache-Control", "no-store, no-cache"), ("Pragma", "no-cache")])

    # Device codes (RFC 8628).

    def devicecode(self, request, tenant):
        form, refused = self.form_of(request)
        if refused is not None:
            return refused
        refused = self.client_problem(form)
        if refused is not None:
            return refused
        device_code = "DAQABAAEAAAD" + secrets.token_urlsafe(48)
        user_code = "".join(secrets.choice("ABCDEFGHJKLMNPQRSTUVWXYZ23456789") for _ in range(9))
        lifetime = int(self.config["device_expires_s"])
        interval = int(self.config["device_interval_s"])
        script = self.config.get("device_script")
        self.devices[device_code] = {"user_code": user_code, "client_id": form["client_id"], "tenant": tenant,
                                     "scope": form.get("scope"), "expires": time.monotonic() + lifetime,
                                     "interval": interval, "last_poll": None, "decision": None,
                                     "script": list(script) if script else []}
        verification = f"{self.base_url}/devicelogin"
        return json_answer(200, {
            "user_code": user_code, "device_code": device_code, "verification_uri": verification,
            "expires_in": lifetime, "interval": interval,
            "message": f"To sign in, use a web browser to open the page {verification} and enter the code "
                       f"{user_code} to authenticate."})

    def device_poll(self, form):
        record = self.devices.get(form.get("device_code") or "")
        if record is None or record["client_id"] != form["client_id"]:
            return identity_error(400, "invalid_grant", 70000,
                                  "The provided value for the 'device_code' parameter is not valid.")
        now = time.monotonic()
        last, record["last_poll"] = record["last_poll"], now
        outcome = record["script"].pop(0) if record["script"] else None
        if outcome is None:
            if now >= record["expires"]:
                outcome = "expired_token"
            elif record["decision"] is not None:
                outcome = record["decision"]
            elif last is not None and now - last < record["interval"]:
                outcome = "slow_down"
            else:
                outcome = "authorization_pending"
        if outcome == "slow_down":
            record["interval"] += 5
        if outcome == "success":
            del self.devices[form["device_code"]]
            return self.issue_tokens(record["client_id"], record["scope"])
        numbers = {"authorization_pending": (70016, "OAuth 2.0 device flow error. Authorization is pending. "
                                                    "Continue polling."),
                   "slow_down": (70016, "Polling too fast: slow down."),
                   "expired_token": (70020, "The provided value for the input parameter 'device_code' is not "
                                            "valid. This device code has expired."),
                   "authorization_declined": (70019, "The end user denied the authorization request."),
                   "access_denied": (70019, "The end user denied the authorization request.")}
        number, description = numbers.get(outcome, (70000, f"{outcome}."))
        return identity_error(400, outcome, number, description)

    def device_page(self):
        page = ("<!doctype html><title>Enter code</title><h1>Enter code</h1>"
                "<p>The demo's identity platform takes device codes through its control API "
                "(POST /_control/device).</p>")
        return Answer(200, page, [("Content-Type", "text/html; charset=utf-8")])

    def c_device(self, body, options):
        """{"user_code", "decision": "success" | "authorization_declined" | "access_denied"}: the user's
        answer on the other device; without a body, the device codes waiting."""
        user_code = body.get("user_code")
        if user_code is None:
            return {"devices": [{"user_code": r["user_code"], "interval": r["interval"], "decision": r["decision"]}
                                for r in self.devices.values()]}
        decision = body.get("decision", "success")
        for record in self.devices.values():
            if record["user_code"] == user_code:
                record["decision"] = decision
                return {"ok": True}
        raise ValueError(f"no device code waits for the user code {user_code!r}")
