// Host entry: attach the emulated phone, then run the service's own main.
#include "emu/emu.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Reads flag and value pairs into the emulator options, attaches the emulator, runs a scenario if
// one was given, prints the root, serial, TCP and console endpoints, then calls the service's
// fyx_main in the same process with just the program name.
int fyx_main(int argc, char** argv);

namespace {

[[noreturn]] void usage()
{
    fprintf(stderr, "usage: fyxsvc [--root DIR] [--port N] [--scenario FILE]\n");
    exit(2);
}

bool parse_port(const char* s, int* port)
{
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    // An empty string and trailing text such as "80x" are refused, and *port then keeps its old
    // value.
    if (!*s || *end || v < 1 || v > 65535)
        return false;
    *port = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    emu_options opt;
    opt.end_on_restart = true;
    std::string scenario;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Each flag needs a value, so a lone last word, even --help, ends in usage.
        if (i + 1 >= argc)
            usage();
        const char* v = argv[++i];
        if (a == "--root" && *v)
            opt.root = v;
        else if (a == "--port" && parse_port(v, &opt.port))
            continue;
        else if (a == "--scenario" && *v)
            scenario = v;
        else
            usage();
    }

    emu_exit_on_signal();

    if (emu_attach(opt) != 0)
        return 1;
    if (!scenario.empty() && !emu_scenario_run(scenario))
        emu_exit(1);
    fprintf(stderr, "root: %s\nserial: %s\ntcp: %d\nconsole: %s\n", emu_root().c_str(),
            emu_serial_station().c_str(), emu_tcp_port(), emu_console_path().c_str());
    fflush(stderr);

    char* service_argv[] = {argv[0], nullptr};
    int rc = fyx_main(1, service_argv);
    emu_exit(rc);
}
