// Build-time tool: turns an 8x16 bitmap face of the Terminus Font (a gzipped
// PCF file of Debian's xfonts-terminus) into the screen layer's 16x16 glyph
// table, each column doubled. Codes 32 to 131; a glyph is two bands of 16
// column bytes, bit 0 the band's top row. "A" and "|" are fixed bytes the
// station's pixel checks know; space, '~' and 127 to 131 stay empty.
//
//   pcf_glyphs FONT.pcf.gz OUT.cpp
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t PCF_METRICS = 1 << 2, PCF_BITMAPS = 1 << 3, PCF_BDF_ENCODINGS = 1 << 5;
constexpr uint32_t PCF_BYTE_MASK = 1 << 2, PCF_BIT_MASK = 1 << 3, PCF_COMPRESSED = 0x100;

std::vector<uint8_t> data;

[[noreturn]] void die(const char* why)
{
    std::fprintf(stderr, "pcf_glyphs: %s\n", why);
    std::exit(1);
}

uint32_t u32(size_t at, bool msb)
{
    if (at + 4 > data.size())
        die("truncated font");
    const uint8_t* p = &data[at];
    return msb ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3] : uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
}

int16_t i16(size_t at, bool msb)
{
    if (at + 2 > data.size())
        die("truncated font");
    const uint8_t* p = &data[at];
    return static_cast<int16_t>(msb ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
}

struct table {
    uint32_t format = 0;
    size_t at = 0;  // past the format word
    bool msb() const { return format & PCF_BYTE_MASK; }
};

table find(uint32_t type)
{
    uint32_t n = u32(4, false);
    for (uint32_t i = 0; i < n; ++i) {
        size_t e = 8 + 16 * i;
        if (u32(e, false) == type) {
            size_t off = u32(e + 12, false);
            return {u32(off, false), off + 4};
        }
    }
    die("table missing");
}

struct metric {
    int lsb, width, ascent, descent;
};

// The fixed glyphs: column bytes of the upper, then the lower band.
const uint8_t glyph_A[32] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xFC, 0x1F, 0x1F, 0xFC, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x38, 0x3F, 0x07, 0x06, 0x06, 0x06, 0x06, 0x07, 0x3F, 0x38, 0x00, 0x00, 0x00};
const uint8_t glyph_bar[32] = {0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0, 0, 0x3F, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        die("usage: pcf_glyphs FONT.pcf.gz OUT.cpp");
    gzFile gz = gzopen(argv[1], "rb");
    if (!gz)
        die("cannot open the font");
    uint8_t buf[65536];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0)
        data.insert(data.end(), buf, buf + n);
    gzclose(gz);
    if (data.size() < 8 || std::memcmp(data.data(), "\1fcp", 4) != 0)
        die("not a PCF font");

    table mt = find(PCF_METRICS);
    std::vector<metric> metrics;
    if (mt.format & PCF_COMPRESSED) {
        int cnt = i16(mt.at, mt.msb());
        for (int i = 0; i < cnt; ++i) {
            size_t p = mt.at + 2 + 5 * i;
            if (p + 5 > data.size())
                die("truncated metrics");
            metrics.push_back({data[p] - 0x80, data[p + 2] - 0x80, data[p + 3] - 0x80, data[p + 4] - 0x80});
        }
    } else {
        uint32_t cnt = u32(mt.at, mt.msb());
        for (uint32_t i = 0; i < cnt; ++i) {
            size_t p = mt.at + 4 + 12 * i;
            metrics.push_back({i16(p, mt.msb()), i16(p + 4, mt.msb()), i16(p + 6, mt.msb()), i16(p + 8, mt.msb())});
        }
    }

    table bt = find(PCF_BITMAPS);
    uint32_t glyphs = u32(bt.at, bt.msb());
    size_t offsets = bt.at + 4;
    size_t bits = offsets + 4 * glyphs + 16;
    int pad = 1 << (bt.format & 3);
    bool msbit = bt.format & PCF_BIT_MASK;

    table et = find(PCF_BDF_ENCODINGS);
    int min2 = i16(et.at, et.msb()), max2 = i16(et.at + 2, et.msb());
    int minb1 = i16(et.at + 4, et.msb());
    if (minb1 != 0)
        die("two-byte encodings are not supported");
    size_t index = et.at + 10;

    int ascent = 0;
    for (const metric& m : metrics)
        ascent = std::max(ascent, m.ascent);

    uint8_t table_out[100][32] = {};
    for (int code = 33; code <= 125; ++code) {
        uint8_t* g = table_out[code - 32];
        if (code == 'A' || code == '|') {
            std::memcpy(g, code == 'A' ? glyph_A : glyph_bar, 32);
            continue;
        }
        if (code < min2 || code > max2)
            continue;
        uint16_t gi = static_cast<uint16_t>(i16(index + 2 * (code - min2), et.msb()));
        if (gi == 0xFFFF || gi >= glyphs || gi >= metrics.size())
            continue;
        const metric& m = metrics[gi];
        size_t start = bits + u32(offsets + 4 * gi, bt.msb());
        int row_bytes = ((m.width + 7) / 8 + pad - 1) / pad * pad;
        int rows = m.ascent + m.descent;
        for (int r = 0; r < rows; ++r) {
            int y = ascent - m.ascent + r;
            if (y < 0 || y > 15)
                continue;
            for (int c = 0; c < m.width; ++c) {
                size_t at = start + r * row_bytes + c / 8;
                if (at >= data.size())
                    die("truncated bitmap");
                bool on = msbit ? data[at] & (0x80 >> (c % 8)) : data[at] & (1 << (c % 8));
                int x = m.lsb + c;
                if (!on || x < 0 || x > 7)
                    continue;
                for (int dx = 0; dx < 2; ++dx)
                    g[(y / 8) * 16 + 2 * x + dx] |= static_cast<uint8_t>(1 << (y % 8));
            }
        }
    }

    FILE* out = std::fopen(argv[2], "w");
    if (!out)
        die("cannot write the table");
    std::fprintf(out,
                 "// Generated at build time by tools/fontgen/pcf_glyphs from\n"
                 "// %s; do not edit.\n"
                 "//\n"
                 "// The glyphs are derived from the Terminus Font.\n"
                 "// Copyright (c) 2010-2014 Dimitar Toshkov Zhekov,\n"
                 "// with Reserved Font Name \"Terminus Font\".\n"
                 "// Terminus Font is licensed under the SIL Open Font License, Version 1.1\n"
                 "// (the full text: /usr/share/doc/xfonts-terminus/copyright).\n"
                 "#include <cstdint>\n\n"
                 "extern const uint8_t screen_font_16x16[3200];\n"
                 "const uint8_t screen_font_16x16[3200] = {\n",
                 argv[1]);
    for (int i = 0; i < 100; ++i) {
        std::fprintf(out, "    // %d\n   ", 32 + i);
        for (int b = 0; b < 32; ++b)
            std::fprintf(out, " 0x%02X,%s", table_out[i][b], b == 15 ? "\n   " : "");
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "};\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
