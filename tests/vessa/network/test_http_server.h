// Starts the loopback test server (http_test_server.py) for one test program and stops it.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class test_http_server {
public:
    // lifetime: seconds after which the server ends on its own. script: relative to the
    // source folder; it prints its port on its first line.
    bool start(int lifetime = 240, int max_requests = 5000,
               const char *script_path = "tests/vessa/network/http_test_server.py")
    {
        const char *source = getenv("SOURCE_DIR");
        const char *python = getenv("PYTHON");
#ifdef TEST_HTTP_SERVER_SOURCE_DIR
        if (!source)
            source = TEST_HTTP_SERVER_SOURCE_DIR;
#endif
        std::string script = std::string(source ? source : ".") + "/" + script_path;
        std::string life = std::to_string(lifetime);
        std::string budget = std::to_string(max_requests);
        int out[2];
        if (pipe(out) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execlp(python && *python ? python : "python3", "python3", script.c_str(), "--lifetime", life.c_str(), "--max-requests",
                   budget.c_str(),
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char line[32] = {};
        int used = 0;
        while (used < 31) {
            ssize_t n = read(out[0], line + used, 1);
            if (n <= 0 || line[used] == '\n')
                break;
            used++;
        }
        close(out[0]);
        port_ = atoi(line);
        return port_ > 0;
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    ~test_http_server() { stop(); }

    int port() const { return port_; }
    std::string address(const std::string &path) const
    {
        return "127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// The bytes the server sends for a body of n bytes.
inline std::string test_http_body(size_t n)
{
    std::string body(n, '\0');
    for (size_t i = 0; i < n; i++)
        body[i] = static_cast<char>(((i % 251) * 7 + 13) % 251);
    return body;
}
