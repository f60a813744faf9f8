// Input event devices: one packet socket pair per open, the far end kept
// by the model to queue events, a duplicate of the near end to count them.
#include "emu/emu_input.h"

#include "emu/emu.h"
#include "emu/emu_arg.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// The model owns both descriptors and closes them in the node's close handler or at the next init.
// The reader's own descriptor is only the map key.
struct open_rec {
    int tx = -1;    // the model's end
    int peek = -1;  // a duplicate of the reader's end, for the queue length
};

// Unplugging clears present but keeps the record, so the capabilities survive for a later add and
// open readers can still be closed properly.
struct node_rec {
    emu_input_caps caps;
    bool present = true;
    uint64_t dropped = 0;
    std::map<int, int32_t> axes;    // latest value per axis
    std::map<int, open_rec> opens;  // by the reader's descriptor
};

// Nodes 0 to 15 are registered by init even when absent; higher numbers are registered when first
// added.
constexpr int PLUGGABLE = 16;

// Guards nodes and everything in it. Functions named _locked expect it held, and the public ones
// take it themselves, so they must not be called under it.
std::mutex mu;
std::map<int, node_rec> nodes;

std::string path_of(int n) { return "/dev/input/event" + std::to_string(n); }

size_t queued_locked(const open_rec& o)
{
    // FIONREAD gives the bytes waiting at the reader's end. Where an event takes 24 bytes, 48
    // bytes mean 2 events. A missing duplicate or a failed call counts as an empty queue.
    int bytes = 0;
    if (o.peek < 0 || ::ioctl(o.peek, FIONREAD, &bytes) != 0 || bytes < 0)
        return 0;
    return static_cast<size_t>(bytes) / sizeof(input_event);
}

void hang_up_locked(node_rec& r)
{
    for (auto& [fd, o] : r.opens)
        if (o.tx >= 0) {
            ::close(o.tx);
            // With the model's end closed the reader gets end of file after the events still
            // queued. The -1 keeps later sends and the close handler from using the number again.
            o.tx = -1;
        }
}

// Sets the bits of `codes` in a bit field of `len` bytes; the bytes used.
int bits(void* arg, size_t len, const std::vector<int>& codes)
{
    auto* b = static_cast<uint8_t*>(arg);
    memset(b, 0, len);
    size_t used = 0;
    for (int c : codes) {
        // Code 116 goes to byte 14, bit 4; if it is the highest code, the function returns 15. An
        // empty list returns 0.
        size_t byte = static_cast<size_t>(c) / 8;
        // Negative codes and codes past the buffer are left out, so a short buffer gets a
        // shortened bitmap and is not overrun.
        if (c < 0 || byte >= len)
            continue;
        b[byte] |= static_cast<uint8_t>(1u << (c % 8));
        used = std::max(used, byte + 1);
    }
    return static_cast<int>(used);
}

int abs_ioctl(int n, unsigned long req, void* arg)
{
    std::lock_guard<std::mutex> l(mu);
    auto it = nodes.find(n);
    if (it == nodes.end() || !it->second.present) {
        errno = ENODEV;
        return -1;
    }
    // Requests 0x40 to 0x7f carry the axis in their low six bits: 0x58 asks for axis 0x18,
    // ABS_PRESSURE.
    const int axis = static_cast<int>(_IOC_NR(req) & 0x3f);
    const auto& caps = it->second.caps.abs;
    // The size check matters because the whole input_absinfo is copied out below.
    if (std::find(caps.begin(), caps.end(), axis) == caps.end() || _IOC_SIZE(req) < sizeof(input_absinfo)) {
        errno = EINVAL;
        return -1;
    }
    // Only the value is filled in; range, fuzz and resolution stay 0. An axis that has had no
    // event reads as 0.
    input_absinfo info{};
    auto v = it->second.axes.find(axis);
    info.value = v == it->second.axes.end() ? 0 : v->second;
    memcpy(arg, &info, sizeof info);
    return 0;
}

