// The contract of the platform layer: runs against whatever implementation the build names.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <locale>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "certificate/certificate.h"
#include "eventlog/eventlog.h"
#include "logging/logger.h"
#include "oru/async_action_handle.h"
#include "oru/containers.h"
#include "oru/thread.h"
#include "uri/uri.h"

namespace {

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

bool blocks(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

TEST(Thread, AppliesNameStackSchedulerAndSignalMask) {
    oru::thread::attributes attributes;
    attributes.set_scheduler(Policy::time_sharing, oru::thread::scheduler_priority::normal);
    attributes.set_stack_size(262144);
    const auto check = [caller = oru::this_thread::get_id()] {
        std::string comm;
        std::ifstream("/proc/thread-self/comm") >> comm;
        EXPECT_EQ(comm, "a-name-of-more-");
        EXPECT_NE(oru::this_thread::get_id(), caller);
        EXPECT_EQ(oru::this_thread::get_id(), oru::this_thread::get_id());
        pthread_attr_t actual;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &actual), 0);
        std::size_t stack = 0;
        pthread_attr_getstacksize(&actual, &stack);
        pthread_attr_destroy(&actual);
        EXPECT_GE(stack, 262144U);
        EXPECT_LT(stack, 8U * 1024 * 1024);  // the system's own size
        EXPECT_TRUE(blocks(SIGINT) && blocks(SIGPIPE));
    };
    runThread(attributes, check, "a-name-of-more-than-fifteen-bytes");
    EXPECT_FALSE(blocks(SIGINT));
    const auto token = std::make_shared<int>(0);
    attributes.set_scheduler(Policy::fifo, static_cast<oru::thread::scheduler_priority>(1));
    try {
        runThread(attributes, [token] { EXPECT_EQ(sched_getscheduler(0), SCHED_FIFO); });
    } catch (const std::system_error& error) {  // for want of the right to it
        EXPECT_EQ(error.code().value(), EPERM);
    }
    EXPECT_EQ(token.use_count(), 1);  // the function is taken over in either case
}

TEST(ThreadDeathTest, NamesTheThreadThatAnExceptionLeaves) {
    EXPECT_DEATH(runThread(
                     {}, [] { throw std::runtime_error("out of paper"); }, "printer"),
                 "printer.*out of paper");
    EXPECT_DEATH(runThread(
                     {}, [] { throw 7; }, "printer"),
                 "printer");
    const auto leave = [] {
        oru::thread thread;
        oru::thread::create_thread("left", {}, thread.id, new Function([] {}));
    };
    EXPECT_DEATH(leave(), "joinable");
}

TEST(Handle, FiresOnceCancelsOnceAndMoves) {
    int fired = 0;
    int cancelled = 0;
    const auto fire = [&] { ++fired; };
    Handle handle;
    auto once = handle.wrap(oru::CallbackType::Once, fire);
    auto other = handle.wrap(oru::CallbackType::Once, fire);
    handle.set_cancel_action([&] { ++cancelled; });
    Handle moved = std::move(handle);
    handle = Handle();  // assigning over an inert handle cancels nothing
    once();
    once();
    other();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelled, 0);
    Handle next;
    auto repeating = next.wrap(oru::CallbackType::Repeating, fire);
    repeating();
    moved = std::move(next);  // drops what it held
    EXPECT_EQ(cancelled, 1);
    repeating();
    moved.cancel();
    repeating();
    EXPECT_EQ(fired, 3);
    const auto count = [&] { ++cancelled; };
    moved = Handle();
    moved.set_cancel_action([&] {
        moved = Handle();  // while it is assigned over: drops what has just come
        moved.set_cancel_action(count);
    });
    Handle third;
    third.set_cancel_action(count);
    moved = std::move(third);
    EXPECT_EQ(cancelled, 2);
    moved.cancel();
    EXPECT_EQ(cancelled, 3);
    auto owned = std::make_unique<Handle>();
    owned->set_cancel_action([&] { owned.reset(); });  // as captures that own their handle
    owned->cancel();
    EXPECT_DEATH(Handle::WrappedCallback<Function>(oru::CallbackType::Once, nullptr, [] {}),
                 "this->active_flag");
}

