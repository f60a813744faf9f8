/*
 * Turns a path as the phone sees it into the host path under the emulated root and decides whether
 * it names a node. Resolution goes one component at a time and expands symbolic links itself, so
 * an absolute link target starts again at the emulated root and not at the host's.
 */
#include "emu/emu_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace {

void split(std::string_view p, std::deque<std::string>& parts, bool front)
{
    std::vector<std::string> v;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos)
            j = p.size();
        // Empty components are dropped, so "//a/" yields just "a".
        if (j > i)
            v.emplace_back(p.substr(i, j - i));
        i = j + 1;
    }
    if (front)
        parts.insert(parts.begin(), v.begin(), v.end());
    else
        parts.insert(parts.end(), v.begin(), v.end());
}

std::string join(const std::vector<std::string>& v)
{
    if (v.empty())
        return "/";
    std::string s;
    for (const auto& c : v)
        s += "/" + c;
    return s;
}

} // namespace

bool emu_path_is_node(std::string_view p)
{
    auto under = [&](std::string_view top) {
        // The match must end at a component boundary: "/dev" and "/dev/x" are under "/dev",
        // "/devices" is not.
        return p.substr(0, top.size()) == top && (p.size() == top.size() || p[top.size()] == '/');
    };
    // This has to come before the "/dev" test, which would claim these paths too.
    if (under("/dev/socket"))
        return false;
    return under("/sys") || under("/proc") || under("/dev");
}

int emu_path_resolve(const std::string& root, const std::string& cwd, const char* path,
                     bool follow_last, emu_path* out)
{
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    std::deque<std::string> todo;
    if (path[0] != '/')
        split(cwd, todo, false);
    split(path, todo, false);

    std::vector<std::string> done;
    int links = 0;
    while (!todo.empty()) {
        std::string c = std::move(todo.front());
        todo.pop_front();
        if (c == ".")
            continue;
        // At the root, ".." stays at the root, so a path cannot climb out of it.
        if (c == "..") {
            if (!done.empty())
                done.pop_back();
            continue;
        }
        done.push_back(std::move(c));
        if (todo.empty() && !follow_last)
            continue;
        std::string phone = join(done);
        // Nodes are not files under the root; there is nothing to follow.
        if (emu_path_is_node(phone))
            continue;
        std::string host = root + phone;
        struct stat st;
        // A missing component is no error; it is kept as written, so a path about to be created
        // still resolves.
        if (::lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        if (++links > 40) {
            errno = ELOOP;
            return -1;
        }
        char buf[4096];
        ssize_t n = ::readlink(host.c_str(), buf, sizeof buf - 1);
        if (n <= 0)
            continue;
        std::string_view target(buf, static_cast<size_t>(n));
        // The target replaces the link's own name: with /a/b linking to "../c", done drops to {a},
        // then ".." and "c" are queued first, giving /c.
        done.pop_back();
        if (target[0] == '/')
            done.clear();
        split(target, todo, true);
    }
    out->phone = join(done);
    out->host = root + (out->phone == "/" ? "" : out->phone);
    if (out->host.empty())
        out->host = "/";
    out->node = emu_path_is_node(out->phone);
    return 0;
}
