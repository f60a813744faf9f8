// One fault grammar for the whole phone, on the console:
//
//   fault TARGET KIND [ARG...]   inject a fault
//   fault TARGET none            clear every fault of that target
//   fault                        list the faults in force
//   help fault                   list the targets and their kinds
//
// A target is a chip (by the service's name for it), a model ("modem",
// "trim", "sdcard", "rtc" ...) or a phone path (node faults; emu_node
// registers the "/" prefix target). Faults of one target stand side by
// side: setting a kind again replaces only that kind. A name that several
// targets cover (a model's own target at a node path, and "/") takes each
// kind from the most specific target that has it; "none" clears them all.
//
// A kind's `set` reads its arguments from `a` (junk throws, see emu_arg.h),
// calls a.end(), and only then applies the fault. `clear` undoes every kind
// of the target (for a prefix target it gets the full target name).
// Handlers run on the console's thread without a registry lock held.
#pragma once

#include "emu/emu_arg.h"

#include <functional>
#include <string>
#include <vector>

struct emu_fault_kind {
    std::string name; // "absent", "nack", "slow"
    std::string args; // its arguments for help: "", "[REG]", "MS"
    std::string help; // what it does
    std::function<void(const std::string& target, emu_args& a)> set;
};

struct emu_fault_target {
    std::string name;     // "modem", "camsensor-main"; with prefix: "/"
    bool prefix = false;  // every target that starts with `name`
    std::vector<emu_fault_kind> kinds;
    std::function<void(const std::string& target)> clear;
};

// Registers (or replaces) a target. Called by model inits at attach.
void emu_fault_add(emu_fault_target t);
// Adds a kind to a registered target (a PMIC peripheral's fault on the
// chip "pm8941"); `clear`, when set, runs after the target's own on
// "TARGET none". False when no such target.
bool emu_fault_kind_add(const std::string& target, emu_fault_kind k, std::function<void()> clear);
// Runs "TARGET KIND [ARG...]" or "TARGET none" as the console would.
// Returns "" or an error text.
std::string emu_fault_run(const std::vector<std::string>& words);
// The faults in force, one "TARGET KIND [ARG...]" a line, in the order set.
std::vector<std::string> emu_fault_list();
// Drops a target's lines (of one kind, or all with "") from the list, for
// targets that share one state (the names of one chip). From `set` and
// `clear` handlers only.
void emu_fault_forget(const std::string& target, const std::string& kind = "");

// For the console's own start and the detach (not for models).
void emu_fault_builtin_init();
void emu_fault_reset();
