// Which service addresses the settings accept: https anywhere, plain http only to a host that is
// the loopback interface without asking a resolver.
#include "runtime/settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_services.hpp"

namespace dupewise {
namespace {

struct AddressCase {
  const char* url;
  bool allowed;
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << '"' << c.url << '"'; }

class LoopbackRuleTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LoopbackRuleTest, AcceptsPlainHttpOnlyToALiteralLoopbackAddress) {
  EXPECT_EQ(is_allowed_service_url(GetParam().url), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LoopbackRuleTest,
    ::testing::Values(
        // Loopback, written as an address or as "localhost".
        AddressCase{"http://127.0.0.1:8080/v1.0", true}, AddressCase{"http://127.0.0.1", true},
        AddressCase{"http://127.255.255.255/", true}, AddressCase{"http://127.1.2.3:9", true},
        AddressCase{"http://localhost:5000", true}, AddressCase{"http://[::1]:9/v1.0", true},
        AddressCase{"http://[0:0:0:0:0:0:0:1]/", true},
        // Texts a resolver would be asked about, or that name another address.
        AddressCase{"http://127.0.0.256/v1.0", false}, AddressCase{"http://127.999999999/", false},
        AddressCase{"http://127.1/", false}, AddressCase{"http://127.0.1/", false},
        AddressCase{"http://127.0.0.01/", false}, AddressCase{"http://0177.0.0.1/", false},
        AddressCase{"http://0x7f.0.0.1/", false}, AddressCase{"http://2130706433/", false},
        AddressCase{"http://127.0.0.1./", false}, AddressCase{"http://127.0.0.1.evil.com/v1.0", false},
        AddressCase{"http://127.0.0.1.nip.io/", false}, AddressCase{"http://128.0.0.1/", false},
        AddressCase{"http://126.255.255.255/", false}, AddressCase{"http://0.0.0.0/", false},
        AddressCase{"http://10.0.0.1/", false}, AddressCase{"http://localhost./", false},
        AddressCase{"http://localhost.evil.com", false}, AddressCase{"http://evil.localhost/", false},
        AddressCase{"http://LOCALHOST/", false}, AddressCase{"http://localhos%74/", false},
        AddressCase{"http://127%2E0%2E0%2E1/", false}, AddressCase{"http://[::]/", false},
        AddressCase{"http://[::2]/", false}, AddressCase{"http://[::ffff:127.0.0.1]/", false},
        AddressCase{"http://[v1.fe]/", false}, AddressCase{"http:///v1.0", false},
        // https goes anywhere; other schemes and forms nowhere.
        AddressCase{"https://graph.microsoft.com/v1.0", true}, AddressCase{"https://127.0.0.256/", true},
        AddressCase{"ftp://127.0.0.1", false}, AddressCase{"http://user@127.0.0.1/", false},
        AddressCase{"http://127.0.0.1/?x=1", false}, AddressCase{"127.0.0.1:80", false}, AddressCase{"", false}));

TEST(LoopbackRuleCliTest, RefusesAnAddressThatWouldReachAResolver) {
  // The message shows the address without its trailing slash, as the settings keep it.
  for (const char* url : {"http://127.0.0.256/v1.0", "http://127.999999999"}) {
    auto run = test_support::run_cli({"invoke", "get_drive_info", R"({"token":"t"})"}, {},
                                     {{"DUPEWISE_GRAPH_URL", url}, {"no_proxy", "*"}});
    EXPECT_EQ(run.status, 2) << url;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("dupewise-cli: DUPEWISE_GRAPH_URL must be an https address, or http to a "
                                   "loopback host (got \"") +
                           url + "\")\n");
  }
}

}  // namespace
}  // namespace dupewise
