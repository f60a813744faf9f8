// The phone's power: "reboot" restarts it and "reboot -p" powers it off.
// Either ends the service (exit status 0) right after the shell records the
// command (emu_phone_restart). "fault reboot fail" makes the restart fail
// instead, as a shell without the right to reboot would.
#include <atomic>
#include <iostream>
#include <memory>

#include "emu/emu.h"
#include "emu/emu_fault.h"

void emu_power_init()
{
    auto fail = std::make_shared<std::atomic<bool>>(false);
    emu_shell_add("reboot", [fail](emu_shell_call& c) -> int {
        if (c.argv.size() == 1)
            return *fail ? 1 : emu_phone_restart();
        if (c.argv.size() == 2 && c.argv[1] == "-p")
            return emu_phone_restart();
        std::cerr << "emu: sh: reboot: unknown form: " << c.line << "\n";
        return 127;
    });
    emu_fault_target t;
    t.name = "reboot";
    t.kinds = {{"fail", "", "the restart command fails (status 1); power-off still works",
                [fail](const std::string&, emu_args& a) {
                    a.end();
                    *fail = true;
                }}};
    t.clear = [fail](const std::string&) { *fail = false; };
    emu_fault_add(std::move(t));
}
