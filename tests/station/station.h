// The station harness: starts fyxsvc on a fresh emulated phone and talks to it
// as a test station does (TCP console, serial pty, emulator console). Its
// relay form starts the phone alone (fyx_phone) with modrelay joining it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace station {

using std::chrono::milliseconds;

struct options {
    std::vector<std::string> scenario;  // emulator console lines run before start-up
    std::vector<std::string> args;      // extra fyxsvc arguments
    bool wait_tcp = false;              // also wait until the TCP console accepts
    std::string root;                   // empty: a fresh temporary directory
};

// A byte stream to the phone: a TCP console or the serial line.
class conn {
public:
    static std::unique_ptr<conn> tcp(int port, milliseconds timeout = milliseconds(5000));
    static std::unique_ptr<conn> serial(const std::string& pty_path);
    // Takes over a connected descriptor.
    static std::unique_ptr<conn> adopt(int fd) { return std::unique_ptr<conn>(new conn(fd)); }
    ~conn();
    conn(const conn&) = delete;
    conn& operator=(const conn&) = delete;

    bool send(std::string_view bytes);
    // Sends the line and CR, then reads one answer up to its final string.
    std::string cmd(std::string_view line, milliseconds timeout = milliseconds(5000));
    // Reads until the buffer ends with a result word and CR LF (or CR LF alone
    // for an empty line's answer); returns what was read, "" on time-out.
    std::string read_answer(milliseconds timeout = milliseconds(5000));
    // Reads until `until` has been seen; returns everything up to and
    // including it, or what arrived by the time-out.
    std::string read_until(std::string_view until, milliseconds timeout = milliseconds(5000));
    // Whatever arrives within the time.
    std::string read_for(milliseconds time);
    // True when the peer closed the connection within the time.
    bool closed_within(milliseconds time);
    int fd() const { return fd_; }

private:
    explicit conn(int fd) : fd_(fd) {}
    int fill(milliseconds timeout);
    int fd_;
    std::string buf_;
};

class service {
public:
    static std::unique_ptr<service> start(const options& opt = {});
    ~service();

    const std::string& root() const { return root_; }
    const std::string& serial_path() const { return pty_; }
    const std::string& console_path() const { return console_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // One emulator console command; the answer lines without the blank end.
    std::vector<std::string> console(const std::string& line,
                                     milliseconds timeout = milliseconds(5000));
    // Repeats the console command until an answer line equals `want` (the
    // start-up runs on while the console already answers). The last answer.
    std::vector<std::string> console_until(const std::string& line, const std::string& want,
                                           milliseconds timeout = milliseconds(5000));
    // Waits until the phone file (a plain file under the root) holds `text`.
    bool wait_file(const std::string& phone_path, const std::string& text,
                   milliseconds timeout = milliseconds(10000));
    std::unique_ptr<conn> tcp() { return conn::tcp(port_); }
    std::unique_ptr<conn> serial() { return conn::serial(pty_); }

    // SIGTERM, then the exit status (-signal when killed by one; -1000 when
    // it did not end in time and had to be killed).
    int stop(milliseconds timeout = milliseconds(10000));
    // Waits for the process to end by itself; same codes as stop.
    int wait_exit(milliseconds timeout);
    bool running();
    // What the service wrote to stderr so far.
    std::string stderr_text();

private:
    service() = default;
    pid_t pid_ = -1;
    int err_fd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    bool own_root_ = false;
    std::string root_, pty_, console_, err_;
    std::string scenario_;  // the file handed to --scenario, removed with the service
    int port_ = 0;
    int port_fd_ = -1;  // keeps port_ from other binds while the service runs
    void drain_stderr(milliseconds timeout);
};

// A TCP port that is free now on loopback.
int free_port();
// Path of the built fyxsvc.
std::string fyxsvc_path();

// Runs another program of the phone (a built binary) beside the service, on
// the phone at `root` (FYX_EMU_ROOT names it); stdin is /dev/null, stdout and
// stderr go to *p_out. Its exit status (127 when it could not be run, as a
// shell has it); -signal when a signal ended it; -1000 when it ran past the
// time and was killed; -1 when no process could be made.
int run_program(const std::string& root, const std::vector<std::string>& argv, std::string* p_out,
                milliseconds timeout = milliseconds(10000));
// Path of a program built beside fyxsvc.
std::string program_path(const std::string& name);

// A program of the phone left running: started on the phone at `root`
// (FYX_EMU_ROOT names it), stdin and stdout on /dev/null, stderr to the
// host file `err_path` (a file, so that a program that logs much never
// blocks on a reader). The file goes with the object; a program still
// running then is killed.
class process {
public:
    // nullptr when no process could be made.
    static std::unique_ptr<process> start(const std::string& root, const std::vector<std::string>& argv,
                                          const std::string& err_path);
    ~process();
    process(const process&) = delete;
    process& operator=(const process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The same codes as service::stop and service::wait_exit.
    int stop(milliseconds timeout = milliseconds(10000));
    int wait_exit(milliseconds timeout);
    // What it wrote to stderr so far.
    std::string stderr_text() const;

private:
    process() = default;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string err_;
};

// The phone alone: fyx_phone on a fresh root (removed with the object),
// awaited until its emulator console answers. Stopped with SIGTERM.
class phone {
public:
    // nullptr when it did not come up; *p_why then says why.
    static std::unique_ptr<phone> start(std::string* p_why = nullptr);
    ~phone();
    phone(const phone&) = delete;
    phone& operator=(const phone&) = delete;

