// LED class devices: each LED's brightness attribute holds what was written.
#include <map>
#include <memory>

#include "emu/emu.h"

namespace {
// Each name serves both as a directory under /sys/class/leds and as the argument of the led
// command.
const char* const leds[] = {"led:rgb_red", "led:rgb_green", "led:rgb_blue", "wled:backlight"};
}

void emu_leds_init()
{
    // Shared with the console handler, which outlives this function.
    auto values = std::make_shared<std::map<std::string, std::shared_ptr<std::string>>>();
    for (const char* name : leds) {
        auto v = std::make_shared<std::string>("0");
        (*values)[name] = v;
        // Node and map hold the same string, so the command sees a written brightness without any
        // copying between them. It reads "0" until the first write.
        emu_node_value(std::string("/sys/class/leds/") + name + "/brightness", v);
    }
    emu_console_add("led", "led NAME: the brightness last written to the LED",
                    [values](const std::vector<std::string>& args, std::vector<std::string>& out) {
                        if (args.size() != 1)
                            return std::string("usage: led NAME");
                        auto it = values->find(args[0]);
                        if (it == values->end())
                            return "no LED " + args[0];
                        out.push_back(*it->second);
                        return std::string();
                    });
}
