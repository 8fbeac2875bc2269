#include "vessa/library/http_stream.h"

#include <gtest/gtest.h>

#include "tests/vessa/network/http_fetch.h"
#include "tests/vessa/network/test_http_server.h"
#include "vessa/demos/lib/url_open.h"

namespace {

test_http_server server;

class HttpStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(server.start()); }
    static void TearDownTestSuite() { server.stop(); }
    static std::string at(const std::string &path) { return server.address(path); }
};

TEST_F(HttpStream, BodiesByLengthChunksAndClose)
{
    struct {
        const char *path;
        size_t size;
    } cases[] = {
        {"/length/5", 5},         {"/length/100000", 100000}, {"/chunked/31", 31},
        {"/chunked/100000", 100000}, {"/close/3000", 3000},    {"/close-header/3000", 3000},
        {"/drip/length/200", 200}, {"/drip/chunked/200", 200},
    };
    for (const auto &c : cases) {
        http_fetch_result r = http_fetch(at(c.path));
        EXPECT_TRUE(r.ok) << c.path;
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.body, test_http_body(c.size)) << c.path;
    }
    http_fetch_result typed = http_fetch(at("/length/5"));
    EXPECT_EQ(typed.content_type, "application/octet-stream");
    EXPECT_EQ(typed.content_length, 5);
}

TEST_F(HttpStream, HeadRecordsStatusTypeAndLength)
{
    http_fetch_result r = http_fetch(at("/length/1234"), 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_length, 1234);
    EXPECT_EQ(r.content_type, "application/octet-stream");
    EXPECT_EQ(r.body, "");
    // The connection stays in step for the next request.
    EXPECT_EQ(http_fetch(at("/length/7")).body, test_http_body(7));
}

TEST_F(HttpStream, RedirectsUpToFourAreFollowed)
{
    for (const char *kind : {"/redirect/", "/aredirect/"}) {
        for (int n = 1; n <= 4; n++) {
            http_fetch_result r = http_fetch(at(kind + std::to_string(n)));
            EXPECT_TRUE(r.ok) << kind << n;
            EXPECT_EQ(r.body, "done\n");
            EXPECT_EQ(r.redirect_count, n);
        }
        EXPECT_FALSE(http_fetch(at(kind + std::string("5"))).ok);
    }
    // Another scheme's address is still an address: its host and port are taken, not made a path.
    http_fetch_result other = http_fetch(at("/sredirect"));
    EXPECT_TRUE(other.ok);
    EXPECT_EQ(other.body, test_http_body(8));
    http_fetch_result zero = http_fetch(at("/empty-redirect"));
    EXPECT_TRUE(zero.ok);
    EXPECT_EQ(zero.body, test_http_body(10));
    EXPECT_FALSE(http_fetch(at("/no-location")).ok);
}

TEST_F(HttpStream, FailuresTheirAttemptsAndLogLines)
{
    const std::string download_error = "an error occured while downloading the resource:\nc: 1 / c->stream.error_p: 0 / "
                                       "response.broken_p: 1";
    struct {
        const char *path;
        const char *counts;  // what the server saw
        bool logged;         // the download error line
    } cases[] = {
        {"/missing", "connections=1 requests=1\n", false},
        {"/no-location", "connections=1 requests=1\n", false},
        {"/redirect/5", "connections=1 requests=5\n", false},
        // Broken responses are tried six times, each on a fresh connection.
        {"/early-close", "connections=6 requests=6\n", true},
        {"/huge-chunk", "connections=6 requests=6\n", true},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(http_fetch(at("/reset")).ok);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(http_fetch(at(c.path)).ok) << c.path;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(http_fetch(at("/stats")).body, c.counts) << c.path;
        if (c.logged)
            EXPECT_EQ(log.substr(log.find("an error")), download_error + "\n") << c.path;
        else
            EXPECT_EQ(log, "") << c.path;
    }

    testing::internal::CaptureStderr();
    http_fetch_result empty = http_fetch(at("/empty"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.body, "");
    EXPECT_NE(log.find("size of returned body was zero for get method. location: http://" + at("/empty") +
                       ", status: 200, content_length: 0"),
              std::string::npos)
        << log;

    // Nothing listens there: the connect fails and the request is over.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(http_fetch("127.0.0.1:1/x").ok);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(http_fetch(at("/length/3")).body, test_http_body(3));

    // An empty host does not resolve either; no channel is left taken.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(http_fetch("http://:" + std::to_string(server.port()) + "/x").ok);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unknown host ."), std::string::npos) << log;
    EXPECT_NE(log.find("an error occured while downloading the resource:\nc: 0 / c->stream.error_p: -1 / "
                       "response.broken_p: -1\n"),
              std::string::npos)
        << log;
}

TEST_F(HttpStream, HostHeaderNamesThePortAndLowerCaseNamesAreRead)
{
    EXPECT_EQ(http_fetch(at("/host")).body, "127.0.0.1:" + std::to_string(server.port()) + "\n");
    http_fetch_result low = http_fetch(at("/lowercase"));
    EXPECT_EQ(low.body, "low");
    EXPECT_EQ(low.content_type, "text/plain");
    http_fetch_result chunks = http_fetch(at("/lowercase-chunked/40"));
    EXPECT_EQ(chunks.body, test_http_body(40));
    EXPECT_EQ(chunks.content_type, "text/plain");
}

TEST_F(HttpStream, ARequestLongerThanOneSendGoesOutWhole)
{
    // The handler hands the request over 4096 bytes at a time.
    std::string query(9000, 'q');
    EXPECT_EQ(http_fetch(at("/length/6?" + query)).body, test_http_body(6));
    EXPECT_EQ(http_fetch(at("/length/6")).body, test_http_body(6));
}

TEST_F(HttpStream, AStreamFetchedTwiceHoldsTheLaterBody)
{
    http_stream *s = http_stream_new(nullptr);
    url_parse(&s->url, at("/length/50").c_str());
    ASSERT_EQ(s->get(s), s);
    url_parse(&s->url, at("/chunked/40").c_str());
    ASSERT_EQ(s->get(s), s);
    std::string body(100, '\0');
    body.resize(static_cast<size_t>(s->base.base.stream_read(body.data(), 1, 100, &s->base.base)));
    EXPECT_EQ(body, test_http_body(40));
    s->base.base.stream_close(&s->base.base);
    s->base.base.stream_close(&s->base.base);
    free(s);
}

TEST_F(HttpStream, HttpOpenerGivesTheBody)
{
    stream *s = url_open(("http://" + at("/chunked/500")).c_str(), "rb");
    ASSERT_NE(s, nullptr);
    std::string body;
    char buffer[100];
    int n;
    while ((n = s->stream_read(buffer, 1, sizeof buffer, s)) > 0)
        body.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(body, test_http_body(500));
    s->stream_close(s);
    free(s);
    testing::internal::CaptureStderr();
    EXPECT_EQ(url_open(("http://" + at("/missing")).c_str(), "rb"), nullptr);
    testing::internal::GetCapturedStderr();
}

}  // namespace
