// PM8941 GPIOs 1 to 36: registers at 0xC000 + (n - 1) * 0x100. STATUS1 (0x08)
// bit 0 is the pin's level: the driven input level in input mode, the
// output level (the invert bit, source low) otherwise. MODE_CTL (0x40) holds
// the mode in bits 4-6 and invert in bit 0; DIG_VIN_CTL (0x41) the supply.
// The MPPs 1 to 8 at 0xA000 have the same two registers and all seven modes.
#include "emu/emu_pmic.h"

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_chip.h"
#include "emu/emu_gpio.h"

#include <array>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr int GPIO_CNT = 36;
constexpr uint32_t GPIO_BASE = PM8941_GPIO_BASE;
constexpr uint32_t STATUS1 = PM8941_PIN_STATUS1, MODE_CTL = PM8941_PIN_MODE_CTL, DIG_VIN_CTL = PM8941_PIN_DIG_VIN_CTL;
constexpr uint8_t STATUS_EN = 0x80;
constexpr int MODE_IN = 0, MODE_OUT = 1;
constexpr int MPP_CNT = 8;
constexpr uint32_t MPP_BASE = PM8941_MPP_BASE;

// A leaf lock: taken inside the PMIC's.
std::mutex mu;
std::array<int, GPIO_CNT + 1> input{};    // levels the phone drives, by pin
std::array<int, GPIO_CNT + 1> out_level{}; // the output level last recorded; -1 not an output
// Models powered by a GPIO output; set at attach, called under the PMIC's lock.
std::vector<std::pair<int, std::function<void(int)>>> watchers;

uint32_t reg_at(uint32_t base, int n, uint32_t off) { return base + static_cast<uint32_t>(n - 1) * PM8941_PIN_STRIDE + off; }
uint32_t reg(int n, uint32_t off) { return pm8941_gpio_reg(n, off); }
int mode_of_locked(int n) { return (emu_pmic_peek_locked(reg(n, MODE_CTL)) >> 4) & 7; }

// A chip's line, computed under the PMIC's lock (the kit's lock order).
int input_of(int n)
{
    int level;
    if (emu_chip_line_level(true, n, &level))
        return level;
    std::lock_guard<std::mutex> l(mu);
    return input[n];
}

uint8_t status(uint32_t addr, uint8_t stored)
{
    int n = static_cast<int>((addr - GPIO_BASE) / PM8941_PIN_STRIDE) + 1;
    if ((addr & 0xFF) != STATUS1)
        return stored;
    int level = mode_of_locked(n) == MODE_IN ? input_of(n) : emu_pmic_peek_locked(reg(n, MODE_CTL)) & 1;
    return static_cast<uint8_t>(STATUS_EN | level);
}

// Output changes go to the GPIO record.
void mode_written(uint32_t addr, uint8_t v)
{
    if ((addr & 0xFF) != MODE_CTL)
        return;
    int n = static_cast<int>((addr - GPIO_BASE) / PM8941_PIN_STRIDE) + 1;
    int level = ((v >> 4) & 7) == MODE_IN ? -1 : v & 1;
    for (const auto& w : watchers)
        if (w.first == n)
            w.second(level);
    {
        std::lock_guard<std::mutex> l(mu);
        if (out_level[n] == level)
            return;
        out_level[n] = level;
    }
    if (level >= 0)
        emu_gpio_record(true, n, level);
}

// One attribute: a bit field of one register, with its largest value.
struct field {
    const char* name;
    uint32_t off;
    int shift, mask, max;
};
// A GPIO has the digital modes 0 to 2 only; an MPP all seven.
const field gpio_fields[] = {
    {"mode", MODE_CTL, 4, 7, 2},
    {"invert", MODE_CTL, 0, 1, 1},
    {"vin_sel", DIG_VIN_CTL, 0, 7, 7},
};
const field mpp_fields[] = {
    {"mode", MODE_CTL, 4, 7, 6},
    {"invert", MODE_CTL, 0, 1, 1},
    {"vin_sel", DIG_VIN_CTL, 0, 7, 7},
};

emu_node attr_node(uint32_t addr, const field& f)
{
    emu_node node;
    node.read = [addr, f] { return std::to_string((emu_pmic_peek(addr) >> f.shift) & f.mask) + "\n"; };
    node.write = [addr, f](int, std::string_view t) -> ssize_t {
        std::string s(t);
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        if (end == s.c_str() || (*end && *end != '\n') || v < 0 || v > f.max) {
            errno = EINVAL;
            return -1;
        }
        uint8_t old = emu_pmic_peek(addr);
        emu_pmic_write(addr, static_cast<uint8_t>((old & ~(f.mask << f.shift)) | (v << f.shift)));
        return static_cast<ssize_t>(t.size());
    };
    return node;
}

template <size_t N>
void attr_nodes(const char* device, uint32_t base, int count, const field (&fields)[N])
{
    const std::string dir = std::string("/sys/kernel/debug/qpnp_pin/") + device + "/";
    for (int n = 1; n <= count; ++n)
        for (const field& f : fields)
            emu_node_add(dir + std::to_string(n) + "/" + f.name, attr_node(reg_at(base, n, f.off), f));
}

// pmic gpio N [in 0|1]
std::string con_gpio(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    emu_args a(args);
    int pin = static_cast<int>(a.num(1, GPIO_CNT, "N"));
    if (!a.done()) {
        a.one_of({"in"}, "in");
        long v = a.num(0, 1, "level");
        a.end();
        emu_pmic_gpio_input_set(pin, static_cast<int>(v));
        return "";
    }
    out.push_back("mode " + std::to_string(((emu_pmic_peek(reg(pin, MODE_CTL)) >> 4) & 7)) + " invert " +
                  std::to_string(emu_pmic_peek(reg(pin, MODE_CTL)) & 1) + " level " +
                  std::to_string(emu_pmic_read(reg(pin, STATUS1)) & 1));
    return "";
}

// The board's PMIC GPIO outputs; every other pin is an input.
const int board_outputs[] = {8, 13, 23, 24, 26, 32, 33};

} // namespace

void emu_pmic_gpio_input_set(int n, int level)
{
    if (n < 1 || n > GPIO_CNT)
        return;
    std::lock_guard<std::mutex> l(mu);
    input[n] = level ? 1 : 0;
}

void emu_pmic_gpio_watch(int n, std::function<void(int level)> fn) { watchers.emplace_back(n, std::move(fn)); }

void emu_pmic_gpio_init()
{
    watchers.clear();
    {
        std::lock_guard<std::mutex> l(mu);
        input.fill(0);
        out_level.fill(-1);
        for (int out : board_outputs)
            out_level[out] = 0;
    }
    emu_pmic_hook(GPIO_BASE, reg(GPIO_CNT, 0xFF), status, mode_written);
    for (int out : board_outputs)
        emu_pmic_poke(reg(out, MODE_CTL), MODE_OUT << 4);
    attr_nodes("pm8941-gpio", GPIO_BASE, GPIO_CNT, gpio_fields);
    attr_nodes("pm8941-mpp", MPP_BASE, MPP_CNT, mpp_fields);
    emu_console_add("pmic gpio", "pmic gpio N [in 0|1]: a PMIC GPIO's state, or drive its input", con_gpio);
}
