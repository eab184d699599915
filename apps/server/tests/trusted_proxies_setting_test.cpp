/*
 * Runs a table of values for one environment variable through read_settings and checks two results
 * for each: the networks it yields, turned back into text, and the complaints it collects. Both
 * are compared whole, so an extra network or a second complaint fails the case too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"
#include "fake_env.hpp"
#include "records/ip_network.hpp"

namespace dartem::app {
namespace {

// DARTEM_WEB_TRUSTED_PROXIES: comma-separated addresses and networks, or unset for none; the first
// entry that is neither is an "Error:" line's text, and nothing of the list is taken.
TEST(TrustedProxies, ReadsAddressesAndNetworksAndRefusesEveryOtherEntry) {
    struct Case {
        std::optional<std::string> value;
        std::vector<std::string> proxies;  // as written back
        std::vector<std::string> unusable;
    };
    // The entry is quoted as trimmed: the blank before proxy.example in a longer list must not
    // show up in the message.
    const auto refused = [](std::string_view entry) {
        return "DARTEM_WEB_TRUSTED_PROXIES: \"" + std::string(entry) +
               "\" is not an IP address or network; expected comma-separated addresses or "
               "networks with their host bits zero, such as 127.0.0.1 or 10.0.0.0/8";
    };
    // Blank text counts as unset and empty entries between commas are skipped, yet a list of
    // nothing but commas is refused. An IPv4-mapped network comes back as IPv4: /104 less the 96
    // mapping bits gives /8. With two bad entries, only the first is reported.
    const std::vector<Case> cases = {
        {std::nullopt, {}, {}},
        {"  ", {}, {}},
        {"127.0.0.1", {"127.0.0.1"}, {}},
        {" 127.0.0.1 , 10.0.0.0/8,::1, 2001:db8::/32 ",
         {"127.0.0.1", "10.0.0.0/8", "::1", "2001:db8::/32"},
         {}},
        {"::ffff:10.0.0.0/104", {"10.0.0.0/8"}, {}},
        {"proxy.example", {}, {refused("proxy.example")}},
        {"10.0.0.1/8", {}, {refused("10.0.0.1/8")}},
        {"127.0.0.1,,::1", {"127.0.0.1", "::1"}, {}},
        {"127.0.0.1,", {"127.0.0.1"}, {}},
        {"127.0.0.1, proxy.example", {}, {refused("proxy.example")}},
        {"10.0.0.0/33, 127.0.0.1:80", {}, {refused("10.0.0.0/33")}},
        {" , ",
         {},
         {"DARTEM_WEB_TRUSTED_PROXIES: \",\" names no address; expected comma-separated "
          "addresses or networks with their host bits zero, such as 127.0.0.1 or 10.0.0.0/8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("unset"));
        // Built anew for each case, so no value carries over.
        testing::FakeEnv env;
        env.set("DARTEM_WEB_TRUSTED_PROXIES", c.value);
        const Settings settings = read_settings({}, env);
        std::vector<std::string> proxies;
        for (const records::IpNetwork& network : settings.panel.trusted_proxies)
            proxies.push_back(records::to_text(network));
        EXPECT_EQ(proxies, c.proxies);
        EXPECT_EQ(settings.unusable, c.unusable);
    }
}

}  // namespace
}  // namespace dartem::app
