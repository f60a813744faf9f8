/*
 * Turns a module's trace call into a text line and hands it to the selected output. A module
 * registers a node that points to its client; trc_trace and trc_trace_binary return early if the
 * client's mask lacks the level, otherwise they build the line in one shared buffer under
 * trc_mutex and pass it through emit, which falls back on trc_out. trc_mode_set takes the same
 * lock while it closes the old output and opens the new one. trc_init has to come before
 * registration, because it empties the client list.
 */
#include "trc/trc.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "core/core_assert.h"
#include "os/os.h"
#include "tmr/tmr.h"

namespace {

constexpr const char* k_file = "/system/trclog.txt";
constexpr const char* k_archive = "/system/trclog.gz";
constexpr const char* k_kmsg = "/dev/kmsg";
constexpr const char* k_sock = "/dev/trcsocket";
constexpr long k_file_max = 0x40000;
constexpr long k_archive_max = 0xC0000;
constexpr size_t k_line_size = 1024;
constexpr size_t k_line_max = 1022;  // before the line feed that may follow

dlnk trc_lnk = {&trc_lnk, &trc_lnk};
uint32_t trc_mask = 0xb;
int trc_mode = TRC_MODE_BUF;
trc_print_fn trc_print_co = trc_print_def;
const trc_usermode_if* trc_usermode = nullptr;
char* trc_buf_start = nullptr;
char* trc_buf_tail = nullptr;
char* trc_buf_end = nullptr;
// One descriptor shared by the file, kernel-log and socket modes; -1 means none is open.
int trc_fd = -1;
long trc_file_sz = 0;
long trc_archive_sz = 0;
char trc_line[k_line_size];
std::mutex trc_mutex;

int open_file(int extra_flags)
{
    return os_open(k_file, O_WRONLY | O_APPEND | O_CREAT | extra_flags, 0777);
}

// Runs inside trc_out once the trace file has outgrown its limit. The archive is dropped first if
// it is already above 0xC0000 bytes, so it can pass that size by one member before it goes.
// O_TRUNC then empties the trace file, which is why the compression has to come before the reopen.
void rotate()
{
    os_close(trc_fd);
    trc_fd = -1;
    if (trc_archive_sz > k_archive_max) os_unlink(k_archive);
    trc_archive_sz = file_compress(k_file, k_archive);
    trc_fd = open_file(O_TRUNC);
    trc_file_sz = 0;
}

// Kernel-log lines go straight to the kernel log unless that is the output.
void emit(uint32_t level, const char* text, size_t len)
{
    // In kernel-log mode trc_fd is already that device, so the line takes the normal path. It also
    // does so when the device cannot be opened, rather than being lost.
    if ((level & TRC_LVL_KMSG) != 0 && trc_mode != TRC_MODE_KMSG) {
        int fd = os_open(k_kmsg, O_WRONLY);
        if (fd != -1) {
            (void)!os_write(fd, text, len);
            os_close(fd);
            return;
        }
    }
    trc_out(text, len);
}

trc_client* client_of(trc_node* p_node)
{
    FYX_ASSERT(p_node->p_client != nullptr);
    return p_node->p_client;
}

// The cast from link to node works because lnk is the first member of trc_node.
int set_client(dlnk* p_obj, void* arg)
{
    auto* p_set = static_cast<const std::pair<const char*, uint32_t>*>(arg);
    trc_client* p_client = reinterpret_cast<trc_node*>(p_obj)->p_client;
    if (std::strncmp(p_client->name, p_set->first, std::strlen(p_set->first)) == 0)
        p_client->mask = p_set->second;
    return 0;
}

}  // namespace

void trc_print_def(const char* text, size_t length)
{
    std::fwrite(text, 1, length, stdout);
}

void trc_init(char* p_buf, size_t size)
{
    trc_print_co = trc_print_def;
    dlnk_init(&trc_lnk);
    trc_buf_start = trc_buf_tail = p_buf;
    trc_buf_end = p_buf + size;
    trc_mode_set(TRC_MODE_FILE);
}

void trc_start() {}
void trc_cmd_init() {}
int trc_poll() { return 0; }
int trc_pref_filter() { return 0; }
int trc_pref_get() { return 0; }

