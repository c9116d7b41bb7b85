// Proxies, with squid and its access log as the witness.

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>

#include "support/real_servers.h"

namespace test {

using Proxy = EngineTest;
using Squid = RealServersTest;

TEST_F(Squid, StoredSettingItsCredentialsAndTheBypass) {
    std::filesystem::permissions(file(""), std::filesystem::perms::all);  // its own user's too
    std::ofstream(file("hosts")) << "127.0.0.1 device.example\n";
    ASSERT_EQ(
        std::system(("htpasswd -bcB " + file("users") + " device 'p:ss wörd' 2>/dev/null").c_str()),
        0);
    const Daemon squid("squid -n test$$ -N -d 0 -f @conf@", configurationOf("squid"), file(""));
    const std::string proxy = "http://" + squid.address("proxy");
    const auto named = [&](const std::string& host) {
        const std::string address = nginx.address("local");
        return Get("https://" + host + address.substr(address.find(':')))
            .set(&RequestConfig::tls_verify, false);
    };
    const Get far = named("device.example");  // which only the proxy knows
    const std::string fine = "200 HTTP/2.0 TLSv1.3";
    engine->setProxyConfig(proxy, "device", "p:ss wörd");
    for (const auto& request : {far, named("127.0.0.1"), named("localhost")}) {
        EXPECT_EQ(outcomeOf(request), fine) << request;
    }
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
    engine.reset();  // the proxy writes what a tunnel was when it ends
    waitFor("squid's log", [&] {
        return contentOf(file("squid.access")).find("user=device status=200") != std::string::npos;
    });
    const std::string log = contentOf(file("squid.access"));
    EXPECT_EQ(log.find("127.0.0.1") & log.find("localhost"), std::string::npos) << log;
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
    const std::string too_long_to_encode(8100000, ' ');
    engine->setProxyConfig(proxy.url(), "us:er", too_long_to_encode);
    outcomeOf("http://device.invalid/");
    EXPECT_EQ(credentials(), "Basic dXM6ZXI6");
    EXPECT_EQ(logger.lines("addProxyConfig: Encoding proxy password failed").size(), 1U);
    engine->setProxyConfig(proxy.url(), "u\r\nX-Evil: 1", "secret");
    outcomeOf("http://device.invalid/");
    EXPECT_EQ(credentials(), "none");
    EXPECT_EQ(logger.lines("contains CR, LF or NUL").size(), 1U);
    // Fallbacks are tried without them, once each, and then the outcome is delivered.
    engine->setProxyConfig("http://127.0.0.1:1", "us:er", "secret");
    const auto request = hostRequest("http://device.invalid/");
    request->fallbackProxies = {"http://127.0.0.1:1", proxy.url()};
    EXPECT_EQ(request->runToOutcome().substr(0, 20), "0 <Protocol failure>");
    EXPECT_EQ(logger.lines("Retry with another proxy").size(), 2U);
    EXPECT_EQ(credentials(), "none");
    engine->setProxyConfig("", "", "");
}

TEST_F(Proxy, ItsFieldsAreNotTheOriginsAndAnUnusableOneIsNotGoneAround) {
    const ScriptedServer proxy("HTTP/1.1 200 Connected\r\nX-Proxy: field\r\n\r\n");
    engine->setProxyConfig(proxy.url(), "", "");
    const auto request = hostRequest("https://device.invalid/");
    EXPECT_EQ(request->runToOutcome(), "0 <Protocol failure> SSL connect error");
    EXPECT_EQ(request->header_lines, 0);
    for (const char* unusable :
         {"http://a%0db@127.0.0.1:1", "http://a:%00@127.0.0.1:1", "http://[", "http://a\r\nb"}) {
        engine->setProxyConfig(unusable, "", "");
        EXPECT_EQ(
            outcomeOf("http://device.invalid/"),
            std::string("<DNS Lookup failure> ") + curl_easy_strerror(CURLE_COULDNT_RESOLVE_PROXY));
        EXPECT_EQ(outcomeOf(proxy.url()), "200 ") << "bypassed";
    }
    EXPECT_EQ(logger.lines("the proxy's URL cannot be used").size(), 8U);
}

}  // namespace test
