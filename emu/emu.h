// The emulated phone: the OS seam's host back end and the API that device
// models, shell commands and console commands plug into.
//
// One phone is one root directory. Phone paths map under it; plain files
// (/data, /system, /sdcard, ...) are real files there. Paths under /sys,
// /proc and /dev (but /dev/socket, a plain directory) are nodes: only what a
// model registered exists, anything else fails with ENOENT and a line
// "emu: no model for PATH" on stderr. Unknown shell commands fail the same
// way. Nothing reaches the host's devices, kernel log, network or power.
//
// Adding to the phone (a later module's emulation):
//   - a model is a function `void emu_<name>_init()` listed in the board
//     table in emu/models/emu_board.cpp; emu_attach runs the table in order,
//     after the built-in nodes, every time a phone is attached;
//   - it registers its nodes with emu_node_add, its shell commands with
//     emu_shell_add / emu_shell_add_regex, its kernel modules and services
//     (what insmod, rmmod, start and stop act on) with emu_kmod_add /
//     emu_service_add, its file systems with emu_mount_add and its console
//     commands with emu_console_add, reading their words with emu_args
//     (emu/emu_arg.h: junk is an error answer, never 0);
//   - its faults are kinds of a target named after it in the one fault
//     grammar (emu_fault_add, emu/emu_fault.h: "fault modem slow MS").
//     Where a fault is only "the file vanishes" or "EIO", it needs none of
//     its own: every node path has "fault PATH absent|rfail|wfail|slow MS";
//   - state that other processes of the phone need (dravo_wlan, su,
//     modrelay) goes in files under emu_root() or behind the console.
//
// Adding a chip (a register chip on I2C, in a PMIC range or behind a device
// node), with emu/emu_chip.h:
//   1. one file emu/models/<subsystem>/emu_<chip>.cpp whose
//      `void emu_<chip>_init()` fills an emu_chip_def and calls
//      emu_chip_add. It gives the names the service's board table uses and
//      where each sits (emu_chip_at), the register address and register
//      widths, power-on values (`reset`), the identity register (`id_reg`),
//      register effects (`regs`), value channels in SI units whose `apply`
//      turns values into registers through the chip's own range registers,
//      interrupt lines to GPIO inputs (`lines`), and a message hook (`msg`)
//      only when the chip moves its pointer otherwise. State of the model
//      lives in a struct its lambdas share; they run under the chip's lock
//      and use the chip's _locked accessors only;
//   2. one line in the board table in emu/models/emu_board.cpp (after
//      emu_chip_builtin_init), and the chip's names out of plain_chips_init
//      if it was a plain register file there.
// The console (`chip NAME get|set|value|log`) and the standard faults
// (`fault NAME absent|nack|slow|wfail|rfail|stuck|id`) come from the
// declaration; no console code of its own. emu/test/emu_chip_test.cpp
// declares small example chips.
//
// The rest of the seam on the phone: descriptors of plain files, pipes and
// sockets are the host's own. Local socket names are phone paths; a bind
// to the service's TCP port (emu_options::phone_port) goes to
// emu_tcp_port(), the address as asked. Only
// local, IPv4/IPv6 stream and datagram and uevent sockets exist; socket
// requests 0x89xx (interface and driver configuration) need a handler
// (emu_sock_ioctl_add). dlopen looks bare names up in /system/lib(64) and
// /vendor/lib(64) of the phone. mount and umount reach a file system a
// model registered, else fail loudly. Programs run from the phone's files
// with FYX_EMU_ROOT set; scripts are refused. Console state (faults,
// loaded modules, running services) belongs to the process that serves the
// console; the phone's other programs see the models' files only.
//
// A unit test attaches its own phone: emu_options o; o.serial = o.console =
// false; emu_attach(o) in SetUp, emu_detach() in TearDown.
//
// All functions may be called from any thread once attached. Handlers run
// without any emu lock held, so they may call back into the emu and os_*.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct statfs;

// ---- attach --------------------------------------------------------------

struct emu_options {
    std::string root;   // empty: a fresh temporary directory, removed by emu_detach
    int phone_port = 62555; // the service's TCP console port on the phone
    int port = 62555;       // the host TCP port that phone port is bound to
    bool serial = true; // make the USB serial pty
    bool console = true; // serve emu.sock under the root
    // A restart or power-off of the phone ends this process (the service's
    // host entry). In-process tests leave it off: the command is recorded and
    // the caller goes on, so a test can never end early looking passed.
    bool end_on_restart = false;
    // When set, a restart or power-off calls this instead and the command
    // gets its result; the in-process test fixture's guard (emu_fixture.h).
    std::function<int()> on_restart;
};

