/*
 * Keeps numbered blocks of bytes in two partitions, in memory as maps and on disk as a log of put,
 * delete and erase records. Each exported call builds a guard, which takes the one mutex and, the
 * first time, derives the directory from the library's own path, reads the faults and replays the
 * log into the maps. Lookups are answered from the maps alone. A change is appended to the log
 * first and made in the maps only after that write succeeded, so a failed write leaves memory as
 * it was. Loading also rewrites a log that has grown far beyond its live data.
 */
#include "ta_store/ta_store.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using units = std::map<uint32_t, bytes>;

// These values are stored in the log, so renumbering them would misread existing files; valid()
// also relies on them being consecutive.
enum op : uint8_t { OP_PUT = 1, OP_DEL = 2, OP_ERASE = 3 };

// One log record: this header, then len data bytes.
struct rec_hdr {
    // The header goes to disk exactly as it lies in memory, 12 bytes, so changing a field or the
    // order breaks existing logs.
    uint8_t op;
    uint8_t partition;
    uint16_t pad;
    uint32_t unit;
    uint32_t len;
};

const char k_magic[8] = {'F', 'Y', 'X', 'T', 'A', '1', '\n', '\0'};

struct store {
    std::mutex mu;
    // Set at the first call even if opening failed; after that only ta_store_reload() tries again.
    bool loaded = false;
    bool ok = false;  // the log is open and replayed
    int fd = -1;
    units part[2];
    bool fault_open = false, fault_read = false, fault_write = false;
    std::string dir;
};

store st;

// "<root>/system/lib/libta_store.so" -> "<root>/.emu/trim".
std::string store_dir()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ta_store_ready), &info) == 0 || info.dli_fname == nullptr)
        return "";
    std::string p = info.dli_fname;
    size_t at = p.rfind("/system/lib");
    // Outside a /system/lib tree the directory holding the library serves as the root.
    if (at == std::string::npos)
        at = p.rfind('/');
    return p.substr(0, at) + "/.emu/trim";
}

void read_faults()
{
    // Cleared first, so a line taken out of the file, or a removed file, ends its fault.
    st.fault_open = st.fault_read = st.fault_write = false;
    FILE* f = fopen((st.dir + "/faults").c_str(), "re");
    if (f == nullptr)
        return;
    char line[64];
    while (fgets(line, sizeof line, f) != nullptr) {
        line[strcspn(line, "\r\n")] = '\0';
        if (strcmp(line, "open") == 0) st.fault_open = true;
        if (strcmp(line, "read") == 0) st.fault_read = true;
        if (strcmp(line, "write") == 0) st.fault_write = true;
    }
    fclose(f);
}

