// Calls that must not be made past the OS seam, each as phone code might
// write it. Compiled, never linked: the seam check must name every one.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace {
using std::remove;
}

// The sum means nothing; it only gives the return values a use. Run for real, this would ask for a
// reboot, signal process 1 and go on in two processes after fork().
int seam_probe(int n)
{
    int r = 0;
    if (std::FILE* f = std::fopen("/data/x", "r"))
        r += std::fclose(f);
    r += std::system("reboot");
    r += openat(AT_FDCWD, "/data/x", O_RDONLY);
    // Written without std::, the name still reaches the library's remove through the
    // using-declaration above.
    r += remove("/data/x");
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
    r += static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count());
    r += static_cast<int>(std::chrono::system_clock::now().time_since_epoch().count());
    // No C call is named here: the temporary stream opens the file in its constructor and closes
    // it at the end of the statement.
    std::ofstream("/data/y") << n;
    std::ifstream in("/data/y");
    r += in.get();
    r += execl("/system/bin/sh", "sh", nullptr);
    r += kill(1, SIGTERM);
    timespec ts{};
    r += clock_gettime(CLOCK_MONOTONIC, &ts);
    r += nanosleep(&ts, nullptr);
    r += usleep(1);
    r += static_cast<int>(sleep(1));
    r += static_cast<int>(time(nullptr));
    timeval tv{};
    r += gettimeofday(&tv, nullptr);
    // A file query through the C++ library, which touches the file system although nothing is
    // opened.
    r += std::filesystem::exists("/data/z") ? 1 : 0;
    r += open("/data/x", O_RDONLY);
    r += fork();
    pid_t pid;
    char* const argv[] = {nullptr};
    r += posix_spawn(&pid, "/system/bin/sh", nullptr, nullptr, argv, environ);
    if (std::FILE* p = popen("ls", "r"))
        r += pclose(p);
    r += unlink("/data/x");
    r += std::rename("/data/x", "/data/y");
    r += socket(AF_INET, SOCK_STREAM, 0);
    r += dlopen("libx.so", RTLD_NOW) ? 1 : 0;
    r += getuid();
    return r;
}
