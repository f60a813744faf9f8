// A phone for the tool's end-to-end tests: attached in-process (the model's
// console without its socket), with the WLAN driver loaded, and the real
// tool run beside it as a child process.
#pragma once

#include "emu/emu.h"
#include "wl_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class WlPhone : public ::testing::Test {
protected:
    void SetUp() override
    {
        emu_options o;
        o.serial = o.console = false;
        ASSERT_EQ(emu_attach(o), 0);
        // The scan's 5 s and the transmit's 1 s waits pass in a few ms.
        emu_time_scale_set(1000);
        con("wlan load");
    }
    void TearDown() override { emu_detach(); }

    std::vector<std::string> con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out[0]);
        return out;
    }

    // One tool run with the blank-separated words of `line`.
    wl_result run(const std::string& line, int timeout_ms = 30000)
    {
        std::vector<std::string> args;
        std::istringstream s(line);
        for (std::string w; s >> w;)
            args.push_back(w);
        wl_result r = wl_run(DRAVO_WLAN_PATH, emu_root(), args, timeout_ms);
        EXPECT_FALSE(r.timed_out) << line;
        return r;
    }

    std::string file(const std::string& phone_path)
    {
        std::ifstream f(emu_root() + phone_path, std::ios::binary);
        if (!f)
            return "<none>";
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void put_file(const std::string& phone_path, const std::string& bytes)
    {
        std::ofstream f(emu_root() + phone_path, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string state() { return file("/data/WLTestStat.dat"); }
    std::string log() { return file("/data/WLTestOut.txt"); }

    // The setting `key` of the chip's status listing.
    std::string chip(const std::string& key)
    {
        for (const auto& l : con("wlan"))
            if (l.rfind(key + " ", 0) == 0)
                return l.substr(key.size() + 1);
        return "<none>";
    }

    // Runs each line and expects success.
    void steps(const std::vector<std::string>& lines)
    {
        for (const auto& l : lines) {
            wl_result r = run(l);
            ASSERT_EQ(r.status, 0) << l << ": " << r.out;
        }
    }
};

// The 80-byte state block as the file holds it.
inline std::string wl_state_bytes(int32_t st, uint8_t flags, uint8_t callid, const std::string& ifname = "",
                                  const std::vector<uint32_t>& snaps = {})
{
    std::string b(80, '\0');
    memcpy(&b[0], &st, 4);
    b[4] = static_cast<char>(flags);
    b[5] = static_cast<char>(callid);
    memcpy(&b[8], ifname.data(), std::min<size_t>(ifname.size(), 16));
    for (size_t i = 0; i < snaps.size() && i < 10; ++i)
        memcpy(&b[40 + 4 * i], &snaps[i], 4);
    return b;
}