/// Knows one letter more than the classic locale.
class Latin1 : public std::ctype<char> {
    const char* do_toupper(char* begin, const char* end) const override {
        std::replace(begin, begin + (end - begin), '\xE4', '\xC4');
        return std::ctype<char>::do_toupper(begin, end);
    }
    const char* do_tolower(char* begin, const char* end) const override {
        std::replace(begin, begin + (end - begin), '\xC4', '\xE4');
        return std::ctype<char>::do_tolower(begin, end);
    }
};

TEST(Containers, HashAndEqualityAgree) {
    const oru::containers::lc_hash hash;
    const oru::containers::lc_equals equals;
    EXPECT_TRUE(equals("X-Auth", "x-aUTH"));
    EXPECT_EQ(hash("X-aUTH"), std::hash<std::string>{}("x-auth"));
    EXPECT_FALSE(equals("X-Auth", "X-Aut"));
    EXPECT_FALSE(equals("a[", "a{"));  // 0x20 apart, but no letters
    EXPECT_FALSE(equals("\xE4", "\xC4"));
    const std::locale before = std::locale::global(std::locale(std::locale(), new Latin1));
    EXPECT_TRUE(equals("x\xE4", "X\xC4"));
    EXPECT_EQ(hash("X\xC4"), hash("x\xE4"));
    std::locale::global(before);
    EXPECT_FALSE(equals("\xE4", "\xC4"));
}

TEST(Logger, EmitsOneLineForEachProxyOrCallBytesUnchanged) {
    std::string line;
    {
        logging::detail::StreamProxy proxy([&](const std::string& text) { line += text + '$'; });
        proxy << "a" << std::string("b\0c", 3) << 'd' << -5 << 1048576U;
        logging::detail::StreamProxy moved = std::move(proxy);
        moved << '!';
    }
    EXPECT_EQ(line, std::string("ab\0cd-51048576!$", 16));
    logging::detail::StreamProxy([](const std::string&) { throw 1; }) << "lost, not thrown";

    logging::Logger& logger = logging::getLogger("HttpClient");
    EXPECT_EQ(&logger, &logging::getLogger("HttpClient"));
    testing::internal::CaptureStderr();
    logger.error("%s: %d of %ld", fmt::make_printf_args("e", 1, 2L));
    logger.infoStream() << "fixed " << 3;
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("e: 1 of 2\n"), std::string::npos) << output;
    EXPECT_NE(output.find("fixed 3\n"), std::string::npos) << output;
}

TEST(EventLogDeathTest, DiesWithItsText) {
    testing::internal::CaptureStderr();
    eventlog("no harm done\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no harm done\n");
    EXPECT_EXIT(eventlog_die("%s: gone %d", fmt::make_printf_args("f", 4)),
                testing::KilledBySignal(SIGABRT), "f: gone 4");
}

TEST(Stores, CertificatesAndUris) {
    EXPECT_EQ(certificate::ca_pem_exists("default"), !certificate::ca_path("default").empty());
    EXPECT_FALSE(certificate::ca_pem_exists("no such bundle"));
    EXPECT_GE(certificate::sslctx_data_index(), 0);
    EXPECT_EQ(certificate::sslctx_data_index(), certificate::sslctx_data_index());
    EXPECT_EQ(uri::uri("https://user:pass@a.b.c:8443/path?q#f").authority_host(), "a.b.c");
    EXPECT_EQ(uri::uri("http://[::1]:80/").authority_host(), "[::1]");
    EXPECT_EQ(uri::uri("a.b/path").authority_host(), "a.b");
    EXPECT_EQ(uri::uri("").authority_host(), "");
}

}  // namespace
