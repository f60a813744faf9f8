// System properties: one store for every process of the phone, a file under
// the root ("KEY=VALUE" lines), changed under an exclusive lock.
#include "emu/core/emu_int.h"
#include "os/os.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace {

// Counts the terminating zero, so the longest key is 31 characters.
constexpr size_t KEY_MAX = 32;

std::string store() { return emu_root() + "/.emu/properties"; }

// The lock sits on a file of its own because save() replaces the store by rename; a lock on the
// store would stay with the replaced file.
class prop_lock {
public:
    explicit prop_lock(int how)
        : fd_(::open((store() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd_ >= 0)
            ::flock(fd_, how);
    }
    ~prop_lock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    prop_lock(const prop_lock&) = delete;
    prop_lock& operator=(const prop_lock&) = delete;

private:
    int fd_;
};

// A missing store reads as an empty map. The first '=' splits a line, so a value may contain more
// of them, and of duplicate keys the last line wins.
std::map<std::string, std::string> load()
{
    std::map<std::string, std::string> m;
    FILE* f = ::fopen(store().c_str(), "re");
    if (!f)
        return m;
    char line[KEY_MAX + OS_PROP_VALUE_MAX + 8];
    while (fgets(line, sizeof line, f)) {
        char* eq = strchr(line, '=');
        if (!eq)
            continue;
        size_t n = strlen(line);
        if (n && line[n - 1] == '\n')
            line[n - 1] = 0;
        m[std::string(line, static_cast<size_t>(eq - line))] = eq + 1;
    }
    fclose(f);
    return m;
}

bool save(const std::map<std::string, std::string>& m)
{
    // The new content is complete before the rename puts it in place. The temporary name is fixed,
    // so callers must hold the exclusive lock.
    std::string tmp = store() + ".new";
    FILE* f = ::fopen(tmp.c_str(), "we");
    if (!f)
        return false;
    for (const auto& [k, v] : m)
        fprintf(f, "%s=%s\n", k.c_str(), v.c_str());
    bool ok = fclose(f) == 0;
    return ok && ::rename(tmp.c_str(), store().c_str()) == 0;
}

// Keys and values that fit the phone's buffers and our line format.
bool valid(const char* key, const char* value)
{
    if (!key || !*key || strlen(key) >= KEY_MAX || strpbrk(key, "=\n"))
        return false;
    return value && strlen(value) < static_cast<size_t>(OS_PROP_VALUE_MAX) && !strchr(value, '\n');
}

} // namespace

int emu_prop_get(const char* key, char* value, const char* def)
{
    std::string v;
    bool found = false;
    if (key) {
        prop_lock l(LOCK_SH);
        auto m = load();
        auto it = m.find(key);
        if (it != m.end() && !it->second.empty()) { // an empty value reads as absent
            v = it->second;
            found = true;
        }
    }
    if (!found)
        v = def ? def : "";
    // The caller's buffer needs room for OS_PROP_VALUE_MAX bytes; a longer default is cut to fit,
    // and the length after cutting is returned.
    size_t n = std::min(v.size(), static_cast<size_t>(OS_PROP_VALUE_MAX - 1));
    memcpy(value, v.data(), n);
    value[n] = 0;
    return static_cast<int>(n);
}

int emu_prop_set(const char* key, const char* value)
{
    if (!valid(key, value))
        return -1;
    // One exclusive lock covers both load and save; otherwise two setters could read the same map
    // and the later save would drop the other's change.
    prop_lock l(LOCK_EX);
    auto m = load();
    m[key] = value;
    return save(m) ? 0 : -1;
}
