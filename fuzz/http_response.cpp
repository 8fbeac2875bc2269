// HTTP responses through the request handler: status line, headers, a body by
// Content-Length, chunked or to the connection's end. The first byte picks the
// method, the piece size the bytes arrive in and whether the peer closes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>

#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "vessa/network/http_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    int control = data[0];
    data++;
    size--;
    int method = control & 1 ? HTTP_METHOD_HEAD : HTTP_METHOD_GET;
    size_t piece = (control >> 1 & 15) + 1;
    if (piece == 16)
        piece = size ? size : 1;
    bool peer_closes = control & 0x20;

    http_handler* h = http_handler_new(nullptr);
    http_response response = {};
    pthread_mutex_init(&response.mutex, nullptr);
    pthread_cond_init(&response.condition, nullptr);
    cached_channel channel = {};
    sock_stream_new(&channel.stream);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        std::abort();
    channel.stream.socket = pair[0];
    fcntl(pair[0], F_SETFL, O_NONBLOCK);

    struct url address;
    url_new(&address);
    url_parse(&address, "http://example.org/pics/a.jpg");
    h->reset(h, &response);
    int prepared = method == HTTP_METHOD_HEAD ? h->prepare_head(h, &address) : h->prepare_get(h, &address);
    if (!prepared)
        std::abort();
    unsigned char buffer[64];
    while (h->base.write(&h->base, &channel, buffer, sizeof buffer) > 0) {
    }
    for (size_t at = 0; at < size && h->get_state(h) != HTTP_HANDLER_COMPLETE; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        h->base.read(&h->base, &channel, data + at, static_cast<int>(n));
    }
    bool peer_open = true;
    if (h->get_state(h) != HTTP_HANDLER_COMPLETE) {
        if (peer_closes) {
            close(pair[1]);
            peer_open = false;
        }
        channel.stream.end_p = 1;
        h->base.close(&h->base, &channel);
    }
    if (response.body_size < 0 || (response.body_size && !response.body))
        std::abort();
    fuzz::Touch(response.body, static_cast<size_t>(response.body_size));
    if (response.location)
        fuzz::Touch(response.location, strlen(response.location));
    if (response.content_type)
        fuzz::Touch(response.content_type, strlen(response.content_type));

    http_handler_destroy(h, 1);
    close(pair[0]);
    if (peer_open)
        close(pair[1]);
    http_response_clear(&response);
    pthread_mutex_destroy(&response.mutex);
    pthread_cond_destroy(&response.condition);
    url_clear(&address);
    url_clear(&channel.stream.url);
    return 0;
}
