#include "vessa/demos/generators/8bit-cpu.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

// One memory file per buffer, mapped writable once and executable once: generating again
// costs no system call, and no page is writable and executable at the same time.
int code_buffer_init(code_buffer *buffer, size_t capacity) {
    memset(buffer, 0, sizeof(*buffer));
    if (capacity == 0)
        return 0;
    long page = sysconf(_SC_PAGESIZE);
    size_t length = (capacity + page - 1) / page * page;
    int fd = memfd_create("code_buffer", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    void *write = MAP_FAILED, *code = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(length)) == 0) {
        write = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        code = mmap(nullptr, length, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (write == MAP_FAILED || code == MAP_FAILED) {
        if (write != MAP_FAILED)
            munmap(write, length);
        if (code != MAP_FAILED)
            munmap(code, length);
        return 0;
    }
    buffer->write = static_cast<unsigned char *>(write);
    buffer->code = static_cast<unsigned char *>(code);
    buffer->capacity = capacity;
    return 1;
}

void code_buffer_destroy(code_buffer *buffer) {
    if (buffer->write) {
        long page = sysconf(_SC_PAGESIZE);
        size_t length = (buffer->capacity + page - 1) / page * page;
        munmap(buffer->write, length);
        munmap(buffer->code, length);
    }
    memset(buffer, 0, sizeof(*buffer));
}
