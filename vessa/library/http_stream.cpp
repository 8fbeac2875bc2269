#include "vessa/library/http_stream.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "logger/logger.h"
#include "vessa/demos/lib/resource_loaders.h"
#include "vessa/demos/lib/url_open.h"
#include "vessa/network/http_handler.h"
#include "vessa/network/shared_transport.h"

static int http_stream_close(stream *base)
{
    http_stream *s = reinterpret_cast<http_stream *>(base);
    mem_stream *m = &s->base;
    if (m->owned)
        free(m->data);
    m->data = nullptr;
    m->size = 0;
    m->position = 0;
    m->owned = 0;
    url_clear(&s->url);
    free(s->content_type);
    s->content_type = nullptr;
    return 0;
}

http_stream *http_stream_new(http_stream *record)
{
    http_stream *s = record ? record : static_cast<http_stream *>(calloc(1, sizeof(http_stream)));
    if (!s)
        return nullptr;
    memset(s, 0, sizeof(http_stream));
    mem_stream_new(&s->base);
    s->base.base.stream_close = http_stream_close;
    url_new(&s->url);
    s->get = http_stream_get;
    s->head = http_stream_head;
    return s;
}

http_stream *http_stream_get(http_stream *s)
{
    return http_stream_do(s, 0);
}

http_stream *http_stream_head(http_stream *s)
{
    return http_stream_do(s, 1);
}

// VESSA_HTTP_DEADLINE_MS may shorten the bound (tests of silent servers); read once.
static long http_stream_deadline_ms(void)
{
    static const long ms = [] {
        const char *text = getenv("VESSA_HTTP_DEADLINE_MS");
        char *end = nullptr;
        long value = text ? strtol(text, &end, 10) : 0;
        bool valid = text && end != text && *end == 0 && value > 0 && value <= HTTP_STREAM_DEADLINE_MS;
        return valid ? value : long(HTTP_STREAM_DEADLINE_MS);
    }();
    return ms;
}

static timespec http_stream_deadline(void)
{
    long ms = http_stream_deadline_ms();
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// Waits for the handler to finish; 0 when the deadline passed first.
static int http_stream_wait(http_handler *h, http_response *response, const timespec *deadline)
{
    int finished = 1;
    pthread_mutex_lock(&response->mutex);
    while (h->get_state(h) != HTTP_HANDLER_COMPLETE) {
        if (pthread_cond_timedwait(&response->condition, &response->mutex, deadline) == ETIMEDOUT) {
            finished = h->get_state(h) == HTTP_HANDLER_COMPLETE;
            break;
        }
    }
    pthread_mutex_unlock(&response->mutex);
    return finished;
}

// Whether a Location names a scheme ("name://"), which only a whole address does.
static bool http_stream_is_absolute(const char *location)
{
    const char *separator = strstr(location, "://");
    if (!separator || separator == location || !isalpha(static_cast<unsigned char>(location[0])))
        return false;
    for (const char *p = location; p < separator; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && !strchr("+-.", *p))
            return false;
    return true;
}

http_stream *http_stream_do(http_stream *s, int method)
{
    shared_transport *transport = shared_transport_instantiate();
    shared_selector *selector = shared_selector_get();
    http_handler *h = http_handler_new(nullptr);
    if (!h)
        return nullptr;
    http_response response = {};
    pthread_mutex_init(&response.mutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&response.condition, &attributes);
    pthread_condattr_destroy(&attributes);
    timespec deadline = http_stream_deadline();

    cached_channel *c = nullptr;
    int channel_error = -1;
    int timed_out = 0;
    for (int attempt = 0; attempt < HTTP_STREAM_ATTEMPTS; attempt++) {
        h->reset(h, &response);
        // Prepared before the channel is listed: another thread's attach may register it at once.
        int prepared = method == 1 ? h->prepare_head(h, &s->url) : h->prepare_get(h, &s->url);
        if (!prepared) {
            c = nullptr;
            break;
        }
        c = transport->transport_connect_to(transport, &s->url, &h->base);
        if (!c)
            break;
        transport->transport_attach(transport, selector);
        timed_out = !http_stream_wait(h, &response, &deadline);
        // Out of the selector before its flags are read: then the channel is this thread's alone.
        selector->unregister_channel(selector, c);
        if (timed_out) {
            c->stream.end_p = 1;
            response.broken_p = 1;
        }
        channel_error = c->stream.error_p;
        transport->transport_release(transport, c);
        if (!response.broken_p || timed_out)
            break;
    }
    http_handler_destroy(h, 1);

    http_stream *result = nullptr;
    if (!c || channel_error == 1 || response.broken_p) {
        LOG(VESSA_LIBRARY_HTTP_STREAM, LOG_PRIORITY_ERROR,
            "an error occured while downloading the resource:\nc: %d / c->stream.error_p: %d / response.broken_p: %d",
            c ? 1 : 0, c ? channel_error : -1, c ? response.broken_p : -1);
    } else {
        free(s->content_type);
        s->content_type = response.content_type ? strdup(response.content_type) : nullptr;
        s->content_length = static_cast<int>(response.content_length);
        s->status = static_cast<int>(response.status);
        if (s->status >= 300 && s->status <= 399) {
            s->redirected = 1;
            s->redirect_count++;
            if (s->redirect_count <= HTTP_STREAM_REDIRECTS && response.location) {
                // An absolute Location is parsed as it is; a relative one is taken relative to
                // the address that answered.
                struct url base;
                url_new(&base);
                url_copy(&base, &s->url);
                url_clear(&s->url);
                int parsed = http_stream_is_absolute(response.location) ? url_parse(&s->url, response.location)
                                                                        : url_resolve(&s->url, &base, response.location);
                url_clear(&base);
                http_response_clear(&response);
                pthread_mutex_destroy(&response.mutex);
                pthread_cond_destroy(&response.condition);
                return parsed ? http_stream_do(s, method) : nullptr;
            }
        } else if (s->status == 200) {
            if (response.body_size > 0) {
                unsigned char *body = response.body;
                response.body = nullptr;
                if (s->base.owned)
                    free(s->base.data);  // a stream fetched a second time
                mem_stream_open(&s->base, body, response.body_size, "rb");
                s->base.owned = 1;
                s->base.base.stream_close = http_stream_close;
            } else if (method == 0) {
                char *address = url_to_string(&s->url);
                LOG(VESSA_LIBRARY_HTTP_STREAM, LOG_PRIORITY_ERROR,
                    "size of returned body was zero for get method. location: %s, status: %d, content_length: %d\n",
                    address, s->status, s->content_length);
                free(address);
            }
            result = s;
        }
    }
    http_response_clear(&response);
    pthread_mutex_destroy(&response.mutex);
    pthread_cond_destroy(&response.condition);
    return result;
}

stream *http_opener(const char *rest, const char *)
{
    http_stream *s = http_stream_new(nullptr);
    if (!s)
        return nullptr;
    if (url_parse(&s->url, rest) && http_stream_get(s))
        return &s->base.base;
    s->base.base.stream_close(&s->base.base);
    free(s);
    return nullptr;
}

void register_http_scheme()
{
    res_set_fopen(fopen_table_new(nullptr), "http", http_opener);
}
