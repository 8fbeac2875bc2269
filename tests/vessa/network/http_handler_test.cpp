#include "vessa/network/http_handler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// One request through a handler, fed by hand instead of by the selector thread.
struct handler_run {
    http_handler *h = http_handler_new(nullptr);
    http_response response = {};
    cached_channel channel = {};
    struct url address;

    int peer = -1;  // the server's end of the channel's connection

    handler_run(int method, const char *text)
    {
        pthread_mutex_init(&response.mutex, nullptr);
        pthread_cond_init(&response.condition, nullptr);
        sock_stream_new(&channel.stream);
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
            channel.stream.socket = pair[0];
            fcntl(pair[0], F_SETFL, O_NONBLOCK);
            peer = pair[1];
        }
        url_new(&address);
        url_parse(&address, text);
        h->reset(h, &response);
        prepared = method == HTTP_METHOD_HEAD ? h->prepare_head(h, &address) : h->prepare_get(h, &address);
    }
    ~handler_run()
    {
        http_handler_destroy(h, 1);
        close(channel.stream.socket);
        if (peer >= 0)
            close(peer);
        http_response_clear(&response);
        pthread_mutex_destroy(&response.mutex);
        pthread_cond_destroy(&response.condition);
        url_clear(&address);
        url_clear(&channel.stream.url);
    }
    std::string request()
    {
        std::string text;
        unsigned char buffer[7];  // smaller than the request: it is handed over in pieces
        int n;
        while ((n = h->base.write(&h->base, &channel, buffer, sizeof buffer)) > 0)
            text.append(reinterpret_cast<char *>(buffer), static_cast<size_t>(n));
        return text;
    }
    void feed(const std::string &bytes, bool byte_by_byte)
    {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
        if (!byte_by_byte) {
            h->base.read(&h->base, &channel, p, static_cast<int>(bytes.size()));
            return;
        }
        for (size_t i = 0; i < bytes.size(); i++)
            h->base.read(&h->base, &channel, p + i, 1);
    }
    // The channel ends: after the peer closed it, or (peer_closes false) by the idle time-out.
    void end(bool peer_closes)
    {
        if (peer_closes && peer >= 0) {
            ::close(peer);
            peer = -1;
        }
        channel.stream.end_p = 1;
        h->base.close(&h->base, &channel);
    }
    int state() { return h->get_state(h); }
    std::string body() const
    {
        return std::string(reinterpret_cast<const char *>(response.body), static_cast<size_t>(response.body_size));
    }
    int prepared = 0;
};

TEST(HttpHandler, RequestTextIsExactAndNamesAPortOtherThan80)
{
    handler_run plain(HTTP_METHOD_GET, "http://example.org/pics/a.jpg?x=1");
    EXPECT_EQ(plain.request(), "GET /pics/a.jpg?x=1 HTTP/1.1\r\nHost: example.org\r\nUser-Agent: quill\r\n\r\n");
    EXPECT_EQ(plain.state(), HTTP_HANDLER_STATUS_LINE);
    handler_run head(HTTP_METHOD_HEAD, "127.0.0.1:8080");
    EXPECT_EQ(head.request(), "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: quill\r\n\r\n");
}

TEST(HttpHandler, AUrlWithAControlCharacterIsNeverSent)
{
    handler_run run(HTTP_METHOD_GET, "h/x");
    free(run.address.path);
    run.address.path = strdup("/x\r\nEvil: 1");
    run.h->reset(run.h, &run.response);
    EXPECT_EQ(run.h->prepare_get(run.h, &run.address), 0);
    EXPECT_EQ(run.request(), "");
}

struct response_case {
    const char *name;
    int method;
    const char *bytes;
    int close_after;  // after the bytes the connection ends: 1 closed by the peer, 2 by the idle time-out
    int state;
    unsigned status;
    const char *body;
    int broken;
    const char *content_type;  // null: none recognised
    int channel_ended;         // the handler asked for the channel to be reset (a live one)
};

