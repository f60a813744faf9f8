// The PM8941 as a chip over the whole SPMI range of bus 0: a sparse-looking
// register file whose peripherals' models hook their ranges, and the ADC's
// inputs as its value channels.
#include "emu/emu_pmic.h"

#include "emu/emu_adc.h"
#include "emu/emu_chip.h"
#include "emu/emu_flash.h"

#include <memory>

namespace {

// Keeps the low 20 bits of an address: 0x123456 becomes 0x23456.
constexpr uint32_t ADDR_MASK = 0xFFFFF;

// Null until emu_pmic_init has run; every hook and register function here dereferences it, so none
// may be called earlier.
std::shared_ptr<emu_chip> pm;

emu_chip& chip() { return *pm; }

// Peripherals whose models declare effects, channels and faults with the
// chip (after its own, so that they may chain its fault clear).
using peripheral_fn = void (*)(emu_chip_def& d);
const peripheral_fn peripherals[] = {
    emu_flash_declare,
};

emu_chip_def def()
{
    emu_chip_def d;
    d.at.push_back({"pm8941", emu_chip_bus::pmic, 0, 0, ADDR_MASK});
    d.reg_bits = 16;
    d.size = ADDR_MASK + 1;
    // The voltage ADC's inputs: what each channel measures.
    for (const emu_adc_input& in : emu_adc_inputs()) {
        emu_chip_channel ch;
        ch.name = in.name;
        ch.unit = in.celsius ? "C" : "uV";
        ch.min = in.celsius ? -273 : -1e9;
        ch.max = in.celsius ? 1000 : 1e9;
        // Captured by value, because the handlers outlive this loop.
        const std::string name = in.name;
        ch.apply = [name](emu_chip&, const std::vector<double>& v) { emu_adc_set(name, v[0]); };
        ch.show = [name](emu_chip&) {
            // Starts at 0 so that a defined value is shown even if emu_adc_get does not set it.
            double v = 0;
            emu_adc_get(name, &v);
            return std::vector<double>{v};
        };
        d.channels.push_back(std::move(ch));
    }
    d.faults.push_back({"noread", "CHANNEL", "an ADC channel opens but does not read",
                        [](const std::string&, emu_args& a) {
                            std::vector<std::string> names;
                            for (const emu_adc_input& in : emu_adc_inputs())
                                names.push_back(in.name);
                            // one_of gives the position in names, which turns the argument back
                            // into the channel's name.
                            std::string name = names[a.one_of(names, "ADC channel")];
                            a.end();
                            // Every channel is made readable first, so at most the one named last
                            // stays unreadable through this fault.
                            emu_adc_readable_all();
                            emu_adc_readable_set(name, false);
                        }});
    d.faults_clear = [] { emu_adc_readable_all(); };
    for (peripheral_fn f : peripherals)
        f(d);
    return d;
}

} // namespace

void emu_pmic_hook(uint32_t first, uint32_t last, emu_pmic_read_fn read, emu_pmic_write_fn write)
{
    emu_chip_reg r{first, last, nullptr, nullptr};
    // An empty function leaves its handler null instead of wrapping it, since calling an empty
    // std::function throws. The wrappers narrow the chip's 16-bit values to the PMIC's 8-bit
    // registers.
    if (read)
        r.read = [read](emu_chip&, uint32_t a, uint16_t stored) {
            return static_cast<uint16_t>(read(a, static_cast<uint8_t>(stored)));
        };
    if (write)
        r.write = [write](emu_chip&, uint32_t a, uint16_t v) { write(a, static_cast<uint8_t>(v)); };
    // effect_add_locked leaves the locking to its caller. Hooks run with this lock held, so
    // calling emu_pmic_hook from inside one would deadlock.
    std::lock_guard<std::mutex> l(chip().mu());
    chip().effect_add_locked(std::move(r));
}

// Address bits above the 20 are dropped here and in the functions below, so a caller's address
// always falls within the chip's size.
uint8_t emu_pmic_read(uint32_t addr) { return static_cast<uint8_t>(chip().read(addr & ADDR_MASK)); }
void emu_pmic_write(uint32_t addr, uint8_t value) { chip().write(addr & ADDR_MASK, value); }
uint8_t emu_pmic_peek(uint32_t addr) { return static_cast<uint8_t>(chip().peek(addr & ADDR_MASK)); }
void emu_pmic_poke(uint32_t addr, uint8_t value) { chip().poke(addr & ADDR_MASK, value); }
// The _locked forms are for callers that already hold the chip's mutex, such as hooks.
uint8_t emu_pmic_read_locked(uint32_t addr) { return static_cast<uint8_t>(chip().read_locked(addr & ADDR_MASK)); }
void emu_pmic_write_locked(uint32_t addr, uint8_t value) { chip().write_locked(addr & ADDR_MASK, value); }
uint8_t emu_pmic_peek_locked(uint32_t addr) { return static_cast<uint8_t>(chip().peek_locked(addr & ADDR_MASK)); }
void emu_pmic_poke_locked(uint32_t addr, uint8_t value) { chip().poke_locked(addr & ADDR_MASK, value); }

void emu_pmic_init()
{
    // pm has to be set before the GPIO part starts, as registering a hook or touching a register
    // goes through it.
    pm = emu_chip_add(def());
    emu_pmic_gpio_init();
}
