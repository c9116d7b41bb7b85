// The contract of the platform layer: runs against whatever implementation the build names.

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <system_error>

#include "certificate/certificate.h"
#include "eventlog/eventlog.h"
#include "logging/logger.h"
#include "oru/async_action_handle.h"
#include "oru/containers.h"
#include "oru/thread.h"
#include "uri/uri.h"
#ifdef ZEL_HTTP_BUNDLED_PLATFORM
#include <spdlog/sinks/ostream_sink.h>

#include "logging/bundled.h"
#include "logging/spdlog_sinks.h"
#endif

using Handle = oru::AsyncActionHandle<struct Tag>;
using Function = std::function<void()>;
using Policy = oru::thread::scheduler_policy;

void runThread(const oru::thread::attributes& attributes, const Function& body,
               const std::string& name = "contract") {
    oru::thread thread;
    oru::thread::create_thread(name, attributes, thread.id, new Function(body));
    oru::thread moved = std::move(thread);
    EXPECT_EQ(thread.id, 0U);  // NOLINT(bugprone-use-after-move,clang-analyzer-*)
    moved.join();
    EXPECT_FALSE(moved.joinable());
}

bool blocksInterrupts() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGINT) == 1;
}

TEST(Thread, AppliesNameAndSignalMask) {
    const auto check = [caller = oru::this_thread::get_id()] {
        std::string comm;
        std::ifstream("/proc/thread-self/comm") >> comm;
        EXPECT_EQ(comm, "a-name-of-more-");
        EXPECT_NE(oru::this_thread::get_id(), caller);
        EXPECT_TRUE(blocksInterrupts());
    };
    runThread({}, check, "a-name-of-more-than-fifteen-bytes");
    EXPECT_FALSE(blocksInterrupts());
}

TEST(Thread, AppliesTheScheduler) {
    for (const auto& [policy, native] :
         {std::pair(Policy::round_robin, SCHED_RR), {Policy::fifo, SCHED_FIFO}}) {
        const auto token = std::make_shared<int>(0);
        oru::thread::attributes attributes;
        attributes.set_scheduler(policy, static_cast<oru::thread::scheduler_priority>(2));
        try {
            runThread(attributes, [token, wanted = native] {
                sched_param actual{};
                EXPECT_EQ(sched_getscheduler(0), wanted);
                EXPECT_EQ(sched_getparam(0, &actual), 0);
                EXPECT_EQ(actual.sched_priority, 2);
            });
        } catch (const std::system_error& error) {  // for want of the right to it
            EXPECT_EQ(error.code().value(), EPERM);
        }
        EXPECT_EQ(token.use_count(), 1);  // the function is taken over in either case
    }
}

TEST(ThreadDeathTest, NamesTheThreadThatAnExceptionLeaves) {
    const auto exception = [] { throw std::runtime_error("no paper"); };
    EXPECT_DEATH(runThread({}, exception, "printer"), "printer.*no paper");
    const auto number = [] { throw 7; };
    EXPECT_DEATH(runThread({}, number, "printer"), "printer");
}

TEST(Handle, FiresOnceCancelsOnceAndMoves) {
    int fired = 0;
    int cancelled = 0;
    const auto fire = [&] { ++fired; };
    const auto count = [&] { ++cancelled; };
    Handle handle;
    auto once = handle.wrap(oru::CallbackType::Once, fire);
    handle.set_cancel_action(count);
    Handle moved = std::move(handle);
    handle = Handle();  // assigning over an inert handle cancels nothing
    for (int i = 0; i < 2; ++i) once();
    EXPECT_EQ(fired, 1);
    Handle next;
    auto repeating = next.wrap(oru::CallbackType::Repeating, fire);
    repeating();
    EXPECT_EQ(cancelled, 0);
    moved = std::move(next);  // drops what it held
    EXPECT_EQ(cancelled, 1);
    repeating();
    moved.cancel();
    repeating();
    EXPECT_EQ(fired, 3);
    moved = Handle();
    moved.set_cancel_action([&] {
        moved = Handle();  // while it is assigned over: drops what has just come
        moved.set_cancel_action(count);
    });
    moved = Handle();
    EXPECT_EQ(cancelled, 1);
    moved.cancel();
    EXPECT_EQ(cancelled, 2);
    auto owned = std::make_unique<Handle>();
    owned->set_cancel_action([&] { owned.reset(); });  // as captures that own their handle
    owned->cancel();
}

