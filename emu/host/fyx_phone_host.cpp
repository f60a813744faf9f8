// The phone alone: attaches a fresh (or the given) root with its console and
// models, runs a scenario, and serves until SIGTERM or SIGINT (status 0).
// The phone's other programs (modrelay, su) join it with FYX_EMU_ROOT.
#include "emu/emu.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void usage()
{
    fprintf(stderr, "usage: fyx_phone [--root DIR] [--scenario FILE]\n");
    exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    emu_options opt;
    opt.serial = false;
    std::string scenario;
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        if (i + 1 >= argc || !argv[i + 1][0])
            usage();
        if (a == "--root")
            opt.root = argv[i + 1];
        else if (a == "--scenario")
            scenario = argv[i + 1];
        else
            usage();
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    if (emu_attach(opt) != 0)
        return 1;
    if (!scenario.empty() && !emu_scenario_run(scenario))
        emu_exit(1);
    fprintf(stderr, "root: %s\nconsole: %s\n", emu_root().c_str(), emu_console_path().c_str());
    fflush(stderr);
    int sig;
    sigwait(&set, &sig);
    emu_exit(0);
}
