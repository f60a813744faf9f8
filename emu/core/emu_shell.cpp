// The phone's shell: commands are recorded and acted out by their handlers,
// never run by a host shell.
#include "emu/core/emu_int.h"
#include "os/os.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <regex>
#include <unordered_map>

namespace {

struct regex_cmd {
    std::regex re;
    emu_shell_fn fn;
};

// Guards the registries below and the popen streams. It is not recursive, and handlers such as
// sh_insmod take it themselves, so it must be released before a handler runs.
std::mutex mu;
std::map<std::string, emu_shell_fn> words;
// Tried in order of registration and ahead of the plain words, so an earlier pattern wins over a
// later one.
std::vector<regex_cmd> regexes;

// Kernel modules and services: what models registered, and their state.
struct switchable {
    // Either function may be empty, which toggle() counts as success.
    std::function<int(const std::vector<std::string>&)> on;
    std::function<int()> off;
    bool is_on = false;
};
std::map<std::string, switchable> kmods;
// The key has its directory and ".ko" removed by kmod_name(), both when registering and when
// looking up.
std::map<std::string, std::string> kmod_files; // file name -> module name
std::map<std::string, switchable> services;

struct parsed {
    std::vector<std::string> argv;
    std::string target; // standard output redirected here
    bool append = false;
    // When this is set, run() refuses the whole line and ignores the other fields.
    std::string error;
};

bool is_op(char c) { return c == '>' || c == '<' || c == '|' || c == ';' || c == '&' || c == '`'; }

// One word with the shell's quoting: "..." (\ escapes " \ $ `), '...', \x.
void read_word(const std::string& s, size_t& i, std::string& w, bool& quoted)
{
    w.clear();
    quoted = false;
    while (i < s.size() && !isspace(static_cast<unsigned char>(s[i])) && !is_op(s[i])) {
        char c = s[i++];
        // The next character is taken literally, even a space or an operator: a\>b is the single
        // word a>b. A backslash at the very end of the line stays as it is.
        if (c == '\\' && i < s.size())
            w += s[i++];
        else if (c == '\'') {
            quoted = true;
            while (i < s.size() && s[i] != '\'')
                w += s[i++];
            // Steps over the closing quote. If the quote was never closed, i ends one past the
            // size, which is why the loops compare with < and >= rather than testing for equality.
            ++i;
        } else if (c == '"') {
            quoted = true;
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < s.size() && strchr("\"\\$`", s[i + 1]))
                    ++i;
                w += s[i++];
            }
            ++i;
        } else
            w += c;
    }
}

void skip_space(const std::string& s, size_t& i)
{
    while (i < s.size() && isspace(static_cast<unsigned char>(s[i])))
        ++i;
}

parsed parse(const std::string& s)
{
    parsed p;
    size_t i = 0;
    std::string w;
    bool quoted;
    for (;;) {
        skip_space(s, i);
        if (i >= s.size())
            break;
        // Redirections may stand anywhere in the line and are taken out of argv. With several of
        // them the last target and its append mode win.
        if (s[i] == '>') {
            ++i;
            p.append = i < s.size() && s[i] == '>';
            if (p.append)
                ++i;
            skip_space(s, i);
            read_word(s, i, p.target, quoted);
            if (p.target.empty())
                p.error = "missing redirection target";
            continue;
        }
        if (is_op(s[i])) {
            p.error = std::string("unsupported shell syntax '") + s[i] + "'";
            break;
        }
        read_word(s, i, w, quoted);
        // The 2 must be unquoted and touch the '>': "cmd 2>/dev/null" leaves just cmd in argv,
        // while "echo 2 > f" keeps 2 as an argument and redirects standard output to f.
        if (w == "2" && !quoted && i < s.size() && s[i] == '>') {
            // Error output goes nowhere on the emulated phone.
            ++i;
            if (i < s.size() && (s[i] == '&' || s[i] == '>'))
                ++i;
            skip_space(s, i);
            read_word(s, i, w, quoted);
            continue;
        }
        // A quoted empty word is kept, so "" still counts as an argument.
        p.argv.push_back(w);
    }
    return p;
}

// Returns a copy of the handler, so the caller can run it after the lock is gone. Patterns are
// searched for anywhere in the line and must bring their own ^ and $ where they need them.
emu_shell_fn find(const std::string& line, const std::string& word)
{
    std::lock_guard<std::mutex> l(mu);
    for (const auto& r : regexes)
        if (std::regex_search(line, r.re))
            return r.fn;
    auto it = words.find(word);
    return it == words.end() ? nullptr : it->second;
}

int write_target(const std::string& target, bool append, const std::string& bytes)
{
    // The file is created or truncated even if the command printed nothing.
    int fd = os_open(target.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) {
        std::cerr << "emu: sh: cannot create " << target << "\n";
        return 1;
    }
    ssize_t n = bytes.empty() ? 0 : os_write(fd, bytes.data(), bytes.size());
    os_close(fd);
    return n < 0 ? 1 : 0;
}

