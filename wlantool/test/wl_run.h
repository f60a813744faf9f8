// Runs the built tool as a child process of a test, on the phone whose root
// is given, bounded in time: a run that does not end is killed and reported.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Builds the child's environment and arguments, spawns it with its output on two pipes, and
// collects both until they close or the deadline passes. The child is reaped on either path before
// the result is returned.
extern char** environ;

struct wl_result {
    int status = -1; // exit status, -1 when killed or not started
    std::string out, err;
    bool timed_out = false;
};

// root empty: run without FYX_EMU_ROOT.
inline wl_result wl_run(const std::string& tool, const std::string& root, const std::vector<std::string>& args,
                        int timeout_ms = 30000)
{
    wl_result r;
    // Any inherited FYX_EMU_ROOT is dropped, so an empty root really runs without one and a given
    // root is not listed twice.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::string(*e).rfind("FYX_EMU_ROOT=", 0) != 0)
            env.emplace_back(*e);
    if (!root.empty())
        env.push_back("FYX_EMU_ROOT=" + root);
    std::vector<std::string> av = {"dravo_wlan"};
    av.insert(av.end(), args.begin(), args.end());
    // These arrays point into the strings of av and env, so neither vector may change from here
    // until the spawn.
    std::vector<char*> argv, envp;
    for (auto& s : av)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends themselves out of the child, which gets only the copies on 1
    // and 2; a leftover write end would delay end of file.
    if (::pipe2(out, O_CLOEXEC) != 0) // FYX_SEAM_OK: the test's own child
        return r;
    if (::pipe2(err, O_CLOEXEC) != 0) // FYX_SEAM_OK
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid;
    int e = ::posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), envp.data()); // FYX_SEAM_OK
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]); // FYX_SEAM_OK
    ::close(err[1]); // FYX_SEAM_OK
    if (e == 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* into[2] = {&r.out, &r.err};
        int open = 2;
        while (open > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                r.timed_out = true;
                ::kill(pid, SIGKILL);
                break;
            }
            // A timeout or an interrupted poll goes back to the top, where the time left is worked
            // out again.
            if (::poll(p, 2, static_cast<int>(left.count())) <= 0) // FYX_SEAM_OK
                continue;
            // Any event counts, since a hang-up without data also has to reach read() to be seen
            // as the end.
            for (int i = 0; i < 2; ++i)
                if (p[i].fd >= 0 && p[i].revents) {
                    char b[4096];
                    ssize_t n = ::read(p[i].fd, b, sizeof b); // FYX_SEAM_OK
                    if (n > 0)
                        into[i]->append(b, static_cast<size_t>(n));
                    else {
                        // poll() ignores negative descriptors, so the other pipe can go on alone.
                        p[i].fd = -1;
                        --open;
                    }
                }
        }
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal keeps status -1.
        if (!r.timed_out && WIFEXITED(st))
            r.status = WEXITSTATUS(st);
    }
    ::close(out[0]); // FYX_SEAM_OK
    ::close(err[0]); // FYX_SEAM_OK
    return r;
}
