// Proxies, with squid and its access log as the witness.

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>

#include "support/real_servers.h"

namespace test {

using Proxy = EngineTest;
using Squid = RealServersTest;

TEST_F(Squid, StoredSettingItsCredentialsAndFallbacks) {
    std::filesystem::permissions(file(""), std::filesystem::perms::all);  // its own user's too
    std::ofstream(file("hosts")) << "127.0.0.1 device.example\n";
    ASSERT_EQ(
        std::system(("htpasswd -bcB " + file("users") + " device 'p:ss wörd' 2>/dev/null").c_str()),
        0);
    const Daemon squid("squid -n test$$ -N -d 0 -f @conf@", configurationOf("squid"), file(""));
    const std::string proxy = "http://" + squid.address("proxy");
    // Whom only the proxy knows.
    const Get far = Get("https://device.example" + nginx.address("local").substr(9)).insecure();
    engine->setProxyConfig(proxy, "device", "p:ss wörd");
    EXPECT_EQ(outcomeOf(far), "200 HTTP/2.0 TLSv1.3");
    // Not on the tunnel that stands, whose status would say nothing and cause a retry.
    const auto once = hostRequest(far);
    once->fallbackProxies = {"http://127.0.0.1:1"};
    EXPECT_EQ(once->runToOutcome(), "200 end");
    EXPECT_TRUE(logger.lines("Retry with another proxy").empty());
    engine->setProxyConfig(proxy, "device", "wrong");
    EXPECT_EQ(outcomeOf(Get(far).set(&RequestConfig::reset_state, true)).substr(0, 18),
              "<Protocol failure>");
    engine->setProxyConfig("", "", "");
    EXPECT_EQ(outcomeOf(far), "<DNS Lookup failure> " +
                                  std::string(curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST)));
    const auto retried = hostRequest(far);
    retried->fallbackProxies = {"http://127.0.0.1:1",
                                "http://device:p%3Ass%20w%C3%B6rd@" + squid.address("proxy")};
    EXPECT_EQ(retried->runToOutcome(), "200 end");
    EXPECT_TRUE(logger.lines("ss wörd").empty());
}

TEST_F(Proxy, CredentialsAreEncodedAndBelongToTheStoredProxyAlone) {
    std::string seen;
    const ScriptedServer proxy([&](Socket& socket) {
        seen = readRequest(socket);
        write(socket,
              "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=p\r\nConnection: close\r\n\r\n");
    });
    const auto credentials = [&] {
        const auto place = seen.find("Proxy-Authorization: ");
        return place == std::string::npos
                   ? "none"
                   : seen.substr(place + 21, seen.find("\r\n", place) - place - 21);
    };
    engine->setProxyConfig(proxy.url(), "us:er", "a b");
    outcomeOf("http://device.invalid/");
    EXPECT_EQ(credentials(), "Basic dXM6ZXI6YSBi");
    EXPECT_EQ(engine->getProxyUrl() + engine->getProxyUser() + engine->getProxyPassword(),
              proxy.url() + "us:era b");
    const std::string too_long_to_encode(8100000, ' ');
    engine->setProxyConfig(proxy.url(), "us:er", too_long_to_encode);
    outcomeOf("http://device.invalid/");
    EXPECT_EQ(credentials(), "Basic dXM6ZXI6");
    EXPECT_EQ(logger.lines("addProxyConfig: Encoding proxy password failed").size(), 1U);
    for (const auto& [user, password] :
         {std::pair("u\r\nX-Evil: 1", "secret"), {"u", "secret\r\nX-Evil: 1"}}) {
        engine->setProxyConfig(proxy.url(), user, password);
        outcomeOf("http://device.invalid/");
        EXPECT_EQ(credentials(), "none");
    }
    EXPECT_EQ(logger.lines("contains CR, LF or NUL").size(), 2U);
    // Fallbacks are tried without them, once each, and then the outcome is delivered.
    engine->setProxyConfig("http://127.0.0.1:1", "us:er", "secret");
    const auto request = hostRequest("http://device.invalid/");
    request->fallbackProxies = {"http://127.0.0.1:1", proxy.url()};
    EXPECT_EQ(request->runToOutcome().substr(0, 20), "0 <Protocol failure>");
    EXPECT_EQ(logger.lines("Retry with another proxy").size(), 2U);
    EXPECT_EQ(credentials(), "none");
    engine->setProxyConfig("", "", "");
}

TEST_F(Proxy, ItsFieldsAreNotTheOriginsAndAnUnusableOneServesOnlyWhatBypassesIt) {
    const ScriptedServer proxy("HTTP/1.1 200 Connected\r\nX-Proxy: field\r\n\r\n");
    engine->setProxyConfig(proxy.url(), "", "");
    const auto request = hostRequest("https://device.invalid/");
    EXPECT_EQ(request->runToOutcome(), "0 <Protocol failure> SSL connect error");
    EXPECT_EQ(request->header_lines, 0);
    const std::string unusable_urls[] = {"http://a%0db@127.0.0.1:1", "http://a:%00@127.0.0.1:1",
                                         "http://127.0.0.1%00:1", "http://[",
                                         std::string("http://127.0.0.1:1\0", 19)};
    for (const auto& unusable : unusable_urls) {
        engine->setProxyConfig(unusable, "", "");
        EXPECT_EQ(
            outcomeOf("http://device.invalid/"),
            std::string("<DNS Lookup failure> ") + curl_easy_strerror(CURLE_COULDNT_RESOLVE_PROXY));
        for (const char* host : {"127.0.0.1", "localhost"}) {
            EXPECT_EQ(outcomeOf("http://" + std::string(host) + proxy.authority().substr(9)),
                      "200 ");
        }
    }
    EXPECT_EQ(logger.lines("the proxy's URL cannot be used").size(), 15U);
}

}  // namespace test
