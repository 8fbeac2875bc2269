/*
 * Crawls linked HTML pages depth first and collects image addresses. parse_links reads a page byte
 * by byte through a small state machine, and each link target found is resolved and offered to the
 * filter, which may record a result and returns 1 to have the link fetched and parsed in turn. The
 * two callbacks at the end are such filters. A mutex guards the results, but not the visited list
 * or the current page and depth, so one fetcher should run one crawl at a time.
 */
#include "vessa/demos/quill/image_fetcher.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

image_fetcher *image_fetcher_new(image_fetcher *record)
{
    image_fetcher *f = record ? record : static_cast<image_fetcher *>(malloc(sizeof(image_fetcher)));
    if (!f)
        return nullptr;
    // Wipes a record passed in as well, so filter starts null; until the caller sets one, pages
    // are read but no link is followed.
    memset(f, 0, sizeof(image_fetcher));
    vector_init(&f->visited, sizeof(url), 1);
    vector_init(&f->results, sizeof(char *), 1);
    pthread_mutex_init(&f->result_mutex, nullptr);
    f->parse_links = parse_links;
    f->max_depth = IMAGE_FETCHER_MAX_DEPTH;
    return f;
}

void image_fetcher_destroy(image_fetcher *f, int free_record)
{
    if (!f)
        return;
    // The vectors hold urls and strings that own memory, so the elements are released before their
    // storage.
    for (int i = 0; i < f->visited.count; i++)
        url_clear(&vector_at<url>(&f->visited, i));
    vector_release(&f->visited);
    for (int i = 0; i < f->results.count; i++)
        free(vector_at<char *>(&f->results, i));
    vector_release(&f->results);
    pthread_mutex_destroy(&f->result_mutex);
    if (free_record)
        free(f);
}

void image_fetcher_add_result(image_fetcher *f, const char *text)
{
    char *copy = strdup(text);
    if (!copy)
        return;
    pthread_mutex_lock(&f->result_mutex);
    // The list takes over the copy; if it cannot grow, the result is dropped and the copy freed
    // here.
    if (!vector_append(&f->results, &copy))
        free(copy);
    pthread_mutex_unlock(&f->result_mutex);
}

static int image_fetcher_ends_with(const char *text, const char *end)
{
    size_t n = text ? strlen(text) : 0, m = strlen(end);
    return n >= m && memcmp(text + n - m, end, m) == 0;
}

// Media types are case-insensitive: "Text/HTML" is a page too.
static int image_fetcher_contains(const char *text, const char *part)
{
    return text && strcasestr(text, part) != nullptr;
}

// A copy of u for the visited check: a folder address ("/" at the end) keeps no query.
static void image_fetcher_page_key(url *key, const url *u)
{
    // The key owns its strings: the caller must clear it or hand it to the visited list. "/a/?x=1"
    // and "/a/" give equal keys.
    url_new(key);
    url_copy(key, u);
    if (key->path && key->path[0] && image_fetcher_ends_with(key->path, "/")) {
        free(key->query);
        key->query = nullptr;
    }
}

static int image_fetcher_visited(image_fetcher *f, const url *u)
{
    url key;
    image_fetcher_page_key(&key, u);
    int seen = 0;
    for (int i = 0; i < f->visited.count && !seen; i++)
        seen = url_equal(&key, &vector_at<url>(&f->visited, i));
    url_clear(&key);
    return seen;
}

// Link scanner: s is the state before c (already lower case), the result the state after.
static int image_fetcher_scan(int s, unsigned char c)
{
    // For <a href="x"> the states run 0, 2, 3, 4, 5, 6, 7, 8, 10, 9, 3, 11: tag open, a, space,
    // the four letters, equals sign, quote, target, closing quote, outside. State 1 is a tag that
    // does not begin with a; other characters mostly leave the state alone, so an area tag matches
    // too.
    switch (c) {
    case '<':
        return 0;
    case '>':
        return s == 10 ? 9 : 11;
    case '=':
        return s == 7 ? 8 : s == 0 ? 1 : s;
    case '"':
        return s == 8 ? 10 : (s == 9 || s == 10) ? 3 : s;
    default:
        break;
    }
    if (c <= 32)
        return s == 2 ? 3 : s == 8 ? 9 : s == 9 ? 3 : s;
    if (c == 'a' && s == 0)
        return 2;
    if (c == 'h' && s == 3)
        return 4;
    if (c == 'r' && s == 4)
        return 5;
    if (c == 'e' && s == 5)
        return 6;
    if (c == 'f' && s == 6)
        return 7;
    return s == 0 ? 1 : (s == 8 || s == 10) ? 9 : s;
}

