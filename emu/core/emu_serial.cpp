// The USB serial gadget line: one pty. The emu keeps the station's side
// open and raw, so the line never hangs up by itself and bytes pass
// unchanged; the service's opens of /dev/ttyGS0 and /dev/ttyGS1 get copies
// of the master. A fresh open sees a gadget line's defaults (cooked, echo),
// so a test can tell what the service applied. "serial hangup" makes the
// descriptors the service holds fail, as a host that went away does.
#include "emu/core/emu_int.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>

namespace {

int master = -1;
int slave = -1;
std::string station;
std::atomic<bool> gs1{true};

// The line's settings as each descriptor set them; the pty itself stays raw.
std::mutex mu;
std::map<int, emu_ktermios> settings;
// Which node each open descriptor came from, so tests see the line chosen.
std::map<int, std::string> opened;
int opens = 0;  // successful opens since start, the service's reopens included

// What a gadget line looks like before anyone set it: the kernel's
// standard terminal settings.
emu_ktermios line_defaults()
{
    emu_ktermios k{};
    k.c_iflag = ICRNL | IXON;
    k.c_oflag = OPOST | ONLCR;
    k.c_cflag = B9600 | CS8 | CREAD | HUPCL;
    k.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    k.c_cc[VINTR] = 3;
    k.c_cc[VQUIT] = 28;
    k.c_cc[VERASE] = 127;
    k.c_cc[VKILL] = 21;
    k.c_cc[VEOF] = 4;
    k.c_cc[VMIN] = 1;
    return k;
}

unsigned speed_bps(tcflag_t cflag)
{
    static const struct {
        tcflag_t code;
        unsigned bps;
    } tab[] = {{B0, 0},         {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
               {B9600, 9600},   {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
               {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    for (auto& t : tab)
        if ((cflag & CBAUD) == t.code)
            return t.bps;
    return 0;
}

// One line per open descriptor: the node and the flags the service cares
// about, "name=0|1".
std::string termios_line(const std::string& path, const emu_ktermios& k)
{
    std::string l = path + " speed=" + std::to_string(speed_bps(k.c_cflag));
    const struct {
        const char* nm;
        tcflag_t flags;
        tcflag_t bit;
    } bits[] = {{"icrnl", k.c_iflag, ICRNL},  {"ixon", k.c_iflag, IXON},     {"ixoff", k.c_iflag, IXOFF},
                {"opost", k.c_oflag, OPOST},  {"onlcr", k.c_oflag, ONLCR},   {"icanon", k.c_lflag, ICANON},
                {"echo", k.c_lflag, ECHO},    {"isig", k.c_lflag, ISIG},     {"iexten", k.c_lflag, IEXTEN}};
    for (auto& b : bits)
        l += std::string(" ") + b.nm + ((b.flags & b.bit) ? "=1" : "=0");
    return l;
}

// Puts a failing file under every descriptor the service holds: a pipe
// without writer reads end of file, a directory fails every read. The
// service notices on its next read and reopens the line.
std::string hangup(bool eof)
{
    int bad = -1, pw = -1;
    if (eof) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            return strerror(errno);
        bad = p[0];
        pw = p[1];
    } else {
        bad = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (bad < 0)
            return strerror(errno);
    }
    if (pw >= 0)
        ::close(pw);
    std::lock_guard<std::mutex> l(mu);
    for (auto& [fd, path] : opened)
        ::dup3(bad, fd, O_CLOEXEC);
    ::close(bad);
    return "";
}

int tty_open(int flags)
{
    if (master < 0) {
        errno = ENODEV;
        return -1;
    }
    int fd = ::fcntl(master, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    if (fd < 0)
        return -1;
    int fl = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, (flags & O_NONBLOCK) ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
    return fd;
}

int tty_ioctl(int fd, unsigned long req, void* arg)
{
    switch (req) {
    case TCGETS: {
        std::lock_guard<std::mutex> l(mu);
        auto it = settings.find(fd);
        if (it == settings.end()) {
            it = settings.emplace(fd, line_defaults()).first;
        }
        memcpy(arg, &it->second, sizeof(emu_ktermios));
        return 0;
    }
    case TCSETS:
    case TCSETSW:
    case TCSETSF: {
        std::lock_guard<std::mutex> l(mu);
        memcpy(&settings[fd], arg, sizeof(emu_ktermios));
        return 0;
    }
    default:
        return ::ioctl(fd, req, arg);
    }
}

void tty_close(int fd)
{
    std::lock_guard<std::mutex> l(mu);
    settings.erase(fd);
    opened.erase(fd);
}

emu_node tty_node(bool second)
{
    emu_node n;
    n.device = true;
    n.open = [second](int flags) {
        int fd = tty_open(flags);
        if (fd >= 0) {
            std::lock_guard<std::mutex> l(mu);
            opened[fd] = second ? "/dev/ttyGS1" : "/dev/ttyGS0";
            ++opens;
        }
        return fd;
    };
    n.ioctl = tty_ioctl;
    n.close = tty_close;
    if (second)
        n.present = [] { return gs1.load(); };
    return n;
}

} // namespace

int emu_serial_start()
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        std::cerr << "emu: no pty for the serial line: " << strerror(errno) << "\n";
        emu_serial_stop();
        return -1;
    }
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios t;
    if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
        std::cerr << "emu: cannot open " << name << ": " << strerror(errno) << "\n";
        emu_serial_stop();
        return -1;
    }
    cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    station = name;
    return 0;
}

void emu_serial_stop()
{
    if (slave >= 0)
        ::close(slave);
    if (master >= 0)
        ::close(master);
    slave = master = -1;
    station.clear();
    gs1 = true;
    std::lock_guard<std::mutex> l(mu);
    settings.clear();
    opened.clear();
    opens = 0;
}

void emu_serial_gs1_set(bool present) { gs1 = present; }
std::string emu_serial_station() { return station; }

void emu_serial_init()
{
    emu_node_add("/dev/ttyGS0", tty_node(false));
    emu_node_add("/dev/ttyGS1", tty_node(true));
    emu_console_add("serial gs1", "serial gs1 on|off: /dev/ttyGS1 present or absent",
                    [](const std::vector<std::string>& a, std::vector<std::string>&) -> std::string {
                        if (a.size() != 1 || (a[0] != "on" && a[0] != "off"))
                            return "usage: serial gs1 on|off";
                        emu_serial_gs1_set(a[0] == "on");
                        return "";
                    });
    emu_console_add("serial open", "serial open: the serial nodes the phone holds open",
                    [](const std::vector<std::string>&, std::vector<std::string>& out) -> std::string {
                        std::lock_guard<std::mutex> l(mu);
                        for (auto& [fd, path] : opened)
                            out.push_back(path);
                        return "";
                    });
    emu_console_add("serial termios",
                    "serial termios: per open serial node its line speed and raw-mode flags",
                    [](const std::vector<std::string>&, std::vector<std::string>& out) -> std::string {
                        std::lock_guard<std::mutex> l(mu);
                        for (auto& [fd, path] : opened) {
                            auto it = settings.find(fd);
                            out.push_back(termios_line(path, it != settings.end() ? it->second : line_defaults()));
                        }
                        return "";
                    });
    emu_console_add("serial opens", "serial opens: how many times the phone opened a serial node",
                    [](const std::vector<std::string>&, std::vector<std::string>& out) -> std::string {
                        std::lock_guard<std::mutex> l(mu);
                        out.push_back(std::to_string(opens));
                        return "";
                    });
    emu_console_add("serial hangup",
                    "serial hangup eof|error: the phone's open serial descriptors read end of file or fail",
                    [](const std::vector<std::string>& a, std::vector<std::string>&) -> std::string {
                        if (a.size() != 1 || (a[0] != "eof" && a[0] != "error"))
                            return "usage: serial hangup eof|error";
                        return hangup(a[0] == "eof");
                    });
}