int node_ioctl(int n, unsigned long req, void* arg)
{
    // Handed over before mu is taken, since abs_ioctl locks it too.
    if (_IOC_TYPE(req) == 'E' && _IOC_DIR(req) == _IOC_READ && (_IOC_NR(req) & ~0x3fu) == 0x40)
        return abs_ioctl(n, req, arg);
    // What remains is 0x20 to 0x3f, the capability bitmaps, with the event type in the low five
    // bits: 0x21 asks for the key codes.
    if (_IOC_TYPE(req) != 'E' || _IOC_DIR(req) != _IOC_READ || (_IOC_NR(req) & ~0x1fu) != 0x20) {
        errno = EINVAL;
        return -1;
    }
    unsigned ev = _IOC_NR(req) & 0x1f;
    size_t len = _IOC_SIZE(req);
    std::lock_guard<std::mutex> l(mu);
    auto it = nodes.find(n);
    if (it == nodes.end() || !it->second.present) {
        errno = ENODEV;
        return -1;
    }
    const emu_input_caps& c = it->second.caps;
    // Type 0 asks which event types the node supports, not for the codes of EV_SYN.
    if (ev == 0)
        return bits(arg, len, c.types);
    if (ev == EV_KEY)
        return bits(arg, len, c.keys);
    if (ev == EV_ABS)
        return bits(arg, len, c.abs);
    // Other types get a zeroed buffer and length 0, not an error.
    return bits(arg, len, {});
}

void node_register(int n)
{
    // The handlers capture only the number and look the record up on each call, so they stay valid
    // when the node is unplugged, added again or cleared by init.
    emu_node d;
    d.device = true;
    d.present = [n] {
        std::lock_guard<std::mutex> l(mu);
        auto it = nodes.find(n);
        return it != nodes.end() && it->second.present;
    };
    d.open = [n](int flags) -> int {
        int sv[2];
        // Sequenced packets keep event boundaries, so one receive never returns half an event
        // joined to the next.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
            return -1;
        if (flags & O_NONBLOCK)
            ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
        int peek = ::fcntl(sv[0], F_DUPFD_CLOEXEC, 0);
        std::lock_guard<std::mutex> l(mu);
        auto it = nodes.find(n);
        // Checked again under the lock, as the node may have gone since its presence was last
        // asked; then all three descriptors have to be closed here.
        if (it == nodes.end() || !it->second.present) {
            ::close(sv[0]);
            ::close(sv[1]);
            if (peek >= 0)
                ::close(peek);
            errno = ENOENT;
            return -1;
        }
        it->second.opens[sv[0]] = open_rec{sv[1], peek};
        return sv[0];
    };
    d.ioctl = [n](int, unsigned long req, void* arg) { return node_ioctl(n, req, arg); };
    d.close = [n](int fd) {
        std::lock_guard<std::mutex> l(mu);
        auto it = nodes.find(n);
        if (it == nodes.end())
            return;
        auto o = it->second.opens.find(fd);
        if (o == it->second.opens.end())
            return;
        if (o->second.tx >= 0)
            ::close(o->second.tx);
        if (o->second.peek >= 0)
            ::close(o->second.peek);
        it->second.opens.erase(o);
    };
    emu_node_add(path_of(n), std::move(d));
}

