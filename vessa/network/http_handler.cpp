#include "vessa/network/http_handler.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "logger/logger.h"

void set_state(http_handler *h, int state)
{
    if (pthread_mutex_lock(&h->state_mutex) != 0)
        LOG(VESSA_NETWORK_HTTP_HANDLER, LOG_PRIORITY_ERROR, "state_mutex lock");
    h->state = state;
    if (pthread_mutex_unlock(&h->state_mutex) != 0)
        LOG(VESSA_NETWORK_HTTP_HANDLER, LOG_PRIORITY_ERROR, "state_mutex unlock");
}

int get_state(http_handler *h)
{
    if (pthread_mutex_lock(&h->state_mutex) != 0)
        LOG(VESSA_NETWORK_HTTP_HANDLER, LOG_PRIORITY_ERROR, "state_mutex lock");
    int state = h->state;
    if (pthread_mutex_unlock(&h->state_mutex) != 0)
        LOG(VESSA_NETWORK_HTTP_HANDLER, LOG_PRIORITY_ERROR, "state_mutex unlock");
    return state;
}

void http_response_clear(http_response *r)
{
    free(r->location);
    free(r->content_type);
    free(r->body);
    r->status = 0;
    r->location = nullptr;
    r->content_type = nullptr;
    r->content_length = 0;
    r->chunked = 0;
    r->connection_close = 0;
    r->broken_p = 0;
    r->body = nullptr;
    r->body_size = 0;
    r->content_length_p = 0;
}

static void hh_drop_body(http_handler *h)
{
    free(h->body);
    h->body = nullptr;
    h->body_capacity = 0;
    h->body_size = 0;
}

// The bytes received so far become the response's body.
static void hh_give_body(http_handler *h)
{
    http_response *r = h->response;
    free(r->body);
    r->body = h->body;
    r->body_size = h->body_size;
    h->body = nullptr;
    h->body_capacity = 0;
    h->body_size = 0;
}

static void hh_complete(http_handler *h, cached_channel *c)
{
    http_response *r = h->response;
    pthread_mutex_lock(&r->mutex);
    // The server closes after this response, or the rest of it is unwanted: the channel is
    // reset when released rather than reused.
    if (c && (r->connection_close || r->broken_p))
        c->stream.end_p = 1;
    set_state(h, HTTP_HANDLER_COMPLETE);
    pthread_cond_broadcast(&r->condition);
    pthread_mutex_unlock(&r->mutex);
}

// A response that cannot be read to its end (too large, a broken chunk line) is broken, as one
// cut short by the connection is.
static void hh_break(http_handler *h, cached_channel *c)
{
    h->response->broken_p = 1;
    hh_drop_body(h);
    hh_complete(h, c);
}

static bool hh_body_append(http_handler *h, cached_channel *c, const unsigned char *bytes, int count)
{
    if (count <= 0)
        return true;
    if (count > HTTP_BODY_LIMIT - h->body_size) {
        hh_break(h, c);
        return false;
    }
    int needed = h->body_size + count;
    if (needed > h->body_capacity) {
        long capacity = h->body_capacity > 0 ? h->body_capacity : 4096;
        while (capacity < needed)
            capacity *= 2;
        if (capacity > HTTP_BODY_LIMIT)
            capacity = HTTP_BODY_LIMIT;
        unsigned char *grown = static_cast<unsigned char *>(realloc(h->body, static_cast<size_t>(capacity)));
        if (!grown) {
            hh_break(h, c);
            return false;
        }
        h->body = grown;
        h->body_capacity = static_cast<int>(capacity);
    }
    memcpy(h->body + h->body_size, bytes, static_cast<size_t>(count));
    h->body_size += count;
    return true;
}

static bool hh_blank(unsigned char ch)
{
    return ch == ' ' || ch == '\t';
}

static void hh_start_headers(http_handler *h)
{
    // At the start of a line, so that a response without headers still ends at its empty line.
    h->header_previous = 7;
    h->header_current = 1;
    h->header_count = 0;
    h->header_name[0] = 0;
    h->header_value[0] = 0;
}

