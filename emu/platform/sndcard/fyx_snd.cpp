/*
 * Holds the process's one card pointer, atomic, unowned and null until set.
 */
#include "sndcard/fyx_snd.h"

#include <atomic>

namespace {
std::atomic<fyx_snd_card*> the_card{nullptr};
}

extern "C" void fyx_snd_card_set(fyx_snd_card* card) { the_card.store(card); }
extern "C" fyx_snd_card* fyx_snd_card_get() { return the_card.load(); }