TEST(Containers, HashAndEqualityAgree) {
    const oru::containers::lc_hash hash;
    const oru::containers::lc_equals equals;
    EXPECT_TRUE(equals("X-Auth", "x-aUTH"));
    EXPECT_EQ(hash("X-aUTH"), std::hash<std::string>{}("x-auth"));
    // 0x20 apart, but no letters.
    EXPECT_FALSE(equals("X-Aut", "X-Auth") || equals("a[", "a{") || equals("\xE4", "\xC4"));
}

TEST(Logger, WritesWholeLinesAndDebugLinesUpToItsLevel) {
    logging::Logger& logger = logging::getLogger("HttpClient");
    testing::internal::CaptureStderr();
    std::string expected = "critical|error 1 of 2|info -5|";
#ifdef ZEL_HTTP_BUNDLED_PLATFORM
    logging::setLevel(3);
    expected += "debug 3|stream 3|";
#endif
    logger.critical("critical", {});
    logger.error("error %d of %ld", logging::arguments(1, 2L));
    {
        logging::detail::StreamProxy line = logger.infoStream();
        line << "in" << 'f';
        logging::detail::StreamProxy moved = std::move(line);
        moved << std::string("o ") << -5;
    }
    logging::detail::StreamProxy([](const std::string&) { throw 1; }) << "lost, not thrown";
    for (const int level : {3, 4}) {
        logger.debug(level, "debug %d", logging::arguments(level));
        logger.debugStream(level) << "stream " << level;
    }
    std::istringstream lines(testing::internal::GetCapturedStderr());
    std::string written;
    for (std::string line; std::getline(lines, line);) {
        const auto name = line.find("HttpClient: ");  // behind the time, if there are both
        written += (name == std::string::npos ? line : line.substr(name + 12)) + "|";
    }
    EXPECT_EQ(written, expected);
#ifdef ZEL_HTTP_BUNDLED_PLATFORM
    std::ostringstream kept;
    const auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(kept);
    sink->set_pattern("%l %n %v");
    logging::setSinks({sink});
    logger.critical("100 %%", {});
    logger.error("%s", logging::arguments("e"));
    logger.infoStream() << "i";
    logger.debug(1, "%d", logging::arguments(2));
    logging::setReceiver({});
    logger.error("nowhere", {});
    EXPECT_EQ(kept.str(),
              "critical HttpClient 100 %\nerror HttpClient e\n"
              "info HttpClient i\ndebug HttpClient 2\n");
#endif
}

TEST(EventLogDeathTest, DiesWithItsText) {
    EXPECT_EXIT(eventlog_die("%s: gone %d", logging::arguments("f", 4)),
                testing::KilledBySignal(SIGABRT), "f: gone 4\n");
}

TEST(Stores, CertificatesAndUris) {
    EXPECT_EQ(certificate::ca_pem_exists("default"), !certificate::ca_path("default").empty());
    EXPECT_FALSE(certificate::ca_pem_exists("no such bundle"));
    EXPECT_EQ(certificate::ca_path("default"), "/etc/ssl/certs/ca-certificates.crt");
#ifdef ZEL_HTTP_BUNDLED_PLATFORM
    setenv("SSL_CERT_FILE", "/no/such/file", 1);
    EXPECT_FALSE(certificate::ca_pem_exists("default"));
    unsetenv("SSL_CERT_FILE");
#endif
    EXPECT_EQ(certificate::sslctx_data_index(), certificate::sslctx_data_index());
    EXPECT_EQ(uri::uri("https://user:pass@a.b.c:8443/path?q#f").authority_host(), "a.b.c");
    EXPECT_EQ(uri::uri("http://[::1]:80/").authority_host(), "[::1]");
    EXPECT_EQ(uri::uri("a.b/path").authority_host() + uri::uri("").authority_host(), "a.b");
}
