/*
 * Implements file handles, path queries and directory listings over C streams and readdir, with
 * open, stat, unlink and mkdir going through the os_ calls. file_open returns a heap handle that
 * owns its stream, and the stream calls work on it until file_close frees both. A listing follows
 * the same pattern: file_fnd_first opens the directory and reads one entry, file_fnd_next reads
 * on, and file_fnd_close releases it.
 */
#include "file_linux/file_linux.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "core/core_assert.h"
#include "os/os.h"

namespace {

// Copies at most max characters; false (nothing copied) when it is longer.
bool copy_bounded(char* p_dst, const char* p_src, size_t max)
{
    // Looks at no more than max + 1 characters, which is enough to tell 254 (fits) from 255 (too
    // long).
    size_t len = strnlen(p_src, max + 1);
    if (len > max) return false;
    std::memcpy(p_dst, p_src, len);
    p_dst[len] = '\0';
    return true;
}

// Unlike copy_bounded, this shortens a text that is too long. The size includes the zero, so a
// 255-byte field keeps at most 254 characters.
void copy_cut(char* p_dst, const char* p_src, size_t size)
{
    size_t len = strnlen(p_src, size - 1);
    std::memcpy(p_dst, p_src, len);
    p_dst[len] = '\0';
}

}  // namespace

void file_init() {}

file_hnd* file_hnd_alloc(const char* p_path)
{
    // The zeroed block leaves the item blank and p_file null until file_open fills them. A handle
    // taken straight from here has no stream, so it is released with std::free and not with
    // file_close.
    auto* p_hnd = static_cast<file_hnd*>(std::calloc(1, sizeof(file_hnd)));
    if (p_hnd == nullptr) return nullptr;
    if (!copy_bounded(p_hnd->path, p_path, FILE_PATH_MAX)) {
        std::free(p_hnd);
        return nullptr;
    }
    return p_hnd;
}

file_hnd* file_open(const char* p_path, const char* p_mode)
{
    // Checked before the open, so that an overlong path neither creates nor truncates a file.
    if (strnlen(p_path, FILE_PATH_MAX + 1) > FILE_PATH_MAX) return nullptr;
    FILE* p_file = os_fopen(p_path, p_mode);
    if (p_file == nullptr) return nullptr;
    file_hnd* p_hnd;
    // The allocation happens inside the assert, so FYX_ASSERT must evaluate its argument in every
    // build.
    FYX_ASSERT((p_hnd = file_hnd_alloc(p_path)) != nullptr);
    // Taken after the open, so for a mode that truncates, the item already shows size 0.
    file_item_cp(p_path, &p_hnd->item);
    p_hnd->p_file = p_file;
    return p_hnd;
}

int file_close(file_hnd* p_hnd)
{
    std::fclose(p_hnd->p_file);
    std::free(p_hnd);
    return 1;
}

size_t file_read(void* p_buf, size_t size, size_t count, file_hnd* p_hnd)
{
    return std::fread(p_buf, size, count, p_hnd->p_file);
}

size_t file_write(const void* p_buf, size_t size, size_t count, file_hnd* p_hnd)
{
    return std::fwrite(p_buf, size, count, p_hnd->p_file);
}

char* file_gets(char* p_buf, int length, file_hnd* p_hnd)
{
    return std::fgets(p_buf, length, p_hnd->p_file);
}

int file_seek(file_hnd* p_hnd, long offset, int origin)
{
    FYX_ASSERT(p_hnd != nullptr);
    // Maps origins 0, 1 and 2 to the platform's constants; the range check below keeps the index
    // inside the table.
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) return 1;
    return std::fseek(p_hnd->p_file, offset, whence[origin]);
}

long file_tell(file_hnd* p_hnd)
{
    FYX_ASSERT(p_hnd != nullptr);
    return std::ftell(p_hnd->p_file);
}

void file_rewind(file_hnd* p_hnd)
{
    FYX_ASSERT(p_hnd != nullptr);
    std::rewind(p_hnd->p_file);
}

long file_length(file_hnd* p_hnd)
{
    // Moves the stream to measure it, so a caller that needs its old position must take file_tell
    // first and seek back.
    std::fseek(p_hnd->p_file, 0, SEEK_END);
    long len = std::ftell(p_hnd->p_file);
    std::rewind(p_hnd->p_file);
    return len;
}