const response_case response_cases[] = {
    {"length", 0, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\nabcde", false,
     HTTP_HANDLER_COMPLETE, 200, "abcde", 0, "image/jpeg", 0},
    {"length_extra_bytes_ignored", 0, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", false,
     HTTP_HANDLER_COMPLETE, 200, "abc", 0, nullptr, 0},
    {"chunked_1a_5", 0,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n5\r\n01234\r\n0\r\n\r\n",
     false, HTTP_HANDLER_COMPLETE, 200, "abcdefghijklmnopqrstuvwxyz01234", 0, nullptr, 0},
    {"chunked_extension_and_trailer", 0,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;name=v\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n", false,
     HTTP_HANDLER_COMPLETE, 200, "abc", 0, nullptr, 0},
    // Names in any case; the tokens of Transfer-Encoding and Connection too.
    {"lowercase_names", 0, "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\ncontent-length: 1\r\n\r\nx",
     false, HTTP_HANDLER_COMPLETE, 200, "x", 0, "text/html", 0},
    {"mixed_case_content_type", 0, "HTTP/1.0 200 OK\r\nContent-type: image/png\r\nContent-Length: 2\r\n\r\nab",
     false, HTTP_HANDLER_COMPLETE, 200, "ab", 0, "image/png", 0},
    {"lowercase_chunked", 0, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false,
     HTTP_HANDLER_COMPLETE, 200, "hello", 0, nullptr, 0},
    {"upper_case_chunked_token", 0, "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
     false, HTTP_HANDLER_COMPLETE, 200, "hello", 0, nullptr, 0},
    {"chunked_last_of_codings", 0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nzz\r\n0\r\n\r\n",
     false, HTTP_HANDLER_COMPLETE, 200, "zz", 0, nullptr, 0},
    {"chunked_not_last_is_not_chunked", 0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n2\r\nzz", true,
     HTTP_HANDLER_COMPLETE, 200, "2\r\nzz", 0, nullptr, 0},
    {"lowercase_location", 0, "HTTP/1.1 302 Found\r\nlocation: /next\r\ncontent-length: 0\r\n\r\n", false,
     HTTP_HANDLER_COMPLETE, 302, "", 0, nullptr, 0},
    {"connection_close_in_any_case", 0, "HTTP/1.1 200 OK\r\nconnection: Keep-Alive, CLOSE\r\ncontent-length: 2\r\n\r\nok",
     false, HTTP_HANDLER_COMPLETE, 200, "ok", 0, nullptr, 1},
    {"head_ends_at_headers", 1, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nbody", false,
     HTTP_HANDLER_COMPLETE, 200, "", 0, "text/html", 0},
    {"content_length_zero", 0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, HTTP_HANDLER_COMPLETE, 200, "", 0, nullptr, 0},
    {"redirect_with_zero_length", 0, "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n", false,
     HTTP_HANDLER_COMPLETE, 302, "", 0, nullptr, 0},
    {"no_content", 0, "HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n", false, HTTP_HANDLER_COMPLETE, 204, "", 0, nullptr, 0},
    {"not_modified", 0, "HTTP/1.1 304 Not Modified\r\nServer: x\r\n\r\n", false, HTTP_HANDLER_COMPLETE, 304, "", 0, nullptr, 0},
    {"status_without_reason", 0, "HTTP/1.1 302\r\nLocation: http://h/x\r\nContent-Length: 0\r\n\r\n", false,
     HTTP_HANDLER_COMPLETE, 302, "", 0, nullptr, 0},
    {"no_headers_close_delimited", 0, "HTTP/1.0 200 OK\r\n\r\nall of it", true, HTTP_HANDLER_COMPLETE, 200,
     "all of it", 0, nullptr, 0},
    {"close_delimited_cut_by_idle_time_out_is_broken", 0, "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nuntil the", 2,
     HTTP_HANDLER_COMPLETE, 200, "", 1, nullptr, 1},
    {"close_delimited_is_whole", 0, "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nuntil the end", true, HTTP_HANDLER_COMPLETE,
     200, "until the end", 0, nullptr, 0},
    {"connection_close_marks_channel", 0, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
     false, HTTP_HANDLER_COMPLETE, 200, "ok", 0, nullptr, 1},
    {"short_length_body_is_broken", 0, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
     HTTP_HANDLER_COMPLETE, 200, "", 1, nullptr, 1},
    {"short_length_body_broken_despite_close", 0,
     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10\r\n\r\nabc", true, HTTP_HANDLER_COMPLETE, 200, "", 1, nullptr, 1},
    {"unfinished_chunks_are_broken", 0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
     HTTP_HANDLER_COMPLETE, 200, "", 1, nullptr, 1},
    {"close_before_status", 0, "HTTP/1.1 2", true, HTTP_HANDLER_COMPLETE, 0, "", 1, nullptr, 1},
    {"chunk_size_beyond_bound", 0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\nab",
     false, HTTP_HANDLER_COMPLETE, 200, "", 1, nullptr, 1},
    {"chunk_size_unreadable", 0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab", false,
     HTTP_HANDLER_COMPLETE, 200, "", 1, nullptr, 1},
    {"length_beyond_bound", 0, "HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\n\r\nab", false, HTTP_HANDLER_COMPLETE,
     200, "", 1, nullptr, 1},
    {"chunk_size_read_as_hex_with_prefix", 0,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x3\r\nabc\r\n+2\r\nde\r\n0\r\n\r\n", false,
     HTTP_HANDLER_COMPLETE, 200, "abcde", 0, nullptr, 0},
    {"chunk_line_without_carriage_return_is_broken", 0,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\r\n0\r\n\r\n", false,
     HTTP_HANDLER_COMPLETE, 200, "", 1, nullptr, 1},
    {"partial_length_waits", 0, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", false, HTTP_HANDLER_BODY, 200, "", 0, nullptr, 0},
};

class HttpHandlerResponse : public ::testing::TestWithParam<std::tuple<response_case, bool>> {};

TEST_P(HttpHandlerResponse, ParsesAsExpected)
{
    const response_case &c = std::get<0>(GetParam());
    bool byte_by_byte = std::get<1>(GetParam());
    handler_run run(c.method, "http://h/x");
    run.request();
    run.feed(c.bytes, byte_by_byte);
    if (c.close_after)
        run.end(c.close_after == 1);
    EXPECT_EQ(run.state(), c.state);
    EXPECT_EQ(run.response.status, c.status);
    EXPECT_EQ(run.body(), c.body);
    EXPECT_EQ(run.response.broken_p, c.broken);
    if (c.content_type)
        EXPECT_STREQ(run.response.content_type, c.content_type);
    else
        EXPECT_EQ(run.response.content_type, nullptr);
    // A connection that ended is reset anyway.
    EXPECT_EQ(run.channel.stream.end_p, c.close_after ? 1 : c.channel_ended);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpHandlerResponse,
                         ::testing::Combine(::testing::ValuesIn(response_cases), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_bytewise" : "_whole");
                         });

TEST(HttpHandler, BodyGrowsPastItsCapWithFailure)
{
    handler_run run(HTTP_METHOD_GET, "http://h/x");
    run.request();
    run.feed("HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", false);
    std::string block(1 << 20, 'z');
    for (int i = 0; i < 32 && run.state() != HTTP_HANDLER_COMPLETE; i++)
        run.feed(block, false);
    EXPECT_EQ(run.state(), HTTP_HANDLER_BODY);
    run.feed("!", false);
    EXPECT_EQ(run.state(), HTTP_HANDLER_COMPLETE);
    EXPECT_EQ(run.response.broken_p, 1);
    EXPECT_EQ(run.response.body, nullptr);
    EXPECT_EQ(run.channel.stream.end_p, 1);
}

TEST(HttpHandler, BytesAfterCompletionAreIgnored)
{
    handler_run run(HTTP_METHOD_GET, "http://h/x");
    run.request();
    run.feed("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false);
    run.feed("HTTP/1.1 500 Oops\r\n\r\n", false);
    run.end(true);
    EXPECT_EQ(run.response.status, 200u);
    EXPECT_EQ(run.body(), "x");
    EXPECT_EQ(run.response.broken_p, 0);
}

}  // namespace
