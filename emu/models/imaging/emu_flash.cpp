// The flash LED block of the PM8941: what its registers light. The state
// is derived from the registers at each write; the lit state and the LED's
// health are atomics, so other models read them without the PMIC's lock.
#include "emu/emu_flash.h"

#include "emu/emu_arg.h"
#include "emu/emu_fault.h"
#include "pm8941/pm8941.h"

#include <atomic>

namespace {

constexpr uint8_t EN_MODULE = 0x80;
constexpr uint8_t STROBE_LEDS = 0xC0, STROBE_EXTERNAL = 0x07;
constexpr uint8_t TMR_MODE = 0x03, TMR_TORCH = 0x03;
constexpr uint8_t FAULT_DET_STOPPED = 0x80;
// The field counts steps of 10 ms and on_write adds one, so a register value of 0x00 gives 10 ms
// and 0x7F gives 1.28 s.
constexpr uint8_t SAFETY_STEPS = 0x7F;
constexpr double SAFETY_STEP_S = 0.010;

enum class health : int { ok, open, shorted };
// Indexed by health, so its order must follow the enum: open latches 0x02, shorted 0x01.
constexpr uint8_t status_bits[] = {0x00, 0x02, 0x01};

enum class state : int { stopped, started, torch, flash, strobe };
const char* const state_names[] = {"stopped", "started", "torch lit", "flash fired", "strobe armed"};

std::atomic<int> led{static_cast<int>(health::ok)};
std::atomic<uint8_t> status{0};     // latched when the block drives the LED
// The state after the previous write. on_write compares with it, so a pulse starts on entering a
// state and not on each write within it.
std::atomic<int> last{static_cast<int>(state::stopped)};
std::atomic<bool> torch_lit{false};
std::atomic<double> pulse_end{0};   // phone seconds

state state_of(emu_chip& c)
{
    // Tested before the enable bit: with an LED bit and an external bit both set, the state is
    // strobe whatever the enable and timer registers hold.
    const uint16_t strobe = c.peek_locked(PM8941_FLASH_STROBE);
    if ((strobe & STROBE_LEDS) && (strobe & STROBE_EXTERNAL))
        return state::strobe;  // waits for the external line, which no model drives
    if ((c.peek_locked(PM8941_FLASH_EN) & EN_MODULE) && (strobe & STROBE_LEDS))
        return (c.peek_locked(PM8941_FLASH_TMR_CTRL) & TMR_MODE) == TMR_TORCH ? state::torch : state::flash;
    // Stopped needs both the stopped bit set and the enable bit clear. Any other unlit combination
    // counts as started.
    const bool off = (c.peek_locked(PM8941_FLASH_FAULT_DET) & FAULT_DET_STOPPED) &&
                     !(c.peek_locked(PM8941_FLASH_EN) & EN_MODULE);
    return off ? state::stopped : state::started;
}

void on_write(emu_chip& c, uint32_t, uint16_t)
{
    const state now = state_of(c);
    const state was = static_cast<state>(last.exchange(static_cast<int>(now)));
    const bool current = c.peek_locked(PM8941_FLASH_LED0_CURR) || c.peek_locked(PM8941_FLASH_LED1_CURR);
    const bool driven = now == state::torch || now == state::flash;
    // Entering torch or flash latches the LED's status. A later write that leaves the state at
    // flash does not touch pulse_end, so it cannot lengthen the pulse.
    if (driven && was != now) {
        status = status_bits[led.load()];
        // A timer field of 25 gives (25 + 1) * 0.010 = 0.26 s.
        double len = ((c.peek_locked(PM8941_FLASH_SAFETY_TMR) & SAFETY_STEPS) + 1) * SAFETY_STEP_S;
        pulse_end = now == state::flash && current ? emu_chip_now() + len : 0.0;
    }
    // Leaving flash ends the pulse at once, even before its safety time is over.
    if (now != state::flash)
        pulse_end = 0.0;
    // Unlike the pulse, the torch has no time limit and follows the current registers at every
    // write.
    torch_lit = now == state::torch && current;
}

void led_fault(health h, const char* other)
{
    led = static_cast<int>(h);
    emu_fault_forget("pm8941", other);  // one LED: open or shorted
}

void reset()
{
    led = static_cast<int>(health::ok);
    status = 0;
    last = static_cast<int>(state::stopped);
    torch_lit = false;
    pulse_end = 0.0;
}

} // namespace

bool emu_flash_lit()
{
    if (static_cast<health>(led.load()) != health::ok)
        return false;
    // A pulse ends by the clock alone: no write is needed for this to turn false.
    return torch_lit || emu_chip_now() < pulse_end.load();
}

void emu_flash_declare(emu_chip_def& d)
{
    reset();
    d.reset.push_back({PM8941_FLASH_FAULT_DET, FAULT_DET_STOPPED});
    d.regs.push_back({PM8941_FLASH_BASE, PM8941_FLASH_LAST,
                      [](emu_chip&, uint32_t reg, uint16_t stored) {
                          // The latched bits are added to the stored register when it is read; the
                          // stored value stays as it is.
                          return reg == PM8941_FLASH_STATUS ? static_cast<uint16_t>(stored | status) : stored;
                      },
                      on_write});
    emu_chip_channel ch;
    ch.name = "flash";
    ch.state = [](emu_chip& c) { return std::string(state_names[static_cast<int>(state_of(c))]); };
    d.channels.push_back(std::move(ch));
    d.faults.push_back({"flashopen", "", "the flash LED is open: no light, its status reads 0x02 once driven",
                        [](const std::string&, emu_args& a) {
                            a.end();
                            led_fault(health::open, "flashshort");
                        }});
    d.faults.push_back({"flashshort", "", "the flash LED is shorted: no light, its status reads 0x01 once driven",
                        [](const std::string&, emu_args& a) {
                            a.end();
                            led_fault(health::shorted, "flashopen");
                        }});
    // The handler already installed is copied and run first, so clearing faults still reaches the
    // other models chained on this chip.
    auto before = d.faults_clear;
    d.faults_clear = [before] {
        if (before)
            before();
        led = static_cast<int>(health::ok);
        status = 0;
    };
}