static int hh_parse_status_line(http_handler *h, cached_channel *, const unsigned char *bytes, int count)
{
    int i = 0;
    while (i < count) {
        unsigned char ch = bytes[i++];
        int p = h->status_current;
        int n = p;
        if (ch == '\n')
            n = p == 5 ? 6 : 7;
        else if (ch == '\r')
            n = 5;
        else if (hh_blank(ch))
            n = p == 0 ? 1 : p == 2 ? 3 : 7;
        else if (p == 1)
            n = 2;
        else if (p == 3)
            n = 4;
        h->status_previous = p;
        h->status_current = n;
        if (n == 2) {
            if (p != 2)
                h->status_digit_count = 0;
            if (h->status_digit_count < 3)
                h->status_digits[h->status_digit_count++] = static_cast<char>(ch);
        }
        if (p == 2 && n != 2) {
            h->status_digits[h->status_digit_count] = 0;
            unsigned status = 0;
            if (sscanf(h->status_digits, "%u", &status) == 1)
                h->response->status = status;
            set_state(h, HTTP_HANDLER_HEADERS);
            hh_start_headers(h);
        }
        if (n == 6)
            break;
    }
    return i;
}

static char *hh_copy(const char *text)
{
    return strdup(text);
}

// Whether a comma-separated list of tokens holds the token, in any case; with last_only,
// whether its last one is the token (a transfer coding applied last is the one to undo).
static int hh_list_has_token(const char *list, const char *token, int last_only)
{
    size_t length = strlen(token);
    int found = 0;
    const char *p = list;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        const char *start = p;
        while (*p && *p != ',')
            p++;
        const char *end = p;
        while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
            end--;
        int same = size_t(end - start) == length && strncasecmp(start, token, length) == 0;
        if (same)
            found = 1;
        else if (last_only && end > start)
            found = 0;
        if (!*p)
            return found;
        p++;
    }
}

static void hh_apply_header(http_handler *h)
{
    http_response *r = h->response;
    const char *name = h->header_name;
    const char *value = h->header_value;
    // Header names are case-insensitive in HTTP/1.1, and so are the two tokens read here.
    if (strcasecmp(name, "Content-Type") == 0) {
        free(r->content_type);
        r->content_type = hh_copy(value);
    } else if (strcasecmp(name, "Location") == 0) {
        free(r->location);
        r->location = hh_copy(value);
    } else if (strcasecmp(name, "Content-Length") == 0) {
        unsigned length = 0;
        if (sscanf(value, "%u", &length) == 1) {
            r->content_length = length;
            r->content_length_p = 1;
        }
    } else if (strcasecmp(name, "Transfer-Encoding") == 0) {
        r->chunked = hh_list_has_token(value, "chunked", 1);
    } else if (strcasecmp(name, "Connection") == 0 && hh_list_has_token(value, "close", 0)) {
        r->connection_close = 1;
    }
}

static void hh_end_of_headers(http_handler *h, cached_channel *c)
{
    http_response *r = h->response;
    h->body_size = 0;
    if (h->method == HTTP_METHOD_HEAD) {
        hh_complete(h, c);
        return;
    }
    // These carry no body: waiting for one would hold a kept-alive connection until it idles out.
    if (r->status == 204 || r->status == 304 || (r->content_length_p && r->content_length == 0)) {
        hh_complete(h, c);
        return;
    }
    if (r->chunked) {
        set_state(h, HTTP_HANDLER_CHUNKED_BODY);
        h->chunk_state = 0;
        h->chunk_next_state = 0;
        h->chunk_size_count = 0;
        h->chunk_size = 0;
        h->chunk_read = 0;
        return;
    }
    if (r->content_length_p && r->content_length > static_cast<unsigned>(HTTP_BODY_LIMIT)) {
        hh_break(h, c);
        return;
    }
    // A known length is allocated once instead of growing towards it.
    if (r->content_length_p && r->content_length > 0) {
        unsigned char *block = static_cast<unsigned char *>(malloc(r->content_length));
        if (block) {
            free(h->body);
            h->body = block;
            h->body_capacity = static_cast<int>(r->content_length);
        }
    }
    set_state(h, HTTP_HANDLER_BODY);
}

