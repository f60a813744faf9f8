// The WLAN tool's whole run on an arbitrary state file and command line,
// against the emulated chip in this process (waits pass at once). Input:
// one length byte, that many bytes of state file (none when 0xff), then the
// command-line words separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "emu/emu.h"
#include "wltstif/wltstif.h"

namespace {

bool attached = false;

void set_up()
{
    emu_options o;
    o.serial = o.console = false;
    if (emu_attach(o) != 0)
        abort();
    emu_time_scale_set(1000000);
    std::vector<std::string> out;
    emu_console_run("wlan load", out);
    emu_console_run("wlan ap add 00:11:22:33:44:55 66:77:88:99:aa:bb", out);
    // Replies are of no interest here.
    if (!freopen("/dev/null", "w", stdout))
        abort();
    attached = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!attached)
        set_up();
    if (size == 0)
        return 0;
    size_t n = data[0];
    const std::string state_file = emu_root() + "/data/WLTestStat.dat";
    ::unlink((emu_root() + "/data/WLTestOut.txt").c_str());
    size_t at = 1;
    if (n == 0xff) {
        ::unlink(state_file.c_str());
    } else {
        n = std::min(n, size - 1);
        std::ofstream(state_file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(n));
        at += n;
    }
    std::vector<std::string> words = {"dravo_wlan"};
    std::string cur;
    for (size_t i = at; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(cur);
            cur.clear();
        } else
            cur += static_cast<char>(data[i]);
    }
    if (!cur.empty() && words.size() < 64)
        words.push_back(cur);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int r = WLTstIF_main(static_cast<int>(words.size()), argv.data());
    if (r != 0 && (r < -100 || r > -95))
        abort(); // only the result table's codes leave the run
    return 0;
}
