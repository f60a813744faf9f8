// Between the chip kit's registry and its buses.
#pragma once

#include "emu/emu_chip.h"

#include <functional>
#include <memory>

// Puts one placement of a chip on its bus (the bus's nodes appear with
// their first chip).
void emu_chip_bus_add(const std::shared_ptr<emu_chip>& c, const emu_chip_at& at);
// Forgets the buses' state (adapters, the SPMI debug address).
void emu_chip_bus_reset();
// Every placement of every chip, under the registry's lock (`fn` takes no
// other lock).
void emu_chip_each_at(const std::function<void(const std::shared_ptr<emu_chip>&, const emu_chip_at&)>& fn);
