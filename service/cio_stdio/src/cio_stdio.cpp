// Standard input and output as a console: unbuffered, no echo by the
// terminal (graphic characters are echoed here).
#include "cio_stdio/cio_stdio.h"

#include <cctype>
#include <cstring>
#include <new>
#include <termios.h>

#include "core/core.h"
#include "core/core_assert.h"
#include "os/os.h"

namespace {

struct cio_stdio_obj {
    cio_dev_obj head;  // first member
    struct termios saved;
    core_rcc rcc;
    slnk all;  // every object made, for the life of the process
};

// Only one channel of the process may own standard input.
bool stdio_taken = false;

slnk stdio_objs;

cio_dev cio_stdio_dev = {{nullptr}, "stdio", cio_stdio_create};
const cio_dev_fns stdio_fns = {cio_stdio_open, cio_stdio_wr, cio_stdio_rd, cio_stdio_close};

}  // namespace

void cio_stdio_init() { cio_dev_reg(&cio_stdio_dev); }

cio_dev_obj* cio_stdio_create(const void*)
{
    cio_stdio_obj* p = new (std::nothrow) cio_stdio_obj{};
    FYX_ASSERT(p != nullptr);
    slnk_insert(&stdio_objs, &p->all);
    cio_dev_obj_init(&p->head, &stdio_fns, nullptr);
    return &p->head;
}

int cio_stdio_open(cio_dev_obj* p_obj)
{
    if (stdio_taken) return -1;
    stdio_taken = true;
    cio_stdio_obj* p = reinterpret_cast<cio_stdio_obj*>(p_obj);
    if (os_tcgetattr(0, &p->saved) == 0) {
        struct termios t = p->saved;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        t.c_cc[VTIME] = 0;
        t.c_cc[VMIN] = 0;
        os_tcsetattr(0, TCSANOW, &t);
    }
    p_obj->fd = 0;
    p->rcc.fd = 0;
    p->rcc.cb = cio_dev_readable;
    p->rcc.arg1 = reinterpret_cast<uintptr_t>(p_obj);
    core_add_rd_cb_client(&p->rcc);
    return 0;
}

int cio_stdio_wr(cio_dev_obj*, const void* p_data, uint32_t len)
{
    const char* p = static_cast<const char*>(p_data);
    size_t n = strnlen(p, len);
    if (n > 0) os_write(1, p, n);
    return static_cast<int>(len);
}

int cio_stdio_rd(cio_dev_obj*, void* p_buf, uint32_t len)
{
    char* p = static_cast<char*>(p_buf);
    uint32_t got = 0;
    while (got < len) {
        char c;
        if (os_read(0, &c, 1) != 1) break;
        p[got++] = c;
        if (std::isgraph(static_cast<unsigned char>(c))) os_write(1, &c, 1);
    }
    return static_cast<int>(got);
}

void cio_stdio_close(cio_dev_obj*) {}
