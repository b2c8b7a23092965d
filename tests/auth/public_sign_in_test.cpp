// A public client's sign-in against the fake identity platform: the loopback listener (an HTTP
// client plays the browser), the requests it refuses, its timeout and cancel, the token requests
// without a secret, and device codes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <netdb.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.hpp"
#include "auth/credentials.hpp"
#include "auth/device_code.hpp"
#include "harness.hpp"
#include "http/client.hpp"
#include "support/fake_services.hpp"

namespace dupewise::auth {
namespace {

using namespace std::chrono_literals;
using test_support::FakeServices;
using testing::Harness;

// Registered with the fake as a public client.
constexpr std::string_view kPublicClient = "00000000-0000-4000-8000-00000000d3e0";

// The fake's login URL replaces the default so every sign-in request reaches the fake. An empty
// Secret marks the client as public, so the listener and PKCE path are taken instead of the fixed
// web redirect used in SchemeSignInTest.
Settings public_settings(const FakeServices& fake) {
  Settings settings = Settings::defaults();
  settings.login_url = fake.login_url();
  settings.client_id = std::string(kPublicClient);
  settings.client_secret = Secret();
  return settings;
}

// An in-memory credential store for the harness. Every call takes the mutex, so it can be used
// from the harness's threads while a test reads `values` directly, as the device-code test does
// once the call has returned.
class MemoryStore final : public shell::CredentialStore {
 public:
  // A name that was never set gives an empty optional, not an error. This lets a caller tell "no
  // entry" apart from a failing store.
  Result<std::optional<std::string>> get(std::string_view name) override {
    std::lock_guard lock(mutex);
    auto it = values.find(std::string(name));
    return it == values.end() ? std::optional<std::string>{} : std::optional<std::string>(it->second);
  }
  Status set(std::string_view name, std::string_view value) override {
    std::lock_guard lock(mutex);
    values[std::string(name)] = std::string(value);
    return success();
  }
  Status remove(std::string_view name) override {
    std::lock_guard lock(mutex);
    values.erase(std::string(name));
    return success();
  }
  // Public so tests can check what was kept, or that nothing was, without going through get().
  std::mutex mutex;
  std::map<std::string, std::string> values;
};

// The query parameter `name` of `url`, still encoded.
std::string param(const std::string& url, const std::string& name) {
  // Searching for "?name=" and then "&name=" anchors the match at a parameter boundary, so "state"
  // never matches inside "xstate=". Example: "...?a=1&state=ab&b=2": `at` lands on '&', and moving
  // on by 6+1 reaches "ab". find('&') then gives a length of 2. For the last parameter, find
  // returns npos, and the huge length makes substr take the rest of the url.
  const std::string key = name + "=";
  std::size_t at = url.find("?" + key);
  if (at == std::string::npos) at = url.find("&" + key);
  if (at == std::string::npos) return {};
  at += key.size() + 1;
  return url.substr(at, url.find('&', at) - at);
}

// Decodes application/x-www-form-urlencoded text: '+' becomes a space and "%XY" becomes the byte
// with hex value XY, so "%2B" gives '+'.
std::string form_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The accept link reaches us as an HTML attribute, so '&' between its query parameters arrives as
// "&amp;". It must be turned back before the link can be requested or split with param().
std::string html_unescape(std::string text) {
  for (auto [from, to] : {std::pair{"&amp;", "&"}, std::pair{"&#x27;", "'"}, std::pair{"&quot;", "\""}}) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::string_view(from).size(), to);
    }
  }
  return text;
}

// The browser's GET: status and body, or status 0 and the client's error as the body.
struct Page {
  long status = 0;
  std::string body;
};
// Each call builds its own one-thread runtime and blocks on the future from co_spawn until the
// coroutine finishes. A plain test thread can therefore play the browser while the harness's own
// runtime runs the listener.
Page get(const std::string& url) {
  runtime::Runtime rt(1);
  return boost::asio::co_spawn(
             rt.executor(),
             [url]() -> runtime::Task<Page> {
               http::Client client;
               http::Request request;
               request.url = url;
               auto response = co_await client.send(std::move(request));
               if (!response) co_return Page{0, response.error()};
               co_return Page{response->status, response->body};
             },
             boost::asio::use_future)
      .get();
}

