// Programs of the phone: argv[0] names a phone file, and the child learns
// the root from FYX_EMU_ROOT so it attaches to the same phone.
#include "emu/core/emu_int.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>

extern char** environ;

namespace {

// The phone's program path, for bare names.
const char* const bin_dirs[] = {"/system/bin/", "/system/xbin/", "/sbin/", "/vendor/bin/"};

// The host file of a phone program; scripts are refused, as their
// interpreter line would name a host program.
int program(const char* name, std::string* host)
{
    if (!name || !*name) {
        errno = ENOENT;
        return -1;
    }
    std::vector<std::string> tries;
    if (strchr(name, '/'))
        tries.push_back(name);
    else
        for (const char* d : bin_dirs)
            tries.push_back(std::string(d) + name);
    for (const auto& t : tries) {
        emu_path ep;
        if (emu_resolve(t.c_str(), true, &ep) != 0 || ep.node || ::access(ep.host.c_str(), X_OK) != 0)
            continue;
        int fd = ::open(ep.host.c_str(), O_RDONLY | O_CLOEXEC);
        char head[2] = {0, 0};
        if (fd >= 0) {
            (void)!::read(fd, head, 2);
            ::close(fd);
        }
        if (head[0] == '#' && head[1] == '!') {
            std::cerr << "emu: no model for script " << t << "\n";
            errno = ENOEXEC;
            return -1;
        }
        *host = ep.host;
        return 0;
    }
    emu_no_model(std::string("program ") + name);
    errno = ENOENT;
    return -1;
}

// The current environment with FYX_EMU_ROOT set to this phone and
// FYX_EMU_CWD to the caller's emulated working directory, where the child
// starts, as a child of a phone process would.
std::vector<std::string> child_env()
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (strncmp(*e, "FYX_EMU_ROOT=", 13) != 0 && strncmp(*e, "FYX_EMU_CWD=", 12) != 0)
            env.emplace_back(*e);
    env.push_back("FYX_EMU_ROOT=" + emu_root());
    std::string cwd;
    {
        std::lock_guard<std::mutex> l(emu_st().cwd_mu);
        cwd = emu_st().cwd;
    }
    env.push_back("FYX_EMU_CWD=" + cwd);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& v)
{
    std::vector<char*> p;
    for (auto& s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

std::mutex mu;
std::map<unsigned long, std::function<int(int, void*)>> sock_ioctls;

// Runs a phone program and waits; its standard output goes to *out when
// given, else it stays the caller's.
int run(const char* const argv[], std::string* out)
{
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    std::string host;
    if (program(argv[0], &host) != 0)
        return -1;
    auto env = child_env();
    auto envp = pointers(env);
    int pfd[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out) {
        if (::pipe2(pfd, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&fa);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&fa, pfd[1], 1);
    }
    pid_t pid;
    int e = posix_spawn(&pid, host.c_str(), &fa, nullptr, const_cast<char* const*>(argv), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (out)
        ::close(pfd[1]);
    if (e != 0) {
        if (out)
            ::close(pfd[0]);
        errno = e;
        return -1;
    }
    if (out) {
        char buf[4096];
        for (ssize_t n; (n = ::read(pfd[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            out->append(buf, static_cast<size_t>(n));
        }
        ::close(pfd[0]);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    return st;
}

} // namespace

int emu_spawn(const char* const argv[])
{
    // A tool a model acts out (dd on the card) before a program file.
    int acted = argv && argv[0] ? emu_shell_spawn(argv) : -2;
    return acted != -2 ? acted : run(argv, nullptr);
}

int emu_program_run(const std::vector<std::string>& argv, std::string* out)
{
    std::vector<const char*> a;
    for (const auto& s : argv)
        a.push_back(s.c_str());
    a.push_back(nullptr);
    return run(a.data(), out);
}

int emu_execv(const char* path, char* const argv[])
{
    std::string host;
    if (program(path, &host) != 0)
        return -1;
    auto env = child_env();
    auto envp = pointers(env);
    return ::execve(host.c_str(), argv, envp.data());
}

void emu_sock_ioctl_add(unsigned long req, std::function<int(int fd, void* arg)> fn)
{
    std::lock_guard<std::mutex> l(mu);
    sock_ioctls[req] = std::move(fn);
}

int emu_sock_ioctl(int fd, unsigned long req, void* arg)
{
    std::function<int(int, void*)> fn;
    {
        std::lock_guard<std::mutex> l(mu);
        auto it = sock_ioctls.find(req);
        if (it != sock_ioctls.end())
            fn = it->second;
    }
    if (!fn) {
        char what[64];
        snprintf(what, sizeof what, "socket request 0x%lx", req);
        emu_no_model(what);
        errno = ENODEV;
        return -1;
    }
    return fn(fd, arg);
}

void emu_sock_ioctl_clear()
{
    std::lock_guard<std::mutex> l(mu);
    sock_ioctls.clear();
}