static int hh_parse_headers(http_handler *h, cached_channel *c, const unsigned char *bytes, int count)
{
    int i = 0;
    while (i < count) {
        unsigned char ch = bytes[i++];
        int p = h->header_current;
        int n = p;
        if (ch == '\n')
            n = p == 2 ? 3 : p == 0 ? 1 : 7;
        else if (ch == '\r')
            n = p == 1 ? 2 : 0;
        else if (hh_blank(ch) && p == 5)
            n = 5;
        else if (ch == ':')
            n = p == 4 ? 5 : p == 6 ? 6 : 7;
        else
            n = p == 5 ? 6 : p != 6 ? 4 : 6;
        if (n != p) {
            if (p == 4)
                h->header_name[h->header_count] = 0;
            if (p == 6) {
                h->header_value[h->header_count] = 0;
                hh_apply_header(h);
            }
            if (n == 4 || n == 6)
                h->header_count = 0;
        }
        if (n == 4 && h->header_count < HTTP_HEADER_TEXT_SIZE)
            h->header_name[h->header_count++] = static_cast<char>(ch);
        else if (n == 6 && h->header_count < HTTP_HEADER_TEXT_SIZE)
            h->header_value[h->header_count++] = static_cast<char>(ch);
        h->header_previous = p;
        h->header_current = n;
        if (n == 3) {
            hh_end_of_headers(h, c);
            break;
        }
    }
    return i;
}

static int hh_body_by_length(http_handler *h, cached_channel *c, const unsigned char *bytes, int count)
{
    http_response *r = h->response;
    int take = count;
    // Bytes beyond the announced length are not part of this body.
    if (r->content_length_p && static_cast<unsigned>(take) > r->content_length - static_cast<unsigned>(h->body_size))
        take = static_cast<int>(r->content_length - static_cast<unsigned>(h->body_size));
    if (!hh_body_append(h, c, bytes, take))
        return count;
    if (r->content_length > 0 && static_cast<unsigned>(h->body_size) == r->content_length) {
        hh_give_body(h);
        hh_complete(h, c);
    }
    return count;
}

// The chunk size is read as "%x" reads it (blanks, a sign, "0x", hexadecimal digits; anything
// after them, such as an extension, is ignored), but bounded; false when there is no number or
// it is beyond the body's cap.
static bool hh_read_chunk_size(http_handler *h)
{
    h->chunk_size_text[h->chunk_size_count] = 0;
    const char *text = h->chunk_size_text;
    while (hh_blank(static_cast<unsigned char>(*text)))
        text++;
    if (*text == '+')
        text++;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && isxdigit(static_cast<unsigned char>(text[2])))
        text += 2;
    unsigned long size = 0;
    int digits = 0;
    for (; isxdigit(static_cast<unsigned char>(*text)); text++) {
        int value = isdigit(static_cast<unsigned char>(*text)) ? *text - '0' : tolower(*text) - 'a' + 10;
        size = size * 16 + static_cast<unsigned long>(value);
        if (size > static_cast<unsigned long>(HTTP_BODY_LIMIT))
            return false;
        digits++;
    }
    if (digits == 0)
        return false;
    h->chunk_size = static_cast<unsigned>(size);
    return true;
}

