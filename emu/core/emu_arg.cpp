/*
 * Reads the words of a console command from left to right. A reader takes the next word through
 * take(), checks it and returns the value; a missing or bad word ends in fail(), which throws, so
 * a caller gets a valid value or none. A command reads its words in order and calls end() last,
 * which refuses leftovers.
 */
#include "emu/emu_arg.h"

#include <cerrno>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Accepts decimal with an optional minus, or hex after 0x without a sign: "-12" gives -12 and
// "0x1F" gives 31, while "-0x1F", "+5", "0x" and "12a" are refused. *out is written only on
// success.
bool emu_parse_num(std::string_view t, long* out)
{
    bool neg = !t.empty() && t[0] == '-';
    if (neg)
        t.remove_prefix(1);
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        if (neg)
            return false;
        t.remove_prefix(2);
        base = 16;
    }
    if (t.empty())
        return false;
    unsigned long v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    if (ec != std::errc() || p != t.data() + t.size())
        return false;
    // The magnitude is parsed unsigned because that of LONG_MIN is LONG_MAX + 1; the subtraction
    // from 0UL then avoids a signed overflow.
    if (v > (neg ? static_cast<unsigned long>(LONG_MAX) + 1UL : static_cast<unsigned long>(LONG_MAX)))
        return false;
    *out = neg ? static_cast<long>(0UL - v) : static_cast<long>(v);
    return true;
}

const std::string& emu_args::peek() const
{
    static const std::string none;
    return done() ? none : w_[i_];
}

void emu_args::fail(const std::string& why) { throw emu_arg_error(why); }

const std::string& emu_args::take(const char* what)
{
    if (done())
        fail(std::string("missing ") + what);
    return w_[i_++];
}

std::string emu_args::word(const char* what) { return take(what); }

long emu_args::num(long min, long max, const char* what)
{
    const std::string& t = take(what);
    long v;
    if (!emu_parse_num(t, &v))
        fail(std::string(what) + " '" + t + "' is not a number");
    if (v < min || v > max)
        fail(std::string(what) + " " + t + " is outside " + std::to_string(min) + " to " + std::to_string(max));
    return v;
}

long emu_args::opt_num(long def, long min, long max, const char* what)
{
    return done() ? def : num(min, max, what);
}

double emu_args::real(double min, double max, const char* what)
{
    const std::string& t = take(what);
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(t.c_str(), &end);
    // strtod stops at the first character it cannot use, so *end catches trailing text; it also
    // accepts "inf" and "nan", which isfinite refuses.
    if (t.empty() || errno != 0 || *end != '\0' || !std::isfinite(v))
        fail(std::string(what) + " '" + t + "' is not a number");
    if (v < min || v > max)
        fail(std::string(what) + " " + t + " is out of range");
    return v;
}

std::vector<uint8_t> emu_args::bytes()
{
    std::vector<uint8_t> v;
    v.push_back(byte());
    while (!done())
        v.push_back(byte());
    return v;
}

std::vector<uint8_t> emu_args::hex()
{
    const std::string& t = take("hex bytes");
    std::vector<uint8_t> v;
    if (t.empty() || t.size() % 2)
        fail("'" + t + "' is not hex bytes");
    for (size_t i = 0; i < t.size(); i += 2) {
        unsigned b = 0;
        auto [p, ec] = std::from_chars(t.data() + i, t.data() + i + 2, b, 16);
        // The end pointer must be checked too: "4g" parses as 4 without an error code.
        if (ec != std::errc() || p != t.data() + i + 2)
            fail("'" + t + "' is not hex bytes");
        v.push_back(static_cast<uint8_t>(b));
    }
    return v;
}

// The result is the index in the list, so "on" must stay second.
bool emu_args::onoff() { return one_of({"off", "on"}, "on|off") == 1; }

size_t emu_args::one_of(std::initializer_list<std::string_view> names, const char* what)
{
    const std::string& t = take(what);
    size_t i = 0;
    for (std::string_view n : names) {
        if (t == n)
            return i;
        ++i;
    }
    std::string all;
    for (std::string_view n : names)
        all += (all.empty() ? "" : "|") + std::string(n);
    fail("'" + t + "' is not " + all);
}

size_t emu_args::one_of(const std::vector<std::string>& names, const char* what)
{
    const std::string& t = take(what);
    for (size_t i = 0; i < names.size(); ++i)
        if (t == names[i])
            return i;
    fail(std::string("no such ") + what + ": " + t);
}

// Joins the remaining words with single spaces; at least one is required, as take() fails on none.
std::string emu_args::rest(const char* what)
{
    std::string s = take(what);
    while (!done())
        s += " " + w_[i_++];
    return s;
}

void emu_args::end()
{
    if (!done())
        fail("unexpected '" + w_[i_] + "'");
}

std::string emu_hex_bytes(const uint8_t* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += (i ? " " : "") + std::string(b);
    }
    return s;
}