// Returns a plain exit status from 0 to 255, not a wait status; the system and pclose entry points
// shift it. A syntax error or a command without a handler gives 127.
int run(const std::string& line, const std::string& input, std::string* out)
{
    // Recorded before parsing, so refused and unknown commands show up in the journal as well.
    emu_journal_add("shell", line);
    parsed p = parse(line);
    if (!p.error.empty()) {
        std::cerr << "emu: sh: " << p.error << ": " << line << "\n";
        return 127;
    }
    if (p.argv.empty())
        return 0;
    std::string rest = line;
    // busybox applets are the commands themselves.
    if (p.argv[0] == "busybox" && p.argv.size() > 1) {
        p.argv.erase(p.argv.begin());
        // Cuts the first word off the text too, so that anchored patterns match the applet:
        // "busybox rm -f /x" has its first blank at 7 and the next word at 8, leaving "rm -f /x".
        size_t s = rest.find_first_not_of(" \t");
        s = rest.find_first_of(" \t", s);
        rest = rest.substr(rest.find_first_not_of(" \t", s));
    }
    emu_shell_fn fn = find(rest, p.argv[0]);
    if (!fn) {
        emu_no_model("command: " + line);
        return 127;
    }
    // The handler sees the full line as it was given, but argv without the leading busybox.
    emu_shell_call call{line, p.argv, input, ""};
    // Keeps the low eight bits, as an exit status does: a handler returning -1 gives 255.
    int st = fn(call) & 0xff;
    // Redirected output goes to the file alone and not to *out. A failed write replaces the
    // handler's status. With neither a target nor out, the output is dropped.
    if (!p.target.empty()) {
        int w = write_target(p.target, p.append, call.out);
        if (w)
            st = w;
    } else if (out)
        *out += call.out;
    return st;
}

// popen streams and what pclose returns for them.
struct pending {
    std::string line;
    int status = 0;
    bool writer = false;
    // Shared so that the string keeps its address while the entry moves into and out of the
    // streams map; the stdio cookie holds a raw pointer to it.
    std::shared_ptr<std::string> input;
};
std::unordered_map<FILE*, pending> streams;

// Called by stdio when it flushes the stream. The cookie is the input string, and reporting all n
// bytes as written keeps stdio from seeing an error.
ssize_t in_write(void* c, const char* b, size_t n)
{
    static_cast<std::string*>(c)->append(b, n);
    return static_cast<ssize_t>(n);
}
// Frees nothing, as the pending entry owns the string and pclose still has to read it.
int in_close(void*) { return 0; }

int sh_echo(emu_shell_call& c)
{
    bool nl = true;
    size_t i = 1;
    // Just one leading -n is an option; a second one is printed like any other word.
    if (i < c.argv.size() && c.argv[i] == "-n") {
        nl = false;
        ++i;
    }
    for (size_t k = i; k < c.argv.size(); ++k)
        c.out += (k > i ? " " : "") + c.argv[k];
    if (nl)
        c.out += "\n";
    return 0;
}

// The module's name: the file name without ".ko".
std::string kmod_name(const std::string& arg)
{
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole argument is used.
    // "/a/x.ko" becomes "x".
    std::string n = arg.substr(arg.rfind('/') + 1);
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".ko") == 0)
        n.resize(n.size() - 3);
    return n;
}

// Switches one registered thing on or off: the handler runs without the
// lock, the state follows its status.
int toggle(std::map<std::string, switchable>& reg, const char* what, const std::string& name, bool on,
           const std::vector<std::string>& params, bool refuse_same)
{
    // Copies, because the registry may change while the handler runs unlocked, and a handler
    // asking emu_kmod_loaded() under the lock would deadlock.
    std::function<int(const std::vector<std::string>&)> fn_on;
    std::function<int()> fn_off;
    {
        std::lock_guard<std::mutex> l(mu);
        auto it = reg.find(name);
        if (it == reg.end()) {
            emu_no_model(std::string(what) + " " + name);
            return 127;
        }
        // Asking for the state it already has is an error for kernel modules (status 1) but
        // succeeds quietly for services; in both cases the handler is not called.
        if (it->second.is_on == on) {
            if (!refuse_same)
                return 0;
            std::cerr << "emu: " << what << " " << name << (on ? " is loaded already" : " is not loaded") << "\n";
            return 1;
        }
        fn_on = it->second.on;
        fn_off = it->second.off;
    }
    int st = on ? (fn_on ? fn_on(params) : 0) : (fn_off ? fn_off() : 0);
    if (st == 0) {
        std::lock_guard<std::mutex> l(mu);
        // Looked up again, since emu_shell_clear() may have removed the entry while the handler
        // ran. A handler that fails leaves the state as it was.
        auto it = reg.find(name);
        if (it != reg.end())
            it->second.is_on = on;
    }
    return st;
}