static void image_fetcher_follow(image_fetcher *f, http_stream *page, int depth, const char *target)
{
    http_stream *link = http_stream_new(nullptr);
    if (!link)
        return;
    if (url_resolve(&link->url, &page->url, target)) {
        // Set before the filter runs, because the filters read both, and set again for each link,
        // because the recursion below overwrites them.
        f->current_depth = depth + 1;
        f->current_page = page;
        if (f->filter(f, link) == 1 && http_stream_get(link))
            parse_links(f, link, depth + 1);
    }
    // Reached whether or not the link was resolved, accepted or fetched.
    link->base.base.stream_close(&link->base.base);
    free(link);
}

void parse_links(image_fetcher *f, http_stream *page, int depth)
{
    if (!f || !page || depth >= f->max_depth || page->status != 200 ||
        !image_fetcher_contains(page->content_type, "text/html"))
        return;
    url key;
    // Listed before its links are read, so a link back to this page is found as visited. After a
    // successful append the list owns the key.
    image_fetcher_page_key(&key, &page->url);
    if (!vector_append(&f->visited, &key))
        url_clear(&key);

    char target[IMAGE_FETCHER_MAX_TARGET + 1];
    int length = 0;
    int state = 11;
    stream *in = &page->base.base;
    unsigned char byte;
    while (in->stream_read(&byte, 1, 1, in) == 1) {
        unsigned char c = static_cast<unsigned char>(tolower(byte));
        int next = image_fetcher_scan(state, c);
        if (next == 9 && state != 9)
            length = 0;
        // Stores the byte as read, not its lower-case form, since paths can depend on case.
        // Characters beyond the limit are dropped, leaving room for the terminator.
        if (next == 9 && length < IMAGE_FETCHER_MAX_TARGET)
            target[length++] = static_cast<char>(byte);
        // Leaving state 9 completes a target; one cut short by the end of the page is not
        // followed.
        if (state == 9 && next != 9 && f->filter) {
            target[length] = '\0';
            image_fetcher_follow(f, page, depth, target);
        }
        state = next;
    }
}

int image_search_callback(image_fetcher *f, http_stream *link)
{
    if (!link)
        return 0;
    const char *path = link->url.path ? link->url.path : "";
    const char *query = link->url.query;
    if (strlen(path) > 3 && image_fetcher_ends_with(path, "jpg"))
        return 0;
    if (!strstr(path, "/images") && !strstr(path, "/img"))
        return 0;
    if (image_fetcher_contains(query, "imgsafe=on"))
        return 0;
    if (image_fetcher_visited(f, &link->url))
        return 0;
    const char *value = query ? strstr(query, "imgurl=") : nullptr;
    if (value) {
        value += strlen("imgurl=");
        // The value ends at the next & or at the end of the query: "imgurl=a/b.jpg&w=3" yields
        // "a/b.jpg". It is kept as written, without decoding.
        size_t n = strcspn(value, "&");
        if (n >= 3 && memcmp(value + n - 3, "jpg", 3) == 0) {
            char *copy = strndup(value, n);
            if (copy) {
                image_fetcher_add_result(f, copy);
                free(copy);
            }
        }
        return 0;
    }
    // current_depth is already the link's own depth, so this avoids fetching a page that
    // parse_links would refuse.
    return f->current_depth < f->max_depth ? 1 : 0;
}

int http_directory_callback(image_fetcher *f, http_stream *link)
{
    if (!link)
        return 0;
    // The content type decides what follows, so each link costs a HEAD request, even one to a
    // visited page.
    if (!http_stream_head(link) || link->status != 200)
        return 0;
    if (image_fetcher_contains(link->content_type, "image/jpeg") ||
        image_fetcher_contains(link->content_type, "image/png")) {
        char *address = url_to_string(&link->url);
        if (address) {
            image_fetcher_add_result(f, address);
            free(address);
        }
        return 0;
    }
    const char *path = link->url.path ? link->url.path : "";
    if (strstr(path, ".."))
        return 0;
    if (image_fetcher_visited(f, &link->url))
        return 0;
    // Only pages below the one holding the link are followed, so the crawl goes down and not back
    // to a parent folder.
    if (f->current_page && url_is_below(&link->url, &f->current_page->url))
        return image_fetcher_contains(link->content_type, "text/html") ? 1 : 0;
    return 0;
}
