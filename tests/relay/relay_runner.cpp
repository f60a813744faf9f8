/*
 * Drives two child processes that share one temporary root directory. run::start makes the root,
 * spawns the phone, waits until its console socket answers, sends the set-up lines and only then
 * spawns the relay. After that each query opens its own connection to the socket, while the
 * children's stderr collects in files beside the root. The destructor stops both children and
 * deletes the files, also when start gives up half-way.
 */
#include "relay_runner.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

extern char** environ;

namespace relay {

namespace {

using clock_type = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& err_file)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> a, e;
    for (const auto& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    // An inherited FYX_EMU_ROOT is dropped, so a child sees only the one passed in env, or none;
    // two entries of that name would leave it open which one wins.
    for (char** p = environ; *p; ++p)
        if (strncmp(*p, "FYX_EMU_ROOT=", 13) != 0)
            e.push_back(*p);
    for (const auto& s : env)
        e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = -1;
    // pid is unspecified after a failed spawn, so it is set back to -1, which callers and stop()
    // test for.
    if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// SIGTERM, then SIGKILL after the time-out; the exit status or -1.
int stop(pid_t pid, milliseconds timeout)
{
    // kill() with 0 or a negative pid signals whole groups of processes, so a child that never
    // started must not get that far.
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    auto end = clock_type::now() + timeout;
    int st = 0;
    while (clock_type::now() < end) {
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::this_thread::sleep_for(milliseconds(5));
    }
    kill(pid, SIGKILL);
    // Reaps the killed child so no zombie stays; the result is -1 even if it exited by itself just
    // before.
    waitpid(pid, &st, 0);
    return -1;
}

int rm_entry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

std::unique_ptr<run> run::start(const options& opt)
{
    const char* tmp = getenv("TMPDIR");
    std::string tpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fyx-relay-XXXXXX";
    if (!mkdtemp(tpl.data())) {
        std::cerr << "relay: no root\n";
        return nullptr;
    }
    std::unique_ptr<run> r(new run);
    r->root_ = tpl;
    r->phone_ = spawn({FYX_PHONE_PATH, "--root", r->root_}, {}, r->root_ + ".phone.err");
    std::string sock = r->root_ + "/emu.sock";
    struct stat sb;
    auto end = clock_type::now() + milliseconds(10000);
    // The socket file can exist before anyone answers on it, hence the trial command. A failed
    // spawn is noticed here too: no socket appears, and phone_ is -1.
    while (::stat(sock.c_str(), &sb) != 0 || r->console("help").empty()) {
        if (clock_type::now() > end || r->phone_ < 0) {
            std::cerr << "relay: the phone's console did not come up\n";
            return nullptr;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    for (const auto& [k, v] : opt.props)
        r->console("prop " + k + " " + v);
    for (const auto& line : opt.console)
        r->console(line);
    r->relay_ = spawn({FYX_MODRELAY_PATH}, {"FYX_EMU_ROOT=" + r->root_}, r->root_ + ".relay.err");
    if (r->relay_ < 0) {
        std::cerr << "relay: modrelay did not start\n";
        return nullptr;
    }
    if (opt.wait_init && !r->wait_diag("init done")) {
        std::cerr << "relay: no \"init done\"; stderr:\n" << r->relay_stderr();
        return nullptr;
    }
    return r;
}

run::~run()
{
    // The relay goes first, while its phone is still up, and the root last, when neither child
    // uses it.
    stop(relay_, milliseconds(5000));
    stop(phone_, milliseconds(5000));
    if (!root_.empty()) {
        // FTW_DEPTH visits a directory after its contents, since only an empty one can be removed;
        // FTW_PHYS keeps the walk from following links out of the root.
        nftw(root_.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
        ::unlink((root_ + ".phone.err").c_str());
        ::unlink((root_ + ".relay.err").c_str());
    }
}

std::vector<std::string> run::console(const std::string& line)
{
    std::vector<std::string> out;
    std::string path = root_ + "/emu.sock";
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // A path that just fills sun_path would leave no room for its final NUL, so it is refused with
    // an empty answer.
    if (path.size() >= sizeof a.sun_path)
        return out;
    memcpy(a.sun_path, path.c_str(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    std::string req = line + "\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string buf;
    auto end = clock_type::now() + milliseconds(5000);
    // The answer ends with an empty line.
    while (buf.find("\n\n") == std::string::npos && buf != "\n" && clock_type::now() < end) {
        // The short wait lets the loop look at its deadline even when the phone sends nothing.
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        buf.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    std::istringstream in(buf);
    // An empty line ends the answer, so an empty value comes as two quotes and is turned back into
    // "" here.
    for (std::string l; std::getline(in, l) && !l.empty();)
        out.push_back(l == "\"\"" ? "" : l);
    return out;
}

std::string run::prop(const std::string& key)
{
    auto v = console("prop " + key);
    return v.empty() ? "" : v[0];
}

std::vector<std::string> run::diag() { return console("diag"); }
std::vector<std::string> run::stubs() { return console("stubs"); }
std::string run::relay_stderr() const { return slurp(root_ + ".relay.err"); }

bool run::wait_diag(const std::string& text, milliseconds timeout)
{
    auto end = clock_type::now() + timeout;
    // Looks at least once, even with a zero time-out; lines logged before the call count as well.
    do {
        for (const auto& l : diag())
            if (l.find(text) != std::string::npos)
                return true;
        std::this_thread::sleep_for(milliseconds(20));
    } while (clock_type::now() < end);
    return false;
}

int run::stop_relay(milliseconds timeout)
{
    int rc = stop(relay_, timeout);
    // Once reaped, the pid may be given to another process; -1 keeps the destructor from
    // signalling it.
    relay_ = -1;
    return rc;
}

} // namespace relay
