/*
 * Rebuilds a 511-entry pseudo-random sequence and follows it through a picture's samples, counting
 * departures. camera_pn9_start turns away null arguments and hands over to pn9_checkTestPattern,
 * which makes the table, indexes it by value and fetches samples row by row through getBufPN9. A
 * small state machine finds a place in the sequence, confirms it, follows it, and after a miss
 * tries to pick it up again. The table lives for one check and is freed before the result is
 * written.
 */
#include "camera_pn9/camera_pn9.h"

#include <cstdlib>

namespace {

uint16_t succ(uint16_t p) { return p + 1 < PN9_LEN ? static_cast<uint16_t>(p + 1) : 0; }

// Each 8-bit pattern occurs at most twice in the period: its positions in
// ascending order, found without a walk and in the walk's order.
struct pn9_index {
    // Two slots suffice because a pattern is the low 8 bits of a 9-bit state, leaving only bit 8
    // to tell two states apart. Entries at or beyond n[p] are not initialised.
    uint16_t pos[256][2];
    uint8_t n[256] = {};

    explicit pn9_index(const uint16_t* table)
    {
        for (uint16_t i = 0; i < PN9_LEN; i++) {
            uint8_t p = static_cast<uint8_t>(table[i] >> 2);
            if (n[p] < 2)
                pos[p][n[p]++] = i;
        }
    }
    // The first position >= from, up to the table's end.
    bool first_from(uint16_t v, uint16_t from, uint16_t* at) const
    {
        // Table values are multiples of 4 up to 1020; without this test 781 would shift down to
        // the same pattern as 780 and be found.
        if (v & 3 || v > 1023)
            return false;
        uint8_t p = static_cast<uint8_t>(v >> 2);
        for (uint8_t k = 0; k < n[p]; k++)
            if (pos[p][k] >= from) {
                *at = pos[p][k];
                return true;
            }
        return false;
    }
    // The first position met walking cyclically from `from`.
    bool cyclic_from(uint16_t v, uint16_t from, uint16_t* at) const
    {
        // When no position is at or after `from`, the lowest one is the first met after wrapping:
        // 1016 sits at 0 and 475, so from 476 the answer is 0.
        return first_from(v, from, at) || first_from(v, 0, at);
    }
};

} // namespace

void camera_pn9_init() {}

uint16_t getNextPN9(uint16_t state)
{
    // Bits 0 and 5 feed bit 8 as the state shifts right: 0x1FE becomes 0x1FF after one step. A
    // zero state would stay zero, so the seed must not be zero.
    for (int i = 0; i < 8; i++) {
        uint16_t bit = static_cast<uint16_t>(((state >> 0) ^ (state >> 5)) & 1);
        state = static_cast<uint16_t>((state >> 1) | (bit << 8));
    }
    return state;
}

uint16_t pn9_binToInt(uint16_t state) { return static_cast<uint16_t>((state & 0xff) << 2); }

uint16_t* createPN9(uint16_t count)
{
    // At least one element is requested, so a null result means failure even when count is 0.
    auto* t = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * (count ? count : 1)));
    if (!t)
        return nullptr;
    uint16_t state = pn9Start;
    for (uint16_t i = 0; i < count; i++) {
        t[i] = pn9_binToInt(state);
        state = getNextPN9(state);
    }
    return t;
}

void freePN9(uint16_t* table) { std::free(table); }

int findValueInPN9(uint16_t* position, const uint16_t* table, uint16_t value, uint16_t start)
{
    if (!table || !position || start >= PN9_LEN)
        return 0;
    // One full period of tries ends the search; the table must hold PN9_LEN entries.
    uint16_t p = start;
    for (int tries = 0; tries < PN9_LEN; tries++, p = succ(p))
        if (table[p] == value) {
            *position = p;
            return 1;
        }
    return 0;
}

uint16_t getBufPN9(const camera_image& picture, uint16_t x, uint16_t y)
{
    uint64_t p = uint64_t{y} * picture.width + x;
    // Two pixels share three bytes: pixel 5 belongs to the pair starting at byte 4 x 3 / 2 = 6,
    // with its high bits in byte 7 and its low four in the top of byte 8.
    uint64_t q = (p & ~uint64_t{1}) * 3 / 2;
    if (!picture.bytes || q + 2 >= picture.nbr_of_bytes)
        return 0;
    const uint8_t* b = picture.bytes + q;
    uint32_t v = p & 1 ? (b[1] << 4) | (b[2] >> 4) : (b[0] << 4) | (b[2] & 0x0f);
    return static_cast<uint16_t>(v >> 2);
}

int pn9_checkTestPattern(const camera_image& picture, uint32_t limit, uint32_t* errors)
{
    uint16_t* table = createPN9(PN9_LEN);
    if (!table)
        return 0;
    const pn9_index index(table);
    uint32_t err = 0xFFFFFFFF, seen = 0;
    int state = 0;
    uint16_t pos = 0, anchor = 0, j = 0;
    // The caps keep x and y within 16 bits, so the casts for getBufPN9 cannot wrap.
    const uint32_t w = picture.width > 0xffff ? 0x10000 : picture.width;
    const uint32_t h = picture.height > 0xffff ? 0x10000 : picture.height;
    for (uint32_t y = 2; y < h && seen < limit; y++) {
        for (uint32_t x = 0; x < w && seen < limit; x++) {
            uint64_t p = uint64_t{y} * picture.width + x;
            if (!picture.bytes || (p & ~uint64_t{1}) * 3 / 2 + 2 >= picture.nbr_of_bytes) {
                // Setting y ends the outer loop too. Going on would feed the tracker the zeros
                // getBufPN9 returns outside the bytes.
                y = h;  // past the picture's bytes
                break;
            }
            uint16_t v = getBufPN9(picture, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
            seen++;
            switch (state) {
            case 0:
                if (index.first_from(v, 0, &j)) {
                    pos = succ(j), err = 0, anchor = v, state = 1;
                } else {
                    pos = 0;
                }
                break;
            case 1:
                if (v == table[pos]) {
                    pos = succ(pos), state = 2;
                } else if (index.first_from(anchor, pos, &j) && v == table[succ(j)]) {
                    pos = succ(succ(j)), state = 2;
                } else {
                    err++, pos = succ(pos), state = 3;
                }
                break;
            case 2:
                if (v != table[pos])
                    err++, state = 3;
                pos = succ(pos);
                break;
            // After a miss, a sample found elsewhere in the table moves pos there without adding
            // an error; only a value the table lacks is counted. One bad sample followed by good
            // ones therefore costs one error.
            default:
                if (v == table[pos])
                    state = 2;
                else if (index.cyclic_from(v, pos, &j))
                    pos = j;
                else
                    err++;
                pos = succ(pos);
                break;
            }
        }
    }
    freePN9(table);
    *errors = err;
    return 1;
}

int camera_pn9_start(const camera_image* picture, uint32_t limit, uint32_t* errors)
{
    if (!picture || !errors)
        return 0;
    return pn9_checkTestPattern(*picture, limit, errors);
}