// An axis value is recorded even with no reader, so a later ioctl can report it. The result is
// true even when events are dropped, because loss shows only in the counter.
bool send_locked(node_rec& r, uint16_t type, uint16_t code, int32_t value)
{
    if (type == EV_ABS)
        r.axes[code] = value;
    input_event ev{};
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    ev.input_event_sec = tv.tv_sec;
    ev.input_event_usec = tv.tv_usec;
    ev.type = type;
    ev.code = code;
    ev.value = value;
    for (auto& [fd, o] : r.opens) {
        // Readers that were hung up are skipped without counting as drops.
        if (o.tx < 0)
            continue;
        // A full queue loses the new event and keeps the old ones. Drops are counted per reader,
        // so one event missed by two readers adds 2.
        if (queued_locked(o) >= EMU_INPUT_QUEUE || ::send(o.tx, &ev, sizeof ev, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
            r.dropped++;
    }
    return true;
}

long code_arg(emu_args& a) { return a.num(1, KEY_MAX, "CODE"); }

std::string key_cmd(const std::vector<std::string>& words, std::vector<std::string>& out)
{
    emu_args a(words);
    size_t op = a.one_of({"press", "release", "tap", "repeat", "node"}, "press|release|tap|repeat|node");
    if (op == 4) {
        int n = static_cast<int>(a.num(0, 15, "N"));
        size_t what = a.one_of({"add", "remove"}, "add|remove");
        a.end();
        if (what == 0) {
            // A known node comes back with its earlier capabilities, an unknown one with no keys.
            // The lock is released before emu_input_add, which takes it again.
            std::unique_lock<std::mutex> l(mu);
            auto it = nodes.find(n);
            emu_input_caps caps = it != nodes.end() ? it->second.caps : emu_input_caps{"keys", {EV_SYN, EV_KEY}, {}};
            l.unlock();
            emu_input_add(n, caps);
            return "";
        }
        if (!emu_input_remove(n))
            return "no input node " + std::to_string(n);
        return "";
    }
    uint16_t code = static_cast<uint16_t>(code_arg(a));
    long count = 1;
    int n = -1;
    // Repeat reads its number as a count and so cannot name a node; the other actions read it as
    // the node.
    if (op == 3)
        count = a.num(1, 1000, "N");
    else if (!a.done())
        n = static_cast<int>(a.num(0, 15, "NODE"));
    a.end();
    // Without a node the lowest-numbered present one declaring the code is used.
    if (n < 0)
        n = emu_input_node_of(code);
    if (n < 0)
        return "no input node reports key " + std::to_string(code);
    bool ok = true;
    switch (op) {
    case 0: ok = emu_input_key(n, code, 1); break;
    case 1: ok = emu_input_key(n, code, 0); break;
    case 2: ok = emu_input_key(n, code, 1) && emu_input_key(n, code, 0); break;
    default:
        for (long i = 0; i < count && ok; i++)
            ok = emu_input_key(n, code, 2);
    }
    (void)out;
    return ok ? "" : "input node " + std::to_string(n) + " is absent";
}

} // namespace

// Adding an existing number replaces its capabilities and resets its counters and axes. Readers
// hung up by a removal stay hung up and have to open again.
void emu_input_add(int n, emu_input_caps caps)
{
    bool fresh;
    {
        std::lock_guard<std::mutex> l(mu);
        auto it = nodes.find(n);
        fresh = it == nodes.end();
        node_rec& r = nodes[n];
        r.caps = std::move(caps);
        r.present = true;
        r.dropped = 0;
        r.axes.clear();
    }
    if (fresh && n >= PLUGGABLE)
        node_register(n);
}

bool emu_input_remove(int n)
{
    std::lock_guard<std::mutex> l(mu);
    auto it = nodes.find(n);
    if (it == nodes.end() || !it->second.present)
        return false;
    it->second.present = false;
    hang_up_locked(it->second);
    return true;
}

bool emu_input_send(int n, uint16_t type, uint16_t code, int32_t value)
{
    std::lock_guard<std::mutex> l(mu);
    auto it = nodes.find(n);
    if (it == nodes.end() || !it->second.present)
        return false;
    return send_locked(it->second, type, code, value);
}

bool emu_input_key(int n, uint16_t code, int32_t value)
{
    // Key and sync go out under one lock, so no other sender's event can fall between them.
    std::lock_guard<std::mutex> l(mu);
    auto it = nodes.find(n);
    if (it == nodes.end() || !it->second.present)
        return false;
    send_locked(it->second, EV_KEY, code, value);
    return send_locked(it->second, EV_SYN, SYN_REPORT, 0);
}

int emu_input_node_of(uint16_t code)
{
    std::lock_guard<std::mutex> l(mu);
    for (const auto& [n, r] : nodes)
        if (r.present && std::find(r.caps.keys.begin(), r.caps.keys.end(), code) != r.caps.keys.end())
            return n;
    return -1;
}

std::vector<emu_input_stat> emu_input_stats()
{
    std::lock_guard<std::mutex> l(mu);
    std::vector<emu_input_stat> v;
    for (const auto& [n, r] : nodes) {
        size_t q = 0;
        for (const auto& [fd, o] : r.opens)
            q += queued_locked(o);
        v.push_back({n, r.caps.name, r.present, static_cast<int>(r.opens.size()), q, r.dropped});
    }
    return v;
}

void emu_input_init()
{
    {
        // A repeated init closes both descriptors of each open before forgetting it; otherwise
        // they would leak.
        std::lock_guard<std::mutex> l(mu);
        for (auto& [n, r] : nodes) {
            hang_up_locked(r);
            for (auto& [fd, o] : r.opens)
                if (o.peek >= 0)
                    ::close(o.peek);
        }
        // Nodes added earlier are lost here, so emu_input_add belongs after this call.
        nodes.clear();
    }
    // The numbers a service scans exist as absent nodes: opening one that
    // is not plugged fails quietly, as on the phone.
    for (int n = 0; n < PLUGGABLE; n++)
        node_register(n);
    emu_console_add("key",
                    "key press|release|tap CODE [NODE] | key repeat CODE N | key node N add|remove: "
                    "key reports (each with its sync report) on /dev/input/eventN",
                    key_cmd);
    emu_console_add("input", "input: the input nodes, their opens, queued and dropped events",
                    [](const std::vector<std::string>& words, std::vector<std::string>& out) {
                        emu_args a(words);
                        a.end();
                        for (const auto& s : emu_input_stats())
                            out.push_back("event" + std::to_string(s.n) + " " + s.name +
                                          (s.present ? "" : " (removed)") + " opens " + std::to_string(s.opens) +
                                          " queued " + std::to_string(s.queued) + " dropped " +
                                          std::to_string(s.dropped));
                        return std::string();
                    });
}