static int hh_parse_chunked(http_handler *h, cached_channel *c, const unsigned char *bytes, int count)
{
    int i = 0;
    while (i < count) {
        if (h->chunk_state == 4) {
            unsigned want = h->chunk_size - h->chunk_read;
            int take = static_cast<unsigned>(count - i) < want ? count - i : static_cast<int>(want);
            if (!hh_body_append(h, c, bytes + i, take))
                return count;
            i += take;
            h->chunk_read += static_cast<unsigned>(take);
            if (h->chunk_read == h->chunk_size)
                h->chunk_state = 5;
            continue;
        }
        if (h->chunk_state == 8) {
            unsigned char ch = bytes[i++];
            int &t = h->trailer_state;
            if (ch == '\r')
                t = t == 1 ? 2 : 4;
            else if (ch == '\n')
                t = t == 4 ? 5 : 3;
            else
                t = 1;
            if (t == 5) {
                hh_complete(h, c);
                return i;
            }
            continue;
        }
        unsigned char ch = bytes[i];
        int s = h->chunk_state;
        int after_size = h->chunk_size > 0 ? 4 : 8;
        int n = s;
        if (ch == '\n')
            n = s == 3 ? after_size : s == 2 ? 3 : s == 6 ? 7 : 9;
        else if (ch == '\r')
            n = s == 3 ? after_size : (s == 0 || s == 1) ? 2 : s == 5 ? 6 : 9;
        else if (hh_blank(ch) && s == 0)
            n = 1;
        else if (s == 3)
            n = after_size;
        else if (s == 7)
            n = 0;
        h->chunk_next_state = n;
        // A line the chunk coding has no place for: the rest cannot be delimited.
        if (n == 9) {
            hh_break(h, c);
            return count;
        }
        if (n == 4) {
            h->chunk_state = 4;
            h->chunk_read = 0;
            continue;
        }
        if (n == 8) {
            h->chunk_state = 8;
            hh_give_body(h);
            h->trailer_state = 0;
            continue;
        }
        i++;
        if (n == 0 && s != 0)
            h->chunk_size_count = 0;
        if (n == 0 && h->chunk_size_count < HTTP_CHUNK_SIZE_TEXT_SIZE)
            h->chunk_size_text[h->chunk_size_count++] = static_cast<char>(ch);
        if (n == 2 && s != 2 && !hh_read_chunk_size(h)) {
            hh_break(h, c);
            return count;
        }
        h->chunk_state = n;
    }
    return i;
}

void hh_on_read(channel_handler *base, cached_channel *c, const unsigned char *bytes, int count)
{
    http_handler *h = reinterpret_cast<http_handler *>(base);
    pthread_mutex_lock(&h->mutex);
    int i = 0;
    while (i < count) {
        int state = get_state(h);
        const unsigned char *rest = bytes + i;
        int left = count - i;
        // The status line is read to its end even when its code was seen in an earlier read.
        if (state == HTTP_HANDLER_STATUS_LINE || (state == HTTP_HANDLER_HEADERS && h->status_current != 6))
            i += h->parse_status_line(h, c, rest, left);
        else if (state == HTTP_HANDLER_HEADERS)
            i += h->parse_headers(h, c, rest, left);
        else if (state == HTTP_HANDLER_BODY)
            i += h->body_by_length(h, c, rest, left);
        else if (state == HTTP_HANDLER_CHUNKED_BODY)
            i += h->parse_chunked(h, c, rest, left);
        else
            break;
    }
    pthread_mutex_unlock(&h->mutex);
}

// The selector also ends a channel that stayed silent too long, and a failed read ends it too:
// only when the peer has closed does the socket read its end.
static bool hh_peer_closed(cached_channel *c)
{
    if (c->stream.error_p)
        return false;
    unsigned char probe;
    return c->stream.base.stream_read(&probe, 1, 1, &c->stream.base) == 0 && !c->stream.error_p;
}

void hh_on_close(channel_handler *base, cached_channel *c)
{
    http_handler *h = reinterpret_cast<http_handler *>(base);
    pthread_mutex_lock(&h->mutex);
    int state = get_state(h);
    if (state != HTTP_HANDLER_COMPLETE) {
        http_response *r = h->response;
        // Only a body delimited by the connection's end is whole when the peer ends it.
        if (state == HTTP_HANDLER_BODY && !r->content_length_p && !r->chunked && hh_peer_closed(c))
            hh_give_body(h);
        else
            r->broken_p = 1;
        hh_complete(h, c);
    }
    pthread_mutex_unlock(&h->mutex);
}

static int hh_on_write(channel_handler *base, cached_channel *, unsigned char *buffer, int capacity)
{
    http_handler *h = reinterpret_cast<http_handler *>(base);
    pthread_mutex_lock(&h->mutex);
    int n = 0;
    if (get_state(h) == HTTP_HANDLER_REQUEST_READY && h->request) {
        n = h->request_length - h->send_position;
        if (n > capacity)
            n = capacity;
        memcpy(buffer, h->request + h->send_position, static_cast<size_t>(n));
        h->send_position += n;
        if (h->send_position == h->request_length) {
            free(h->request);
            h->request = nullptr;
            set_state(h, HTTP_HANDLER_STATUS_LINE);
            h->status_previous = 7;
            h->status_current = 0;
            h->status_digit_count = 0;
        }
    }
    pthread_mutex_unlock(&h->mutex);
    return n;
}

