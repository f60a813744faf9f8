// The fault registry and its console commands.
#include "emu/emu_fault.h"

#include "emu/emu.h"

#include <algorithm>
#include <mutex>

namespace {

// Keeps a table of fault targets and a list of the fault lines in force, both guarded by one
// mutex. A console line reaches emu_fault_run, which picks the matching targets, copies their
// callbacks out, runs them with the mutex released and then updates the list. The list is only
// text: the effect of a fault lives in the callbacks of its target. Functions ending in _locked
// expect the caller to hold mu.
std::mutex mu;
std::vector<emu_fault_target> targets;
std::vector<std::string> active; // "TARGET KIND ARGS", in the order set

// Every target that names `name`: the exact one first, then the prefix
// targets, longest first. A kind goes to the first of them that has it, so
// a model's own target at a node path keeps that path's node faults.
std::vector<const emu_fault_target*> find_locked(const std::string& name)
{
    // The pointers lead into targets, so they hold only while mu is held: a later push_back may
    // move the elements.
    std::vector<const emu_fault_target*> found;
    for (const auto& t : targets)
        if (t.name == name && !t.prefix)
            found.push_back(&t);
    std::vector<const emu_fault_target*> prefixed;
    for (const auto& t : targets)
        if (t.prefix && name.compare(0, t.name.size(), t.name) == 0)
            prefixed.push_back(&t);
    std::stable_sort(prefixed.begin(), prefixed.end(),
                     [](const auto* a, const auto* b) { return a->name.size() > b->name.size(); });
    found.insert(found.end(), prefixed.begin(), prefixed.end());
    return found;
}

std::string join(const std::vector<std::string>& w, size_t from)
{
    std::string s;
    for (size_t i = from; i < w.size(); ++i)
        s += (s.empty() ? "" : " ") + w[i];
    return s;
}

// Lines of one target, or of one of its kinds.
void forget_locked(const std::string& target, const std::string& kind)
{
    std::string head = target + " " + kind;
    for (auto it = active.begin(); it != active.end();) {
        // The added space ends the match at a whole word: forgetting kind "slow" of a target drops
        // "T slow 50" but not "T slower 1". A line without arguments equals head exactly.
        bool hit = kind.empty() ? it->compare(0, target.size() + 1, target + " ") == 0
                                : (*it == head || it->compare(0, head.size() + 1, head + " ") == 0);
        it = hit ? active.erase(it) : it + 1;
    }
}

std::string c_fault(const std::vector<std::string>& a, std::vector<std::string>& out)
{
    if (a.empty()) {
        out = emu_fault_list();
        return "";
    }
    return emu_fault_run(a);
}

std::string c_help_fault(const std::vector<std::string>& a, std::vector<std::string>& out)
{
    if (!a.empty())
        return "usage: help fault";
    std::lock_guard<std::mutex> l(mu);
    for (const auto& t : targets) {
        // A prefix target is shown with PATH after its name, so "/" is listed as "/PATH".
        std::string name = t.prefix ? t.name + "PATH" : t.name;
        for (const auto& k : t.kinds)
            out.push_back("fault " + name + " " + k.name + (k.args.empty() ? "" : " " + k.args) + ": " + k.help);
        out.push_back("fault " + name + " none: clear its faults");
    }
    return "";
}

} // namespace

void emu_fault_add(emu_fault_target t)
{
    std::lock_guard<std::mutex> l(mu);
    // A second registration under the same name and prefix setting replaces the whole target,
    // including kinds that emu_fault_kind_add had put on the old one.
    for (auto& o : targets)
        if (o.name == t.name && o.prefix == t.prefix) {
            o = std::move(t);
            return;
        }
    targets.push_back(std::move(t));
}

