// The four registration phases. The product module owns the ordered tables.
#pragma once

using autoinit_fn = void (*)();

struct autoinit_entry {
    const char* name;
    autoinit_fn fn;
};

struct autoinit_phase {
    const char* table;             // "initcompif", "initcomp", "initcompcmd", "post_initcomp"
    const autoinit_entry* entries;
    int count;
};

// Set by the product module before autoinit runs.
void autoinit_set_tables(const autoinit_phase* phases /* four */);
void autoinit_init();
void autoinit();       // phases 1, 2, 3
void post_autoinit();  // phase 4

void dummyif_init();
void dummy_init();
void dummycmd_init();
void post_dummy_init();
