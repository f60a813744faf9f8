// The display backlight's LED strings on the PM8941: selecting string n
// and latching it makes bit 1 of the test status show whether n is open or
// short. `fault pm8941 wledstring N` makes string N faulty;
// `fault pm8941 wledwfail N` makes the latch write of string N's check
// fail (EIO), so a test stops there.
#include "emu/emu_chip.h"
#include "emu/emu_fault.h"
#include "pm8941/pm8941.h"

#include <memory>

void emu_ledstring_init();

namespace {

constexpr int STRINGS = 3;

struct strings {
    unsigned faulty = 0;  // bit n-1: string n
    int wfail_at = 0;     // the string whose latch write fails, 0: none
    bool wfail_set = false; // the chip's wfail is ours now
};

} // namespace

void emu_ledstring_init()
{
    auto pm = emu_chip_find("pm8941");
    if (!pm)
        return;
    auto st = std::make_shared<strings>();
    {
        std::lock_guard<std::mutex> l(pm->mu());
        pm->effect_add_locked({PM8941_WLED_STRING_SEL, PM8941_WLED_STRING_SEL, nullptr,
                               [st](emu_chip& c, uint32_t, uint16_t v) {
                                   bool fail = st->wfail_at != 0 && v == st->wfail_at;
                                   if (fail) {
                                       c.faults_locked().wfail = PM8941_WLED_TEST_SEL;
                                       st->wfail_set = true;
                                   } else if (st->wfail_set) {
                                       c.faults_locked().wfail = -1;
                                       st->wfail_set = false;
                                   }
                               }});
        pm->effect_add_locked({PM8941_WLED_TEST_SEL, PM8941_WLED_TEST_SEL, nullptr,
                               [st](emu_chip& c, uint32_t, uint16_t v) {
                                   if (v != 2)
                                       return;
                                   unsigned n = c.peek_locked(PM8941_WLED_STRING_SEL);
                                   bool bad = n >= 1 && n <= STRINGS && (st->faulty & (1u << (n - 1)));
                                   uint16_t s = c.peek_locked(PM8941_WLED_TEST_STS);
                                   c.poke_locked(PM8941_WLED_TEST_STS, bad ? (s | 0x02) : (s & ~0x02));
                               }});
    }
    std::weak_ptr<emu_chip> w = pm;
    auto with_lock = [w](auto f) {
        if (auto c = w.lock()) {
            std::lock_guard<std::mutex> l(c->mu());
            f(*c);
        }
    };
    emu_fault_kind_add(
        "pm8941",
        {"wledstring", "N", "backlight LED string N (1-3) is open or short",
         [st, with_lock](const std::string&, emu_args& a) {
             long n = a.num(1, STRINGS, "N");
             a.end();
             with_lock([&](emu_chip&) { st->faulty |= 1u << (n - 1); });
         }},
        [st, with_lock] {
            with_lock([&](emu_chip&) {
                st->faulty = 0;
                st->wfail_at = 0;
                st->wfail_set = false;
            });
        });
    emu_fault_kind_add("pm8941",
                       {"wledwfail", "N", "the latch write of LED string N's check fails (EIO)",
                        [st, with_lock](const std::string&, emu_args& a) {
                            long n = a.num(1, STRINGS, "N");
                            a.end();
                            with_lock([&](emu_chip&) { st->wfail_at = static_cast<int>(n); });
                        }},
                       nullptr);
}