int file_write_string(const char* p_path, const char* p_text)
{
    FILE* p_file = os_fopen(p_path, "wt");
    if (p_file == nullptr) return 0;
    size_t len = std::strlen(p_text);
    // An empty text is written by writing nothing; a buffered write only
    // fails for sure when the stream is flushed at close.
    bool ok = len == 0 || std::fwrite(p_text, len, 1, p_file) == 1;
    if (std::fclose(p_file) != 0) ok = false;
    return ok ? 1 : 0;
}

int file_item_cp(const char* p_path, file_item* p_item)
{
    struct stat st;
    // On failure the item stays untouched; file_fnd_next relies on this to keep the bare name it
    // has already set.
    if (os_stat(p_path, &st) != 0) return 0;
    p_item->attribute = S_ISDIR(st.st_mode) ? '@' : 0;
    const char* p_name = std::strrchr(p_path, '/');
    p_name = p_name == nullptr ? p_path : p_name + 1;
    copy_cut(p_item->name, p_name, sizeof p_item->name);
    // Searches the name and not the path: "dir.d/file" must give an empty extension, not "d/file".
    // The last dot counts, so "a.tar.gz" gives "gz".
    const char* p_dot = std::strrchr(p_name, '.');
    copy_cut(p_item->extension, p_dot == nullptr ? "" : p_dot + 1, sizeof p_item->extension);
    p_item->size = static_cast<uint32_t>(st.st_size);
    p_item->size_high = 0;
    return 1;
}

int file_exist(const char* p_path, file_item* p_item)
{
    return file_item_cp(p_path, p_item);
}

int file_rm(const char* p_path)
{
    return os_unlink(p_path) == 0 ? 1 : 0;
}

int file_mkdir(const char* p_path)
{
    return os_mkdir(p_path, 0777) == 0 ? 1 : 0;
}

file_flf* file_fnd_first(const char* p_dir, file_item* p_item)
{
    if (strnlen(p_dir, FILE_PATH_MAX + 1) > FILE_PATH_MAX) return nullptr;
    DIR* p_d = os_opendir(p_dir);
    if (p_d == nullptr) return nullptr;
    auto* p_flf = static_cast<file_flf*>(std::calloc(1, sizeof(file_flf)));
    FYX_ASSERT(p_flf != nullptr);
    copy_bounded(p_flf->path, p_dir, FILE_PATH_MAX);
    p_flf->p_dir = p_d;
    file_fnd_next(p_flf, p_item);
    return p_flf;
}

int file_fnd_next(file_flf* p_flf, file_item* p_item)
{
    constexpr size_t k_entry_path_max = 253;
    const dirent* p_ent = readdir(p_flf->p_dir);
    if (p_ent == nullptr) return 0;
    // Every item starts clear, so an entry that cannot be examined never
    // shows the previous entry's data.
    std::memset(p_item, 0, sizeof *p_item);
    copy_cut(p_item->name, p_ent->d_name, sizeof p_item->name);
    if (std::strcmp(p_ent->d_name, ".") != 0 && std::strcmp(p_ent->d_name, "..") != 0) {
        size_t dir_len = std::strlen(p_flf->path);
        bool slash = dir_len > 0 && p_flf->path[dir_len - 1] == '/';
        size_t len = dir_len + (slash ? 0 : 1) + std::strlen(p_ent->d_name);
        // A 250-character directory without a final slash and the entry "ab" make 250 + 1 + 2 =
        // 253, which is still examined; a three-letter name is not.
        if (len <= k_entry_path_max) {
            char path[k_entry_path_max + 1];
            std::memcpy(path, p_flf->path, dir_len);
            // The copy above brought no terminating zero. The increment makes dir_len count the
            // slash, so the name lands right behind it and strcpy ends the path.
            if (!slash) path[dir_len++] = '/';
            std::strcpy(path + dir_len, p_ent->d_name);
            file_exist(path, p_item);
        }
    }
    // Counts entries that were not examined too, "." and ".." among them.
    p_flf->count++;
    return 1;
}

int file_fnd_close(file_flf* p_flf)
{
    int rc = closedir(p_flf->p_dir);
    std::free(p_flf);
    return rc == 0 ? 1 : 0;
}

uint32_t file_free_sp(const char*)
{
    return 0;
}

uint32_t file_tot_sp(const char*)
{
    return 0;
}