bool emu_fault_kind_add(const std::string& target, emu_fault_kind k, std::function<void()> clear)
{
    std::lock_guard<std::mutex> l(mu);
    // Only an exact target can be extended, and it must be registered already; otherwise the
    // caller gets false.
    for (auto& o : targets)
        if (o.name == target && !o.prefix) {
            o.kinds.push_back(std::move(k));
            if (clear) {
                // The old handler is copied because o.clear is overwritten next. Each added kind
                // wraps the one before, so clearing runs the handlers in the order they were
                // added.
                auto prev = o.clear;
                o.clear = [prev, clear](const std::string& t) {
                    if (prev)
                        prev(t);
                    clear();
                };
            }
            return true;
        }
    return false;
}

std::string emu_fault_run(const std::vector<std::string>& w)
{
    if (w.size() < 2)
        return "usage: fault TARGET KIND [ARG...] | fault TARGET none (help fault lists them)";
    // Callbacks are copied here and called after mu is released. A callback that calls
    // emu_fault_forget would otherwise lock the same mutex twice and hang.
    std::function<void(const std::string&, emu_args&)> set;
    std::vector<std::function<void(const std::string&)>> clears;
    std::string usage;
    {
        std::lock_guard<std::mutex> l(mu);
        std::vector<const emu_fault_target*> ts = find_locked(w[0]);
        if (ts.empty())
            return "no fault target " + w[0] + " (help fault lists them)";
        if (w[1] == "none") {
            // Clearing goes to every matching target, unlike setting, which stops at the first one
            // that has the kind.
            for (const auto* t : ts)
                if (t->clear)
                    clears.push_back(t->clear);
        } else {
            for (const auto* t : ts) {
                // The loop runs on after a hit, so of two kinds with the same name in one target
                // the later one wins.
                for (const auto& k : t->kinds)
                    if (k.name == w[1]) {
                        set = k.set;
                        usage = "fault " + w[0] + " " + k.name + (k.args.empty() ? "" : " " + k.args);
                    }
                if (set)
                    break;
            }
            if (!set) {
                std::string kinds;
                for (const auto* t : ts)
                    for (const auto& k : t->kinds)
                        kinds += "|" + k.name;
                // kinds is built as "|a|b"; substr(1) drops the leading bar, and an empty list is
                // taken from 0.
                return "no fault " + w[1] + " for " + w[0] + " (" + kinds.substr(kinds.empty() ? 0 : 1) + "|none)";
            }
        }
    }
    if (w[1] == "none") {
        // Extra words after none are refused before any clear handler has run.
        if (w.size() != 2)
            return "usage: fault " + w[0] + " none";
        for (const auto& clear : clears)
            clear(w[0]);
        std::lock_guard<std::mutex> l(mu);
        forget_locked(w[0], "");
        return "";
    }
    std::vector<std::string> rest(w.begin() + 2, w.end());
    emu_args args(rest);
    try {
        set(w[0], args);
    } catch (const emu_arg_error& e) {
        // A callback rejects its arguments by throwing emu_arg_error; returning here leaves the
        // list of active faults as it was.
        return std::string(e.what()) + "; usage: " + usage;
    }
    std::lock_guard<std::mutex> l(mu);
    // Setting a kind again replaces its line and moves it to the end: "T slow 10" followed by "T
    // slow 50" leaves just the second.
    forget_locked(w[0], w[1]);
    active.push_back(join(w, 0));
    return "";
}

// Drops the lines without calling a clear handler, for a fault that has ended by other means. An
// empty kind drops the target's lines of every kind.
void emu_fault_forget(const std::string& target, const std::string& kind)
{
    std::lock_guard<std::mutex> l(mu);
    forget_locked(target, kind);
}

std::vector<std::string> emu_fault_list()
{
    std::lock_guard<std::mutex> l(mu);
    return active;
}

void emu_fault_builtin_init()
{
    emu_console_add("fault", "fault [TARGET KIND [ARG...] | TARGET none]: inject or clear a fault, or list those in force",
                    c_fault);
    emu_console_add("help fault", "help fault: the fault targets and their kinds", c_help_fault);
}

void emu_fault_reset()
{
    std::lock_guard<std::mutex> l(mu);
    // No clear handler runs here, and the targets must be registered again before faults can be
    // set.
    targets.clear();
    active.clear();
}
