// Requests that take seconds: a slow answer must not cost CPU, a silent or endless one must end.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/vessa/network/http_fetch.h"
#include "tests/vessa/network/test_http_server.h"
#include "vessa/library/http_stream.h"
#include "vessa/network/shared_transport.h"

namespace {

// Requests of this program end after 8 s instead of 30 (read at the first request): time for
// two idle limits on a silent server.
const int deadline_ms = 8000;
[[maybe_unused]] const int deadline_set = setenv("VESSA_HTTP_DEADLINE_MS", std::to_string(deadline_ms).c_str(), 1);

double process_cpu_seconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(HttpSlow, WaitingOnASlowResponseCostsAlmostNoCpu)
{
    test_http_server server;
    ASSERT_TRUE(server.start(120));
    ASSERT_EQ(http_fetch(server.address("/length/1")).body, test_http_body(1));  // threads and channels exist
    double before = process_cpu_seconds();
    http_fetch_result r = http_fetch(server.address("/slow"));
    double spent = process_cpu_seconds() - before;
    EXPECT_EQ(r.body, "slow\n");
    EXPECT_LT(spent, 0.5);
}

TEST(HttpSlow, SilentAndEndlessServersEndTheRequest)
{
    test_http_server server;
    ASSERT_TRUE(server.start(120));
    ASSERT_EQ(http_fetch(server.address("/reset")).body, "ok\n");
    testing::internal::CaptureStderr();
    http_fetch_result silent, endless;
    double silent_seconds = 0, endless_seconds = 0;
    auto timed = [&](const char* path, http_fetch_result& result, double& seconds) {
        auto start = std::chrono::steady_clock::now();
        result = http_fetch(server.address(path));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::thread a([&] { timed("/silent", silent, silent_seconds); });
    std::thread b([&] { timed("/stall", endless, endless_seconds); });
    a.join();
    b.join();
    // Each attempt on the silent server ends at the idle limit and is retried,
    // until the attempts or the request's deadline run out; the one that keeps
    // trickling is never idle and ends at the deadline. Neither can end sooner;
    // twice the limits leave a loaded machine room.
    const double idle = static_cast<int>(SELECTOR_IDLE_TIMEOUT_MS) / 1000.0;
    const double deadline = deadline_ms / 1000.0;
    unsigned connections = 0, requests = 0;
    std::string stats = http_fetch(server.address("/stats")).body;
    ASSERT_EQ(sscanf(stats.c_str(), "connections=%u requests=%u", &connections, &requests), 2) << stats;
    const unsigned attempts = requests - 1;  // one request went to the trickling server
    EXPECT_GE(attempts, 2u);
    EXPECT_LE(attempts, static_cast<unsigned>(HTTP_STREAM_ATTEMPTS));
    EXPECT_GE(silent_seconds, std::min(attempts * idle, deadline));
    EXPECT_LT(silent_seconds, std::min(attempts * 2 * idle, 2 * deadline));
    EXPECT_GE(endless_seconds, deadline);
    EXPECT_LT(endless_seconds, 2 * deadline);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(silent.ok);
    EXPECT_FALSE(endless.ok);
    EXPECT_NE(log.find("response.broken_p: 1"), std::string::npos) << log;
    // The transport is still in working order.
    EXPECT_EQ(http_fetch(server.address("/length/9")).body, test_http_body(9));
}

}  // namespace