    const std::string& root() const { return root_; }
    // One emulator console command; the answer lines without the blank end.
    std::vector<std::string> console(const std::string& line, milliseconds timeout = milliseconds(5000));
    // A program of the phone started on this root, its stderr in a file
    // beside the root named after `tag`.
    std::unique_ptr<process> start_program(const std::vector<std::string>& argv, const std::string& tag);

private:
    phone() = default;
    std::string root_, console_;
    std::unique_ptr<process> proc_;
};

// A QMUX client of the relay: a socket bound to a name on the phone (by
// default in the relay's socket directory, as the platform's clients do),
// connected to the QMUX or the tether socket.
class qmux_client {
public:
    using bytes = std::vector<uint8_t>;
    // nullptr when it could not connect within the time; *p_why says why.
    static std::unique_ptr<qmux_client> connect(const std::string& root, bool tether = false,
                                                const std::string& phone_name = "", std::string* p_why = nullptr,
                                                milliseconds timeout = milliseconds(10000));
    ~qmux_client();
    qmux_client(const qmux_client&) = delete;
    qmux_client& operator=(const qmux_client&) = delete;

    bool send(const bytes& raw);
    bool send_frame(uint8_t flags, uint8_t service, uint8_t client_id, const bytes& payload);
    // A CTL request and a service request, framed.
    bool ctl(uint8_t txn, uint16_t msg_id, const bytes& tlvs);
    bool req(uint8_t service, uint8_t client_id, uint16_t txn, uint16_t msg_id, const bytes& tlvs);
    // One whole frame (QMUX header included); empty on time-out or close.
    bytes read_frame(milliseconds timeout = milliseconds(5000));
    // True when the relay closed the connection within the time.
    bool closed_within(milliseconds time);
    // Get-client-id of a service: the client id, or -1 when the answer was
    // not success.
    int get_client_id(uint8_t service, uint8_t txn = 1);
    const std::string& name() const { return name_; }
    int fd() const { return fd_; }

    // One TLV; hex of bytes.
    static bytes tlv(uint8_t type, const bytes& value);
    static std::string hex(const bytes& b);

private:
    qmux_client() = default;
    int fd_ = -1;
    std::string name_;
    std::string host_name_;
    bytes buf_;
};

struct relay_options {
    std::vector<std::pair<std::string, std::string>> props;  // set before modrelay starts
    std::vector<std::string> console;                        // more console lines before it starts
    bool wait_init = true;                                   // wait for "init done" in Diag
};

// modrelay on a phone of its own: the phone started, the properties and
// console lines of the options set, then modrelay joining it. Every step is
// bounded in time; the end stops modrelay, then the phone, with SIGTERM.
class relay {
public:
    // nullptr when a step failed; *p_why then says which, with what the
    // programs wrote to stderr.
    static std::unique_ptr<relay> start(const relay_options& opt = {}, std::string* p_why = nullptr);
    ~relay();
    relay(const relay&) = delete;
    relay& operator=(const relay&) = delete;

    const std::string& root() const { return phone_->root(); }
    // One emulator console line; its answer lines ("error: ..." on failure).
    std::vector<std::string> console(const std::string& line) { return phone_->console(line); }
    // A property's value ("" when unset).
    std::string prop(const std::string& key);
    // The Diag record and the stub calls, one line each.
    std::vector<std::string> diag() { return console("diag"); }
    std::vector<std::string> stubs() { return console("stubs"); }
    // The requests the modems got, from `qmi log`, as "modem service message
    // TLVs" (the client id left out).
    std::vector<std::string> modem_requests();
    // What modrelay wrote to stderr (the Android log here) so far.
    std::string relay_stderr() const { return relay_->stderr_text(); }
    // Waits until a Diag line contains the text.
    bool wait_diag(const std::string& text, milliseconds timeout = milliseconds(10000));
    // A QMUX client on this relay's QMUX or tether socket.
    std::unique_ptr<qmux_client> qmux(bool tether = false, const std::string& phone_name = "");
    // SIGTERM to modrelay; its exit status (codes as service::stop).
    int stop_relay(milliseconds timeout = milliseconds(5000)) { return relay_->stop(timeout); }

private:
    relay() = default;
    std::unique_ptr<phone> phone_;
    std::unique_ptr<process> relay_;
};

} // namespace station
