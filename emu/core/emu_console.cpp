// The emulator console: emu.sock under the root, one command a line, the
// answer lines and then one blank line. The commands are a table that
// models extend with emu_console_add.
#include "emu/core/emu_int.h"
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"
#include "os/os.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <sstream>
#include <thread>

namespace {

// The name is kept as words so that "time scale" can match the start of a typed line word by word.
// The help text up to its first ": " doubles as the usage line.
struct command {
    std::vector<std::string> words;
    std::string help;
    emu_console_fn fn;
};

// Guards table alone. Not recursive: c_help takes it, so emu_console_run must let go of it before
// it calls a command.
std::mutex mu;
std::vector<command> table;

// Runs of blanks count as one separator and a blank line gives an empty vector. There is no
// quoting, so an argument cannot hold a space.
std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        v.push_back(w);
    return v;
}

// Journals print one record a line.
std::string list(const char* journal, std::vector<std::string>& out)
{
    // emu_journal_lines has undone the escapes, so they are put back to keep a record with a line
    // end on one line.
    for (const auto& r : emu_journal_lines(journal))
        out.push_back(emu_escape(r));
    return "";
}

std::string c_help(const std::vector<std::string>&, std::vector<std::string>& out)
{
    std::lock_guard<std::mutex> l(mu);
    for (const auto& c : table)
        out.push_back(c.help);
    return "";
}

// Without an argument it reports the scale. Otherwise the scale is set after all parsing, so a
// thrown emu_arg_error leaves the old one in force.
std::string c_time_scale(const std::vector<std::string>& a, std::vector<std::string>& out)
{
    if (a.empty()) {
        out.push_back(std::to_string(emu_time_scale()));
        return "";
    }
    emu_args w(a);
    long n = w.num(1, 1000000, "N");
    w.end();
    emu_time_scale_set(static_cast<int>(n));
    return "";
}

std::string c_prop(const std::vector<std::string>& a, std::vector<std::string>& out)
{
    if (a.size() == 1) {
        char v[OS_PROP_VALUE_MAX];
        emu_prop_get(a[0].c_str(), v, "");
        out.push_back(v);
        return "";
    }
    if (a.size() == 2)
        return emu_prop_set(a[0].c_str(), a[1].c_str()) == 0 ? "" : "cannot set " + a[0];
    return "usage: prop KEY [VALUE]";
}

// All arguments are checked before anything is sent: one bad pair means no uevent at all.
std::string c_uevent(const std::vector<std::string>& a, std::vector<std::string>&)
{
    if (a.empty() || a[0].find('@') == std::string::npos)
        return "usage: uevent ACTION@DEVPATH [KEY=VALUE ...]";
    for (size_t i = 1; i < a.size(); ++i)
        if (a[i].find('=') == std::string::npos)
            return "not KEY=VALUE: " + a[i];
    emu_uevent_send(a[0], std::vector<std::string>(a.begin() + 1, a.end()));
    return "";
}

// Nothing to do here: serve recognises the line itself and closes after the empty answer has gone
// out.
std::string c_quit(const std::vector<std::string>&, std::vector<std::string>&) { return ""; }

// The socket and its connections.
int listen_fd = -1;
// accept_loop polls the read end; a byte written by emu_console_stop wakes it. -1 means not open.
int stop_pipe[2] = {-1, -1};
// Never destroyed: a process may end while its console still runs, and a
// running std::thread must not be destroyed.
std::thread* acceptor = nullptr;
// The serving thread holds a pointer to its entry, so entries live in a list, whose nodes keep
// their address even when reap splices them out. fd and done change under conn_mu once the thread
// runs.
struct conn {
    int fd;
    bool done = false;
    std::thread t;
};
std::mutex conn_mu;
std::list<conn>& conns = *new std::list<conn>;