// Attaches the emulated phone as the active os_co table. Returns 0, or -1
// with a message on stderr (root not usable, pty or socket failed).
int emu_attach(const emu_options& opt);
// For the phone's other programs: attaches to the root named by the
// environment variable FYX_EMU_ROOT, without pty and console. -1 when unset.
int emu_attach_from_env();
// Back to the libc table; stops the console, closes the pty, forgets every
// model and command; removes the root if emu_attach made it.
void emu_detach();
// A model that starts threads of its own stops them here: each function runs
// once at the next emu_detach, before the nodes go. Models register at each
// attach (their init), so the list is emptied by the detach that ran it.
void emu_detach_add(std::function<void()> fn);
// For a process about to end while its other threads still run: removes the
// root if emu_attach made it, and changes nothing else.
void emu_remove_fresh_root();

const std::string& emu_root();
// The station side of the USB serial line ("/dev/pts/N"); empty without pty.
std::string emu_serial_station();
// The host port the service's TCP console port is mapped to.
int emu_tcp_port();
std::string emu_console_path();

// Maps a phone path (absolute or against the emulated working directory,
// symbolic links followed as the phone would) to the host path under the
// root. Returns false for node paths (/sys, /proc, /dev) and bad paths.
bool emu_host_path(const char* phone_path, std::string* host);

// ---- nodes ---------------------------------------------------------------

// A behaviour file at a phone path: a sysfs/debugfs attribute, a /proc
// entry or a device node.
//
// Open without `open`: `read` renders the current value into a memory file
// at open time, so read, lseek, poll, fstat and mmap work on a real
// descriptor. Opening for reading needs `read`, for writing needs `write`
// (else EACCES). Every write() on the descriptor hands its bytes to `write`,
// which returns the count taken or -1 with errno set (a fault: EIO, ENXIO).
//
// With `open`: it returns a real descriptor of its own (a socketpair end, a
// pty, a pipe, a memfd) or -1 with errno. `write` and `ioctl`, when set,
// still take the descriptor's writes and requests; otherwise they reach the
// descriptor itself.
//
// `ioctl` gets the descriptor so a model can keep per-open state; `close`
// is told when a descriptor of the node closes. `present` false makes the
// node absent (ENOENT, no message) without unregistering it. The console's
// node faults come before all of these: absent (the path and all below it),
// EIO on read() or write(), and a slow open and read() on the phone's clock.
struct emu_node {
    std::function<std::string()> read;
    std::function<ssize_t(int fd, std::string_view bytes)> write;
    std::function<int(int fd, unsigned long req, void* arg)> ioctl;
    std::function<int(int flags)> open;
    std::function<void(int fd)> close;
    std::function<bool()> present;
    bool device = false; // stat shows a character device instead of a file
    bool block = false;  // with device: a block device
};

// Registers (or replaces) the node at an absolute phone path.
void emu_node_add(const std::string& path, emu_node node);
void emu_node_remove(const std::string& path);
// A read-only attribute holding fixed text, and a read/write one holding a
// value that writes replace (both common in sysfs).
void emu_node_text(const std::string& path, std::string text);
void emu_node_value(const std::string& path, std::shared_ptr<std::string> value);

// Request handler for sockets the service opens itself (interface
// configuration, driver private requests). Socket requests without a
// handler fail with ENODEV and a message.
void emu_sock_ioctl_add(unsigned long req, std::function<int(int fd, void* arg)> fn);

// ---- shell ---------------------------------------------------------------

// One command line as the emulated shell understood it.
struct emu_shell_call {
    std::string line;              // the whole command as given
    std::vector<std::string> argv; // words, quotes removed, redirections removed
    std::string input;             // bytes written to a popen(..., "w") stream
    std::string out;               // the command's standard output
};
// Returns the exit status (0 to 255). Output goes to `out`; when the line
// redirects it (> FILE, >> FILE), the emu writes it to that phone path.
using emu_shell_fn = std::function<int(emu_shell_call& call)>;

// By first word ("reboot"), or by a POSIX extended regular expression on
// the whole line (tried first, in registration order). "busybox X ..." runs
// as "X ...". The shell knows words, '...' and "..." quoting, backslashes,
// > and >> (to any phone path, models included) and 2> (dropped); pipes,
// lists and substitutions fail loudly.
void emu_shell_add(const std::string& word, emu_shell_fn fn);
void emu_shell_add_regex(const std::string& pattern, emu_shell_fn fn);
// Runs a command line as os_system would: the exit status, or 127 (with a
// message) when no handler knows it.
int emu_shell_run(const std::string& line, std::string* out = nullptr);

