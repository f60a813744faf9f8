// The trim store's log as it may lie on a phone after a crash or a bad
// write: the input is the whole file. The store library is loaded from a
// phone root of our own, as the emulator does; each input is replayed, the
// units read back, and a second load must find the same units (a replay
// keeps only whole, valid records and leaves the file so).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "emu/platform/ta_store/ta_store.h"

namespace {

struct api {
    int (*ready)();
    int (*get)(int, uint32_t, void*, uint32_t*);
    int (*next)(int, uint32_t, int, uint32_t*, uint32_t*);
    void (*reload)();
} lib;
std::string root, store;

void remove_root()
{
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void set_up()
{
    const char* tmp = getenv("TMPDIR");
    std::string tpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fyx-fuzz-ta-XXXXXX";
    if (!mkdtemp(tpl.data())) abort();
    root = tpl;
    atexit(remove_root);
    std::filesystem::create_directories(root + "/system/lib");
    std::filesystem::create_directories(root + "/.emu/trim");
    std::string so = root + "/system/lib/libta_store.so";
    std::filesystem::copy_file(FYX_TA_STORE_SO, so);
    void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) abort();
    lib.ready = reinterpret_cast<int (*)()>(dlsym(h, "ta_store_ready"));
    lib.get = reinterpret_cast<int (*)(int, uint32_t, void*, uint32_t*)>(dlsym(h, "ta_store_get"));
    lib.next = reinterpret_cast<int (*)(int, uint32_t, int, uint32_t*, uint32_t*)>(dlsym(h, "ta_store_next"));
    lib.reload = reinterpret_cast<void (*)()>(dlsym(h, "ta_store_reload"));
    if (!lib.ready || !lib.get || !lib.next || !lib.reload) abort();
    store = root + "/.emu/trim/store";
}

using units = std::map<std::pair<int, uint32_t>, std::vector<uint8_t>>;

units read_all()
{
    units out;
    for (int p = 1; p <= 2; ++p) {
        uint32_t unit = 0, size = 0;
        for (int r = lib.next(p, 0, 1, &unit, &size); r == 0; r = lib.next(p, unit, 0, &unit, &size)) {
            if (size > TA_STORE_MAX_UNIT) __builtin_trap();
            std::vector<uint8_t> b(size);
            uint32_t got = size;
            if (lib.get(p, unit, b.data(), &got) != 0 || got != size) __builtin_trap();
            if (!out.emplace(std::make_pair(p, unit), std::move(b)).second) __builtin_trap();
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    int fd = ::open(store.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    for (size_t off = 0; off < size;) {
        ssize_t w = ::write(fd, data + off, size - off);
        if (w <= 0) abort();
        off += static_cast<size_t>(w);
    }
    ::close(fd);
    lib.reload();
    if (lib.ready() != 0) __builtin_trap();
    units first = read_all();
    lib.reload();
    if (lib.ready() != 0 || read_all() != first) __builtin_trap();
    return 0;
}