// MSG_NOSIGNAL turns a vanished peer into a false return instead of a SIGPIPE that would end the
// process.
bool send_all(int fd, const std::string& s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// An answer line never ends the answer early: an empty one shows as "",
// a line end inside one as \n.
std::string wire(const std::string& line)
{
    if (line.empty())
        return "\"\"";
    std::string w;
    for (char ch : line)
        w += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    return w;
}

// Bytes collect in buf until a line end arrives, so "he" and then "lp\n" run as one "help". An
// unfinished line at the end of the stream is dropped.
void serve(conn* c)
{
    int fd = c->fd;
    std::string buf;
    char chunk[512];
    bool open = true;
    while (open) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buf.append(chunk, static_cast<size_t>(n));
        // One chunk may hold several commands; they are answered in order, and those after a quit
        // are not run.
        for (size_t nl; open && (nl = buf.find('\n')) != std::string::npos;) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::vector<std::string> out;
            // The result is not needed: on failure the error line is already in out.
            emu_console_run(line, out);
            std::string answer;
            for (const auto& o : out)
                answer += wire(o) + "\n";
            answer += "\n";
            open = send_all(fd, answer) && split(line) != std::vector<std::string>{"quit"};
        }
    }
    // Closing and clearing fd under the lock keeps emu_console_stop from shutting down a number
    // that has since been given to another descriptor.
    std::lock_guard<std::mutex> l(conn_mu);
    ::close(fd);
    c->fd = -1;
    c->done = true;
}

// Joins the connections that have ended.
void reap()
{
    // Ended entries are moved out under the lock and joined after it is released, so the joins
    // hold up nobody.
    std::list<conn> ended;
    {
        std::lock_guard<std::mutex> l(conn_mu);
        for (auto it = conns.begin(); it != conns.end();) {
            // Taken before the splice, after which the iterator belongs to the other list.
            auto next = std::next(it);
            if (it->done)
                ended.splice(ended.end(), conns, it);
            it = next;
        }
    }
    for (auto& c : ended)
        c.t.join();
}

// Ends on a byte in stop_pipe, which is looked at before a waiting connection, or on a failed poll
// other than EINTR.
void accept_loop()
{
    for (;;) {
        struct pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents)
            return;
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Ended threads are collected when the next client arrives, or else by emu_console_stop.
        reap();
        // Held until t is assigned, so a short-lived serve cannot mark the entry done before its
        // thread is stored.
        std::lock_guard<std::mutex> l(conn_mu);
        conn& c = conns.emplace_back();
        c.fd = fd;
        c.t = std::thread(serve, &c);
    }
}

} // namespace

// A name with the same words replaces the earlier command, so registering twice leaves one entry.
void emu_console_add(const std::string& name, const std::string& help, emu_console_fn fn)
{
    std::lock_guard<std::mutex> l(mu);
    auto words = split(name);
    for (auto& c : table)
        if (c.words == words) {
            c = {words, help, std::move(fn)};
            return;
        }
    table.push_back({words, help, std::move(fn)});
}

// The longest matching name wins: "time scale 5" matches two words and passes {"5"} on. A blank
// line succeeds with no answer; a failure adds one "error: " line to out.
bool emu_console_run(const std::string& line, std::vector<std::string>& out)
{
    auto w = split(line);
    if (w.empty())
        return true;
    emu_console_fn fn;
    std::string usage;
    size_t used = 0;
    {
        std::lock_guard<std::mutex> l(mu);
        for (const auto& c : table)
            if (c.words.size() > used && c.words.size() <= w.size() &&
                std::equal(c.words.begin(), c.words.end(), w.begin())) {
                // Copied so that the call happens without the lock; the command may then use the
                // table itself.
                fn = c.fn;
                // "time scale [N]: emulated time ..." gives "time scale [N]"; help without ": " is
                // used whole.
                usage = c.help.substr(0, c.help.find(": "));
                used = c.words.size();
            }
    }
    if (!fn) {
        out.push_back("error: unknown command: " + w[0]);
        return false;
    }
    // Kept apart from out, so lines from a command that then fails are dropped.
    std::vector<std::string> answer;
    std::string err;
    try {
        err = fn(std::vector<std::string>(w.begin() + static_cast<long>(used), w.end()), answer);
    } catch (const emu_arg_error& e) {
        err = std::string(e.what()) + "; usage: " + usage;
    }
    if (!err.empty()) {
        out.push_back("error: " + err);
        return false;
    }
    out.insert(out.end(), answer.begin(), answer.end());
    return true;
}

