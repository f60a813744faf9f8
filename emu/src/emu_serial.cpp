// The USB serial gadget line: one pty. The emu keeps the station's side
// open and raw, so the line never hangs up and bytes pass unchanged; the
// service's opens of /dev/ttyGS0 and /dev/ttyGS1 get copies of the master.
#include "emu_int.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>

namespace {

// Both ends are -1 while no line is up: tty_open answers ENODEV on that value, and emu_serial_stop
// skips the close.
int master = -1;
int slave = -1;
// The slave's path, filled in as the last step of a successful start, so it is empty whenever the
// line is down.
std::string station;
std::atomic<bool> gs1{true};

// The line's settings as each descriptor set them; the pty itself stays raw.
std::mutex mu;
// Keyed by descriptor number, so an entry has to go when its descriptor closes, or a later open
// given the same number would inherit the old settings.
std::map<int, emu_ktermios> settings;
// Which node each open descriptor came from, so tests see the line chosen.
std::map<int, std::string> opened;

int tty_open(int flags)
{
    if (master < 0) {
        errno = ENODEV;
        return -1;
    }
    // Close-on-exec belongs to the descriptor and is not inherited by a duplicate, so it has to be
    // chosen from the caller's flags here.
    int fd = ::fcntl(master, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    if (fd < 0)
        return -1;
    int fl = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, (flags & O_NONBLOCK) ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
    return fd;
}

// Settings written by the service stay in the map and do not reach the pty. It reads back what it
// set, while the line underneath stays raw.
int tty_ioctl(int fd, unsigned long req, void* arg)
{
    switch (req) {
    case TCGETS: {
        std::lock_guard<std::mutex> l(mu);
        auto it = settings.find(fd);
        if (it == settings.end()) {
            // The first read on a descriptor copies the slave's raw settings into the map; later
            // reads return that entry.
            emu_ktermios k;
            if (::ioctl(slave, TCGETS, &k) != 0)
                return -1;
            it = settings.emplace(fd, k).first;
        }
        memcpy(arg, &it->second, sizeof(emu_ktermios));
        return 0;
    }
    case TCSETS:
    case TCSETSW:
    case TCSETSF: {
        std::lock_guard<std::mutex> l(mu);
        // The subscript creates the entry when a set comes before any get. The three set requests
        // are treated alike, with no drain or flush.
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

// Both nodes open the same pty. They differ in the path recorded for the descriptor, and in that
// ttyGS1 can be switched absent.
emu_node tty_node(bool second)
{
    emu_node n;
    n.device = true;
    n.open = [second](int flags) {
        int fd = tty_open(flags);
        if (fd >= 0) {
            std::lock_guard<std::mutex> l(mu);
            opened[fd] = second ? "/dev/ttyGS1" : "/dev/ttyGS0";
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

// Returns 0, or -1 with everything closed again. The slave can be opened only after grantpt and
// unlockpt have succeeded on the master.
int emu_serial_start()
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        // The message is printed before the stop, whose close calls could overwrite errno.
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
    // Without raw mode the slave would echo what is written to the master, and the service would
    // read its own output back.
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
                        // The map is ordered by descriptor number, so that is the order of the
                        // output; a node opened twice is listed twice.
                        std::lock_guard<std::mutex> l(mu);
                        for (auto& [fd, path] : opened)
                            out.push_back(path);
                        return "";
                    });
}
