// "reboot": the phone restarts, so the service ends (exit status 0) right
// after the shell records the command (emu_phone_restart). "reboot fail on" makes the command
// fail instead, as a shell without the right to reboot would.
#include <atomic>
#include <memory>

#include "emu/emu.h"

void emu_reboot_init()
{
    auto fail = std::make_shared<std::atomic<bool>>(false);
    emu_shell_add_regex("^reboot$", [fail](emu_shell_call&) {
        if (*fail) return 1;
        return emu_phone_restart();
    });
    emu_console_add("reboot fail", "reboot fail on|off: the reboot command fails",
                    [fail](const std::vector<std::string>& a, std::vector<std::string>&) -> std::string {
                        if (a.size() != 1 || (a[0] != "on" && a[0] != "off")) return "reboot fail on|off";
                        *fail = a[0] == "on";
                        return "";
                    });
}