// Stops at the first failing line. Answers of commands that succeed are not shown.
bool emu_scenario_run(const std::string& host_file)
{
    std::ifstream in(host_file);
    if (!in) {
        std::cerr << "emu: cannot read scenario " << host_file << "\n";
        return false;
    }
    int no = 0;
    for (std::string line; std::getline(in, line);) {
        ++no;
        // Cuts from the first '#'; without one, find gives npos and the line stays whole.
        line = line.substr(0, line.find('#'));
        std::vector<std::string> out;
        if (!emu_console_run(line, out)) {
            std::cerr << "emu: " << host_file << ":" << no << ": " << (out.empty() ? "error" : out.back()) << "\n";
            return false;
        }
    }
    return true;
}

void emu_console_clear()
{
    {
        std::lock_guard<std::mutex> l(mu);
        table.clear();
    }
    emu_fault_reset();
}

void emu_console_builtin_init()
{
    emu_console_add("help", "help: this list", c_help);
    emu_console_add("kmsg", "kmsg: the kernel-log lines", [](const auto&, auto& out) { return list("kmsg", out); });
    emu_console_add("shell", "shell: the shell commands run", [](const auto&, auto& out) { return list("shell", out); });
    emu_console_add("stubs", "stubs: the calls into modules not built yet", [](const auto&, auto& out) { return list("stubs", out); });
    emu_console_add("time scale", "time scale [N]: emulated time runs N times faster", c_time_scale);
    emu_console_add("prop", "prop KEY [VALUE]: read or set a system property", c_prop);
    emu_console_add("uevent", "uevent ACTION@DEVPATH [KEY=VALUE ...]: send a kernel uevent", c_uevent);
    emu_console_add("quit", "quit: close this connection", c_quit);
    emu_fault_builtin_init();
}

int emu_console_start()
{
    std::string path = emu_console_path();
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // An equal length is refused too, as the name needs its null, which the zeroed struct
    // supplies.
    if (path.size() >= sizeof a.sun_path) {
        std::cerr << "emu: console path too long: " << path << "\n";
        return -1;
    }
    // After the copy, a socket file left from an earlier run is removed, since bind fails on an
    // existing name.
    memcpy(a.sun_path, path.c_str(), path.size());
    ::unlink(path.c_str());
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd, 8) != 0 || ::pipe2(stop_pipe, O_CLOEXEC) != 0) {
        std::cerr << "emu: console " << path << ": " << strerror(errno) << "\n";
        // Called after errno is printed, as its own calls may change it. It copes with a half-made
        // start: descriptors still at -1 are skipped.
        emu_console_stop();
        return -1;
    }
    acceptor = new std::thread(accept_loop);
    return 0;
}

// The acceptor goes first, so that no connection can be added while the others are being ended.
void emu_console_stop()
{
    if (acceptor) {
        (void)!::write(stop_pipe[1], "x", 1);
        acceptor->join();
        delete acceptor;
        acceptor = nullptr;
    }
    {
        std::lock_guard<std::mutex> l(conn_mu);
        // The shutdown makes a blocked recv return, which ends serve.
        for (auto& c : conns)
            if (c.fd >= 0)
                ::shutdown(c.fd, SHUT_RDWR);
    }
    // Joined without conn_mu, because serve needs that lock to finish.
    for (auto& c : conns)
        c.t.join();
    conns.clear();
    for (int* fd : {&listen_fd, &stop_pipe[0], &stop_pipe[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    // With no root the path would be /emu.sock on the host itself.
    if (!emu_root().empty())
        ::unlink(emu_console_path().c_str());
}
