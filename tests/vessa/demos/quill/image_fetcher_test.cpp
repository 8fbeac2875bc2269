/*
 * Tests the link scanner and the crawler built on it. The scanner tests feed parse_links pages
 * made in memory and use a filter that notes each resolved link and refuses to follow it. The
 * crawl tests start a local web server, run the real filters from a first page and compare both
 * the results found and the server's log of requests. That log shows what the results cannot:
 * which links were probed, downloaded or left alone, and in what order. Depth counts from 0 at the
 * first page.
 */
#include "vessa/demos/quill/image_fetcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vessa/network/test_http_server.h"

namespace {

// A silent server holds each request of this program 3 s instead of 30 (read at the first).
[[maybe_unused]] const int short_deadline = setenv("VESSA_HTTP_DEADLINE_MS", "3000", 1);

// A page held in memory, as a GET would leave it.
struct memory_page {
    http_stream *s;
    explicit memory_page(const std::string &html, const char *address = "example.org/dir/page.html",
                         const char *type = "text/html", int status = 200)
    {
        s = http_stream_new(nullptr);
        // Links on the page are resolved against this address, so the default one turns "x.html"
        // into example.org/dir/x.html.
        url_parse(&s->url, address);
        s->status = status;
        s->content_type = strdup(type);
        // The extra byte keeps the request above zero for an empty page; the size set below does
        // not count it.
        void *copy = malloc(html.size() + 1);
        memcpy(copy, html.data(), html.size());
        s->base.data = static_cast<unsigned char *>(copy);
        s->base.size = static_cast<int64_t>(html.size());
        // The stream owns the copy from here on, which is why the destructor closes the stream and
        // frees only the record itself.
        s->base.owned = 1;
    }
    ~memory_page()
    {
        s->base.base.stream_close(&s->base.base);
        free(s);
    }
};

// The filter is a plain function pointer and cannot capture anything, so its findings go into
// these globals, which a test must clear before scanning.
std::vector<std::string> seen_links;
std::vector<int> seen_depths;

// Records every resolved link and never follows one.
int recording_filter(image_fetcher *fetcher, http_stream *link)
{
    // The text belongs to the caller: it is copied into the vector and then freed.
    char *text = url_to_string(&link->url);
    seen_links.push_back(text ? text : "");
    seen_depths.push_back(fetcher->current_depth);
    free(text);
    return 0;
}

std::vector<std::string> scan(const std::string &html, int depth = 0)
{
    seen_links.clear();
    seen_depths.clear();
    image_fetcher *f = image_fetcher_new(nullptr);
    f->filter = recording_filter;
    memory_page page(html);
    parse_links(f, page.s, depth);
    image_fetcher_destroy(f, 1);
    return seen_links;
}

std::vector<std::string> results_of(image_fetcher *f)
{
    std::vector<std::string> out;
    // The strings are copied, so the list stays valid after the fetcher that holds them is
    // destroyed.
    for (int i = 0; i < f->results.count; i++)
        out.push_back(vector_at<char *>(&f->results, i));
    return out;
}

TEST(LinkScanner, FindsHrefTargetsAsTheirPageWritesThem)
{
    struct {
        const char *html;
        std::vector<std::string> links;
    } cases[] = {
        {"<A HREF=\"Pic.JPG\">x</A>", {"http://example.org/dir/Pic.JPG"}},
        {"<a href=x.html>x</a>", {"http://example.org/dir/x.html"}},
        {"<a class=\"c\" id=k href=\"/top.html\">", {"http://example.org/top.html"}},
        {"<img src=\"no.jpg\"><p href=\"no.html\">", {}},
        {"<a href=\"one.html\"><a href=\"two.html\">", {"http://example.org/dir/one.html", "http://example.org/dir/two.html"}},
        {"<a href=\"\">empty</a>", {}},
        {"text a href=\"outside.html\" more", {}},
    };
    // Tag and attribute names match in either case, but the case of the target is kept. Quotes are
    // optional, other attributes may come first, and a href counts only inside an "a" tag and when
    // it isn't empty.
    for (const auto &c : cases)
        EXPECT_EQ(scan(c.html), c.links) << c.html;
}

TEST(LinkScanner, CutsLongTargetsAndStopsAtTheDepthLimit)
{
    std::string name(300, 'n');
    std::vector<std::string> links = scan("<a href=\"" + name + "\">");
    ASSERT_EQ(links.size(), 1u);
    // A target of 300 characters is cut to its first 254 and still reported, not dropped.
    EXPECT_EQ(links[0], "http://example.org/dir/" + name.substr(0, 254));
    EXPECT_EQ(seen_depths, std::vector<int>{1});

    EXPECT_TRUE(scan("<a href=\"x.html\">", 1).size() == 1);
    EXPECT_EQ(seen_depths, std::vector<int>{2});
    // Links take the depth of their page plus one. A page at depth 1 still reports links of depth
    // 2, but a page at depth 2 isn't scanned at all.
    EXPECT_TRUE(scan("<a href=\"x.html\">", 2).empty());
}

TEST(LinkScanner, SkipsPagesThatAreNotHtmlOrNotFound)
{
    image_fetcher *f = image_fetcher_new(nullptr);
    f->filter = recording_filter;
    seen_links.clear();
    memory_page text("<a href=\"x.html\">", "example.org/a.txt", "text/plain");
    memory_page missing("<a href=\"x.html\">", "example.org/b.html", "text/html", 404);
    parse_links(f, text.s, 0);
    parse_links(f, missing.s, 0);
    // A null page is accepted and does nothing, like the two pages before it.
    parse_links(f, nullptr, 0);
    EXPECT_TRUE(seen_links.empty());
    EXPECT_EQ(f->visited.count, 0);
    image_fetcher_destroy(f, 1);
}

class picture_web_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start(120, 5000, "tests/vessa/demos/quill/picture_web.py"));
        // The port is known only once the server runs, so addresses are built from it here.
        host_ = "127.0.0.1:" + std::to_string(server_.port());
    }

    std::vector<std::string> crawl(const std::string &address, image_fetcher_filter filter)
    {
        image_fetcher *f = image_fetcher_new(nullptr);
        f->filter = filter;
        http_stream *page = http_stream_new(nullptr);
        EXPECT_TRUE(url_parse(&page->url, address.c_str()));
        // A failed GET gives null; the page is then not scanned and the result list stays empty.
        if (http_stream_get(page))
            parse_links(f, page, 0);
        page->base.base.stream_close(&page->base.base);
        free(page);
        // The results must be taken before the fetcher is destroyed, since they live in it.
        std::vector<std::string> found = results_of(f);
        image_fetcher_destroy(f, 1);
        return found;
    }

    // "METHOD PATH" of every request the server answered, in order.
    std::vector<std::string> requests_made()
    {
        std::vector<std::string> lines;
        http_stream *log = http_stream_new(nullptr);
        EXPECT_TRUE(url_parse(&log->url, (host_ + "/log").c_str()));
        http_stream *got = http_stream_get(log);
        EXPECT_NE(got, nullptr);
        if (got && log->status == 200) {
            std::string text(reinterpret_cast<const char *>(log->base.data), size_t(log->base.size));
            // Each line is taken up to its newline, so text after the last newline would be left
            // out.
            for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
                lines.push_back(text.substr(start, end - start));
        }
        log->base.base.stream_close(&log->base.base);
        free(log);
        return lines;
    }

    test_http_server server_;
    std::string host_;
};