// A node can be registered once: p_client must still be null. The client's own mask is cut down
// for good, so 0xff under the global mask 0xb becomes 0xb.
void trc_reg(trc_client* p_client, trc_node* p_node)
{
    FYX_ASSERT(p_node->p_client == nullptr);
    dlnk_insert(&trc_lnk, &p_node->lnk);
    p_node->p_client = p_client;
    p_client->mask &= trc_mask;
}

void trc_dereg(trc_node* p_node)
{
    dlnk_remove(&p_node->lnk);
}

dlnk* trc_client_list()
{
    return &trc_lnk;
}

// Affects later registrations; clients already in the list keep their masks.
uint32_t trc_mask_filter(uint32_t mask)
{
    uint32_t prev = trc_mask;
    trc_mask = mask;
    return prev;
}

// Reaches registered clients by trying the 26 one-letter prefixes, so a client whose name starts
// with anything but a lower-case letter keeps its mask.
uint32_t trc_mask_filter_all(uint32_t mask)
{
    for (char c = 'a'; c <= 'z'; ++c) {
        const char prefix[2] = {c, '\0'};
        trc_do_set(0, &trc_lnk, prefix, mask);
    }
    return trc_mask_filter(mask);
}

void trc_do_set(int, dlnk* p_list, const char* p_prefix, uint32_t mask)
{
    std::pair<const char*, uint32_t> set{p_prefix, mask};
    dlnk_for_each(p_list, set_client, &set);
}

// Works in two steps: leave the old mode, then try the new one. Leaving a mode that holds
// something open falls back to TRC_MODE_BUF, so a failed open ends there; from a print mode a
// failed open changes nothing. TRC_MODE_LAST passes the assertion but selects no output, which
// makes it a plain close.
void trc_mode_set(int mode)
{
    std::lock_guard lock(trc_mutex);
    FYX_ASSERT(mode >= 0 && mode <= TRC_MODE_LAST);
    switch (trc_mode) {
    case TRC_MODE_USER:
        if (trc_usermode != nullptr && trc_usermode->close != nullptr) trc_usermode->close();
        trc_mode = TRC_MODE_BUF;
        break;
    case TRC_MODE_FILE:
    case TRC_MODE_KMSG:
    case TRC_MODE_SOCK:
        if (trc_fd != -1) os_close(trc_fd);
        trc_fd = -1;
        trc_mode = TRC_MODE_BUF;
        break;
    default: break;
    }
    switch (mode) {
    case TRC_MODE_BUF:
    case TRC_MODE_PRINT:
    case TRC_MODE_PRINT2: trc_mode = mode; break;
    case TRC_MODE_FILE:
        trc_fd = open_file(0);
        if (trc_fd != -1) {
            // Lines are appended to what an earlier run left, so the count towards rotation starts
            // at the present size.
            trc_file_sz = os_lseek(trc_fd, 0, SEEK_END);
            struct stat st;
            if (os_stat(k_archive, &st) == 0) trc_archive_sz = static_cast<long>(st.st_size);
            trc_mode = mode;
        }
        break;
    case TRC_MODE_KMSG:
    case TRC_MODE_SOCK:
        trc_fd = os_open(mode == TRC_MODE_KMSG ? k_kmsg : k_sock, O_WRONLY);
        if (trc_fd != -1) trc_mode = mode;
        break;
    case TRC_MODE_USER:
        if (trc_usermode != nullptr && trc_usermode->open != nullptr && trc_usermode->open() >= 1)
            trc_mode = mode;
        break;
    default: break;
    }
}

int trc_mode_get()
{
    return trc_mode;
}

char* trc_get_buf_start()
{
    return trc_buf_start;
}

void trc_get_buf_sz(size_t* p_used, size_t* p_free)
{
    *p_used = static_cast<size_t>(trc_buf_tail - trc_buf_start);
    *p_free = static_cast<size_t>(trc_buf_end - trc_buf_tail);
}

void trc_clear_buf()
{
    trc_buf_tail = trc_buf_start;
}

trc_print_fn trc_print_co_attach(trc_print_fn hook)
{
    trc_print_fn prev = trc_print_co;
    trc_print_co = hook;
    return prev;
}

void trc_usermode_if_attach(const trc_usermode_if* p_hooks)
{
    trc_usermode = p_hooks;
}

