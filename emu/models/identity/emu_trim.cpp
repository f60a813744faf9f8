// The trim area: the platform libraries libnembra.so and libtrobix.so (our
// stand-ins, emu/platform/) and their store library are copied to the
// phone's /system/lib at every attach, where the service loads them. Their
// data lives in "<root>/.emu/trim/" (see ta_store.h), so it survives a
// restart of the service on the same root.
//
// Console:
//   trim                                  libraries and faults
//   trim lib nembra|trobix present|missing|nosym SYMBOL
//   trim put PART UNIT HEX|fill N         PART 1 main units, 2 misc units
//   trim fill PART FIRST COUNT            COUNT one-byte units from FIRST on
//   trim get PART UNIT                    the unit's bytes in hex
//   trim units PART                       the unit numbers, rising
// Faults: "fault trim open|read|write" (the store will not open, reads or
// writes fail), "fault trim none". A library change takes effect at the
// service's next load (its start-up); faults and units at once. Faults live
// on the root with the data, as the store library reads them there.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"
#include "emu/platform/ta_store/ta_store.h"

#ifndef FYX_NEMBRA_SO
#define FYX_TA_STORE_SO ""
#define FYX_NEMBRA_SO ""
#define FYX_TROBIX_SO ""
#endif

namespace {

using args = std::vector<std::string>;
using lines = std::vector<std::string>;

struct lib_row {
    const char* name;
    const char* build_path;
};
const lib_row libs[] = {
    {"ta_store", FYX_TA_STORE_SO},
    {"nembra", FYX_NEMBRA_SO},
    {"trobix", FYX_TROBIX_SO},
};
const char* const fault_names[] = {"open", "read", "write"};

std::string lib_path(const std::string& name) { return emu_root() + "/system/lib/lib" + name + ".so"; }
std::string trim_dir() { return emu_root() + "/.emu/trim"; }

bool slurp(const std::string& path, std::string* out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

// Replaces the file by rename, so a copy the service has mapped stays whole.
bool put_file(const std::string& path, const std::string& bytes)
{
    std::string tmp = path + ".new";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    }
    ::chmod(tmp.c_str(), 0755);
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

bool install(const lib_row& l)
{
    std::string want, have;
    if (!*l.build_path || !slurp(l.build_path, &want)) return false;
    if (slurp(lib_path(l.name), &have) && have == want) return true;
    return put_file(lib_path(l.name), want);
}

const lib_row* find_lib(const std::string& name)
{
    for (const lib_row& l : libs)
        if (name == l.name && name != "ta_store") return &l;
    return nullptr;
}

// A copy whose symbol SYMBOL is renamed, so dlsym does not find it.
std::string without_symbol(const lib_row& l, const std::string& sym, std::string* err)
{
    std::string b;
    if (!slurp(l.build_path, &b)) {
        *err = "library not built";
        return "";
    }
    std::string key = std::string(1, '\0') + sym + '\0';
    size_t hits = 0;
    for (size_t at = b.find(key); at != std::string::npos; at = b.find(key, at + 1), ++hits)
        b[at + sym.size()] = '~';
    if (hits == 0) *err = "no symbol " + sym;
    return hits ? b : "";
}

// The store library as the service sees it (the same instance once loaded).
struct store_lib {
    void* h = nullptr;
    store_lib() { h = ::dlopen(lib_path("ta_store").c_str(), RTLD_NOW); }
    ~store_lib()
    {
        if (h) ::dlclose(h);
    }
    void reload()
    {
        if (auto f = fn<void (*)()>("ta_store_reload")) f();
    }
    template <class F>
    F fn(const char* name)
    {
        return h ? reinterpret_cast<F>(::dlsym(h, name)) : nullptr;
    }
};

std::set<std::string> read_faults()
{
    std::set<std::string> s;
    std::ifstream f(trim_dir() + "/faults");
    for (std::string line; std::getline(f, line);)
        if (!line.empty()) s.insert(line);
    return s;
}

std::string write_faults(const std::set<std::string>& s)
{
    ::mkdir(trim_dir().c_str(), 0700);
    std::string text;
    for (const std::string& f : s) text += f + "\n";
    std::ofstream f(trim_dir() + "/faults", std::ios::trunc);
    if (!(f << text)) return "cannot write faults";
    f.close();
    store_lib().reload();
    return "";
}

int read_part(emu_args& a) { return static_cast<int>(a.num(1, 2, "PART")); }
uint32_t read_u32(emu_args& a, const char* what) { return static_cast<uint32_t>(a.num(0, 0xffffffffL, what)); }

std::string c_status(const args& a, lines& out)
{
    if (!a.empty()) return "trim: unknown command";
    for (const lib_row& l : libs) {
        if (std::string(l.name) == "ta_store") continue;
        std::string have, want;
        bool there = slurp(lib_path(l.name), &have);
        bool same = there && slurp(l.build_path, &want) && have == want;
        out.push_back(std::string(l.name) + " " + (!there ? "missing" : same ? "present" : "changed"));
    }
    std::string f;
    for (const std::string& s : read_faults()) f += " " + s;
    out.push_back("faults" + (f.empty() ? std::string(" none") : f));
    return "";
}

std::string c_lib(const args& w, lines&)
{
    emu_args a(w);
    const lib_row* l = find_lib(libs[1 + a.one_of({"nembra", "trobix"}, "library")].name);
    size_t what = a.one_of({"present", "missing", "nosym"});
    std::string sym = what == 2 ? a.word("SYMBOL") : "";
    a.end();
    if (what == 0) return install(*l) ? "" : "library not built";
    if (what == 1) {
        ::unlink(lib_path(l->name).c_str());
        return "";
    }
    std::string err;
    std::string b = without_symbol(*l, sym, &err);
    if (b.empty()) return err;
    return put_file(lib_path(l->name), b) ? "" : "cannot write library";
}

void faults_init()
{
    emu_fault_target t;
    t.name = "trim";
    const char* help[] = {"the store will not open", "unit reads fail", "unit writes fail"};
    for (size_t i = 0; i < std::size(fault_names); ++i) {
        std::string name = fault_names[i];
        t.kinds.push_back({name, "", help[i], [name](const std::string&, emu_args& a) {
                               a.end();
                               std::set<std::string> s = read_faults();
                               s.insert(name);
                               std::string err = write_faults(s);
                               if (!err.empty()) emu_args::fail(err);
                           }});
    }
    t.clear = [](const std::string&) { write_faults({}); };
    emu_fault_add(std::move(t));
}

using unit_put = int (*)(int, uint32_t, const void*, uint32_t);

std::string c_put(const args& w, lines&)
{
    emu_args a(w);
    int part = read_part(a);
    uint32_t unit = read_u32(a, "UNIT");
    std::vector<uint8_t> data;
    if (a.peek() == "fill") {
        a.word();
        long n = a.num(0, TA_STORE_MAX_UNIT, "N");
        for (long i = 0; i < n; ++i) data.push_back(static_cast<uint8_t>(i));
    } else {
        data = a.hex();
    }
    a.end();
    store_lib s;
    s.reload();
    auto put = s.fn<unit_put>("ta_store_put");
    if (!put) return "store library missing";
    return put(part, unit, data.data(), static_cast<uint32_t>(data.size())) == 0 ? "" : "store refused the unit";
}

std::string c_fill(const args& w, lines&)
{
    emu_args a(w);
    int part = read_part(a);
    uint32_t first = read_u32(a, "FIRST");
    long count = a.num(0, 1000000, "COUNT");
    a.end();
    store_lib s;
    s.reload();
    auto put = s.fn<unit_put>("ta_store_put");
    if (!put) return "store library missing";
    for (long i = 0; i < count; ++i) {
        uint8_t b = static_cast<uint8_t>(i);
        if (put(part, first + static_cast<uint32_t>(i), &b, 1) != 0) return "store refused the unit";
    }
    return "";
}

std::string c_get(const args& w, lines& out)
{
    emu_args a(w);
    int part = read_part(a);
    uint32_t unit = read_u32(a, "UNIT");
    a.end();
    store_lib s;
    s.reload();
    auto get = s.fn<int (*)(int, uint32_t, void*, uint32_t*)>("ta_store_get");
    if (!get) return "store library missing";
    std::vector<uint8_t> buf(TA_STORE_MAX_UNIT);
    uint32_t n = TA_STORE_MAX_UNIT;
    if (get(part, unit, buf.data(), &n) != 0) return "no unit";
    std::string hex;
    char b[3];
    for (uint32_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", buf[i]);
        hex += b;
    }
    out.push_back(hex);
    return "";
}

std::string c_units(const args& w, lines& out)
{
    emu_args a(w);
    int part = read_part(a);
    a.end();
    store_lib s;
    s.reload();
    auto next = s.fn<int (*)(int, uint32_t, int, uint32_t*, uint32_t*)>("ta_store_next");
    if (!next) return "store library missing";
    uint32_t unit = 0, size = 0;
    for (int first = 1; next(part, unit, first, &unit, &size) == 0; first = 0)
        out.push_back(std::to_string(unit) + " " + std::to_string(size));
    return "";
}

}  // namespace

void emu_trim_init()
{
    for (const lib_row& l : libs) install(l);
    faults_init();
    emu_console_add("trim", "trim: the trim-area libraries and faults", c_status);
    emu_console_add("trim lib", "trim lib nembra|trobix present|missing|nosym SYMBOL: the library at the next load",
                    c_lib);
    emu_console_add("trim put", "trim put PART UNIT HEX|fill N: store a unit (PART 1 main, 2 misc)", c_put);
    emu_console_add("trim fill", "trim fill PART FIRST COUNT: COUNT one-byte units from FIRST on", c_fill);
    emu_console_add("trim get", "trim get PART UNIT: a unit's bytes in hex", c_get);
    emu_console_add("trim units", "trim units PART: unit numbers and sizes, rising", c_units);
}
