// A folder of pictures as people have them, served by web servers that no one here wrote
// (nginx with its chunked autoindex pages, Python's http.server with its "Content-type"),
// crawled as a "directory" source is and each picture shown.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/vessa/demos/quill/real_pictures.h"
#include "vessa/demos/quill/image_fetcher.h"
#include "vessa/demos/quill/projector.h"
#include "vessa/library/http_stream.h"

namespace {

// Returns a port the system picked, or 0 if bind or getsockname fails.
int free_loopback_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    int port = 0;
    // The port in the address is still zero here, which asks the system for any unused one;
    // getsockname then writes the chosen number back into the same struct.
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&at), &length) == 0)
        port = ntohs(at.sin_port);
    close(s);
    return port;
}

// Waits for a server that was just started to accept connections: up to 100 tries with 100 ms
// between them, so about ten seconds before it gives up.
bool answers(int port)
{
    for (int i = 0; i < 100; ++i) {
        // Each try takes a new socket, as one whose connect failed can't portably be used again.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(uint16_t(port));
        bool up = connect(s, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
        close(s);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// One server process on a loopback port, stopped with the test.
struct web_server {
    pid_t pid = -1;
    int port = 0;
    // Stays empty for a server that made no folder, and then nothing is deleted.
    std::string folder;  // its own scratch folder
    ~web_server()
    {
        // Both -1 values are kept out here, never started and fork failed: kill with -1 would
        // signal every process the user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Waiting reaps the child and makes sure it has ended before its folder is removed.
            waitpid(pid, nullptr, 0);
        }
        if (!folder.empty())
            std::system(("rm -rf '" + folder + "'").c_str());
    }
    // The port must be set before this is called, since success means that something answers on
    // it.
    bool run(const std::vector<std::string> &arguments)
    {
        pid = fork();
        if (pid == 0) {
            std::vector<char *> argv;
            for (const std::string &a : arguments)
                argv.push_back(const_cast<char *>(a.c_str()));
            // execvp finds the end of the arguments by this null.
            argv.push_back(nullptr);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execvp(argv[0], argv.data());
            // Reached only if the program could not be started. _exit skips the exit handlers and
            // buffered output copied from the test process; the parent learns of it when no try to
            // connect succeeds.
            _exit(127);
        }
        return pid > 0 && answers(port);
    }
};

bool start_nginx(web_server *server, const std::string &root)
{
    char scratch[] = "/tmp/quill-nginx-XXXXXX";
    if (!mkdtemp(scratch))
        return false;
    // Recorded before anything else can fail, so the destructor removes the folder on the early
    // return below too.
    server->folder = scratch;
    server->port = free_loopback_port();
    std::string f = server->folder;
    std::string conf = f + "/nginx.conf";
    FILE *out = fopen(conf.c_str(), "w");
    if (!out)
        return false;
    // With no daemon and no master process, the forked pid is the one that serves, so the
    // destructor's SIGTERM reaches it. The pid file, error log and temporary paths all lie in the
    // scratch folder, away from the system's own directories.
    fprintf(out,
            "daemon off; master_process off; worker_processes 1; pid %s/nginx.pid; error_log %s/error.log;\n"
            "events { worker_connections 64; }\n"
            "http { access_log off; client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;\n"
            "  uwsgi_temp_path %s; scgi_temp_path %s;\n"
            "  types { image/jpeg jpg; image/png png; text/html html; }\n"
            "  server { listen 127.0.0.1:%d; root %s; autoindex on; } }\n",
            f.c_str(), f.c_str(), f.c_str(), f.c_str(), f.c_str(), f.c_str(), f.c_str(), server->port, root.c_str());
    fclose(out);
    return server->run({"nginx", "-p", f, "-c", conf});
}

bool start_python_server(web_server *server, const std::string &root)
{
    server->port = free_loopback_port();
    return server->run({"python3", "-m", "http.server", std::to_string(server->port), "--bind", "127.0.0.1",
                        "--directory", root});
}

// The folder crawled as a "directory" source; how many of its pictures the projector takes.
int shown_of_crawl(int port, int *found)
{
    image_fetcher *crawler = image_fetcher_new(nullptr);
    crawler->filter = http_directory_callback;
    http_stream *page = http_stream_new(nullptr);
    std::string address = "127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_TRUE(url_parse(&page->url, address.c_str()));
    // If the listing can't be fetched no links are parsed, and the caller sees 0 found.
    if (http_stream_get(page))
        parse_links(crawler, page, 0);
    page->base.base.stream_close(&page->base.base);
    free(page);
    *found = crawler->results.count;
    int shown = 0;
    for (int i = 0; i < crawler->results.count; ++i) {
        // The text still belongs to the crawler's results, so the crawler is destroyed only after
        // the loop.
        const char *link = vector_at<char *>(&crawler->results, i);
        SCOPED_TRACE(link);
        http_stream *picture = http_stream_new(nullptr);
        EXPECT_TRUE(url_parse(&picture->url, link));
        image kept{};
        image_refusal refused{};
        // A failed fetch skips the decode, so its message reads "refused as 0 x 0". Either failure
        // is recorded without ending the loop, and the remaining pictures are still tried.
        if (http_stream_get(picture) && projector_decode_fitted(&kept, &picture->base.base, 640, 480, &refused))
            shown++;
        else
            ADD_FAILURE() << "not shown (refused as " << refused.width << " x " << refused.height << ")";
        image_destroy(&kept);
        picture->base.base.stream_close(&picture->base.base);
        free(picture);
    }
    image_fetcher_destroy(crawler, 1);
    return shown;
}

class PictureServers : public testing::TestWithParam<const char *> {};

TEST_P(PictureServers, ShowEveryPictureOfTheFolder)
{
    // The files must exist before a server lists the folder; an empty path means the picture could
    // not be made.
    for (const real_picture &p : real_pictures())
        ASSERT_FALSE(real_picture_path(p).empty()) << p.name;
    std::string root = real_pictures_folder() + "/people";
    // Declared before the assertion on starting, so that a return from there still stops the
    // process.
    web_server server;
    bool nginx = std::string(GetParam()) == "nginx";
    ASSERT_TRUE(nginx ? start_nginx(&server, root) : start_python_server(&server, root)) << GetParam() << " did not start";
    int found = 0;
    int shown = shown_of_crawl(server.port, &found);
    int pictures = int(real_pictures().size());
    // The two counts tell failures apart: a link missed or added by the crawl changes found, while
    // a picture that was listed but not decoded lowers only shown.
    EXPECT_EQ(found, pictures);
    EXPECT_EQ(shown, pictures);
}

// The parameter becomes the end of the test's name, as in
// Servers/PictureServers.ShowEveryPictureOfTheFolder/nginx, so it may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, PictureServers, testing::Values("nginx", "python"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