int usage(const emu_shell_call& c, const char* form)
{
    std::cerr << "emu: sh: usage: " << form << ": " << c.line << "\n";
    return 1;
}

int sh_insmod(emu_shell_call& c)
{
    if (c.argv.size() < 2)
        return usage(c, "insmod PATH [PARAM...]");
    std::string name = kmod_name(c.argv[1]);
    bool by_file;
    {
        std::lock_guard<std::mutex> l(mu);
        // A module registered with a file name may be called something else, so the file name is
        // translated to the registered one. Without an entry the file name itself is taken as the
        // module's name.
        auto it = kmod_files.find(name);
        by_file = it != kmod_files.end();
        if (by_file)
            name = it->second;
    }
    std::string host;
    // Just modules registered with a file need that file to be readable on the phone; the others
    // load whatever path was given.
    if (by_file && (!emu_host_path(c.argv[1].c_str(), &host) || ::access(host.c_str(), R_OK) != 0)) {
        std::cerr << "emu: insmod: can't read '" << c.argv[1] << "': No such file or directory\n";
        return 1;
    }
    return toggle(kmods, "kernel module", name, true, std::vector<std::string>(c.argv.begin() + 2, c.argv.end()),
                  true);
}

// rm of phone files; -f quiets a missing one.
int sh_rm(emu_shell_call& c)
{
    bool force = false;
    int st = 0;
    for (size_t i = 1; i < c.argv.size(); ++i) {
        const std::string& a = c.argv[i];
        if (a == "-f") {
            // Takes effect for the arguments that follow, not for those before it.
            force = true;
            continue;
        }
        emu_path ep;
        // The last component is not followed, so removing a symbolic link deletes the link and not
        // its target. Nodes are refused.
        bool ok = emu_resolve(a.c_str(), false, &ep) == 0 && !ep.node && ::unlink(ep.host.c_str()) == 0;
        if (!ok && !(force && errno == ENOENT)) {
            std::cerr << "emu: rm: can't remove '" << a << "': " << strerror(errno) << "\n";
            // The loop goes on after a failure; the remaining files are still removed and the
            // status ends as 1.
            st = 1;
        }
    }
    return st;
}

int sh_rmmod(emu_shell_call& c)
{
    if (c.argv.size() != 2)
        return usage(c, "rmmod NAME");
    return toggle(kmods, "kernel module", kmod_name(c.argv[1]), false, {}, true);
}

int sh_start_stop(emu_shell_call& c)
{
    // One handler serves both words and tells them apart by argv[0].
    bool on = c.argv[0] == "start";
    if (c.argv.size() != 2)
        return usage(c, on ? "start SERVICE" : "stop SERVICE");
    return toggle(services, "service", c.argv[1], on, {}, false);
}

} // namespace

void emu_kmod_add(const std::string& name, std::function<int(const std::vector<std::string>& params)> on_load,
                  std::function<int()> on_unload, const std::string& file)
{
    std::lock_guard<std::mutex> l(mu);
    // Registering a name again replaces its handlers and marks it as not loaded, without calling
    // the old unload handler.
    kmods[name] = {std::move(on_load), std::move(on_unload), false};
    if (!file.empty())
        kmod_files[kmod_name(file)] = name;
}

bool emu_kmod_loaded(const std::string& name)
{
    std::lock_guard<std::mutex> l(mu);
    auto it = kmods.find(name);
    return it != kmods.end() && it->second.is_on;
}

void emu_service_add(const std::string& name, std::function<int()> on_start, std::function<int()> on_stop)
{
    std::lock_guard<std::mutex> l(mu);
    auto start = std::move(on_start);
    // Wraps the start function to fit the signature shared with modules, ignoring the parameters;
    // an empty one counts as a successful start.
    services[name] = {[start](const std::vector<std::string>&) { return start ? start() : 0; }, std::move(on_stop),
                      false};
}

bool emu_service_running(const std::string& name)
{
    std::lock_guard<std::mutex> l(mu);
    auto it = services.find(name);
    return it != services.end() && it->second.is_on;
}

// Marks a service as stopped without calling its stop handler. After that, "start" runs the start
// handler again instead of returning at once.
void emu_service_ended(const std::string& name)
{
    std::lock_guard<std::mutex> l(mu);
    auto it = services.find(name);
    if (it != services.end())
        it->second.is_on = false;
}

void emu_shell_add(const std::string& word, emu_shell_fn fn)
{
    std::lock_guard<std::mutex> l(mu);
    words[word] = std::move(fn);
}

