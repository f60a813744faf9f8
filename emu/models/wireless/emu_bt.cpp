// The Bluetooth controller's console and faults. The controller itself lives
// in the stand-in libbt-hci (emu/emu_bt.h), which the service calls.
#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_bt.h"
#include "emu/emu_fault.h"
#include "os/os.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using args = std::vector<std::string>;
using lines = std::vector<std::string>;

std::string c_status(emu_args& a, lines& out)
{
    a.end();
    out = emu_bt_status();
    return "";
}

// Without an argument the trace is listed; with one, the word goes through one_of and the trace is
// emptied, giving no output lines.
std::string c_trace(emu_args& a, lines& out)
{
    if (!a.done()) {
        a.one_of({"clear"});
        a.end();
        emu_bt_trace_clear();
        return "";
    }
    out = emu_bt_trace();
    return "";
}

// rest() takes the remaining words as the text, which is why no end() follows as in the other
// handlers.
std::string c_rev(emu_args& a, lines&)
{
    emu_bt_rev_set(a.rest("TEXT"));
    return "";
}

// The words are taken in the order of the help text, and the version is handed over in one call
// after end(), not field by field.
std::string c_version(emu_args& a, lines&)
{
    emu_bt_version v{};
    v.hci_ver = a.byte("HCIV");
    v.hci_rev = static_cast<uint16_t>(a.num(0, 0xffff, "HCIREV"));
    v.lmp_ver = a.byte("LMPV");
    v.manuf = static_cast<uint16_t>(a.num(0, 0xffff, "MANUF"));
    v.lmp_sub = static_cast<uint16_t>(a.num(0, 0xffff, "LMPSUB"));
    a.end();
    emu_bt_version_set(v);
    return "";
}

std::string c_dyncfg(emu_args& a, lines&)
{
    auto b = a.hex();
    a.end();
    emu_bt_dyncfg_set(b);
    return "";
}

std::string c_le_packets(emu_args& a, lines&)
{
    long n = a.num(0, 0xffff, "N");
    a.end();
    emu_bt_le_packets_set(static_cast<uint16_t>(n));
    return "";
}

// The loop fixes the order in which the words are taken. Calling num() four times inside the
// argument list would not, as C++ leaves the evaluation order of arguments open.
std::string c_rx_report(emu_args& a, lines&)
{
    uint32_t v[4];
    const char* names[] = {"P1", "P2", "D", "P3"};
    for (int i = 0; i < 4; ++i) v[i] = static_cast<uint32_t>(a.num(0, 0xffffffffL, names[i]));
    a.end();
    // A false result becomes the error text of the command; an empty string means success, as in
    // the other handlers.
    return emu_bt_rx_report(v[0], v[1], v[2], v[3]) ? "" : "the controller is not initialised";
}

// A handler puts its output lines in out and returns an error text, empty when it succeeded.
struct console_row {
    const char* name;
    const char* help;
    std::string (*fn)(emu_args& a, lines& out);
};

const console_row console_tab[] = {
    {"bt", "bt: powered, preloaded, addresses, scan, event filter, DUT mode, radio tests", c_status},
    {"bt trace", "bt trace [clear]: commands received and events sent, in hex", c_trace},
    {"bt rev", "bt rev TEXT: the revision text the chip answers", c_rev},
    {"bt version", "bt version HCIV HCIREV LMPV MANUF LMPSUB: the local version answer", c_version},
    {"bt dyncfg", "bt dyncfg HEX: return parameters of the dynamic configuration read", c_dyncfg},
    {"bt le packets", "bt le packets N: packets the LE test end reports", c_le_packets},
    {"bt rx report", "bt rx report P1 P2 D P3: send the receive test's vendor report now", c_rx_report},
};

// The bounds given to num() match uint16_t, so the cast loses no bits.
uint16_t opcode(emu_args& a) { return static_cast<uint16_t>(a.num(0, 0xffff, "OPCODE")); }

// args is the usage text of the fault's arguments; set takes them from a and then switches the
// fault on. As set is a plain function pointer, the lambdas in the table cannot capture anything.
struct fault_row {
    const char* name;
    const char* args;
    const char* help;
    void (*set)(emu_args& a);
};

// Each handler takes its words and calls end() before it touches the controller, so the fault is
// set only after the whole line has been parsed. A new row needs no other change, since
// emu_bt_init registers the whole table.
const fault_row fault_tab[] = {
    {"init", "", "the library's init fails",
     [](emu_args& a) {
         a.end();
         emu_bt_fault_init(true);
     }},
    {"preload", "[never]", "the firmware preload is reported failed (or never)",
     [](emu_args& a) {
         // Asked before one_of takes the word, because done() tells whether the optional argument
         // was given.
         bool never = !a.done();
         if (never) a.one_of({"never"});
         a.end();
         emu_bt_fault_preload(never ? emu_bt_preload::never : emu_bt_preload::fail);
     }},
    {"txresult", "N", "every transmit is reported with result N (0 to 2), and nothing is answered",
     [](emu_args& a) {
         long n = a.num(0, 2, "N");
         a.end();
         emu_bt_fault_txresult(static_cast<int>(n));
     }},
    {"silent", "OPCODE", "the command is taken; no event answers it",
     [](emu_args& a) {
         uint16_t op = opcode(a);
         a.end();
         emu_bt_fault_silent(op);
     }},
    {"status", "OPCODE N", "the command is answered with status N",
     [](emu_args& a) {
         // Taken in its own statement ahead of the status byte, which keeps the order OPCODE, then
         // N.
         uint16_t op = opcode(a);
         uint8_t st = a.byte("N");
         a.end();
         emu_bt_fault_status(op, st);
     }},
    {"slow", "MS", "answers come MS ms (phone time) after the command",
     [](emu_args& a) {
         long ms = a.num(0, 600000, "MS");
         a.end();
         emu_bt_fault_slow(static_cast<int>(ms));
     }},
    {"noise", "", "unrelated events follow every answer",
     [](emu_args& a) {
         a.end();
         emu_bt_fault_noise(true);
     }},
};

}  // namespace

void emu_bt_init()
{
    // The controller is reset first, before the sleep function is set and the commands and faults
    // are registered.
    emu_bt_reset();
    emu_bt_sleep_set([](int ms) {
        // Splits the milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
        timespec t{ms / 1000, (ms % 1000) * 1000000L};
        // On a signal the time left is written back into t, so the next round sleeps only the
        // remainder and the total stays at ms. Any other error ends the loop.
        while (os_nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    });
    for (const console_row& row : console_tab) {
        // Copies the function pointer so that the stored lambda does not hold a reference to the
        // loop variable.
        auto fn = row.fn;
        emu_console_add(row.name, row.help, [fn](const args& w, lines& out) {
            emu_args a(w);
            return fn(a, out);
        });
    }
    emu_fault_target t;
    t.name = "bt";
    for (const fault_row& row : fault_tab) {
        // The wrapper drops the string argument, which the handlers in the table do not use.
        auto set = row.set;
        t.kinds.push_back({row.name, row.args, row.help, [set](const std::string&, emu_args& a) { set(a); }});
    }
    t.clear = [](const std::string&) { emu_bt_fault_clear(); };
    emu_fault_add(std::move(t));
}
