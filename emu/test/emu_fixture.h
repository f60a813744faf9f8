// In-process emulated phones for unit and component tests: every test that
// attaches one does it here, so that each gets the restart guard.
#pragma once

#include "emu/emu.h"
#include "os/os.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

// The phone's restart and power-off in an in-process test. Only a death
// test's child may go down, with status 0 as the service's process would;
// in the test's own process they fail the test and the command instead,
// since a run that ended with status 0 would look as if all had passed.
inline std::function<int()> emu_restart_guard()
{
    pid_t parent = getpid();
    return [parent] {
        if (getpid() != parent)
            _exit(0);
        ADD_FAILURE() << "the phone restarted or powered off in the test's own process";
        return 1;
    };
}

// Options of an in-process phone: a fresh root, no pty, no console socket.
inline emu_options emu_test_options()
{
    emu_options o;
    o.serial = false;
    o.console = false;
    return o;
}

// Attaches an in-process phone with the restart guard (unless the test of a
// restart itself brings a hook of its own); 0 or -1 as emu_attach.
// emu_detach() ends it.
inline int emu_test_attach(emu_options opt = emu_test_options())
{
    opt.end_on_restart = false;
    if (!opt.on_restart)
        opt.on_restart = emu_restart_guard();
    return emu_attach(opt);
}

// A TCP port of the host that stays free for this test: the port is bound
// on loopback with SO_REUSEADDR and kept until the process ends, so no other
// bind to port 0 is handed it, while the service's own listener (with
// SO_REUSEADDR too) may still take it.
inline int emu_free_port()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port); // s stays open on purpose
}

// A fresh emulated phone per test.
struct EmuPhone : ::testing::Test {
    emu_options opt;
    void SetUp() override
    {
        opt.serial = false;
        opt.console = false;
        configure();
        ASSERT_EQ(emu_test_attach(opt), 0);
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
