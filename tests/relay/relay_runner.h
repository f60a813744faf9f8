// A small runner for end-to-end tests of modrelay: a fresh root, fyx_phone on
// it with chosen properties, then modrelay joining it; every step bounded in
// time. Stopping sends SIGTERM to both and removes the root.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace relay {

using std::chrono::milliseconds;

struct options {
    std::vector<std::pair<std::string, std::string>> props; // set before modrelay starts
    std::vector<std::string> console;                       // more console lines before it starts
    bool wait_init = true;                                  // wait for "init done" in Diag
};

class run {
public:
    // nullptr (with a message on stderr) when a step fails.
    static std::unique_ptr<run> start(const options& opt = {});
    ~run();
    run(const run&) = delete;
    run& operator=(const run&) = delete;

    // One console line; its answer lines ("error: ..." on failure).
    std::vector<std::string> console(const std::string& line);
    std::string prop(const std::string& key);
    std::vector<std::string> diag();
    std::vector<std::string> stubs();
    // What modrelay wrote to stderr so far.
    std::string relay_stderr() const;
    // Waits until a Diag line contains the text.
    bool wait_diag(const std::string& text, milliseconds timeout = milliseconds(10000));
    // SIGTERM to modrelay; its exit status (-1 when it had to be killed).
    int stop_relay(milliseconds timeout = milliseconds(5000));
    const std::string& root() const { return root_; }

private:
    run() = default;
    std::string root_;
    pid_t phone_ = -1, relay_ = -1;
};

} // namespace relay
