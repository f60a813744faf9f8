// gzip archive helpers. zlib never opens a path itself: the seam opens the
// file and zlib gets the descriptor, so paths stay on the phone.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "os/os.h"
#include "trc/trc.h"

namespace {

constexpr size_t k_block = 16384;

// A file that cannot be examined counts as 0, the same value the callers return for failure.
long size_of(const char* p_path)
{
    struct stat st;
    return os_stat(p_path, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

gzFile gz_at(const char* p_path, int flags, const char* p_mode)
{
    int fd = os_open(p_path, flags, 0666);
    if (fd == -1) return nullptr;
    gzFile gz = gzdopen(fd, p_mode);
    // Once gzdopen succeeds, gzclose also closes the descriptor; until then it is still ours to
    // close.
    if (gz == nullptr) os_close(fd);
    return gz;
}

}  // namespace

int gz_compress_mmap(FILE* p_in, gzFile out)
{
    int fd = fileno(p_in);
    if (fd == -1) return 0;
    off_t len = os_lseek(fd, 0, SEEK_END);
    // Back to the start, so that the block copy in gz_compress reads the whole file if mapping is
    // refused.
    os_lseek(fd, 0, SEEK_SET);
    // An empty file cannot be mapped, and gzwrite takes its length as an unsigned int.
    if (len <= 0 || static_cast<unsigned long long>(len) > UINT32_MAX) return 0;
    void* p = os_mmap(nullptr, static_cast<size_t>(len), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return 0;
    int n = gzwrite(out, p, static_cast<unsigned>(len));
    os_munmap(p, static_cast<size_t>(len));
    return n == static_cast<int>(len) ? 1 : -1;
}

int gz_compress(FILE* p_in, gzFile out)
{
    int rc = gz_compress_mmap(p_in, out);
    // Falls back to copying blocks on 0 alone. After -1 part of the data may already be in the
    // archive, and a second pass would repeat it.
    if (rc == 0) {
        rc = 1;
        char buf[k_block];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p_in)) > 0) {
            if (gzwrite(out, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
                rc = -1;
                break;
            }
        }
        if (std::ferror(p_in)) rc = -1;
    }
    std::fclose(p_in);
    // gzclose writes out what zlib still holds, so the member is complete only if this succeeds.
    if (gzclose(out) != Z_OK) rc = -1;
    return rc == 1 ? 1 : 0;
}

int gz_uncompress(gzFile in, FILE* p_out)
{
    bool ok = true;
    char buf[k_block];
    int n;
    // gzread runs on across concatenated members, so an archive built by several rotations unpacks
    // as one stream.
    while ((n = gzread(in, buf, sizeof buf)) > 0) {
        if (std::fwrite(buf, 1, static_cast<size_t>(n), p_out) != static_cast<size_t>(n)) {
            ok = false;
            break;
        }
    }
    if (n < 0) ok = false;
    // Buffered output may reach the file only here, so a failed close counts as a failed write.
    if (std::fclose(p_out) != 0) ok = false;
    if (gzclose(in) != Z_OK) ok = false;
    return ok ? 1 : 0;
}

long file_compress(const char* p_source, const char* p_archive)
{
    // O_APPEND puts the new member behind the existing ones.
    gzFile out = gz_at(p_archive, O_WRONLY | O_APPEND | O_CREAT, "ab9");
    if (out == nullptr) return 0;
    FILE* p_in = os_fopen(p_source, "rb");
    if (p_in == nullptr) {
        gzclose(out);
        return 0;
    }
    if (!gz_compress(p_in, out)) return 0;
    return size_of(p_archive);
}

long file_uncompress(const char* p_archive, const char* p_target)
{
    gzFile in = gz_at(p_archive, O_RDONLY, "rb");
    if (in == nullptr) return 0;
    // Opened after the archive, so a missing archive leaves an existing target untouched.
    FILE* p_out = os_fopen(p_target, "wb");
    if (p_out == nullptr) {
        gzclose(in);
        return 0;
    }
    if (!gz_uncompress(in, p_out)) return 0;
    return size_of(p_target);
}