// What the sign-in page's button links to: the listener's address with the code and state.
std::string accept_link(const std::string& auth_url) {
  // Requests the fake's sign-in page and takes the href of the element with id "accept", up to the
  // next double quote. Any other status, or a page without that element, gives "", which the
  // callers' starts_with checks then reject.
  Page page = get(auth_url);
  if (page.status != 200) return {};
  const std::string marker = "id=\"accept\" href=\"";
  auto at = page.body.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  return html_unescape(page.body.substr(at, page.body.find('"', at) - at));
}

// A raw connection to the listener on 127.0.0.1: sends `request` (maybe in parts) and reads the
// whole answer, "" when the connection is refused.
class RawClient {
 public:
  // The 5-second receive timeout bounds answer(): against a listener that never replies, it
  // returns whatever arrived instead of hanging the test. `connected_` records whether connect
  // succeeded, which the tests use to tell whether anything is still listening on the port.
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a connection the listener already closed into an error return
  // instead of SIGPIPE, which would end the test process.
  void send(std::string_view bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  std::string answer() const {
    std::string text;
    char buffer[4096];
    // Reads until the peer closes (recv gives 0) or until an error or the receive timeout (recv
    // gives -1). A refused connection yields "" this way.
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The text up to the first CRLF, e.g. "HTTP/1.1 400 Bad Request". An empty answer gives "".
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string request_for(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

class PublicSignInTest : public ::testing::Test {
 protected:
  // `fake` and `store` are declared before `harness`, so both exist when the harness is built from
  // them. Moving `harness` above them would hand it an unbuilt fake.
  explicit PublicSignInTest(SignInLimits limits = {}) : harness(public_settings(fake), store, {}, limits) {}

  std::string auth_url(std::string_view account_type = "personal") {
    // The command answers with a JSON string, which is parsed to get the bare URL.
    auto url = harness.call("get_auth_url", std::string(R"({"accountType":")") + std::string(account_type) + "\"}");
    if (!url) throw std::runtime_error(url.error());
    return std::string(boost::json::parse(url.value()).as_string());
  }
  static int port_of(const std::string& url) {
    const std::string redirect = form_decode(param(url, "redirect_uri"));
    return std::stoi(redirect.substr(std::string_view("http://localhost:").size()));
  }

  FakeServices fake;
  MemoryStore store;
  Harness harness;
};

// Checks the whole public flow: the authorize URL, the browser's trip through the listener, the
// callback event, then a code exchange and a refresh.
TEST_F(PublicSignInTest, SignsInThroughTheLoopbackListenerWithoutASecret) {
  const std::string url = auth_url("business");
  EXPECT_TRUE(url.starts_with(fake.login_url() + "/common/oauth2/v2.0/authorize?client_id=")) << url;
  const std::string redirect = form_decode(param(url, "redirect_uri"));
  EXPECT_TRUE(redirect.starts_with("http://localhost:")) << redirect;
  EXPECT_EQ(param(url, "code_challenge_method"), "S256");
  const std::string state = param(url, "state");
  EXPECT_GE(state.size(), 32u);
  // The public flow must draw a fresh random state rather than the fixed value the secret build
  // sends (see SchemeSignInTest).
  EXPECT_NE(state, "12345:onedrive");

  // The browser: the sign-in page's button leads to the listener, which answers with our page.
  const std::string link = accept_link(url);
  ASSERT_TRUE(link.starts_with(redirect + "?")) << link;
  Page landing = get(link);
  EXPECT_EQ(landing.status, 200) << landing.body;
  EXPECT_NE(landing.body.find("Signed in. You can close this tab and return to Dupewise."), std::string::npos);
  // The landing page must not repeat the authorization code it received.
  EXPECT_EQ(landing.body.find(form_decode(param(link, "code"))), std::string::npos);

  auto code = harness.events().wait_for("auth-callback", 5s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(boost::json::parse(*code).as_string(), form_decode(param(link, "code")));
  // The app is brought to the front exactly once, when the callback arrives.
  EXPECT_EQ(harness.platform().brought_to_front.load(), 1);
  // The listener has closed: nothing answers on its port any more.
  EXPECT_FALSE(RawClient(port_of(url)).connected());

  auto tokens = harness.call("exchange_code", R"({"code":)" + json::quoted(boost::json::parse(*code).as_string()) +
                                                  R"(,"accountType":"business"})");
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  const std::string refresh(boost::json::parse(tokens.value()).at("refresh_token").as_string());
  auto renewed =
      harness.call("refresh_token", R"({"refreshToken":)" + json::quoted(refresh) + R"(,"accountType":"business"})");
  ASSERT_TRUE(renewed.ok()) << renewed.error();

  // The exchange carried the verifier and the loopback redirect; no request carried a secret.
  int token_requests = 0;
  for (const auto& request : fake.requests()) {
    const std::string body(request.at("body").as_string());
    EXPECT_EQ(body.find("client_secret"), std::string::npos) << body;
    if (request.at("path").as_string() != "/common/oauth2/v2.0/token") continue;
    ++token_requests;
    if (body.find("grant_type=authorization_code") != std::string::npos) {
      EXPECT_NE(body.find("&redirect_uri=" + http::form_encode(redirect) + "&"), std::string::npos) << body;
      EXPECT_NE(body.find("&code_verifier="), std::string::npos) << body;
    }
  }
  // One authorization_code exchange plus one refresh.
  EXPECT_EQ(token_requests, 2);
}

TEST_F(PublicSignInTest, RefusesEveryOtherRequestAndStillTakesTheRightOne) {
  const std::string url = auth_url();
  const int port = port_of(url);
  const std::string state = param(url, "state");

  // A slow client: connected, half a request, never finished. It holds nothing up.
  RawClient slow(port);
  ASSERT_TRUE(slow.connected());
  // No CRLF is ever sent, so this request never completes. The refused requests below must still
  // each get their answer while it hangs.
  slow.send("GET /?code=slow&state=" + state);

  struct Case {
    std::string what;
    std::string request;
  };
  const std::vector<Case> refused{
      {"wrong state", request_for("/?code=c1&state=" + state + "x")},
      {"no state", request_for("/?code=c1")},
      {"two states", request_for("/?code=c1&state=" + state + "&state=" + state)},
      {"wrong path", request_for("/callback?code=c1&state=" + state)},
      {"no code", request_for("/?state=" + state)},
      {"a POST", "POST /?code=c1&state=" + state + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"not HTTP", "hello\r\n\r\n"},
      {"longer than 8 KiB",
       "GET /?code=c1&state=" + state + " HTTP/1.1\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n"},
  };
  // Each malformed or mismatched request gets a 400 on its own connection, and the listener keeps
  // accepting afterwards.
  for (const auto& c : refused) {
    RawClient client(port);
    ASSERT_TRUE(client.connected()) << c.what;
    client.send(c.request);
    EXPECT_EQ(status_line(client.answer()), "HTTP/1.1 400 Bad Request") << c.what;
  }
  // None of the refused requests may reach the app as a callback.
  EXPECT_FALSE(harness.events().wait_for("auth-callback", 50ms).has_value());

  RawClient right(port);
  // The code arrives percent-encoded. The event must carry it decoded: "%2B" becomes '+', "%2F"
  // becomes '/'.
  right.send(request_for("/?code=the%2Bright%2Fcode&state=" + state));
  const std::string answer = right.answer();
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  auto code = harness.events().wait_for("auth-callback", 5s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(boost::json::parse(*code).as_string(), "the+right/code");

  // Exactly one: a second request, even a right one, finds nothing listening; the slow client
  // was closed.
  EXPECT_FALSE(RawClient(port).connected());
  // The listener closed the half-finished connection without replying, so recv sees the close at
  // once and returns nothing.
  EXPECT_EQ(slow.answer(), "");
  int callbacks = 0;
  for (const auto& [name, payload] : harness.events().all()) callbacks += name == "auth-callback" ? 1 : 0;
  EXPECT_EQ(callbacks, 1);
}

TEST_F(PublicSignInTest, AnErrorFromTheBrowserEndsTheSignInWithItsDescriptionEscaped) {
  const std::string url = auth_url();
  RawClient client(port_of(url));
  // The description is "<b>no</b>" percent-encoded. The page must show it HTML-escaped, while the
  // event carries the raw text.
  client.send(request_for("/?error=access_denied&error_description=%3Cb%3Eno%3C%2Fb%3E&state=" + param(url, "state")));
  const std::string answer = client.answer();
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("&lt;b&gt;no&lt;/b&gt;"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("<b>no"), std::string::npos);
  auto error = harness.events().wait_for("auth-error", 5s);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(boost::json::parse(*error), boost::json::parse(R"({"error":"access_denied","description":"<b>no</b>"})"));
}

TEST_F(PublicSignInTest, CancelAndASecondSignInCloseTheListenerAtOnce) {
  const std::string first = auth_url();
  const std::string second = auth_url();
  // Asking for a second URL replaces the first sign-in. Its listener is gone at once and only the
  // second port accepts connections.
  EXPECT_NE(param(first, "state"), param(second, "state"));
  EXPECT_FALSE(RawClient(port_of(first)).connected());
  EXPECT_TRUE(RawClient(port_of(second)).connected());

  ASSERT_TRUE(harness.call("cancel_sign_in", "{}").ok());
  EXPECT_FALSE(RawClient(port_of(second)).connected());
  // A cancelled sign-in tells the page nothing: it asked for the end itself.
  EXPECT_TRUE(harness.events().all().empty());
}

// The local addresses (as the kernel writes them, hex) of the sockets listening on `port`.
std::vector<std::string> listening_addresses(int port) {
  // Reads the kernel's socket tables. Each line's second field is "ADDR:PORT" in hex, and state
  // "0A" marks a listening socket. The port is formatted the same way, e.g. 8080 becomes "1F90",
  // so the text can be compared directly.
  std::vector<std::string> found;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.find(':');
      if (state == "0A" && local.substr(colon + 1) == wanted) found.push_back(local.substr(0, colon));
    }
  }
  return found;
}

TEST_F(PublicSignInTest, TheListenerBindsOnlyLoopbackAddresses) {
  const auto addresses = listening_addresses(port_of(auth_url()));
  ASSERT_FALSE(addresses.empty());
  for (const auto& address : addresses) {
    // 127.0.0.1 (little-endian in the table) or ::1; never 0.0.0.0, :: or another interface.
    EXPECT_TRUE(address == "0100007F" || address == "00000000000000000000000001000000") << address;
  }
  // /proc/net/tcp is read before tcp6, so a first entry of "0100007F" shows an IPv4 loopback
  // socket is among them.
  EXPECT_EQ(addresses.front(), "0100007F");
}

// A 600 ms overall wait and 150 ms per client, so the timeout paths finish quickly.
SignInLimits short_limits() {
  SignInLimits limits;
  limits.loopback.wait = 600ms;
  limits.loopback.client = 150ms;
  return limits;
}

class ShortWaitTest : public PublicSignInTest {
 protected:
  ShortWaitTest() : PublicSignInTest(short_limits()) {}
};

TEST_F(ShortWaitTest, ASlowClientIsRefusedAfterItsTimeAndTheWaitEndsWithTimedOut) {
  const std::string url = auth_url();
  const int port = port_of(url);
  RawClient slow(port);
  slow.send("GET /?code=x&state=" + param(url, "state"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(status_line(slow.answer()), "HTTP/1.1 400 Bad Request");
  // The client limit is 150 ms, and the check accepts anything from 100 ms on.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  // Still listening after the slow client: the right request would be taken.
  EXPECT_TRUE(RawClient(port).connected());

  auto error = harness.events().wait_for("auth-error", 5s);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(boost::json::parse(*error),
            boost::json::parse(R"({"error":"timed_out","description":"Sign-in timed out."})"));
  // Once the wait has timed out, the listener is closed.
  EXPECT_FALSE(RawClient(port).connected());
  EXPECT_FALSE(harness.events().wait_for("auth-callback", 10ms).has_value());
}

// ---- The scheme flow of a build with a secret ---------------------------------------------------

TEST(SchemeSignInTest, ABuildWithASecretKeepsItsWebRedirectFixedStateAndNoListener) {
  // A build with a client secret keeps the fixed web redirect and the fixed state, starts no
  // listener, and cancelling it emits no event.
  FakeServices fake;
  MemoryStore store;
  Settings settings = public_settings(fake);
  settings.client_id = "6731de76-14a6-49ae-97bc-6eba6914391e";
  settings.client_secret = Secret("Qx8~a.Zb3_cD+eF/gH=iJ2kL3mN4oP5qR6sT7uV");
  settings.redirect_uri = "https://corvane.com/auth/app/callback.php";
  Harness harness(settings, store);
  auto url = harness.call("get_auth_url", R"({"accountType":"personal"})");
  ASSERT_TRUE(url.ok());
  const std::string text(boost::json::parse(url.value()).as_string());
  EXPECT_EQ(form_decode(param(text, "redirect_uri")), settings.redirect_uri);
  EXPECT_TRUE(text.ends_with("&response_mode=query&state=12345:onedrive&prompt=select_account")) << text;
  // With the web redirect, the fake's accept button leads to the app's own URL scheme instead of a
  // localhost address.
  EXPECT_TRUE(accept_link(text).starts_with("corvane-dupewise://auth?code="));
  EXPECT_TRUE(harness.call("cancel_sign_in", "{}").ok());
  EXPECT_TRUE(harness.events().all().empty());
}

// ---- Device codes -----------------------------------------------------------------------------

SignInLimits fast_device() {
  // A device-flow "second" lasts 20 ms, so intervals and expiry times given in seconds become
  // short test waits.
  SignInLimits limits;
  limits.device.second = 20ms;
  return limits;
}

class DeviceCodeTest : public PublicSignInTest {
 protected:
  DeviceCodeTest() : PublicSignInTest(fast_device()) {}

  // Configures the fake's device endpoint. It gives one scripted answer per poll, a poll interval
  // of 1 second and the code's lifetime. With no scripted answers, every poll answers
  // "authorization_pending", as the last case of the expiry test relies on.
  void script(const std::vector<std::string>& answers, int expires_s = 900) {
    boost::json::object config;
    boost::json::array list;
    for (const auto& a : answers) list.emplace_back(a);
    config["device_script"] = list;
    config["device_interval_s"] = 1;
    config["device_expires_s"] = expires_s;
    fake.configure(config);
  }

  // Polls are the requests whose body carries "device_code=". Their start times in ms let the test
  // check the spacing between polls.
  std::vector<double> poll_starts() const {
    std::vector<double> starts;
    for (const auto& request : fake.requests()) {
      if (std::string_view(request.at("body").as_string()).find("device_code=") != std::string_view::npos) {
        starts.push_back(request.at("start_ms").to_number<double>());
      }
    }
    return starts;
  }
};

TEST_F(DeviceCodeTest, PollsThroughPendingAndSlowDownToTheTokensAndKeepsThem) {
  script({"authorization_pending", "slow_down", "authorization_pending", "success"});
  auto answer = harness.call("sign_in_device", R"({"accountType":"personal"})");
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto tokens = boost::json::parse(answer.value()).as_object();
  // Both tokens from the answer were written to the store under their entry names.
  EXPECT_EQ(store.values.at(std::string(kAccessTokenEntry)), tokens.at("access_token").as_string());
  EXPECT_EQ(store.values.at(std::string(kRefreshTokenEntry)), tokens.at("refresh_token").as_string());

  // The code was shown once, without the device code itself.
  auto shown = harness.events().wait_for("device-code", 0ms);
  ASSERT_TRUE(shown.has_value());
  const auto event = boost::json::parse(*shown).as_object();
  EXPECT_EQ(event.at("verification_uri").as_string(), fake.base_url() + "/devicelogin");
  // The user code shown to the person is 9 characters long.
  EXPECT_EQ(event.at("user_code").as_string().size(), 9u);
  EXPECT_FALSE(event.contains("device_code"));

  // One "second" is 20 ms here: the interval of 1, then 6 after slow_down.
  const auto starts = poll_starts();
  ASSERT_EQ(starts.size(), 4u);
  // The first gap is one interval of 20 ms. The lower bound of 19 allows 1 ms of timer slack, and
  // the upper bound of 100 shows the poll did not wait for a longer interval.
  EXPECT_GE(starts[1] - starts[0], 19.0);
  EXPECT_LT(starts[1] - starts[0], 100.0);
  // Both gaps after slow_down must be at least 6 × 20 = 120 ms, less 1 ms of slack.
  EXPECT_GE(starts[2] - starts[1], 119.0);
  EXPECT_GE(starts[3] - starts[2], 119.0);
  for (const auto& request : fake.requests()) {
    EXPECT_EQ(std::string_view(request.at("body").as_string()).find("client_secret"), std::string_view::npos);
  }
}

TEST_F(DeviceCodeTest, EndsOnExpiryDenialAndAPendingThatOutlivesTheCode) {
  struct Case {
    std::vector<std::string> answers;
    int expires_s;
    std::string_view error;
  };
  const std::vector<Case> cases{
      {{"authorization_pending", "expired_token"}, 900, kDeviceCodeExpired},
      {{"access_denied"}, 900, kSignInCancelled},
      {{"authorization_declined"}, 900, kSignInCancelled},
      {{}, 3, kDeviceCodeExpired},  // pending at every poll until the code's 3 "seconds" are over
  };
  // The fake is reconfigured before each case. The same harness runs every case, and a failed
  // device sign-in must leave the store empty.
  for (const auto& c : cases) {
    script(c.answers, c.expires_s);
    auto answer = harness.call("sign_in_device", R"({"accountType":"business"})");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_TRUE(store.values.empty());
}

// dupewise-cli on a machine without a browser: the code to enter is printed as an event line before
// the answer; a machine without a credential store still gets the tokens, and says why they were
// not kept.
TEST(DeviceCodeCliTest, PrintsTheCodeThenAnswersWithTheTokens) {
  // Runs the command-line tool as a separate process against the fake, with an empty client secret
  // so it signs in as a public client.
  FakeServices fake;
  boost::json::object config;
  config["device_script"] = boost::json::array{"authorization_pending", "success"};
  config["device_interval_s"] = 1;
  fake.configure(config);
  auto env = fake.environment();
  env["DUPEWISE_CLIENT_ID"] = std::string(kPublicClient);
  env["DUPEWISE_CLIENT_SECRET"] = "";
  // Points the session bus at a path that does not exist, so the tool has no credential store to
  // keep the tokens in.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
  auto run = test_support::run_cli({"invoke", "sign_in_device", R"({"accountType":"personal"})"}, {}, env);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::stringstream lines(run.out);
  std::string event_line;
  std::string answer_line;
  // Standard output holds the device-code event line first, then the command's answer.
  std::getline(lines, event_line);
  std::getline(lines, answer_line);
  const auto event = boost::json::parse(event_line).as_object();
  EXPECT_EQ(event.at("event").as_string(), "device-code");
  EXPECT_NE(std::string_view(event.at("payload").at("message").as_string()).find("/devicelogin"),
            std::string_view::npos);
  const auto answer = boost::json::parse(answer_line).as_object();
  EXPECT_TRUE(std::string_view(answer.at("ok").at("access_token").as_string()).starts_with("EwA"));
  // The failure to keep the tokens is reported on stderr, while the call itself still succeeds
  // with status 0.
  EXPECT_NE(run.err.find("dupewise: the tokens were not kept: "), std::string::npos) << run.err;
}

}  // namespace
}  // namespace dupewise::auth
