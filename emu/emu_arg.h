// The console's one argument reader. A handler reads its words in order;
// the first word that does not fit throws emu_arg_error, and the console
// answers "error: WHY; usage: USAGE" with the usage taken from the
// command's help row. Junk is an error, never 0.
//
//   emu_args a(args);
//   long reg = a.num(0, 0xff);
//   auto bytes = a.bytes();  // the rest, at least one
//   a.end();                 // nothing may follow
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct emu_arg_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A number word: decimal, or hexadecimal with "0x"; a leading '-' for
// decimal. False for anything else (and for values past long's range).
bool emu_parse_num(std::string_view text, long* out);

class emu_args {
public:
    explicit emu_args(const std::vector<std::string>& words) : w_(words) {}

    size_t left() const { return w_.size() - i_; }
    bool done() const { return i_ == w_.size(); }
    // The next word without taking it ("" at the end).
    const std::string& peek() const;

    // Any one word.
    std::string word(const char* what = "word");
    // A whole number within [min, max].
    long num(long min, long max, const char* what = "number");
    long opt_num(long def, long min, long max, const char* what = "number");
    // A decimal value (physical units) within [min, max].
    double real(double min, double max, const char* what = "value");
    uint8_t byte(const char* what = "byte") { return static_cast<uint8_t>(num(0, 0xff, what)); }
    // Every word left, each a byte; at least one.
    std::vector<uint8_t> bytes();
    // One word of hex digits, two a byte ("0a1b"); at least one byte.
    std::vector<uint8_t> hex();
    // "on" or "off".
    bool onoff();
    // One of the names; its index.
    size_t one_of(std::initializer_list<std::string_view> names, const char* what = "word");
    size_t one_of(const std::vector<std::string>& names, const char* what = "word");
    // The rest joined by single spaces (a free text), at least one word.
    std::string rest(const char* what = "text");
    // Nothing may follow.
    void end();

    [[noreturn]] static void fail(const std::string& why);

private:
    const std::string& take(const char* what);
    const std::vector<std::string>& w_;
    size_t i_ = 0;
};

// "ab" for 0xab, bytes joined by single spaces: "0a 1b".
std::string emu_hex_bytes(const uint8_t* p, size_t n);
