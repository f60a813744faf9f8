// Command channels: a console's device, its line assembly, and the answer
// separators. Module cio (directory cio_v2); the device types are the
// modules cio_tty, cio_socket and cio_stdio.
#pragma once

#include <cstdint>

#include "dcp/dcp.h"
#include "slnk/slnk.h"

struct cio_clnt;

// Common head of every device object.
struct cio_dev_obj {
    int (*open)(cio_dev_obj* p_obj);
    int (*wr)(cio_dev_obj* p_obj, const void* p_data, uint32_t len);
    int (*rd)(cio_dev_obj* p_obj, void* p_buf, uint32_t len);
    void (*close)(cio_dev_obj* p_obj);
    cio_clnt* p_owner;
    void (*rd_cb)(cio_clnt* p_chan);  // cio_cmd_fn
    const void* p_cfg;
    int fd;  // -1 while closed; 0 is a valid descriptor
};

// A device type's four functions, as its objects carry them.
struct cio_dev_fns {
    int (*open)(cio_dev_obj* p_obj);
    int (*wr)(cio_dev_obj* p_obj, const void* p_data, uint32_t len);
    int (*rd)(cio_dev_obj* p_obj, void* p_buf, uint32_t len);
    void (*close)(cio_dev_obj* p_obj);
};
// Fills a fresh head: the type's functions, its configuration, closed.
void cio_dev_obj_init(cio_dev_obj* p_obj, const cio_dev_fns* p_fns, const void* p_cfg);
// Event-loop read callback of a device object (arg1): runs its channel's rd_cb.
void cio_dev_readable(uintptr_t arg1, uintptr_t arg2);

// A named factory of device objects.
struct cio_dev {
    slnk lnk;
    const char* nm;
    cio_dev_obj* (*create)(const void* p_cfg);
};

// Line assembly. Every CR or LF ends a line; CR LF and LF CR are one line
// end, also when split over two reads. A line that fills the buffer without
// an end is dropped up to its end and reported once as over-long.
struct cio_ln {
    uint32_t held;  // bytes of the unfinished line at ln
    uint32_t size;
    char* ln;
    uint8_t end;   // the byte that ended the last line, while its partner may follow
    uint8_t drop;  // dropping an over-long line
};
// p_line is the NUL-ended line without its end, or nullptr for an over-long one.
using cio_ln_fn = void (*)(void* arg, char* p_line);
// Takes n new bytes at ln + held; hands each complete line to fn, in order.
void cio_ln_feed(cio_ln* p_ln, uint32_t n, cio_ln_fn fn, void* arg);
void cio_ln_reset(cio_ln* p_ln);

using cio_parse_fn = int (*)(char* p_line, uint32_t size);

// A channel's answer buffer. The thread that runs a line gathers the
// answer there and sends it once, with its result word and final string.
// It is sent early before raw output, before another thread's write to the
// channel, when it would pass CIO_OUT_SIZE, before the thread waits (the OS
// seam's wait hook) and before the process ends (the end hook). Writes by
// other threads (greeting, reports, traces) leave at once, after it.
struct cio_out;
constexpr uint32_t CIO_OUT_SIZE = 16384;

// One console. The product's list gives name, type and configuration (the
// last three fields); cio_init fills the rest.
struct cio_clnt {
    dcp_clnt_rec clnt;  // first member: the parser hands it back as the channel
    cio_ln cmd;
    cio_dev_obj* p_dev_obj;
    cio_out* p_out;                 // made by cio_init, kept for the process
    const char* const* pp_startup;  // nullptr-ended lines printed at start, or nullptr
    cio_parse_fn parse;             // asked when the parser does not know a line
    const char* name;
    const char* type;
    const void* p_cfg;
};

// Result words by result code; 5 to 7 empty.
extern const char* const cio_dcp_resp[8];

void cio_init(cio_clnt* p_chan, char* p_buf, uint32_t size, const char* name, const char* type,
              const void* p_cfg, const char* const* pp_startup);
void cio_start(cio_clnt* p_chan);
int cio_wr(cio_clnt* p_chan, const void* p_data, uint32_t len);
void cio_print(cio_clnt* p_chan, const char* p_txt);
int cio_dspl(dcp_clnt_rec* p_clnt, unsigned kind, unsigned flag, const char* p_txt);
int cio_bin_tx(dcp_clnt_rec* p_clnt, const uint8_t* p_data, uint32_t len, dcp_done_fn cb, uintptr_t arg);
int cio_bin_rx(dcp_clnt_rec* p_clnt, uint8_t* p_buf, uint32_t len, dcp_done_fn cb, uintptr_t arg);
cio_parse_fn cio_parse_attach(cio_clnt* p_chan, cio_parse_fn fn);
int cio_parse(char* p_line, uint32_t size);  // NOT FOUND
// Reads what the device has and runs the lines that it completes.
void cio_cmd_fn(cio_clnt* p_chan);
// Sends what the calling thread has gathered for its channel (the wait hook).
void cio_flush_mine();
// Sends what every channel has gathered (the end hook).
void cio_flush_all();

// Separators, process-wide. term follows each answer line, final each
// answer. The setters give back the previous bytes (s3: term0 | final0 << 8;
// s4: term1 | final1 << 8 | final2 << 16).
uint32_t cio_s3_set(uint8_t term0, uint8_t final0);
uint32_t cio_s4_set(uint8_t term1, uint8_t final1, uint8_t final2);
// The separators as the calling thread writes them.
const char* cio_cmd_term();
const char* cio_cmd_final();
// A block of raw lines: term CR LF and no final, for answers written by the
// calling thread only (the commanding client), until the matching end.
// Other consoles keep their separators meanwhile. Use these, not the
// setters, around raw blocks.
void cio_raw_begin();
void cio_raw_end();
// An answer line followed by a block the handler sends raw: for the calling
// thread only, term empty and final kept, until the matching end. Other
// consoles and the separators set by s3/s4 stay as they are.
void cio_noterm_begin();
void cio_noterm_end();

// Device types.
void cio_dev_init();  // first registration phase
void cio_dev_reg(cio_dev* p_dev);
cio_dev* cio_dev_find(const char* name);

// The s3 and s4 commands (third registration phase).
void cio_cmd_init();
int do_cio_s3(int id, unsigned action, int count, dcp_val* p_val);
int do_cio_s4(int id, unsigned action, int count, dcp_val* p_val);