bool write_all(int fd, const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        ssize_t w = ::write(fd, b, n);
        if (w < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure, or the loop might never end.
        if (w <= 0) return false;
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The header must have passed valid(): the partition is used as an index without a check.
void apply(const rec_hdr& h, const uint8_t* data)
{
    units& u = st.part[h.partition - 1];
    if (h.op == OP_PUT) u[h.unit].assign(data, data + h.len);
    if (h.op == OP_DEL) u.erase(h.unit);
    if (h.op == OP_ERASE) u.clear();
}

bool valid(const rec_hdr& h)
{
    return h.op >= OP_PUT && h.op <= OP_ERASE && (h.partition == 1 || h.partition == 2) &&
           h.len <= TA_STORE_MAX_UNIT;
}

// Replays the log; a torn record at its end (a crash mid-write) is cut off.
bool replay(int fd, size_t* p_live)
{
    struct stat sb{};
    if (fstat(fd, &sb) != 0) return false;
    std::vector<uint8_t> all(static_cast<size_t>(sb.st_size));
    size_t got = 0;
    while (got < all.size()) {
        ssize_t r = ::pread(fd, all.data() + got, all.size() - got, static_cast<off_t>(got));
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    all.resize(got);
    size_t pos = sizeof k_magic;
    // A new, empty file ends up here, and so does one with another start, whose content is
    // dropped. pread left the offset at 0, so the magic lands at the beginning.
    if (all.size() < pos || memcmp(all.data(), k_magic, sizeof k_magic) != 0) {
        if (ftruncate(fd, 0) != 0 || !write_all(fd, k_magic, sizeof k_magic)) return false;
        *p_live = 0;
        return true;
    }
    while (pos + sizeof(rec_hdr) <= all.size()) {
        rec_hdr h;
        memcpy(&h, all.data() + pos, sizeof h);
        // Stops at the first record that is damaged or cut short: a header with len 100 and only
        // 40 bytes after it is not applied.
        if (!valid(h) || pos + sizeof h + h.len > all.size()) break;
        apply(h, all.data() + pos + sizeof h);
        pos += sizeof h + h.len;
    }
    // Without the cut, the next append would land behind the torn bytes and be lost at the
    // following replay.
    if (pos != all.size() && ftruncate(fd, static_cast<off_t>(pos)) != 0) return false;
    size_t live = 0;
    for (const units& u : st.part)
        for (const auto& [n, b] : u) live += sizeof(rec_hdr) + b.size();
    *p_live = live;
    return true;
}

bool append(op o, int partition, uint32_t unit, const void* p, uint32_t len)
{
    rec_hdr h{static_cast<uint8_t>(o), static_cast<uint8_t>(partition), 0, unit, len};
    std::vector<uint8_t> rec(sizeof h + len);
    memcpy(rec.data(), &h, sizeof h);
    if (len > 0) memcpy(rec.data() + sizeof h, p, len);
    return write_all(st.fd, rec.data(), rec.size());
}

// Rewrites the log with only the live units when it has grown well past them.
void compact(size_t live)
{
    struct stat sb{};
    // With 100000 live bytes the log is rewritten from 265536 bytes on; the constant keeps small
    // logs from being rewritten at each load.
    if (fstat(st.fd, &sb) != 0 || static_cast<size_t>(sb.st_size) < 2 * live + 65536) return;
    std::string tmp = st.dir + "/store.tmp";
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    int old = st.fd;
    // append() writes to st.fd, so the new file takes its place while the copy runs; `old` is kept
    // for the way back.
    st.fd = fd;
    bool good = write_all(fd, k_magic, sizeof k_magic);
    for (int p = 1; p <= 2 && good; ++p)
        for (const auto& [n, b] : st.part[p - 1])
            if (!(good = append(OP_PUT, p, n, b.data(), static_cast<uint32_t>(b.size())))) break;
    if (good && ::rename(tmp.c_str(), (st.dir + "/store").c_str()) == 0) {
        ::close(old);
        ::lseek(fd, 0, SEEK_END);
        return;
    }
    ::close(fd);
    ::unlink(tmp.c_str());
    st.fd = old;
}

void open_log()
{
    st.ok = false;
    // replay() adds to the maps, so units deleted from the log meanwhile would survive a reload if
    // the maps were not emptied.
    st.part[0].clear();
    st.part[1].clear();
    if (st.fd >= 0) ::close(st.fd);
    st.fd = -1;
    if (st.fault_open || st.dir.empty()) return;
    std::string parent = st.dir.substr(0, st.dir.rfind('/'));
    ::mkdir(parent.c_str(), 0755);
    ::mkdir(st.dir.c_str(), 0700);
    st.fd = ::open((st.dir + "/store").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (st.fd < 0) return;
    size_t live = 0;
    if (!replay(st.fd, &live)) {
        ::close(st.fd);
        st.fd = -1;
        st.part[0].clear();
        st.part[1].clear();
        return;
    }
    ::lseek(st.fd, 0, SEEK_END);
    compact(live);
    st.ok = true;
}

// Holds the lock; the store is loaded on first use.
struct guard {
    // Members are built before the constructor body runs, so loading already happens under the
    // lock.
    std::lock_guard<std::mutex> l{st.mu};
    guard()
    {
        if (st.loaded) return;
        st.loaded = true;
        st.dir = store_dir();
        read_faults();
        open_log();
    }
};

bool good_part(int p) { return p == 1 || p == 2; }

}  // namespace

extern "C" {

int ta_store_ready(void)
{
    guard g;
    return st.ok ? 0 : -1;
}

int ta_store_size(int partition, uint32_t unit, uint32_t* p_size)
{
    guard g;
    if (!st.ok || !good_part(partition) || p_size == nullptr) return -1;
    const units& u = st.part[partition - 1];
    auto it = u.find(unit);
    if (it == u.end()) return -1;
    *p_size = static_cast<uint32_t>(it->second.size());
    return 0;
}

int ta_store_get(int partition, uint32_t unit, void* p_buf, uint32_t* p_size)
{
    guard g;
    if (!st.ok || st.fault_read || !good_part(partition) || p_size == nullptr) return -1;
    const units& u = st.part[partition - 1];
    auto it = u.find(unit);
    // A null buffer passes only for an empty unit, which ta_store_put refuses but a replayed log
    // may hold.
    if (it == u.end() || it->second.size() > *p_size || (p_buf == nullptr && !it->second.empty()))
        return -1;
    if (!it->second.empty()) memcpy(p_buf, it->second.data(), it->second.size());
    *p_size = static_cast<uint32_t>(it->second.size());
    return 0;
}

int ta_store_put(int partition, uint32_t unit, const void* p_buf, uint32_t size)
{
    guard g;
    if (!st.ok || st.fault_write || !good_part(partition) || size == 0 || size > TA_STORE_MAX_UNIT ||
        p_buf == nullptr)
        return -1;
    if (!append(OP_PUT, partition, unit, p_buf, size)) return -1;
    const uint8_t* b = static_cast<const uint8_t*>(p_buf);
    st.part[partition - 1][unit].assign(b, b + size);
    return 0;
}

int ta_store_del(int partition, uint32_t unit)
{
    guard g;
    if (!st.ok || st.fault_write || !good_part(partition)) return -1;
    units& u = st.part[partition - 1];
    auto it = u.find(unit);
    // A unit that does not exist is a failure and writes no record.
    if (it == u.end() || !append(OP_DEL, partition, unit, nullptr, 0)) return -1;
    u.erase(it);
    return 0;
}

int ta_store_erase(int partition)
{
    guard g;
    if (!st.ok || st.fault_write || !good_part(partition)) return -1;
    if (!append(OP_ERASE, partition, 0, nullptr, 0)) return -1;
    st.part[partition - 1].clear();
    return 0;
}

int ta_store_next(int partition, uint32_t after, int from_start, uint32_t* p_unit, uint32_t* p_size)
{
    guard g;
    if (!st.ok || !good_part(partition) || p_unit == nullptr) return -1;
    const units& u = st.part[partition - 1];
    // upper_bound needs no exact match: with units 3 and 7, after 3 or 5 comes 7, and after 7 the
    // call fails.
    auto it = from_start ? u.begin() : u.upper_bound(after);
    if (it == u.end()) return -1;
    *p_unit = it->first;
    if (p_size != nullptr) *p_size = static_cast<uint32_t>(it->second.size());
    return 0;
}

void ta_store_reload(void)
{
    guard g;
    read_faults();
    open_log();
}

}  // extern "C"