// Takes no lock itself: the trace functions arrive here with trc_mutex held, and a std::mutex
// cannot be locked twice by one thread.
void trc_out(const char* text, size_t length)
{
    switch (trc_mode) {
    case TRC_MODE_BUF:
        if (length <= static_cast<size_t>(trc_buf_end - trc_buf_tail)) {
            std::memcpy(trc_buf_tail, text, length);
            trc_buf_tail += length;
        }
        break;
    case TRC_MODE_PRINT:
    case TRC_MODE_PRINT2:
        if (trc_print_co != nullptr) trc_print_co(text, length);
        break;
    case TRC_MODE_FILE:
        if (trc_fd == -1) break;
        (void)!os_write(trc_fd, text, length);
        trc_file_sz += static_cast<long>(length);
        // A file of exactly 262144 bytes stays; one more byte rotates it.
        if (trc_file_sz > k_file_max) rotate();
        break;
    case TRC_MODE_KMSG:
    case TRC_MODE_SOCK:
        if (trc_fd != -1) (void)!os_write(trc_fd, text, length);
        break;
    case TRC_MODE_USER:
        if (trc_usermode != nullptr && trc_usermode->write != nullptr) trc_usermode->write(text, length);
        break;
    default: break;
    }
}

int trc_trace(trc_node* p_node, uint32_t level, const char* p_file, int line, const char* p_fmt, ...)
{
    trc_client* p_client = client_of(p_node);
    // Tested before the lock is taken, so a masked call neither waits nor formats.
    if ((p_client->mask & level) == 0) return 0;
    std::lock_guard lock(trc_mutex);
    int n;
    // The error prefix wins over the kernel-log one. Level 9 gives an error line that emit still
    // sends to the kernel log.
    if ((level & TRC_LVL_ERROR) != 0) {
        n = std::snprintf(trc_line, k_line_size, "%s:%d: error ", p_file, line);
    } else if ((level & TRC_LVL_KMSG) != 0 || trc_mode == TRC_MODE_KMSG) {
        n = std::snprintf(trc_line, k_line_size, "JUR: %s: ", p_client->name);
    } else {
        uint64_t us = tmr_get64();
        n = std::snprintf(trc_line, k_line_size, "[%5lu.%06lu] %s: ",
                          static_cast<unsigned long>(us / 1000000),
                          static_cast<unsigned long>(us % 1000000), p_client->name);
    }
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    // snprintf returns the length it wanted, not what it stored. A prefix longer than the buffer
    // would make the remaining size wrap round, so the message is then skipped.
    if (len < k_line_size) {
        va_list ap;
        va_start(ap, p_fmt);
        int m = std::vsnprintf(trc_line + len, k_line_size - len, p_fmt, ap);
        va_end(ap);
        if (m > 0) len += static_cast<size_t>(m);
    }
    // Keeps room for the line feed and the closing zero. A wanted length of 1511 becomes 1022, the
    // line feed goes to index 1022 and the zero to 1023, the last byte.
    if (len > k_line_max) len = k_line_max;
    if (len == 0 || trc_line[len - 1] != '\n') trc_line[len++] = '\n';
    trc_line[len] = '\0';
    emit(level, trc_line, len);
    return static_cast<int>(len);
}

// Emits one line per 16 bytes. A full line has 77 characters: 11 for the offset, 48 for the hex, a
// space, 16 characters and the line feed.
int trc_trace_binary(trc_node* p_node, uint32_t level, const void* p_bytes, size_t length)
{
    trc_client* p_client = client_of(p_node);
    if ((p_client->mask & level) == 0) return 0;
    std::lock_guard lock(trc_mutex);
    const auto* p = static_cast<const uint8_t*>(p_bytes);
    int total = 0;
    for (size_t off = 0; off < length; off += 16) {
        size_t n = length - off < 16 ? length - off : 16;
        char chars[17];
        int len = std::snprintf(trc_line, k_line_size, "0x%08x:", static_cast<unsigned>(off));
        for (size_t i = 0; i < 16; ++i) {
            if (i < n) {
                len += std::snprintf(trc_line + len, k_line_size - len, " %02x", p[off + i]);
                chars[i] = std::isgraph(p[off + i]) ? static_cast<char>(p[off + i]) : '.';
            } else {
                // Fills the width of a missing byte, so the text column of a short last line stays
                // aligned.
                len += std::snprintf(trc_line + len, k_line_size - len, "   ");
            }
        }
        chars[n] = '\0';
        len += std::snprintf(trc_line + len, k_line_size - len, " %s\n", chars);
        emit(level, trc_line, static_cast<size_t>(len));
        total += len;
    }
    return total;
}