void emu_shell_add_regex(const std::string& pattern, emu_shell_fn fn)
{
    std::lock_guard<std::mutex> l(mu);
    // The syntax is POSIX extended, and std::regex throws on a malformed pattern.
    regexes.push_back({std::regex(pattern, std::regex::extended), std::move(fn)});
}

int emu_shell_run(const std::string& line, std::string* out) { return run(line, "", out); }

void emu_shell_clear()
{
    // Streams are left alone, so a popen stream still open can be closed normally. A writer's
    // command is looked up at that point and finds no handler unless one was registered again.
    std::lock_guard<std::mutex> l(mu);
    words.clear();
    regexes.clear();
    kmods.clear();
    kmod_files.clear();
    services.clear();
}

void emu_shell_builtin_init()
{
    emu_shell_add("echo", sh_echo);
    emu_shell_add("insmod", sh_insmod);
    emu_shell_add("rmmod", sh_rmmod);
    // Words are compared with argv[0] exactly, so a full path needs its own entry.
    emu_shell_add("/system/bin/insmod", sh_insmod);
    emu_shell_add("/system/bin/rmmod", sh_rmmod);
    emu_shell_add("rm", sh_rm);
    // A remount for writing: the phone's files are writable already.
    emu_shell_add_regex("^mount -o rw,remount /system$", [](emu_shell_call&) { return 0; });
    emu_shell_add("start", sh_start_stop);
    emu_shell_add("stop", sh_start_stop);
    // The USB network interface: recorded only, the host's network stays.
    emu_shell_add_regex("^ifconfig rndis0( |$)", [](emu_shell_call&) { return 0; });
}

// Handles an argument vector rather than a shell line: no quoting or redirection is parsed and the
// patterns are not tried. argv[0] must be present, which emu_spawn() checks. The result -2 means
// no handler, and the caller then looks for a program file; it cannot clash with a real result,
// which lies between 0 and 0xff00.
int emu_shell_spawn(const char* const argv[])
{
    std::vector<std::string> args;
    std::string line;
    for (size_t i = 0; argv[i]; ++i) {
        args.emplace_back(argv[i]);
        line += (i ? " " : "") + args.back();
    }
    emu_shell_fn fn;
    {
        std::lock_guard<std::mutex> l(mu);
        auto it = words.find(args[0]);
        if (it == words.end())
            return -2;
        fn = it->second;
    }
    emu_journal_add("shell", line);
    emu_shell_call call{line, args, "", ""};
    // Shifted into the form waitpid reports, so exit status 1 becomes 256.
    return (fn(call) & 0xff) << 8;
}

int emu_shell_system(const char* cmd)
{
    if (!cmd)
        return 1; // a shell is there
    // Status 127 for an unknown command comes back as 32512, which WEXITSTATUS turns into 127
    // again.
    return run(cmd, "", nullptr) << 8;
}

FILE* emu_shell_popen(const char* cmd, const char* mode)
{
    if (!cmd || !mode || (mode[0] != 'r' && mode[0] != 'w')) {
        errno = EINVAL;
        return nullptr;
    }
    pending p;
    p.line = cmd;
    FILE* f;
    if (mode[0] == 'r') {
        std::string out;
        // For reading, the command runs to its end here, and the stream is then served from
        // memory. Its status waits in the entry until pclose.
        p.status = run(cmd, "", &out);
        int fd = ::memfd_create("emu-popen", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        if (!out.empty() && ::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
            ::close(fd);
            errno = EIO;
            return nullptr;
        }
        ::lseek(fd, 0, SEEK_SET);
        f = fdopen(fd, "r");
        if (!f) {
            ::close(fd);
            return nullptr;
        }
    } else {
        // The command runs at pclose, with everything written as its input.
        p.writer = true;
        p.input = std::make_shared<std::string>();
        cookie_io_functions_t io = {nullptr, in_write, nullptr, in_close};
        // The cookie is the bare string; the entry stored in streams below keeps it alive until
        // pclose.
        f = fopencookie(p.input.get(), "w", io);
        if (!f)
            return nullptr;
    }
    std::lock_guard<std::mutex> l(mu);
    streams[f] = std::move(p);
    return f;
}

int emu_shell_pclose(FILE* f)
{
    pending p;
    {
        std::lock_guard<std::mutex> l(mu);
        auto it = streams.find(f);
        if (it == streams.end()) {
            errno = ECHILD;
            return -1;
        }
        p = std::move(it->second);
        // Removed before fclose, because afterwards a new popen could get the same FILE address
        // and its entry would be mixed up with this one.
        streams.erase(it);
    }
    // Closing flushes what stdio still buffers into *p.input, so it must happen before the command
    // runs or the end of its input would be missing.
    fclose(f);
    if (p.writer)
        p.status = run(p.line, *p.input, nullptr);
    return p.status << 8;
}
