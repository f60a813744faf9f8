/*
 * Holds the product's constant rows of id and unit and hands them out through one record.
 * trim_map_set gets that record from trim_generic_co_get; trim_map_init then calls its tab_fn and
 * copies the rows up to the end row.
 */
#include "trim_generic/trim_generic.h"

#include "ta/ta.h"

namespace {

// Ids 26 and 28 go without this bit, so their units are not misc units.
constexpr uint32_t misc(uint32_t n) { return n | TA_MISC_BIT; }

// Sorted by id; ids not listed stay unmapped.
const trim_map_entry trim_tab[] = {
    {1, misc(2551)},  {4, misc(4900)},  {5, misc(4901)},  {6, misc(4902)},  {7, misc(4904)},
    {8, misc(4905)},  {9, misc(4908)},  {10, misc(4909)}, {11, misc(4910)}, {12, misc(4911)},
    {13, misc(4912)}, {14, misc(4913)}, {15, misc(4914)}, {16, misc(4915)}, {17, misc(4916)},
    {18, misc(4917)}, {19, misc(4918)}, {20, misc(2227)}, {26, 60203},      {28, 60220},
    {31, misc(4963)}, {32, misc(4965)}, {33, misc(2564)}, {34, misc(2565)}, {35, misc(2566)},
    {36, misc(2567)}, {37, misc(2301)}, {38, misc(2150)}, {40, misc(4964)}, {41, misc(4966)},
    {43, misc(4950)}, {44, misc(4955)}, {45, misc(4956)}, {46, misc(2322)}, {47, misc(2321)},
    {48, misc(4971)}, {49, misc(4980)}, {50, misc(4981)}, {TRIM_ID_CNT, TRIM_UNMAPPED},
};

const trim_co trim_generic_co = {.tab_fn = trim_tab_fn};

}  // namespace

const trim_co* trim_generic_co_get(int) { return &trim_generic_co; }
const trim_map_entry* trim_tab_fn() { return trim_tab; }
