// The touch controller: a MAX11876 behind its kernel driver. Loading the
// module "max1187x" adds the touch input node (event2) at once and the
// control device "/dev/max1187x_ctrl" after a delay; the control device
// serves the driver's 't' requests from the chip's values. The I2C
// device's "command" attribute takes hexadecimal command lines and
// "report" returns the controller's reports, one read each, every read
// with two trailing bytes; raw frames (0800) stream while raw reporting is
// on, from a thread of the model that ends with the phone.
//
//   touch down X Y [P] | move X Y | up      contact and axis reports
//   touch module delay MS                   control device delay after load
//   chip max1187x value id KIND CHIP CFG FW | selftest TYPE W0 W1 W2 |
//        testmode STATUS MIN MAX [TEXT] | raw BASE [NOISE] | pixel I V
//   fault max1187x selftest | silent | malformed | chunk N
//   fault touch module                      insmod fails
#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_chip.h"
#include "emu/emu_fault.h"
#include "emu/emu_input.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "core/core_assert.h"
#include "touch_linux_v2/touch_linux.h"

namespace {

constexpr const char* CTRL = "/dev/max1187x_ctrl";
constexpr const char* DEV_DIR = "/sys/bus/i2c/devices/8-0048/";
constexpr const char* FW_DIR = "/system/etc/firmware/";
constexpr int TOUCH_NODE = 2;
constexpr int PIXELS = 680;
// The shortest gap between streamed frames, in seconds of phone time: at most 200 frames a second.
constexpr double FRAME_S = 0.005;
constexpr const char* TRAIL = "\r\n";

struct testmode_val {
    int32_t status = 0, min = 0, max = 0;
    std::string text;
};

// The model's state; the chip's lock guards it.
struct model {
    bool loaded = false;
    double ctrl_at = 0;      // phone time the control device appears
    int delay_ms = 200;
    bool load_fails = false;
    bool selftest_fails = false, silent = false, malformed = false;
    // Characters per piece, without the trailing bytes; 0 sends each report whole.
    size_t chunk = 0;
    touch_hw_info id = {1, 0, 0x75, 0x0108, 0, 0x00010203};
    std::array<std::array<uint32_t, 3>, 8> selftest = {};
    testmode_val testmode[2];  // test mode 4, test mode 6
    int32_t base = 1000, noise = 0;
    std::array<int32_t, PIXELS> pixel = {};
    // raw turns streaming on, asleep suspends it, and offsets makes every pixel of a frame read as
    // the plain base.
    bool raw = false, asleep = false, offsets = false;
    uint16_t counter = 0;
    std::map<int, int> opens;  // report opens: reader's descriptor -> model's end
    int32_t pressure = 50;
    // Runs when the last owner lets go. The streaming thread is one of them, so the sockets may
    // close slightly after the chip is gone.
    ~model()
    {
        for (auto& [fd, tx] : opens)
            ::close(tx);
    }
};

// The chip is held weakly so that these globals do not keep it alive; the streaming thread takes
// its expiry as the sign to stop.
std::shared_ptr<model> st;
std::weak_ptr<emu_chip> chip_w;

std::string hex4(uint32_t v)
{
    char b[8];
    snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

// Four hex digits of id, four of word count, then four per word: id 01B1 with the single word 0
// gives "01B100010000". A raw frame has 682 words, so it starts with "080002AA" and is 2736
// characters long.
std::string report(const char* id, const std::vector<uint16_t>& words)
{
    std::string r = std::string(id) + hex4(static_cast<uint32_t>(words.size()));
    for (uint16_t w : words)
        r += hex4(w);
    return r;
}

// One report to every open of "report", in pieces when chunked.
void emit_locked(emu_chip& c, model& m, const std::string& text)
{
    // A silenced report is not logged either.
    if (m.silent)
        return;
    std::string r = text;
    // Overwrites only the count: "01B100010000" becomes "01B1FFFF0000". The min keeps substr in
    // range for a text shorter than eight characters.
    if (m.malformed)
        r = r.substr(0, 4) + "FFFF" + r.substr(std::min<size_t>(8, r.size()));
    c.log_locked("report " + r.substr(0, 40) + (r.size() > 40 ? "..." : ""));
    // Falling back to the full length also keeps the loop's step above zero.
    const size_t piece = m.chunk ? m.chunk : r.size();
    for (size_t at = 0; at < r.size(); at += piece) {
        // Every piece is a message with its own trailing bytes. With chunk 1000 a raw frame goes
        // out as 1000, 1000 and 736 characters, each plus two.
        std::string msg = r.substr(at, piece) + TRAIL;
        // Sending must not wait, since the chip's lock is held; a reader whose socket is full
        // misses the message.
        for (auto& [fd, tx] : m.opens)
            ::send(tx, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
}

std::string frame_locked(model& m)
{
    // Carried in word 1 of the frame; it wraps from 65535 to 0.
    m.counter++;
    std::vector<uint16_t> w(PIXELS + 2);
    w[0] = 0;
    w[1] = m.counter;
    for (int i = 0; i < PIXELS; i++) {
        int32_t v = m.base;
        // Noise lands on every other pixel and swaps sides with each frame. With base 1000, noise
        // 5 and counter 1, pixel 0 reads 1005 and pixel 1 reads 1000; in the next frame it is the
        // reverse.
        if (!m.offsets)
            v += m.pixel[static_cast<size_t>(i)] + ((m.counter + i) % 2 ? m.noise : 0);
        // Negative values travel as 16-bit two's complement, so -1 is sent as FFFF.
        w[static_cast<size_t>(i) + 2] = static_cast<uint16_t>(static_cast<int16_t>(v));
    }
    return report("0800", w);
}

// Streams raw frames while raw reporting is on; ends with its chip.
void pump(std::weak_ptr<emu_chip> w, std::shared_ptr<model> m)
{
    double next = 0;
    for (bool fast = false;;) {
        // Polls every 1 ms while streaming and every 10 ms otherwise. The sleep comes before the
        // lock, so commands can get in between frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(fast ? 1 : 10));
        // The strong reference lasts for one round only, which lets the chip go away during a
        // sleep. It is declared before the lock guard, so the mutex is released before what may be
        // the last reference.
        auto c = w.lock();
        if (!c)
            return;
        std::lock_guard<std::mutex> l(c->mu());
        fast = m->raw && !m->asleep;
        double now = emu_chip_now();
        if (!fast || now < next)
            continue;
        // Counted from now and not from the previous due time, so a late thread does not send a
        // burst to catch up.
        next = now + FRAME_S;
        emit_locked(*c, *m, frame_locked(*m));
    }
}

std::vector<uint16_t> info_words(const model& m, size_t n)
{
    // Word 0 is the configuration id and the rest are fillers, such as 0x0105 in word 5. n has to
    // be at least 1.
    std::vector<uint16_t> w(n);
    for (size_t i = 0; i < n; i++)
        w[i] = static_cast<uint16_t>(0x100 + i);
    w[0] = m.id.cfg_id;
    return w;
}

// The command line as the controller's firmware parses it.
ssize_t command_locked(emu_chip& c, model& m, std::string_view bytes)
{
    std::string line(bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    c.log_locked("command " + line);
    unsigned id = 0, count = 0;
    // A line is four hex digits of id, four of word count, then exactly that many words:
    // "001800010000" is command 0x0018 with the one word 0, and 12 = 8 + 4 * 1. Anything else is
    // logged and dropped, yet reported as fully written.
    if (line.size() < 8 || sscanf(line.c_str(), "%4x%4x", &id, &count) != 2 || line.size() != 8 + 4 * count)
        return static_cast<ssize_t>(bytes.size());  // the firmware ignores it
    std::vector<unsigned> w(count);
    for (unsigned i = 0; i < count; i++)
        sscanf(line.c_str() + 8 + 4 * i, "%4x", &w[i]);
    // A command without words counts as having the word 0, so "00200000" also puts the controller
    // to sleep.
    const unsigned w0 = count ? w[0] : 0;
    if (id == 0x0020 && w0 == 0) {
        m.asleep = true;  // silent until the next command
        // Waking does not resume streaming; raw reporting has to be asked for again.
        m.raw = false;
        return static_cast<ssize_t>(bytes.size());
    }
    // Any other well-formed command wakes the controller, even one the switch does not know.
    m.asleep = false;
    switch (id) {
    case 0x0002: emit_locked(c, m, report("0102", info_words(m, 60))); break;
    case 0x0008: emit_locked(c, m, report("0108", info_words(m, 6))); break;
    case 0x0018:
        // Word 0, or no word, turns raw reporting on and anything else turns it off. The first
        // frame goes out at once, ahead of the streaming thread.
        m.raw = w0 == 0;
        if (m.raw)
            emit_locked(c, m, frame_locked(m));
        break;
    // These two answer with their own first word; 0x0020 gets here only with a nonzero one.
    case 0x0014:
    case 0x0020: emit_locked(c, m, report("01B1", {static_cast<uint16_t>(w0)})); break;
    case 0x0048:
        // Stays in force until command 0x00E9, so frames in between ignore pixel values and noise.
        m.offsets = true;
        emit_locked(c, m, report("01B1", {0}));
        break;
    case 0x00E9:
        m.offsets = false;
        emit_locked(c, m, report("01A0", {0}));
        break;
    case 0x0042: emit_locked(c, m, report("0142", {static_cast<uint16_t>(m.id.cfg_id)})); break;
    default: break;  // configuration rows, scan settings: taken silently
    }
    return static_cast<ssize_t>(bytes.size());
}

// Unloading hides the device at once, while loading shows it only when ctrl_at is reached.
bool ctrl_present(model& m) { return m.loaded && emu_chip_now() >= m.ctrl_at; }

// The position in this table is the self-test number, which also selects the result row, so the
// order matters.
const unsigned long selftest_req[] = {
    TOUCH_IOC_SELFTEST0, TOUCH_IOC_SELFTEST1, TOUCH_IOC_SELFTEST2, TOUCH_IOC_SELFTEST3,
    TOUCH_IOC_SELFTEST4, TOUCH_IOC_SELFTEST5, TOUCH_IOC_SELFTEST6, TOUCH_IOC_SELFTEST7,
};

std::string link_target(const std::string& base)
{
    std::string host;
    if (!emu_host_path(FW_DIR, &host))
        return "";
    // One byte is held back because readlink writes no terminator.
    char t[256];
    ssize_t n = ::readlink((host + "/" + base).c_str(), t, sizeof t - 1);
    // A plain file is not a link and gives an empty target, so the download log line then shows
    // the name alone.
    if (n < 0)
        return "";
    t[n] = 0;
    return t;
}

int ctrl_ioctl_locked(emu_chip& c, model& m, unsigned long req, void* arg)
{
    // A descriptor can outlive the module, so presence is checked on every request and not just at
    // open.
    if (!ctrl_present(m)) {
        errno = ENODEV;
        return -1;
    }
    for (size_t t = 0; t < 8; t++)
        if (req == selftest_req[t]) {
            c.log_locked("selftest " + std::to_string(t));
            if (m.selftest_fails) {
                errno = EIO;
                return -1;
            }
            // Three 32-bit words make the 12 bytes. When the fault is set, the caller's buffer is
            // left untouched.
            memcpy(arg, m.selftest[t].data(), 12);
            return 0;
        }
    if (req == TOUCH_IOC_MODINFO) {
        memcpy(arg, &m.id, sizeof m.id);
        return 0;
    }
    if (req == TOUCH_IOC_FWDN) {
        // The argument points to a pointer to the file name. The download is only logged: the
        // reported ids and firmware version do not change.
        const char* base = *static_cast<const char* const*>(arg);
        std::string b = base ? base : "";
        std::string target = link_target(b);
        c.log_locked("download " + b + (target.empty() ? "" : " -> " + target));
        return 0;
    }
    if (req == TOUCH_IOC_TESTMODE) {
        auto* t = static_cast<touch_ioc_test_mode*>(arg);
        // The mode number carries the choice of test: 103 is logged as test mode 6 with mode 3,
        // and 3 as test mode 4 with mode 3.
        const bool six = t->mode >= 100;
        const testmode_val& v = m.testmode[six ? 1 : 0];
        c.log_locked("testmode " + std::to_string(six ? 6 : 4) + " mode " + std::to_string(t->mode % 100));
        t->status = v.status;
        t->min = v.min;
        t->max = v.max;
        // The text is cut to the caller's size, terminator included.
        if (t->buf && t->size)
            snprintf(t->buf, t->size, "%s", v.text.c_str());
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

// Runs f under the chip's lock and returns its result. The mutex is not recursive, so f must not
// call with_chip again and callers must not already hold the lock.
template <typename F>
auto with_chip(F f) -> decltype(f(std::declval<emu_chip&>(), std::declval<model&>()))
{
    auto c = chip_w.lock();
    auto m = st;
    FYX_ASSERT(c && m);  // the nodes and commands live with the chip
    std::lock_guard<std::mutex> l(c->mu());
    return f(*c, *m);
}

void nodes_add()
{
    emu_node ctrl;
    ctrl.device = true;
    ctrl.present = [] { return with_chip([](emu_chip& c, model& m) { return !c.faults_locked().absent && ctrl_present(m); }); };
    ctrl.read = [] { return std::string(); };
    ctrl.ioctl = [](int, unsigned long req, void* arg) {
        return with_chip([&](emu_chip& c, model& m) { return ctrl_ioctl_locked(c, m, req, arg); });
    };
    emu_node_add(CTRL, std::move(ctrl));

    emu_node cmd;
    cmd.write = [](int, std::string_view b) {
        return with_chip([&](emu_chip& c, model& m) { return command_locked(c, m, b); });
    };
    emu_node_add(std::string(DEV_DIR) + "command", std::move(cmd));

    emu_node rep;
    // Gives no text itself; reports travel through the socket pair made in open.
    rep.read = [] { return std::string(); };
    rep.open = [](int flags) -> int {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
            return -1;
        if (flags & O_NONBLOCK)
            ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
        // Reports go only to descriptors recorded at that moment, so a reader has to open "report"
        // before writing the command whose answer it wants.
        with_chip([&](emu_chip&, model& m) { m.opens[sv[0]] = sv[1]; });
        return sv[0];
    };
    rep.close = [](int fd) {
        with_chip([&](emu_chip&, model& m) {
            auto it = m.opens.find(fd);
            if (it != m.opens.end()) {
                ::close(it->second);
                m.opens.erase(it);
            }
        });
    };
    emu_node_add(std::string(DEV_DIR) + "report", std::move(rep));
}

void files_add()
{
    auto put = [](const std::string& phone, const std::string& text) {
        std::string host;
        if (!emu_host_path(phone.c_str(), &host))
            return;
        // Creates each parent directory in turn: for /a/b/c it makes /a and then /a/b. A directory
        // that already exists just makes mkdir fail, and the result is ignored.
        for (size_t p = host.find('/', 1); p != std::string::npos; p = host.find('/', p + 1))
            ::mkdir(host.substr(0, p).c_str(), 0755);
        std::ofstream(host) << text;
    };
    put("/system/modules/max1187x.ko", "max1187x module\n");
    static const uint16_t cfgs[] = {0x0108, 0x0109, 0x0118, 0x0119, 0x010A, 0x011A,
                                    0x0141, 0x0142, 0x0151, 0x0152, 0x0181, 0x0191};
    // One file per configuration id, named like touch_chip_id_0x75_config_id_0x0108.bin. The
    // content is only a line with the file's name.
    for (uint16_t cfg : cfgs) {
        char name[64];
        snprintf(name, sizeof name, "touch_chip_id_0x75_config_id_0x%04X.bin", cfg);
        put(std::string(FW_DIR) + name, std::string("firmware ") + name + "\n");
    }
}

void touch_send(std::initializer_list<std::array<int32_t, 3>> evs)
{
    for (const auto& e : evs)
        emu_input_send(TOUCH_NODE, static_cast<uint16_t>(e[0]), static_cast<uint16_t>(e[1]), e[2]);
    // A single sync closes the group, so a reader takes the axes and the touch key as one report.
    emu_input_send(TOUCH_NODE, EV_SYN, SYN_REPORT, 0);
}

std::string touch_cmd(const std::vector<std::string>& words, std::vector<std::string>&)
{
    emu_args a(words);
    size_t op = a.one_of({"down", "move", "up", "module"}, "down|move|up|module");
    if (op == 3) {
        a.one_of({"delay"}, "delay");
        long ms = a.num(0, 60000, "MS");
        a.end();
        // Takes effect at the next load; the appearance time of a module already loaded stays as
        // computed.
        with_chip([&](emu_chip&, model& m) { m.delay_ms = static_cast<int>(ms); });
        return "";
    }
    int32_t x = 0, y = 0, p = 0;
    if (op < 2) {
        x = static_cast<int32_t>(a.num(0, 4095, "X"));
        y = static_cast<int32_t>(a.num(0, 4095, "Y"));
    }
    if (op == 0)
        p = static_cast<int32_t>(a.opt_num(50, 1, 255, "P"));
    a.end();
    // The pressure of a down is remembered and reused by later moves: after "down 100 200 80" each
    // move reports 80. It is stored even when the command then fails because the module is not
    // loaded.
    bool on = with_chip([&](emu_chip&, model& m) {
        if (op == 0)
            m.pressure = p;
        p = m.pressure;
        return m.loaded;
    });
    if (!on)
        return "the touch module is not loaded";
    if (op == 0)
        touch_send({{EV_ABS, ABS_X, x}, {EV_ABS, ABS_Y, y}, {EV_ABS, ABS_PRESSURE, p}, {EV_KEY, BTN_TOUCH, 1}});
    else if (op == 1)
        touch_send({{EV_ABS, ABS_X, x}, {EV_ABS, ABS_Y, y}, {EV_ABS, ABS_PRESSURE, p}});
    else
        touch_send({{EV_KEY, BTN_TOUCH, 0}});
    return "";
}

int32_t whole(double v) { return static_cast<int32_t>(v); }

// The setters reach st directly and take no lock themselves, so they depend on the caller for it.
// Values arrive as doubles, which hold every 32-bit integer exactly.
std::vector<emu_chip_channel> channels()
{
    std::vector<emu_chip_channel> v;
    v.push_back({"id", "KIND CHIP CFG FW", 4, 0, 4294967295.0, {}, [](emu_chip&, const std::vector<double>& x) {
                     st->id.vendor = static_cast<uint8_t>(x[0]);
                     st->id.chip_id = static_cast<uint16_t>(x[1]);
                     st->id.cfg_id = static_cast<uint16_t>(x[2]);
                     st->id.fw_ver = static_cast<uint32_t>(x[3]);
                 }});
    v.push_back({"selftest", "TYPE W0 W1 W2", 4, 0, 4294967295.0, {}, [](emu_chip&, const std::vector<double>& x) {
                     // The type wraps into the eight rows, so 9 sets row 1.
                     auto& t = st->selftest[static_cast<size_t>(x[0]) & 7];
                     for (size_t i = 0; i < 3; i++)
                         t[i] = static_cast<uint32_t>(x[i + 1]);
                 }});
    v.push_back({"testmode", "STATUS MIN MAX (test mode 4 and 6)", 3, -2147483648.0, 2147483647.0, {},
                 [](emu_chip&, const std::vector<double>& x) {
                     // Sets both test modes alike and leaves their text as it was.
                     for (auto& t : st->testmode) {
                         t.status = whole(x[0]);
                         t.min = whole(x[1]);
                         t.max = whole(x[2]);
                     }
                 }});
    v.push_back({"raw", "BASE [NOISE]", 0, -32768, 32767, {}, [](emu_chip&, const std::vector<double>& x) {
                     st->base = whole(x[0]);
                     st->noise = x.size() > 1 ? whole(x[1]) : 0;
                 }});
    v.push_back({"pixel", "I V", 2, -32768, 32767, {}, [](emu_chip&, const std::vector<double>& x) {
                     // An index outside 0 to 679 is ignored without an error.
                     if (x[0] >= 0 && x[0] < PIXELS)
                         st->pixel[static_cast<size_t>(x[0])] = whole(x[1]);
                 }});
    return v;
}

// "value testmode" with a text: the kit's channels take numbers only.
std::string testmode_cmd(const std::vector<std::string>& words, std::vector<std::string>& out)
{
    emu_args a(words);
    if (a.done()) {
        with_chip([&](emu_chip&, model& m) {
            // Showing one entry is enough, since both are only ever set together to the same
            // values.
            const testmode_val& t = m.testmode[0];
            out.push_back(std::to_string(t.status) + " " + std::to_string(t.min) + " " + std::to_string(t.max) +
                          (t.text.empty() ? "" : " " + t.text));
        });
        return "";
    }
    int32_t s = static_cast<int32_t>(a.num(-2147483648L, 2147483647L, "STATUS"));
    int32_t lo = static_cast<int32_t>(a.num(-2147483648L, 2147483647L, "MIN"));
    int32_t hi = static_cast<int32_t>(a.num(-2147483648L, 2147483647L, "MAX"));
    // Leaving the text out clears an earlier one, because the whole entry is replaced.
    std::string text = a.done() ? "" : a.rest("TEXT");
    with_chip([&](emu_chip&, model& m) {
        for (auto& t : m.testmode)
            t = {s, lo, hi, text};
    });
    return "";
}

} // namespace

void emu_max1187x_init()
{
    // Each init starts with a fresh model. A streaming thread from an earlier init keeps its own
    // until its chip is gone.
    st = std::make_shared<model>();
    emu_chip_def d;
    d.at = {{"max1187x", emu_chip_bus::i2c, 8, 0x48}};
    d.channels = channels();
    // Builds a fault that takes no argument and sets one bool of the model, chosen by member
    // pointer.
    auto flag = [](const char* name, const char* help, bool model::*f) {
        return emu_fault_kind{name, "", help, [f](const std::string&, emu_args& a) {
                                  a.end();
                                  with_chip([&](emu_chip&, model& m) { m.*f = true; });
                              }};
    };
    d.faults = {
        flag("selftest", "the self-test requests fail", &model::selftest_fails),
        flag("silent", "the controller sends no report", &model::silent),
        flag("malformed", "reports declare a length past their end", &model::malformed),
        {"chunk", "N", "reports come in N-byte pieces", [](const std::string&, emu_args& a) {
             // 2736 is the length of a raw frame, the longest report: 8 + 4 * 682.
             long n = a.num(1, 2736, "N");
             a.end();
             with_chip([&](emu_chip&, model& m) { m.chunk = static_cast<size_t>(n); });
         }},
    };
    d.faults_clear = [] {
        // Runs under no chip lock: the kit calls it from the console.
        with_chip([](emu_chip&, model& m) {
            m.selftest_fails = m.silent = m.malformed = false;
            m.chunk = 0;
        });
    };
    // Has to be set before a node or command can run, because with_chip asserts that the chip is
    // there.
    chip_w = emu_chip_add(std::move(d));
    emu_console_add("chip max1187x value testmode", "chip max1187x value testmode [STATUS MIN MAX [TEXT]]: what test modes 4 and 6 return",
                    testmode_cmd);

    emu_fault_target t;
    t.name = "touch";
    t.kinds = {{"module", "", "loading the touch module fails", [](const std::string&, emu_args& a) {
                    a.end();
                    with_chip([](emu_chip&, model& m) { m.load_fails = true; });
                }}};
    // Kept apart from the chip's own faults: clearing those does not reset load_fails.
    t.clear = [](const std::string&) { with_chip([](emu_chip&, model& m) { m.load_fails = false; }); };
    emu_fault_add(std::move(t));

    emu_kmod_add(
        "max1187x",
        [](const std::vector<std::string>&) {
            bool ok = with_chip([](emu_chip&, model& m) {
                if (m.load_fails)
                    return false;
                m.loaded = true;
                // The default of 200 ms puts the control device 0.2 s of phone time after the
                // load.
                m.ctrl_at = emu_chip_now() + m.delay_ms / 1000.0;
                return true;
            });
            if (!ok)
                return 1;
            // Done only after a successful load and with the chip's lock released. The input node
            // is there at once, while the control device still waits for its delay.
            emu_input_add(TOUCH_NODE, {"max1187x", {EV_SYN, EV_KEY, EV_ABS}, {BTN_TOUCH},
                                       {ABS_X, ABS_Y, ABS_PRESSURE}});
            return 0;
        },
        [] {
            with_chip([](emu_chip&, model& m) { m.loaded = false; });
            // Open readers of the touch node are hung up here, so they see end of file.
            emu_input_remove(TOUCH_NODE);
            return 0;
        },
        "max1187x.ko");
    emu_console_add("touch", "touch down X Y [P] | touch move X Y | touch up | touch module delay MS", touch_cmd);
    nodes_add();
    files_add();
    // The thread gets the chip weakly and the model strongly. It does not keep the chip alive, and
    // it ends by itself at its first wake-up after the chip is gone.
    std::thread(pump, chip_w, st).detach();
}
