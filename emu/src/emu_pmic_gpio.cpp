// PM8941 GPIOs 1 to 36: registers at 0xC000 + (n - 1) * 0x100. STATUS1 (0x08)
// bit 0 is the pin's level: the driven input level in input mode, the
// output level (the invert bit, source low) otherwise. MODE_CTL (0x40) holds
// the mode in bits 4-6 and invert in bit 0; DIG_VIN_CTL (0x41) the supply.
#include "emu_pmic.h"

#include "emu_i2c.h"
#include "emu_int.h"

#include <array>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr int GPIO_CNT = 36;
constexpr uint32_t GPIO_BASE = 0xC000;
constexpr uint32_t STATUS1 = 0x08, MODE_CTL = 0x40, DIG_VIN_CTL = 0x41;
constexpr uint8_t STATUS_EN = 0x80;
constexpr int MODE_IN = 0, MODE_OUT = 1;
constexpr int MODE_MAX = 2; // a GPIO has the digital modes only

std::mutex mu;
std::array<int, GPIO_CNT + 1> input{}; // levels the phone drives, by pin

uint32_t reg(int n, uint32_t off) { return GPIO_BASE + static_cast<uint32_t>(n - 1) * 0x100 + off; }
int mode_of(int n) { return (emu_pmic_peek(reg(n, MODE_CTL)) >> 4) & 7; }

int input_of(int n)
{
    std::lock_guard<std::mutex> l(mu);
    return input[n];
}

uint8_t status(uint32_t addr, uint8_t stored)
{
    int n = static_cast<int>((addr - GPIO_BASE) / 0x100) + 1;
    if ((addr & 0xFF) != STATUS1)
        return stored;
    int level = mode_of(n) == MODE_IN ? input_of(n) : emu_pmic_peek(reg(n, MODE_CTL)) & 1;
    return static_cast<uint8_t>(STATUS_EN | level);
}

// One attribute: a bit field of one register, with its largest value.
struct field {
    const char* name;
    uint32_t off;
    int shift, mask, max;
};
const field fields[] = {
    {"mode", MODE_CTL, 4, 7, MODE_MAX},
    {"invert", MODE_CTL, 0, 1, 1},
    {"vin_sel", DIG_VIN_CTL, 0, 7, 7},
};

emu_node attr_node(int n, const field& f)
{
    emu_node node;
    node.read = [n, f] {
        return std::to_string((emu_pmic_peek(reg(n, f.off)) >> f.shift) & f.mask) + "\n";
    };
    node.write = [n, f](int, std::string_view t) -> ssize_t {
        std::string s(t);
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        if (end == s.c_str() || (*end && *end != '\n') || v < 0 || v > f.max) {
            errno = EINVAL;
            return -1;
        }
        uint32_t a = reg(n, f.off);
        uint8_t old = emu_pmic_peek(a);
        emu_pmic_write(a, static_cast<uint8_t>((old & ~(f.mask << f.shift)) | (v << f.shift)));
        return static_cast<ssize_t>(t.size());
    };
    return node;
}

// pmic gpio N [in 0|1]
std::string con_gpio(const std::vector<std::string>& a, std::vector<std::string>& out)
{
    const std::string usage = "usage: pmic gpio N [in 0|1]";
    long n, v;
    if (a.empty() || !emu_num(a[0], &n) || n < 1 || n > GPIO_CNT)
        return usage;
    int pin = static_cast<int>(n);
    if (a.size() == 3 && a[1] == "in" && emu_num(a[2], &v) && (v == 0 || v == 1)) {
        emu_pmic_gpio_input_set(pin, static_cast<int>(v));
        return "";
    }
    if (a.size() != 1)
        return usage;
    out.push_back("mode " + std::to_string(mode_of(pin)) + " invert " +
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

void emu_pmic_gpio_init()
{
    {
        std::lock_guard<std::mutex> l(mu);
        input.fill(0);
    }
    emu_pmic_hook(GPIO_BASE, reg(GPIO_CNT, 0xFF), status, nullptr);
    for (int out : board_outputs)
        emu_pmic_poke(reg(out, MODE_CTL), MODE_OUT << 4);
    const std::string dir = "/sys/kernel/debug/qpnp_pin/pm8941-gpio/";
    for (int n = 1; n <= GPIO_CNT; ++n)
        for (const field& f : fields)
            emu_node_add(dir + std::to_string(n) + "/" + f.name, attr_node(n, f));
    emu_console_add("pmic gpio", "pmic gpio N [in 0|1]: a PMIC GPIO's state, or drive its input", con_gpio);
}
