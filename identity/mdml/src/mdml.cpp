/*
 * Forwards each modem logging command through one shared table pointer, testing the table before
 * the slot, and answers 1 itself when either is null.
 */
#include "mdml/mdml.h"

#include "core/core_assert.h"

namespace {
// Borrowed, not copied: the table must outlive its use.
const mdml_co* mdml_cmd_co = nullptr;
}

void mdml_init() { mdml_cmd_co = nullptr; }

void mdml_cmd_co_attach(const mdml_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    mdml_cmd_co = p_co;
}

int mdml_off() { return mdml_cmd_co && mdml_cmd_co->off ? mdml_cmd_co->off() : 1; }
int mdml_on(const char* p) { return mdml_cmd_co && mdml_cmd_co->on ? mdml_cmd_co->on(p) : 1; }
int mdml_set_mask(const char* p) { return mdml_cmd_co && mdml_cmd_co->set_mask ? mdml_cmd_co->set_mask(p) : 1; }
int mdml_rm_log(const char* p) { return mdml_cmd_co && mdml_cmd_co->rm_log ? mdml_cmd_co->rm_log(p) : 1; }