TEST_F(picture_web_test, SearchPagesGiveTheirJpegResultsAndTheirNextPage)
{
    std::vector<std::string> found =
        crawl(host_ + "/images?q=car+filetype:jpg&svnum=10&hl=en&imgsafe=off&start=0&sa=N&filter=0",
              image_search_callback);
    // The gif, the "imgsafe=on" page, direct picture links and the third page (depth 2) give nothing.
    std::vector<std::string> expected = {host_ + "/pics/car-1.jpg", host_ + "/pics/car-2.jpg",
                                         host_ + "/pics/car-6.jpg"};
    EXPECT_EQ(found, expected);
    // The second page is crawled at depth 1; the third, at depth 2, is never fetched.
    std::vector<std::string> requests = {
        "GET /images?q=car+filetype:jpg&svnum=10&hl=en&imgsafe=off&start=0&sa=N&filter=0",
        "GET /images?q=car&start=10"};
    // Two GETs and no HEAD: pictures named by a search page are listed without asking the server
    // for them.
    EXPECT_EQ(requests_made(), requests);
}

TEST_F(picture_web_test, FoldersGivePicturesAndTheirSubfolders)
{
    std::vector<std::string> found = crawl(host_ + "/web/", http_directory_callback);
    std::string base = "http://" + host_ + "/web/";
    // The parent, the text file, the redirect to a visited folder, the unreachable host and
    // the depth-2 folder give nothing.
    std::vector<std::string> expected = {base + "a.jpg", base + "b.png", base + "sub/c.jpg"};
    EXPECT_EQ(found, expected);
    // Every link costs one HEAD; the depth-2 folder is downloaded once and not scanned.
    std::vector<std::string> requests = {
        "GET /web/",       "HEAD /web/a.jpg",         "HEAD /web/b.png",         "HEAD /web/sub/",
        "GET /web/sub/",   "HEAD /web/sub/c.jpg",     "HEAD /web/sub/deeper/",   "GET /web/sub/deeper/",
        "HEAD /web/sub/../", "HEAD /web/../",         "HEAD /web/notes.txt",     "HEAD /web/moved/",
        "HEAD /web/sub/"};
    // The order is depth first: /web/sub/ is downloaded and scanned as soon as its HEAD returns,
    // before the remaining links of /web/. The redirect at /web/moved/ costs a second HEAD, for
    // its target /web/sub/, and ends there because that folder was already visited.
    EXPECT_EQ(requests_made(), requests);
}

TEST_F(picture_web_test, SilentServerEndsTheCrawlEmpty)
{
    // The wait ends by the 3 s deadline set at the top, and the crawl must return normally with no
    // results.
    EXPECT_TRUE(crawl(host_ + "/silent/", http_directory_callback).empty());
}

}  // namespace
