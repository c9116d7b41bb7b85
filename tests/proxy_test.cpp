// Proxies, with squid and its access log as the witness.

#include <curl/curl.h>

#include "support/servers.h"

namespace test {

using Proxy = EngineTest;

const char refusal[] =
    "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=p\r\nConnection: close\r\n"
    "Content-Length: 0\r\n\r\n";

/// An address on loopback by the name `host`.
std::string named(const std::string& host, const std::string& server) {
    const std::string address = at("{" + server + "}");
    return "https://" + host + address.substr(address.find(':')) + "/";
}

TEST_F(Proxy, StoredSettingItsCredentialsAndTheBypass) {
    const auto insecure = [](const std::string& url) {
        return Get(url).set(&RequestConfig::tls_verify, false);
    };
    // A name that only the proxy knows; those of this host bypass it.
    const Get far = insecure(named("device.example", "good"));
    engine->setProxyConfig(at("http://{proxy}"), "device", "p:ss wörd");
    EXPECT_EQ(outcomeOf(far), "200 HTTP/2.0 TLSv1.3");
    EXPECT_EQ(outcomeOf(insecure(named("127.0.0.1", "good12"))), "200 TLSv1.2");
    EXPECT_EQ(outcomeOf(insecure(named("localhost", "good12"))), "200 TLSv1.2");
    // Not on the tunnel that stands, whose status would say nothing and cause a retry.
    const auto once = hostRequest(far);
    once->fallbackProxies = {"http://127.0.0.1:1"};
    EXPECT_EQ(once->runToOutcome(), "200 end");
    EXPECT_TRUE(logger.lines("Retry with another proxy").empty());
    engine->setProxyConfig(at("http://{proxy}"), "device", "wrong");
    EXPECT_EQ(outcomeOf(Get(far).set(&RequestConfig::reset_state, true)).substr(0, 18),
              "<Protocol failure>");
    engine->setProxyConfig("", "", "");
    EXPECT_EQ(outcomeOf(far), "<DNS Lookup failure> Couldn't resolve host name");
    const auto retried = hostRequest(far);
    retried->fallbackProxies = {"http://127.0.0.1:1",
                                "http://device:p%3Ass%20w%C3%B6rd@" + at("{proxy}")};
    EXPECT_EQ(retried->runToOutcome(), "200 end");
    EXPECT_TRUE(logger.lines("ss wörd").empty());
    engine.reset();  // the proxy writes what a tunnel was when it ends
    const std::string log = logWith("user=device status=200\n", "squid.access");
    EXPECT_EQ(log.find(at("{good12}")), std::string::npos) << log;
}

TEST_F(Proxy, CredentialsAreEncodedAndBelongToTheStoredProxyAlone) {
    std::vector<std::string> seen;
    const ScriptedServer proxy([&](Socket& socket) {
        seen.push_back(readRequest(socket));
        write(socket, refusal);
    });
    const auto credentials = [&] {
        const auto place = seen.back().find("Proxy-Authorization: ");
        return place == std::string::npos ? "none" : seen.back().substr(place + 21, 20);
    };
    engine->setProxyConfig(proxy.url(), "us:er", "a b");
    EXPECT_EQ(engine->getProxyUrl() + engine->getProxyUser() + engine->getProxyPassword(),
              proxy.url() + "us:era b");
    outcomeOf("http://device.invalid/");
    EXPECT_EQ(credentials(), "Basic dXM6ZXI6YSBi\r\n");
    const std::string too_long_to_encode(8100000, ' ');
    engine->setProxyConfig(proxy.url(), "us:er", too_long_to_encode);
    outcomeOf("http://device.invalid/");
    EXPECT_EQ(credentials(), "Basic dXM6ZXI6\r\nProx");
    EXPECT_EQ(logger.lines("addProxyConfig: Encoding proxy password failed").size(), 1U);
    // A fallback is tried without them, once, and then the outcome is delivered.
    engine->setProxyConfig("http://127.0.0.1:1", "us:er", "secret");
    const auto request = hostRequest("http://device.invalid/");
    request->fallbackProxies = {"http://127.0.0.1:1", proxy.url()};
    EXPECT_EQ(request->runToOutcome().substr(0, 20), "0 <Protocol failure>");
    EXPECT_EQ(logger.lines("Retry with another proxy").size(), 2U);
    EXPECT_EQ(credentials(), "none");
    const auto dead = hostRequest("http://device.invalid/");
    dead->fallbackProxies = {"http://127.0.0.1:1", "http://127.0.0.1:1"};
    EXPECT_EQ(dead->runToOutcome(),
              "0 <Failed to establish connection> Couldn't connect to server");
    EXPECT_EQ(dead->outcomes, 1);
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
