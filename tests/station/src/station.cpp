/*
 * Starts the programs under test as child processes, talks to them and cleans up after them. A
 * service or phone is given a root directory, names its console socket on stderr and is then
 * driven through that socket; a relay starts a phone, sets it up over the console and only then
 * runs modrelay on it. conn collects received bytes in buf_ and cuts answers from its front.
 * service and process share the child helpers, each keeping a pid, a reaped flag and a status so
 * that a reaped pid is not waited for or signalled again.
 */
#include "station/station.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

namespace station {

namespace {
using clk = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time as "wait for ever". Less than a millisecond left
// also counts as 0.
int ms_left(clk::time_point end)
{
    auto d = std::chrono::duration_cast<milliseconds>(end - clk::now()).count();
    return d < 0 ? 0 : static_cast<int>(d);
}

bool ends_with(std::string_view s, std::string_view t)
{
    return s.size() >= t.size() && s.substr(s.size() - t.size()) == t;
}

// An answer is complete when its final CR LF follows a result word, or is
// all there is (an empty line's answer).
bool answer_done(std::string_view s)
{
    if (!ends_with(s, "\r\n"))
        return false;
    if (s == "\r\n")
        return true;
    // "CASE:false\r\n" is still incomplete, while "CASE:false,OK\r\n" is done: only the end of the
    // text is compared.
    for (std::string_view w : {"OK\r\n", "ERROR\r\n", "SYNTAX\r\n", "NOT FOUND\r\n", "BLOCKED\r\n"})
        if (ends_with(s, w))
            return true;
    return false;
}

int connect_unix(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The size must leave room for the NUL, which the copy below includes.
    if (path.size() >= sizeof a.sun_path) {
        close(fd);
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Binds a loopback port with SO_REUSEADDR and keeps it: no other bind to
// port 0 is handed that port while the descriptor is open, yet the service's
// own listener (SO_REUSEADDR too) may still take it. The port, or -1.
int reserve_port(int* p_fd)
{
    // On success the caller owns the descriptor and must keep it open for as long as the port is
    // to stay reserved; on failure *p_fd is left untouched.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one and getsockname reads it back into a.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *p_fd = fd;
    return ntohs(a.sin_port);
}

// True when some socket listens on the TCP port. Looked up in the kernel's
// table, so that waiting takes none of the service's four console slots.
bool listening(int port)
{
    char want[8];
    // The table writes the port as four upper-case hex digits after the address: 8080 is matched
    // as ":1F90".
    snprintf(want, sizeof want, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE* f = fopen(table, "r");
        if (!f)
            continue;
        char line[512];
        bool found = false;
        while (!found && fgets(line, sizeof line, f)) {
            char local[64], remote[64], st[8];
            // The first column, the slot number, is skipped. State 0A is the kernel's code for a
            // listening socket, so a mere connection on the same port does not match.
            if (sscanf(line, "%*s %63s %63s %7s", local, remote, st) == 3)
                found = strcmp(st, "0A") == 0 && ends_with(local, want);
        }
        fclose(f);
        if (found)
            return true;
    }
    return false;
}
} // namespace

std::string fyxsvc_path()
{
    // The environment variable wins over the path built in at compile time.
    if (const char* p = getenv("FYXSVC"))
        return p;
    return FYX_FYXSVC_PATH;
}

int free_port()
{
    // The descriptor is closed before the port is returned, so nothing holds the port for the
    // caller; service::start keeps its own open instead.
    int fd = -1;
    int port = reserve_port(&fd);
    if (fd >= 0)
        close(fd);
    return port;
}

// ---- conn

std::unique_ptr<conn> conn::tcp(int port, milliseconds timeout)
{
    auto end = clk::now() + timeout;
    // Tries at least once, even with a zero timeout. Each try takes a new socket, since the state
    // of one whose connect failed is unspecified.
    do {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            // Commands are short, and without this Nagle's algorithm could hold one back until
            // earlier data is acknowledged.
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return std::unique_ptr<conn>(new conn(fd));
        }
        close(fd);
        std::this_thread::sleep_for(milliseconds(20));
    } while (clk::now() < end);
    return nullptr;
}

std::unique_ptr<conn> conn::serial(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Raw mode keeps the terminal layer from echoing or from translating CR and LF, which the
    // answer parsing depends on. A path that is no terminal is used as it is.
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return std::unique_ptr<conn>(new conn(fd));
}

conn::~conn()
{
    if (fd_ >= 0)
        close(fd_);
}

bool conn::send(std::string_view b)
{
    while (!b.empty()) {
        // A peer that closed must show as a failed send, not kill the test
        // with SIGPIPE; the serial line is no socket.
        ssize_t n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd_, b.data(), b.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A short write is normal; the loop goes on with the rest.
        b.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads what is there within the time: >0 bytes added, 0 closed, -1 time-out.
int conn::fill(milliseconds timeout)
{
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(timeout.count()));
    // A failed poll is reported like a time-out too; the callers loop and let their deadline
    // decide.
    if (r <= 0)
        return -1;
    char tmp[4096];
    ssize_t n = read(fd_, tmp, sizeof tmp);
    // Other read errors count as closed: a pseudo-terminal, for one, reports EIO once its other
    // side is gone.
    if (n < 0)
        return errno == EINTR || errno == EAGAIN ? -1 : 0;
    buf_.append(tmp, static_cast<size_t>(n));
    return static_cast<int>(n);
}

std::string conn::cmd(std::string_view line, milliseconds timeout)
{
    std::string l(line);
    l += '\r';
    // Nothing clears buf_ before sending, so unread output from earlier comes back in front of
    // this answer or in its place. Read it off first where that matters.
    if (!send(l))
        return "";
    return read_answer(timeout);
}

std::string conn::read_answer(milliseconds timeout)
{
    auto end = clk::now() + timeout;
    for (;;) {
        // The first complete answer in the buffer.
        for (size_t i = buf_.find("\r\n"); i != std::string::npos; i = buf_.find("\r\n", i + 2)) {
            // The candidate starts at the front of the buffer each time, so an answer of several
            // lines comes back whole. With "A\r\nOK\r\n" the first CR LF gives "A\r\n", not done;
            // the second gives all 7 characters.
            std::string_view head(buf_.data(), i + 2);
            if (answer_done(head)) {
                std::string out(head);
                buf_.erase(0, i + 2);
                return out;
            }
        }
        // Giving up returns "" but leaves a partial answer in buf_, where a later read finds it.
        if (ms_left(end) == 0 || fill(milliseconds(ms_left(end))) == 0)
            break;
    }
    return "";
}

std::string conn::read_until(std::string_view until, milliseconds timeout)
{
    auto end = clk::now() + timeout;
    for (;;) {
        size_t i = buf_.find(until);
        if (i != std::string::npos) {
            std::string out = buf_.substr(0, i + until.size());
            buf_.erase(0, i + until.size());
            return out;
        }
        // On a time-out or close the caller gets everything received so far and the buffer is
        // emptied. The result may therefore lack `until`, and a caller that cares must check its
        // end.
        if (ms_left(end) == 0 || fill(milliseconds(ms_left(end))) == 0) {
            std::string out;
            out.swap(buf_);
            return out;
        }
    }
}

std::string conn::read_for(milliseconds time)
{
    auto end = clk::now() + time;
    // Keeps reading for the whole time, and ends early only when the peer closes.
    while (ms_left(end) > 0 && fill(milliseconds(ms_left(end))) != 0) {
    }
    std::string out;
    out.swap(buf_);
    return out;
}

bool conn::closed_within(milliseconds time)
{
    auto end = clk::now() + time;
    // Data arriving meanwhile goes to buf_ and does not end the wait; a time of 0 returns false
    // without looking.
    while (ms_left(end) > 0) {
        int r = fill(milliseconds(ms_left(end)));
        if (r == 0)
            return true;
    }
    return false;
}

// ---- service

std::unique_ptr<service> service::start(const options& opt)
{
    // Null means that the set-up failed. A program that started and ended early is still returned,
    // so that the caller can read its stderr; callers therefore check running() as well.
    std::unique_ptr<service> s(new service());
    s->root_ = opt.root;
    if (s->root_.empty()) {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        // own_root_ marks the directory for removal by the destructor; a root passed in by the
        // caller is left alone.
        char tmpl[] = "/tmp/fyx-e2e-XXXXXX";
        if (!mkdtemp(tmpl))
            return nullptr;
        s->root_ = tmpl;
        s->own_root_ = true;
    }
    // The descriptor stays open until the destructor, which keeps the port reserved for the life
    // of the service.
    s->port_ = reserve_port(&s->port_fd_);
    std::string scen;
    if (!opt.scenario.empty()) {
        // The scenario file lies beside the root, not in it: root /tmp/r gives
        // /tmp/r/../r.scenario, that is /tmp/r.scenario. scenario_ is set before the file is
        // written, so the destructor also removes a half-written one.
        scen = s->root_ + "/../" + std::filesystem::path(s->root_).filename().string() + ".scenario";
        s->scenario_ = scen;
        FILE* f = fopen(scen.c_str(), "w");
        if (!f)
            return nullptr;
        bool ok = true;
        for (auto& l : opt.scenario)
            ok = fprintf(f, "%s\n", l.c_str()) >= 0 && ok;
        // A short scenario would start a phone the test did not ask for.
        if (fclose(f) != 0 || !ok)
            return nullptr;
    }
    std::vector<std::string> args = {fyxsvc_path(), "--root", s->root_, "--port",
                                     std::to_string(s->port_)};
    if (!scen.empty()) {
        args.push_back("--scenario");
        args.push_back(scen);
    }
    args.insert(args.end(), opt.args.begin(), opt.args.end());

    int ep[2];
    // Both pipe ends close on exec; only the copy that dup2 makes on descriptor 2 survives in the
    // new program.
    if (pipe2(ep, O_CLOEXEC) < 0)
        return nullptr;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ep[1], 2);
        int nul = open("/dev/null", O_RDWR);
        dup2(nul, 0);
        dup2(nul, 1);
        std::vector<char*> av;
        for (auto& a : args)
            av.push_back(a.data());
        av.push_back(nullptr);
        execv(av[0], av.data());
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // With the parent's write end open, reading would never see the end of the pipe after the
    // child is gone.
    close(ep[1]);
    s->pid_ = pid;
    s->err_fd_ = ep[0];
    // drain_stderr reads until nothing is left; on a blocking descriptor its last read would hang.
    fcntl(s->err_fd_, F_SETFL, O_NONBLOCK);

    // The four start lines, then the console must answer.
    // Generous: under a loaded sanitizer build attaching the phone takes seconds.
    auto end = clk::now() + milliseconds(30000);
    std::regex re_console("console: (.*)\n");
    std::regex re_serial("serial: (.*)\n");
    std::smatch m;
    while (clk::now() < end) {
        s->drain_stderr(milliseconds(50));
        // Both patterns include the newline, so a line that has only partly arrived is not taken
        // for a shortened path.
        if (std::regex_search(s->err_, m, re_console)) {
            s->console_ = m[1];
            if (std::regex_search(s->err_, m, re_serial))
                s->pty_ = m[1];
            break;
        }
        // Ended before naming its console: handed back as it is, with the reason in its stderr.
        if (!s->running())
            return s;
    }
    // The path may be printed before the socket accepts, so connecting is tried until it works.
    while (clk::now() < end && s->running()) {
        int fd = connect_unix(s->console_);
        if (fd >= 0) {
            close(fd);
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    // Only the listener is awaited: a probe connection would hold one of
    // the four console slots until the service noticed it closed.
    while (opt.wait_tcp && clk::now() < end && s->running() && !listening(s->port_))
        std::this_thread::sleep_for(milliseconds(20));
    return s;
}

namespace {

// How both kinds of started program keep their child's end: reaped without
// blocking, its status 0-255 or minus the signal.
bool child_running(pid_t pid, bool& reaped, int& status)
{
    // After reaping, the pid may belong to another process, so it must not be waited for again;
    // the stored status serves from here on.
    if (reaped)
        return false;
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
        reaped = true;
        // Exit code 3 gives 3, and death by SIGKILL gives -9.
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        return false;
    }
    return true;
}

// SIGTERM, then `wait_exit`'s answer; SIGKILL when it timed out (-1000).
int child_stop(pid_t pid, bool& reaped, bool running, const std::function<int()>& wait_exit)
{
    if (running)
        kill(pid, SIGTERM);
    // For a child that has already ended this returns its stored status at once. -1000 cannot be
    // mistaken for a status, since those run from 0 to 255 or are minus a small signal number.
    int st = wait_exit();
    if (st == -1000) {
        kill(pid, SIGKILL);
        // A blocking wait is fine here because SIGKILL cannot be caught or ignored. The result
        // stays -1000, so the caller learns that the child did not stop by itself.
        waitpid(pid, nullptr, 0);
        reaped = true;
    }
    return st;
}

void child_kill(pid_t pid, bool reaped)
{
    // The check for a positive pid matters: kill with 0 or -1 would signal a whole group of
    // processes, the test included.
    if (!reaped && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace

service::~service()
{
    // The child goes first, so it no longer writes below the root while the tree is being removed.
    child_kill(pid_, reaped_);
    if (err_fd_ >= 0)
        close(err_fd_);
    if (port_fd_ >= 0)
        close(port_fd_);
    if (!scenario_.empty())
        unlink(scenario_.c_str());
    // FYX_KEEP_ROOT set to anything, even to nothing, keeps the directory for inspection.
    if (own_root_ && getenv("FYX_KEEP_ROOT") == nullptr) {
        // Passing an error code keeps remove_all from throwing file system errors out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

void service::drain_stderr(milliseconds timeout)
{
    if (err_fd_ < 0)
        return;
    // The timeout applies only to the first bytes; after that the loop takes what is there and
    // stops at the end of the pipe or when a read would block.
    pollfd p{err_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return;
    char tmp[4096];
    ssize_t n;
    while ((n = read(err_fd_, tmp, sizeof tmp)) > 0)
        err_.append(tmp, static_cast<size_t>(n));
}

std::string service::stderr_text()
{
    drain_stderr(milliseconds(0));
    return err_;
}

bool service::running() { return child_running(pid_, reaped_, status_); }

int service::wait_exit(milliseconds timeout)
{
    auto end = clk::now() + timeout;
    while (running()) {
        if (clk::now() >= end)
            return -1000;
        // Draining is more than a pause: a child that fills the pipe would block on its stderr and
        // never exit.
        drain_stderr(milliseconds(10));
    }
    return status_;
}

int service::stop(milliseconds timeout)
{
    return child_stop(pid_, reaped_, running(), [&] { return wait_exit(timeout); });
}

namespace {
// One command on the emulator console at `path`: its answer lines without
// the blank end.
std::vector<std::string> console_at(const std::string& path, const std::string& line, milliseconds timeout)
{
    std::vector<std::string> out;
    int fd = connect_unix(path);
    if (fd < 0)
        return out;
    auto c = conn::adopt(fd);
    // The command and "quit" are sent together, without waiting for an answer in between.
    c->send(line + "\n");
    c->send("quit\n");
    auto end = clk::now() + timeout;
    for (;;) {
        std::string l = c->read_until("\n", milliseconds(ms_left(end)));
        // A piece without a newline means a time-out or a closed connection; it is dropped, and
        // the complete lines before it are returned.
        if (l.empty() || !ends_with(l, "\n"))
            break;
        l.pop_back();
        if (l.empty())
            break;
        out.push_back(l);
    }
    return out;
}
} // namespace

std::vector<std::string> service::console(const std::string& line, milliseconds timeout)
{
    return console_at(console_, line, timeout);
}

std::vector<std::string> service::console_until(const std::string& line, const std::string& want,
                                                milliseconds timeout)
{
    auto end = clk::now() + timeout;
    for (;;) {
        // The extra 100 ms give the last try a fair chance when the deadline is nearly reached, so
        // the call may overrun its timeout a little. The last answer is returned whether or not it
        // holds `want`.
        auto out = console(line, milliseconds(ms_left(end) + 100));
        if (std::find(out.begin(), out.end(), want) != out.end() || clk::now() >= end)
            return out;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

bool service::wait_file(const std::string& phone_path, const std::string& text, milliseconds timeout)
{
    auto end = clk::now() + timeout;
    for (;;) {
        // The file is read from the start in each round and searched as a whole, so text that
        // straddles two chunks or arrives in parts is still found.
        if (FILE* f = fopen((root_ + phone_path).c_str(), "r")) {
            std::string all;
            char b[4096];
            size_t n;
            while ((n = fread(b, 1, sizeof b, f)) > 0)
                all.append(b, n);
            fclose(f);
            if (all.find(text) != std::string::npos)
                return true;
        }
        // Checked after the read, so a file already holding the text counts even when the service
        // has ended.
        if (clk::now() >= end || !running())
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
}

} // namespace station

namespace station {

std::string program_path(const std::string& name)
{
    std::string svc = fyxsvc_path();
    size_t slash = svc.rfind('/');
    // Programs are looked for next to the service: /a/fyxsvc and "modrelay" give /a/modrelay, and
    // a path without a slash gives ./modrelay.
    return (slash == std::string::npos ? std::string(".") : svc.substr(0, slash)) + "/" + name;
}

int run_program(const std::string& root, const std::vector<std::string>& argv, std::string* p_out,
                milliseconds timeout)
{
    if (argv.empty())
        return -1;
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> env;
    // An inherited FYX_EMU_ROOT is left out, so the child sees just the one added below; 13 is the
    // length of the name with its "=".
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "FYX_EMU_ROOT=", 13) != 0)
            env.push_back(*e);
    env.push_back("FYX_EMU_ROOT=" + root);
    std::vector<char*> envp, av;
    // These pointers lead into env's strings, so env must be complete by now: growing it later
    // could move them.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& a : args)
        av.push_back(a.data());
    av.push_back(nullptr);

    int op[2];
    if (pipe2(op, O_CLOEXEC) < 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(op[0]);
        close(op[1]);
        return -1;
    }
    if (pid == 0) {
        int nul = open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        // Both streams share one pipe, so *p_out holds them mixed in the order written.
        dup2(op[1], 1);
        dup2(op[1], 2);
        execve(av[0], av.data(), envp.data());
        _exit(127);
    }
    close(op[1]);

    auto end = clk::now() + timeout;
    std::string out;
    int st = 0;
    bool exited = false;
    // Output until its pipe ends, or until the program ended and nothing is
    // left to read: a child it left behind holding the pipe does not keep
    // the wait going.
    for (;;) {
        if (!exited && waitpid(pid, &st, WNOHANG) == pid)
            exited = true;
        pollfd p{op[0], POLLIN, 0};
        // At most 20 ms per round, so an exit is noticed even while a leftover child keeps the
        // pipe open and silent. Once the program has exited, poll only checks for output already
        // there.
        int r = poll(&p, 1, exited ? 0 : std::min(ms_left(end), 20));
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0) {
            char tmp[4096];
            ssize_t n = read(op[0], tmp, sizeof tmp);
            if (n > 0) {
                out.append(tmp, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;  // end of the output
        }
        if (exited || ms_left(end) == 0)
            break;
    }
    close(op[0]);
    // The output can end before the program does, for instance when it closes its streams, so the
    // exit gets the rest of the time.
    while (!exited && ms_left(end) > 0) {
        if (waitpid(pid, &st, WNOHANG) == pid)
            exited = true;
        else
            std::this_thread::sleep_for(milliseconds(5));
    }
    // The output is handed over before the time-out is dealt with, so a killed program's text is
    // available too.
    if (p_out)
        *p_out = out;
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1000;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

} // namespace station

namespace station {

namespace {
// A host file's bytes; "" when it does not open.
std::string read_file(const std::string& path)
{
    std::string all;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0)
            all.append(b, n);
        fclose(f);
    }
    return all;
}

bool has_text(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}
} // namespace

// ---- process

std::unique_ptr<process> process::start(const std::string& root, const std::vector<std::string>& argv,
                                        const std::string& err_path)
{
    if (argv.empty())
        return nullptr;
    // Everything the child needs is made before the fork.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "FYX_EMU_ROOT=", 13) != 0)
            env.push_back(*e);
    env.push_back("FYX_EMU_ROOT=" + root);
    std::vector<char*> envp, av;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& a : args)
        av.push_back(a.data());
    av.push_back(nullptr);

    // Opened before the fork so that a failure is seen here. With a file instead of a pipe, the
    // child cannot block on unread stderr, and nobody has to drain it.
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0)
        return nullptr;
    std::unique_ptr<process> p(new process());
    p->err_ = err_path;
    pid_t pid = fork();
    if (pid == 0) {
        int nul = open("/dev/null", O_RDWR);
        dup2(nul, 0);
        dup2(nul, 1);
        dup2(err, 2);
        execve(av[0], av.data(), envp.data());
        _exit(127);
    }
    // The child has its own copy as descriptor 2; the parent reads the file by its path.
    close(err);
    if (pid < 0) {
        unlink(err_path.c_str());
        return nullptr;
    }
    p->pid_ = pid;
    return p;
}

process::~process()
{
    // Killed before its stderr file is unlinked, so the text is gone once the object is.
    child_kill(pid_, reaped_);
    if (!err_.empty())
        unlink(err_.c_str());
}

bool process::running() { return child_running(pid_, reaped_, status_); }

int process::wait_exit(milliseconds timeout)
{
    auto end = clk::now() + timeout;
    while (running()) {
        if (clk::now() >= end)
            return -1000;
        // A plain sleep is enough here, since stderr goes to a file and needs no draining.
        std::this_thread::sleep_for(milliseconds(5));
    }
    return status_;
}

int process::stop(milliseconds timeout)
{
    return child_stop(pid_, reaped_, running(), [&] { return wait_exit(timeout); });
}

std::string process::stderr_text() const { return read_file(err_); }

// ---- phone

std::unique_ptr<phone> phone::start(std::string* p_why)
{
    std::string why;
    if (!p_why)
        p_why = &why;
    char tmpl[] = "/tmp/fyx-e2e-XXXXXX";
    if (!mkdtemp(tmpl)) {
        *p_why = "no fresh root";
        return nullptr;
    }
    std::unique_ptr<phone> ph(new phone());
    // Must be set before start_program, which builds the stderr path from it, and it lets the
    // destructor remove the directory on the failing paths below.
    ph->root_ = tmpl;
    ph->proc_ = ph->start_program({program_path("fyx_phone"), "--root", ph->root_}, "phone");
    if (!ph->proc_) {
        *p_why = "fyx_phone did not start";
        return nullptr;
    }
    // Its start line names the console; then the console must answer.
    // Generous: under a loaded sanitizer build attaching the phone takes seconds.
    auto end = clk::now() + milliseconds(30000);
    std::regex re_console("console: (.*)\n");
    std::smatch m;
    while (ph->console_.empty() && clk::now() < end && ph->proc_->running()) {
        std::string err = ph->proc_->stderr_text();
        if (std::regex_search(err, m, re_console))
            ph->console_ = m[1];
        else
            std::this_thread::sleep_for(milliseconds(10));
    }
    while (!ph->console_.empty() && clk::now() < end && ph->proc_->running()) {
        // An accepted connection is not enough: the phone counts as up once "help" yields at least
        // one line.
        if (!ph->console("help", milliseconds(ms_left(end))).empty())
            return ph;
        std::this_thread::sleep_for(milliseconds(10));
    }
    *p_why = "the phone's console did not come up; its stderr:\n" + ph->proc_->stderr_text();
    // Returning null destroys ph, which stops the program and deletes its stderr file; that is why
    // the text was copied into *p_why first.
    return nullptr;
}

phone::~phone()
{
    // Gives the program up to 5 seconds to end on SIGTERM before it is killed. It has to be gone
    // before its root is removed.
    if (proc_)
        proc_->stop(milliseconds(5000));
    proc_.reset();
    if (!root_.empty() && getenv("FYX_KEEP_ROOT") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

std::vector<std::string> phone::console(const std::string& line, milliseconds timeout)
{
    return console_.empty() ? std::vector<std::string>{} : console_at(console_, line, timeout);
}

std::unique_ptr<process> phone::start_program(const std::vector<std::string>& argv, const std::string& tag)
{
    // The stderr file sits beside the root: /tmp/r with tag "relay" gives /tmp/r.relay.err.
    // Programs running at the same time need different tags, because starting one truncates its
    // file.
    return process::start(root_, argv, root_ + "." + tag + ".err");
}

// ---- relay

std::unique_ptr<relay> relay::start(const relay_options& opt, std::string* p_why)
{
    std::string why;
    if (!p_why)
        p_why = &why;
    std::unique_ptr<relay> r(new relay());
    r->phone_ = phone::start(p_why);
    if (!r->phone_)
        return nullptr;
    // A set-up line the phone refused would start modrelay on a phone the
    // test did not ask for.
    auto set = [&](const std::string& line) {
        // One answer line beginning with "error:" is enough to fail the set-up, and that line goes
        // into the reason.
        for (const std::string& l : r->console(line))
            if (l.rfind("error:", 0) == 0) {
                *p_why = "console line \"" + line + "\" answered " + l;
                return false;
            }
        return true;
    };
    // Properties come first, then the console lines in the given order, and modrelay starts only
    // after both, so it finds the phone already set up.
    for (const auto& [k, v] : opt.props)
        if (!set("prop " + k + " " + v))
            return nullptr;
    for (const auto& line : opt.console)
        if (!set(line))
            return nullptr;
    r->relay_ = r->phone_->start_program({program_path("modrelay")}, "relay");
    if (!r->relay_) {
        *p_why = "modrelay did not start";
        return nullptr;
    }
    // Generous, as for the phone: a sanitizer build starts slowly.
    if (opt.wait_init && !r->wait_diag("init done", milliseconds(30000))) {
        *p_why = "no \"init done\" in Diag; modrelay's stderr:\n" + r->relay_stderr();
        return nullptr;
    }
    return r;
}

relay::~relay()
{
    // modrelay is stopped while its phone still runs; the phone, which owns the root, goes last.
    if (relay_)
        relay_->stop(milliseconds(5000));
    relay_.reset();
    phone_.reset();
}

std::string relay::prop(const std::string& key)
{
    // Only the first line counts; no answer at all also gives "".
    auto v = console("prop " + key);
    // The console shows an empty value as "".
    return v.empty() || v[0] == "\"\"" ? "" : v[0];
}

std::vector<std::string> relay::modem_requests()
{
    std::vector<std::string> out;
    for (const std::string& l : console("qmi log")) {
        // Drops the third field: "a b c d" has spaces at 1, 3 and 5, so "a b" and " d" are joined
        // to "a b d".
        size_t a = l.find(' '), b = l.find(' ', a + 1), c = l.find(' ', b + 1);
        if (c == std::string::npos)
            continue;
        out.push_back(l.substr(0, b) + l.substr(c));
    }
    return out;
}

std::unique_ptr<qmux_client> relay::qmux(bool tether, const std::string& phone_name)
{
    // No reason is passed on here; a failed connect shows only as null.
    return qmux_client::connect(root(), tether, phone_name);
}

bool relay::wait_diag(const std::string& text, milliseconds timeout)
{
    auto end = clk::now() + timeout;
    for (;;) {
        // Looked at once more after modrelay ended: its last lines count.
        bool alive = relay_->running();
        if (has_text(diag(), text))
            return true;
        if (clk::now() >= end || !alive)
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
}

} // namespace station
