// The product's test-screen scripts on the phone's /system, at each attach.
// A phone that already has a script keeps it: a kept root holds what a
// person or a station put there.
#include "emu/emu.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#ifndef FYX_LUIGI_SCRIPTS
#define FYX_LUIGI_SCRIPTS ""
#endif

namespace {

bool copy(const std::string& from, const std::string& to)
{
    FILE* in = std::fopen(from.c_str(), "rbe");
    if (!in)
        return false;
    std::string tmp = to + ".new";
    FILE* out = std::fopen(tmp.c_str(), "wbe");
    bool ok = out != nullptr;
    char b[4096];
    for (size_t n; ok && (n = std::fread(b, 1, sizeof b, in)) > 0;)
        ok = std::fwrite(b, 1, n, out) == n;
    std::fclose(in);
    if (out && std::fclose(out) != 0)
        ok = false;
    ok = ok && std::rename(tmp.c_str(), to.c_str()) == 0;
    if (!ok)
        std::remove(tmp.c_str());
    return ok;
}

} // namespace

void emu_scripts_init()
{
    if (!*FYX_LUIGI_SCRIPTS)
        return;
    std::string dir = emu_root() + "/system/scripts";
    ::mkdir((emu_root() + "/system").c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    for (const char* name : {"start_tarvesk.lua", "stop.lua"}) {
        struct stat st;
        std::string to = dir + "/" + name;
        if (::stat(to.c_str(), &st) != 0)
            copy(std::string(FYX_LUIGI_SCRIPTS) + "/" + name, to);
    }
}
