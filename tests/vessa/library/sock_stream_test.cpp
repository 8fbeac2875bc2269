#include "vessa/library/sock_stream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

// A listening socket on a free loopback port.
struct listener {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    listener()
    {
        sockaddr_in in = {};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof in);
        listen(fd, 4);
        socklen_t size = sizeof in;
        getsockname(fd, reinterpret_cast<sockaddr *>(&in), &size);
        port = ntohs(in.sin_port);
    }
    ~listener() { close(fd); }
    int accept_one() { return accept(fd, nullptr, nullptr); }
};

struct connected {
    sock_stream *s = sock_stream_new(nullptr);
    struct url address;
    explicit connected(int port)
    {
        url_new(&address);
        url_parse(&address, ("127.0.0.1:" + std::to_string(port) + "/").c_str());
    }
    ~connected()
    {
        s->base.stream_close(&s->base);
        free(s);
        url_clear(&address);
    }
    bool wait(short events)
    {
        pollfd p = {s->socket, events, 0};
        return poll(&p, 1, 5000) == 1 && (p.revents & events);
    }
};

TEST(SockStream, ConnectReturnsAtOnceAndWritesWhenWritable)
{
    listener server;
    connected c(server.port);
    ASSERT_NE(c.s->open(c.s), nullptr);
    ASSERT_NE(c.s->set_non_blocking(c.s), nullptr);
    ASSERT_EQ(c.s->connect(c.s, &c.address), c.s);
    EXPECT_STREQ(c.s->url.host, "127.0.0.1");
    ASSERT_TRUE(c.wait(POLLOUT));
    EXPECT_EQ(c.s->base.stream_write("ping", 1, 4, &c.s->base), 4);
    int peer = server.accept_one();
    char got[8] = {};
    EXPECT_EQ(read(peer, got, sizeof got), 4);
    EXPECT_STREQ(got, "ping");

    // Connecting again to the same address keeps the connection usable.
    EXPECT_EQ(c.s->connect(c.s, &c.address), c.s);
    EXPECT_EQ(c.s->error_p, 0);

    // Nothing to read yet: -1 and both flags clear.
    char buffer[16];
    EXPECT_EQ(c.s->base.stream_read(buffer, 1, sizeof buffer, &c.s->base), -1);
    EXPECT_EQ(c.s->error_p, 0);
    EXPECT_EQ(c.s->end_p, 0);

    EXPECT_EQ(write(peer, "pong", 4), 4);
    ASSERT_TRUE(c.wait(POLLIN));
    EXPECT_EQ(c.s->base.stream_read(buffer, 1, sizeof buffer, &c.s->base), 4);

    close(peer);
    ASSERT_TRUE(c.wait(POLLIN));
    EXPECT_EQ(c.s->base.stream_read(buffer, 1, sizeof buffer, &c.s->base), 0);
    EXPECT_EQ(c.s->end_p, 1);

    // A write to a peer that has gone raises no SIGPIPE; it ends the stream.
    // (the peer's reset may take a moment: look again, for up to 30 s)
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (c.s->base.stream_write("x", 1, 1, &c.s->base) != 0 && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    EXPECT_EQ(c.s->end_p, 1);

    c.s->base.stream_close(&c.s->base);
    EXPECT_EQ(c.s->url.host, nullptr);
}

TEST(SockStream, RefusedConnectionEndsTheStream)
{
    int port;
    {
        listener gone;
        port = gone.port;
    }
    connected c(port);
    c.s->open(c.s);
    c.s->set_non_blocking(c.s);
    ASSERT_EQ(c.s->connect(c.s, &c.address), c.s);
    ASSERT_TRUE(c.wait(POLLOUT));
    EXPECT_EQ(c.s->base.stream_write("x", 1, 1, &c.s->base), 0);
    EXPECT_EQ(c.s->end_p, 1);
}

TEST(SockStream, UnknownHostFailsAndLogsOnce)
{
    connected c(80);
    c.s->open(c.s);
    c.s->set_non_blocking(c.s);
    url_parse(&c.address, "no-such-host.invalid/x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.s->connect(c.s, &c.address), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.s->error_p, 1);
    EXPECT_NE(log.find("Unknown host no-such-host.invalid."), std::string::npos) << log;
    EXPECT_EQ(log.find("Unknown host", log.find("Unknown host") + 1), std::string::npos);

    // Closing and reopening clears the error.
    c.s->base.stream_close(&c.s->base);
    EXPECT_NE(c.s->open(c.s), nullptr);
    EXPECT_EQ(c.s->error_p, 0);
}

}  // namespace
