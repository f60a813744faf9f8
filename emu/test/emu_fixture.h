// A fresh emulated phone per test.
#pragma once

#include "emu/emu.h"
#include "os/os.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A TCP port of the host that is free now.
inline int emu_free_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    socklen_t l = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    close(s);
    return ntohs(a.sin_port);
}

struct EmuPhone : ::testing::Test {
    emu_options opt;
    void SetUp() override
    {
        opt.serial = false;
        opt.console = false;
        configure();
        ASSERT_EQ(emu_attach(opt), 0);
    }
    void TearDown() override { emu_detach(); }
    virtual void configure() {}

    // The whole content of a phone file, read through the seam.
    static std::string slurp(const char* path)
    {
        int fd = os_open(path, O_RDONLY);
        if (fd < 0)
            return "<open failed>";
        std::string s;
        char buf[256];
        for (ssize_t n; (n = os_read(fd, buf, sizeof buf)) > 0;)
            s.append(buf, static_cast<size_t>(n));
        os_close(fd);
        return s;
    }
    static std::string host(const std::string& phone) { return emu_root() + phone; }
};
