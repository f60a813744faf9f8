// Modem logging: off, on, log mask and log removal, through an attached
// table. This product attaches none, so every operation fails.
#pragma once

// Each returns 0 on success, non-zero on failure.
struct mdml_co {
    int (*off)();
    int (*on)(const char* p_timestamp);
    int (*set_mask)(const char* p_path);
    int (*rm_log)(const char* p_timestamp);  // null: no text
};

void mdml_init();  // layers phase: no table
void mdml_cmd_co_attach(const mdml_co* p_co);  // null is a broken contract
// 1 while no table (or no slot) is there.
int mdml_off();
int mdml_on(const char* p_timestamp);
int mdml_set_mask(const char* p_path);
int mdml_rm_log(const char* p_timestamp);