static void hh_reset(http_handler *h, http_response *response)
{
    pthread_mutex_lock(&h->mutex);
    set_state(h, HTTP_HANDLER_RESET);
    h->response = response;
    free(h->request);
    h->request = nullptr;
    hh_drop_body(h);
    pthread_mutex_unlock(&h->mutex);
}

// Whether a part of the url can go into the request line and the Host header as it is.
static bool hh_request_safe(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; p++)
        if (*p <= ' ' || *p == 0x7f)
            return false;
    return true;
}

static int hh_prepare(http_handler *h, const struct url *address, int method)
{
    pthread_mutex_lock(&h->mutex);
    url_copy(&h->url, address);
    h->send_position = 0;
    http_response_clear(h->response);
    free(h->request);
    h->request = nullptr;
    h->request_length = 0;
    h->method = method;
    const struct url *u = &h->url;
    int ok = 0;
    if (u->host && hh_request_safe(u->host) && hh_request_safe(u->path) && hh_request_safe(u->query)) {
        const char *path = u->path ? u->path : "/";
        char *target = nullptr;
        if (u->query) {
            size_t size = strlen(path) + strlen(u->query) + 2;
            target = static_cast<char *>(malloc(size));
            if (target)
                snprintf(target, size, "%s?%s", path, u->query);
        } else {
            target = strdup(path);
        }
        // The Host header names the port when it is not the default one.
        char host[300];
        if (u->port != 80)
            snprintf(host, sizeof host, "%s:%u", u->host, u->port);
        else
            snprintf(host, sizeof host, "%s", u->host);
        const char *format = method == HTTP_METHOD_HEAD ? "HEAD %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: quill\r\n\r\n"
                                                        : "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: quill\r\n\r\n";
        int length = target && strlen(u->host) < 280 ? snprintf(nullptr, 0, format, target, host) : -1;
        if (length > 0)
            h->request = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
        if (h->request) {
            snprintf(h->request, static_cast<size_t>(length) + 1, format, target, host);
            h->request_length = length;
            set_state(h, HTTP_HANDLER_REQUEST_READY);
            ok = 1;
        }
        free(target);
    }
    pthread_mutex_unlock(&h->mutex);
    return ok;
}

int hh_prepare_get_request(http_handler *h, const struct url *address)
{
    return hh_prepare(h, address, HTTP_METHOD_GET);
}

int hh_prepare_head_request(http_handler *h, const struct url *address)
{
    return hh_prepare(h, address, HTTP_METHOD_HEAD);
}

http_handler *http_handler_new(http_handler *record)
{
    http_handler *h = record ? record : static_cast<http_handler *>(calloc(1, sizeof(http_handler)));
    if (!h)
        return nullptr;
    memset(h, 0, sizeof(http_handler));
    h->base.read = hh_on_read;
    h->base.write = hh_on_write;
    h->base.close = hh_on_close;
    pthread_mutex_init(&h->mutex, nullptr);
    pthread_mutex_init(&h->state_mutex, nullptr);
    url_new(&h->url);
    h->reset = hh_reset;
    h->prepare_head = hh_prepare_head_request;
    h->prepare_get = hh_prepare_get_request;
    h->get_state = get_state;
    h->parse_status_line = hh_parse_status_line;
    h->parse_headers = hh_parse_headers;
    h->body_by_length = hh_body_by_length;
    h->parse_chunked = hh_parse_chunked;
    return h;
}

void http_handler_destroy(http_handler *h, int destroy_record)
{
    if (!h)
        return;
    free(h->request);
    free(h->body);
    url_clear(&h->url);
    pthread_mutex_destroy(&h->mutex);
    pthread_mutex_destroy(&h->state_mutex);
    if (destroy_record)
        free(h);
    else
        memset(h, 0, sizeof(http_handler));
}
