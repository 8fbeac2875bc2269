// The link crawler's scanner over an HTML page held in memory, with the image-search filter
// at the depth where it records results and follows nothing (so no request is made).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vessa/demos/quill/image_fetcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    http_stream *page = http_stream_new(nullptr);
    url_parse(&page->url, "example.org/images/results.html?q=x");
    page->status = 200;
    page->content_type = strdup("text/html");
    if (size) {
        page->base.data = static_cast<unsigned char *>(malloc(size));
        memcpy(page->base.data, data, size);
        page->base.size = static_cast<int64_t>(size);
        page->base.owned = 1;
    }
    image_fetcher *fetcher = image_fetcher_new(nullptr);
    fetcher->filter = image_search_callback;
    parse_links(fetcher, page, IMAGE_FETCHER_MAX_DEPTH - 1);
    // A target holds at most 254 bytes, each at most three once percent-encoded.
    for (int i = 0; i < fetcher->results.count; i++)
        if (strlen(vector_at<char *>(&fetcher->results, i)) > 3 * IMAGE_FETCHER_MAX_TARGET)
            __builtin_trap();
    image_fetcher_destroy(fetcher, 1);
    page->base.base.stream_close(&page->base.base);
    free(page);
    return 0;
}
