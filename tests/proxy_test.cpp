// Proxies, with squid and its access log as the witness, and digest authentication at an origin.

#include <gtest/gtest.h>

#include "loopback/scripted_server.h"
#include "support/probe_request.h"
#include "support/servers.h"

namespace test {
namespace {

const std::string tls = " --ca-file {dir}/root.pem";

TEST(Proxy, StoredSettingItsCredentialsAndTheBypass) {
    const std::string proxy = at("http://{proxy}");
    // 127.0.0.1 bypasses the proxy, so the server goes by a name that only the proxy knows.
    const std::string port = at("{good}").substr(at("{good}").find(':'));
    const std::string far = "https://device.example" + port + "/ --insecure";
    {
        Exchange exchange;
        exchange.engine.setProxyConfig(proxy, "device", "p:ss wörd");
        EXPECT_EQ(exchange.perform(far), "200 HTTP/2.0 TLSv1.3");
        EXPECT_EQ(exchange.perform(at("https://{good12}/" + tls)), "200 TLSv1.2");
        // Not on the tunnel that stands, whose status would say nothing and cause a retry.
        const auto once = probe(far);
        once->fallbackProxies = {"http://127.0.0.1:1"};
        EXPECT_EQ(once->runToOutcome(), "200 end");
        EXPECT_TRUE(exchange.logger.lines("Retry with another proxy").empty());
        exchange.engine.setProxyConfig(proxy, "device", "wrong");
        EXPECT_EQ(exchange.perform(far + " --reset-state").substr(0, 18), "<Protocol failure>");
        exchange.engine.setProxyConfig("", "", "");
        EXPECT_EQ(exchange.perform(far), "<DNS Lookup failure> Couldn't resolve host name");
        const auto retried = probe(far);
        retried->fallbackProxies = {"http://127.0.0.1:1",
                                    "http://device:p%3Ass%20w%C3%B6rd@" + at("{proxy}")};
        EXPECT_EQ(retried->runToOutcome(), "200 end");
        for (const auto& line : exchange.logger.lines()) {
            EXPECT_EQ(line.find("ss wörd"), std::string::npos) << line;
        }
    }
    const std::string log =
        logWith("CONNECT device.example" + port + " user=device status=200\n", "squid.access");
    EXPECT_NE(log.find("user=device status=200"), std::string::npos) << log;
    EXPECT_EQ(log.find(at("{good12}")), std::string::npos) << log;
}

TEST(Proxy, DigestIsAnswered) {
    const std::string url =
        "https://device.example" + at("{good}").substr(at("{good}").find(':')) + "/ --insecure";
    {
        Exchange exchange;
        exchange.engine.setProxyConfig(at("http://{digest_proxy}"), "device", "secret");
        EXPECT_EQ(exchange.perform(url), "200 HTTP/2.0 TLSv1.3");
    }
    EXPECT_NE(logWith("user=device status=200", "digest.access").find("status=407"),
              std::string::npos);
}

TEST(Proxy, CredentialsAreEncodedAndBelongToTheStoredProxyAlone) {
    std::string stored;
    std::string passed;
    {
        const std::string refusal =
            "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=p\r\n"
            "Connection: close\r\nContent-Length: 0\r\n\r\n";
        std::vector<std::string> seen;
        loopback::ScriptedServer proxy([&](loopback::Socket& socket) {
            seen.push_back(loopback::readRequest(socket));
            loopback::write(socket, refusal);
        });
        Exchange host;
        host.engine.setProxyConfig(proxy.url(), "us:er", "");
        host.perform("http://device.invalid/");
        stored = seen.back();
        // A fallback is tried without them, once, and then the outcome is delivered.
        host.engine.setProxyConfig("http://127.0.0.1:1", "us:er", "secret");
        const auto request = probe("http://device.invalid/");
        request->fallbackProxies = {"http://127.0.0.1:1", proxy.url()};
        EXPECT_EQ(request->runToOutcome().substr(0, 20), "0 <Protocol failure>");
        EXPECT_EQ(request->outcomes, 1);
        EXPECT_EQ(host.logger.lines("Retry with another proxy").size(), 2U);
        passed = seen.back();
        const auto dead = probe("http://device.invalid/");
        dead->fallbackProxies = {"http://127.0.0.1:1", "http://127.0.0.1:1"};
        EXPECT_EQ(dead->runToOutcome(),
                  "0 <Failed to establish connection> Couldn't connect to server");
        EXPECT_EQ(dead->outcomes, 1);
    }
    EXPECT_NE(stored.find("Proxy-Authorization: Basic dXM6ZXI6\r\n"), std::string::npos) << stored;
    EXPECT_EQ(passed.find("Proxy-Authorization"), std::string::npos) << passed;
}

TEST(Proxy, ItsFieldsAreNotTheOriginsAndAnUnusableOneIsNotGoneAround) {
    Exchange host;
    int lines = 0;
    const loopback::ScriptedServer proxy("HTTP/1.1 200 Connected\r\nX-Proxy: field\r\n\r\n");
    host.engine.setProxyConfig(proxy.url(), "", "");
    const auto request = probe("https://device.invalid/");
    request->on_header = [&] { ++lines; };
    EXPECT_EQ(request->runToOutcome(), "0 <Protocol failure> SSL connect error");
    EXPECT_EQ(lines, 0);
    for (const char* unusable :
         {"http://a%0db@127.0.0.1:1", "http://a:%00@127.0.0.1:1", "http://[", "http://a\r\nb"}) {
        host.engine.setProxyConfig(unusable, "", "");
        EXPECT_EQ(
            host.perform("http://device.invalid/"),
            std::string("<DNS Lookup failure> ") + curl_easy_strerror(CURLE_COULDNT_RESOLVE_PROXY));
        EXPECT_EQ(host.perform(proxy.url()), "200 ") << "bypassed";
    }
    EXPECT_EQ(host.logger.lines("the proxy's URL cannot be used").size(), 8U);
}

TEST(Digest, IsAnsweredWhenOfferedAndNotForcedToBasic) {
    Exchange exchange;
    const std::string url = at("http://{httpd}/addresses");
    EXPECT_EQ(exchange.perform(url + " -u device:secret").substr(0, 4), "200 ");
    EXPECT_EQ(exchange.perform(url + " -u device:wrong").substr(0, 4), "401 ");
    EXPECT_EQ(exchange.perform(url + " -u device:secret --basic").substr(0, 4), "401 ");
}

}  // namespace
}  // namespace test
