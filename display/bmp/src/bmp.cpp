#include "bmp/bmp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "os/os.h"
#include "pbuf/pbuf.h"

namespace {

constexpr int HEADER_LEN = 52;  // past "BM": file and information headers

bool read_all(int fd, void* buf, size_t len)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (len) {
        ssize_t n = os_read(fd, p, len);
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

struct fd_closer {
    int fd;
    ~fd_closer() { os_close(fd); }
};

} // namespace

void bmp_init() {}

int bmp_load(const char* path, bmp_image* image)
{
    image->pixels = nullptr;
    struct stat st {};
    if (!path || os_stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    // Non-blocking: should the path turn into a FIFO after the check, reads
    // end at once instead of waiting for a writer.
    int fd = os_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    fd_closer closer{fd};
    char magic[2];
    if (!read_all(fd, magic, 2) || magic[0] != 'B' || magic[1] != 'M')
        return 0;
    uint8_t hdr[HEADER_LEN];
    if (!read_all(fd, hdr, sizeof hdr))
        return 0;
    uint32_t file_size, offset, info_size, width, height, compression, image_size, xres, yres, used, important;
    uint16_t res1, res2, planes, bpp;
    pbuf_unpack(hdr, "whhwwwwhhwwwwww", &file_size, &res1, &res2, &offset, &info_size, &width, &height, &planes,
                &bpp, &compression, &image_size, &xres, &yres, &used, &important);
    if (compression != 0 || bpp != 24)
        return 0;
    // A top-down file (negative height) and sizes past 32 bits are refused.
    uint64_t row = static_cast<uint64_t>(width) * 3, size = row * height;
    if (static_cast<int32_t>(height) < 0 || size > UINT32_MAX)
        return 0;
    uint64_t stride = (row + 3) & ~uint64_t{3};
    uint64_t need = height ? offset + stride * (height - 1) + row : offset;
    if (need > static_cast<uint64_t>(st.st_size))
        return 0;
    if (os_lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset))
        return 0;
    auto* buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!buf)
        return 0;
    uint8_t pad[3];
    for (uint32_t r = height; r-- > 0;) {
        bool ok = read_all(fd, buf + r * row, row);
        // The last row of a file may lack its padding.
        if (ok && r != 0 && stride > row)
            ok = read_all(fd, pad, stride - row);
        if (!ok) {
            std::free(buf);
            return 0;
        }
    }
    image->width = width;
    image->height = height;
    image->bits_per_pixel = bpp;
    image->pixels = buf;
    return 1;
}