// Kernel modules and init services, each registered by its model.
// "insmod PATH [PARAM...]" loads the module named by PATH's file name
// ("/system/lib/modules/wlan.ko" is "wlan"), "rmmod NAME" unloads it;
// "start NAME" and "stop NAME" run and stop a service. A handler's status
// is the command's; 0 marks the module loaded or the service running (a
// null handler is 0). Loading a loaded module or unloading one that is not
// fails with status 1, as the kernel refuses; start of a running service
// and stop of a stopped one do nothing, as init does. An unknown name fails
// loudly (message on stderr, status 127). State is kept per process.
// `file`, when given, is the module's file on the phone where its file name
// is not NAME.ko: insmod of a path with that file name loads NAME, and the
// path must exist on the phone, as insmod reads it.
void emu_kmod_add(const std::string& name, std::function<int(const std::vector<std::string>& params)> on_load,
                  std::function<int()> on_unload, const std::string& file = "");
bool emu_kmod_loaded(const std::string& name);
void emu_service_add(const std::string& name, std::function<int()> on_start, std::function<int()> on_stop);
bool emu_service_running(const std::string& name);
// A service that ended on its own (its device went away): stopped, without
// its stop handler.
void emu_service_ended(const std::string& name);

// Runs a program of the phone (argv[0] a phone path or a bare name found
// in /system/bin, /system/xbin, /sbin, /vendor/bin) on this phone and waits;
// its standard output is collected into *out. Returns the wait status, or
// -1 (unknown program: message on stderr). For commands such as
// "dravo_wlan ..." that the phone runs through its shell.
int emu_program_run(const std::vector<std::string>& argv, std::string* out);

// ---- mounts --------------------------------------------------------------

// A file system a model mounts (the memory card's). mount calls whose
// source resolves to one of `devices` go to its `mount` (the target as the
// caller gave it); umount and statfs of a path `mounted` lists now (or a
// path below it, for statfs) go to it. An umount of one of `points` while
// it mounts nothing fails with EINVAL (not a mount point). Any other mount
// or umount fails loudly (message on stderr, ENOENT). Handlers get resolved
// phone paths and return 0 or -1 with errno; the model keeps what is
// mounted where.
struct emu_fs {
    std::vector<std::string> devices;
    std::vector<std::string> points;
    std::function<std::vector<std::string>()> mounted;
    std::function<int(const std::string& dev, const char* target, const char* fstype, unsigned long flags,
                      const void* data)>
        mount;
    std::function<int(const std::string& target)> umount;
    std::function<int(const std::string& path, struct statfs* st)> statfs;
};
void emu_mount_add(emu_fs fs);

// ---- console -------------------------------------------------------------

// A console command: `name` is one or more words ("time scale"); the
// longest registered name that starts the line wins. The handler gets the
// words after the name, appends answer lines to `out` and returns "" or an
// error text (answered as "error: TEXT").
using emu_console_fn =
    std::function<std::string(const std::vector<std::string>& args, std::vector<std::string>& out)>;
void emu_console_add(const std::string& name, const std::string& help, emu_console_fn fn);
// Runs one console line (the socket, scenario files and tests use it).
// Returns false when it answered an error.
bool emu_console_run(const std::string& line, std::vector<std::string>& out);
// Runs a scenario file: console lines, '#' comments. False (message on
// stderr) on the first failing line or when the file does not open.
bool emu_scenario_run(const std::string& host_file);

// ---- recorders -----------------------------------------------------------

// Kernel-log lines, shell commands and stubs, in order, as the phone
// recorded them (shared by every process of the phone).
std::vector<std::string> emu_kmsg_lines();
std::vector<std::string> emu_shell_lines();
std::vector<std::string> emu_stub_lines();

// What the phone's "reboot" and "reboot -p" do once recorded: the on_restart
// hook's result when the phone was attached with one; else end the process
// with status 0 when attached with end_on_restart (see emu_exit); otherwise
// nothing, and the result is 0.
int emu_phone_restart();
// Ends the process with rc without tearing down statics under threads that
// still run; what the channels gathered leaves first, a root that emu_attach
// made is removed, and the sanitizer build looks for leaks.
[[noreturn]] void emu_exit(int rc);
// For a program's host entry, before it makes any other thread: from now on
// only a thread of its own takes SIGINT and SIGTERM, and it ends the process
// through emu_exit(0).
void emu_exit_on_signal();

// ---- uevents ---------------------------------------------------------------

// Sends one uevent to every uevent socket of this process in the kernel's
// format: "ACTION@DEVPATH", then ACTION=, DEVPATH=, SUBSYSTEM= (when given
// among the fields), the other fields in order, SEQNUM= last.
// from_kernel false makes it arrive as from an ordinary process (port and
// uid not 0), which receivers must refuse.
void emu_uevent_send(const std::string& action_at_devpath,
                     const std::vector<std::string>& fields, bool from_kernel = true);

// ---- serial, time --------------------------------------------------------

void emu_serial_gs1_set(bool present);
// Emulated monotonic time runs `scale` times faster than the host's (>= 1).
void emu_time_scale_set(int scale);
int emu_time_scale();
