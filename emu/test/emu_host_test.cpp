// The host entry, fyxsvc, as a person or the station harness starts it.
#include "emu_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Runs the fyxsvc binary as a child process and checks its error output, its exit status and what
// it leaves on disk. start() spawns it with stderr on a pipe, lines() collects what it prints
// there, and wait_exit() gathers the status. The signal goes out only once four lines have come,
// so the child is known to be up. Both tests skip if no executable fyxsvc lies beside the test
// binary.
extern char** environ;

namespace {

std::string fyxsvc()
{
    // readlink() adds no terminator, so the zeroed buffer keeps its last byte free for one.
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return "";
    return std::filesystem::path(self).parent_path() / "fyxsvc";
}

struct run {
    pid_t pid = -1;
    int err = -1;
};

run start(std::vector<std::string> args, char** env = environ)
{
    run r;
    int p[2];
    if (pipe(p) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which is a copy owned by this call and so lives
    // until the spawn has returned.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&r.pid, argv[0], &fa, nullptr, argv.data(), env) != 0)
        r.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end, or read() would never report end of file once the child
    // is gone.
    close(p[1]);
    r.err = p[0];
    return r;
}

// Lines of the child's error output, waiting at most 30 s between reads for
// `want` of them: a loaded machine can take seconds to attach the phone.
std::vector<std::string> lines(int fd, size_t want)
{
    std::string got;
    std::vector<std::string> out;
    char b[256];
    struct pollfd p = {fd, POLLIN, 0};
    while (out.size() < want && poll(&p, 1, 30000) == 1) {
        ssize_t n = read(fd, b, sizeof b);
        // End of file means the child has closed its stderr. The caller then sees too few lines at
        // once instead of waiting out the poll.
        if (n <= 0)
            break;
        got.append(b, static_cast<size_t>(n));
        // An unfinished line stays in got for the next read: "root: /a\nser" yields one line and
        // keeps "ser". One read may bring more lines than were wanted.
        for (size_t nl; (nl = got.find('\n')) != std::string::npos; got.erase(0, nl + 1))
            out.push_back(got.substr(0, nl));
    }
    return out;
}

// Polls up to 3000 times, 10 ms apart. A death by signal becomes 128 plus its number, so an
// unhandled SIGTERM gives 143 and cannot pass for a clean 0.
int wait_exit(pid_t pid)
{
    for (int i = 0; i < 3000; ++i) {  // 30 s
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        usleep(10000);
    }
    // Kill and reap a child that hangs, so that it does not outlive the test; -1 is no status a
    // process can exit with.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace

TEST(EmuHost, PrintsThePhoneAndEndsCleanlyOnSignal)
{
    std::string bin = fyxsvc();
    if (access(bin.c_str(), X_OK) != 0)
        GTEST_SKIP() << "fyxsvc not built";
    run bad = start({bin, "--port", "0x10"});
    std::vector<std::string> usage = lines(bad.err, 1);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0], "usage: fyxsvc [--root DIR] [--port N] [--scenario FILE]");
    EXPECT_EQ(wait_exit(bad.pid), 2);
    close(bad.err);

    char dir[] = "/tmp/fyx-emu-host-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string scenario = std::string(dir) + "/scenario";
    FILE* f = fopen(scenario.c_str(), "w");
    fputs("# the phone starts with one gadget line\nserial gs1 off\n", f);
    fclose(f);
    // The second round starts on the same root directory as the first.
    for (int sig : {SIGTERM, SIGINT}) {
        std::string port = std::to_string(emu_free_port());
        run r = start({bin, "--root", std::string(dir) + "/phone", "--port", port, "--scenario", scenario});
        ASSERT_GT(r.pid, 0);
        std::vector<std::string> l = lines(r.err, 4);
        ASSERT_EQ(l.size(), 4u);
        std::string root = std::string(dir) + "/phone";
        EXPECT_EQ(l[0], "root: " + root);
        EXPECT_EQ(l[1].rfind("serial: /dev/pts/", 0), 0u) << l[1];
        EXPECT_EQ(l[2], "tcp: " + port);
        EXPECT_EQ(l[3], "console: " + root + "/emu.sock");
        kill(r.pid, sig);
        EXPECT_EQ(wait_exit(r.pid), 0) << sig;
        close(r.err);
    }
    std::filesystem::remove_all(dir);
}

TEST(EmuHost, AFreshRootGoesWithTheProcess)
{
    std::string bin = fyxsvc();
    if (access(bin.c_str(), X_OK) != 0)
        GTEST_SKIP() << "fyxsvc not built";
    char dir[] = "/tmp/fyx-emu-fresh-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Without --root the phone is made in TMPDIR; point that at a directory
    // of our own so that anything left behind shows.
    std::vector<std::string> env_text = {std::string("TMPDIR=") + dir};
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "TMPDIR=", 7) != 0)
            env_text.push_back(*e);
    // Pointers are taken only after env_text is complete, since a growing vector may move its
    // strings.
    std::vector<char*> env;
    for (auto& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    for (int sig : {SIGTERM, SIGINT}) {
        run r = start({bin, "--port", std::to_string(emu_free_port())}, env.data());
        ASSERT_GT(r.pid, 0);
        std::vector<std::string> l = lines(r.err, 4);
        ASSERT_EQ(l.size(), 4u);
        std::string root = l[0].substr(l[0].find(' ') + 1);
        EXPECT_EQ(root.rfind(std::string(dir) + "/fyx-emu-", 0), 0u) << l[0];
        EXPECT_TRUE(std::filesystem::exists(root + "/system")) << root;
        kill(r.pid, sig);
        EXPECT_EQ(wait_exit(r.pid), 0) << sig;
        close(r.err);
        // Checked after each signal, so that what SIGTERM leaves is not blamed on SIGINT.
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << sig << ": " << root << " left behind";
    }
    std::filesystem::remove_all(dir);
}
