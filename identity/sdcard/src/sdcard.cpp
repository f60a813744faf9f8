/*
 * Sends each card operation to its slot in the attached table, and separately checks card names
 * and places them under the mount point. A missing table stops at the assert, while an empty slot
 * only gives that operation's failure value. The two name functions need no table, so a driver can
 * use them to build its paths.
 */
#include "sdcard/sdcard.h"

#include <cstdio>
#include <cstring>

#include "core/core_assert.h"

namespace {

const sdcard_co* sdcard_cmd_co = nullptr;

const sdcard_co* co()
{
    FYX_ASSERT(sdcard_cmd_co != nullptr);
    return sdcard_cmd_co;
}

}  // namespace

void sdcard_init() { sdcard_cmd_co = nullptr; }

// Returns the table it replaces, which is null on the first attach after sdcard_init.
const sdcard_co* sdcard_cmd_co_attach(const sdcard_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    const sdcard_co* old = sdcard_cmd_co;
    sdcard_cmd_co = p_co;
    return old;
}

int sdcard_detect_sd()
{
    const sdcard_co* c = co();
    return c->detect && c->detect() == 1 ? 1 : 0;
}

uint32_t sdcard_get_size()
{
    const sdcard_co* c = co();
    return c->size ? c->size() : 0;
}

int sdcard_get_path(char* p_txt, uint32_t size)
{
    const sdcard_co* c = co();
    return c->path ? c->path(p_txt, size) : 0;
}

int sdcard_list_folder_inf(const char* folder, char* p_txt, uint32_t size)
{
    const sdcard_co* c = co();
    return c->list ? c->list(folder, p_txt, size) : 0;
}

int sdcard_read_file(const char* name, char* p_buf, uint32_t size)
{
    const sdcard_co* c = co();
    return c->read ? c->read(name, p_buf, size) : 0;
}

int sdcard_write_file(const char* name, const char* p_data, uint32_t len)
{
    const sdcard_co* c = co();
    return c->write ? c->write(name, p_data, len) : 0;
}

int sdcard_erase()
{
    const sdcard_co* c = co();
    return c->erase ? c->erase() : 0;
}

int sdcard_delete_file(const char* name)
{
    const sdcard_co* c = co();
    return c->del ? c->del(name) : 0;
}

int sdcard_mount()
{
    const sdcard_co* c = co();
    return c->mount ? c->mount() : 0;
}

int sdcard_unmount()
{
    const sdcard_co* c = co();
    // An empty slot gives -1 here, since 0 means done for this operation.
    return c->unmount ? c->unmount() : -1;
}

int sdcard_format()
{
    const sdcard_co* c = co();
    return c->format ? c->format() : 0;
}

int sdcard_name_ok(const char* name)
{
    if (name == nullptr) return 0;
    size_t len = std::strlen(name);
    // Counts the slash that a name without one will get: 7 for "/sdcard", 1 and 247 make exactly
    // 255.
    size_t path_len = std::strlen(SDCARD_MOUNT_POINT) + len + (name[0] == '/' ? 0 : 1);
    if (path_len > static_cast<size_t>(SDCARD_PATH_MAX)) return 0;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative and being
    // refused where char is signed.
    for (size_t i = 0; i < len; ++i)
        if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7f) return 0;
    // ".." as a whole component walks out of the mount point.
    for (const char* p = name; *p != 0;) {
        while (*p == '/') ++p;
        const char* e = std::strchr(p, '/');
        size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
        // Comparing the length as well lets "..." and "..a" through.
        if (n == 2 && p[0] == '.' && p[1] == '.') return 0;
        p += n;
    }
    // An empty name passes too and gives "/sdcard/".
    return 1;
}

int sdcard_name_path(const char* name, char* p_path, uint32_t size)
{
    if (!sdcard_name_ok(name) || p_path == nullptr) return 0;
    const char* sep = name[0] == '/' ? "" : "/";
    size_t n = std::strlen(SDCARD_MOUNT_POINT) + std::strlen(sep) + std::strlen(name);
    // Equal is refused as well, because the NUL needs one byte more.
    if (n >= size) return 0;
    std::snprintf(p_path, size, "%s%s%s", SDCARD_MOUNT_POINT, sep, name);
    return 1;
}
