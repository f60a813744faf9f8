// HCI command layer: a command-table row becomes an H4 command packet, goes
// out through the Bluetooth layer, and the answering event is read back
// into the buffer. Command routines return 1 for success, 0 for failure; a
// success is a Command Complete with status 0.
//
// Lock: one recursive lock (bt_hci_lock) covers each whole exchange (write,
// wait, read). The driver also holds it over start, stop, the radio tests
// and scripts, the command module over each command, and FM over its own
// exchanges, so that two stations never interleave on the chip.
#pragma once

#include <cstdint>
#include <mutex>

// A row: id, OGF (or the opcode's high byte), OCF (or its low byte), and the
// parameter length, of which only the low byte counts.
struct bt_hci_cmd_t {
    uint8_t id;
    uint8_t ogf;
    uint16_t ocf;
    uint16_t len;
};

constexpr int BT_HCI_RESP_SZ = 261;
// Fewer H4 bytes than a Command Complete's fixed fields are no answer.
constexpr int BT_HCI_MIN_ANSWER = 7;

struct bt_hci_buf {
    const bt_hci_cmd_t* row;
    uint8_t* hdr;       // type, opcode (2), length, parameters
    uint8_t* prm;       // hdr + 4
    uint8_t* resp_hdr;  // BT_HCI_RESP_SZ bytes: the event in H4 form, cleared
    uint8_t* resp_prm;  // resp_hdr + 6
};

struct bt_hci_loc_ver_t {
    uint8_t hci_ver;
    uint16_t hci_rev;
    uint8_t lmp_ver;
    uint16_t manuf;
    uint16_t lmp_sub;
};

std::recursive_mutex& bt_hci_lock();

void bt_hci_init();  // empty: nothing to set up
const bt_hci_cmd_t* bt_hci_cmd_get(int id);  // ids 0 to 15

int bt_hci_cmd_buf_alloc(bt_hci_buf* p_buf, const bt_hci_cmd_t* row);  // 1
void bt_hci_cmd_buf_free(bt_hci_buf* p_buf);
void bt_hci_cmd_bld(bt_hci_buf* p_buf, uint16_t ocf, uint8_t ogf);
int bt_hci_cmd(bt_hci_buf* p_buf);      // the write's result
int bt_hci_raw_cmd(bt_hci_buf* p_buf);  // the row holds the opcode's two bytes
// Waits 100 ms, polls for the answer and reads it; its H4 length, 0 none.
uint16_t bt_hci_evt_resp(bt_hci_buf* p_buf);
int bt_hci_evt_parse(bt_hci_buf* p_buf);  // the code, or 0 for one not accepted
uint8_t bt_hci_evt_code(const bt_hci_buf* p_buf);
uint8_t bt_hci_evt_prm_stat(const bt_hci_buf* p_buf);
uint8_t bt_hci_evt_prm_cmd_stat(const bt_hci_buf* p_buf);
uint8_t* bt_hci_evt_prm_buf(const bt_hci_buf* p_buf);
// Answered by a Command Complete of status 0.
bool bt_hci_evt_ok(const bt_hci_buf* p_buf, uint16_t n);

int bt_hci_reset();
int bt_hci_wr_scan_en(uint8_t mode);
int bt_hci_evt_filt_set(uint8_t type, uint8_t condition, uint8_t auto_accept);
int bt_hci_dut_en();
int bt_hci_rev_txt(char* dst);  // dst: 132 bytes
int bt_hci_loc_ver(bt_hci_loc_ver_t* p_ver);
int bt_hci_rd_dyn_cfg(uint8_t* dst);  // dst: 256 bytes; bytes copied
int bt_hci_ieee_adr_rd(uint8_t* addr);
int bt_le_transmitter_test(uint8_t channel, uint8_t length, uint8_t payload);
int bt_le_receiver_test(uint8_t channel);
int bt_le_test_end(uint16_t* packets);

// A command the caller describes; prm holds 256 bytes. mode not 0: the row's
// OGF and OCF make the opcode; mode 0: they are its high and low bytes.
// Returns the event's length n. On success prm gets the answer: mode not 0,
// n - 6 bytes from the status on (returned count n - 6); mode 0, the whole
// event. On an answer that is not a success prm gets the whole event (n
// bytes), never left showing what was sent. No answer: 0, prm unchanged.
int bt_hci_usr_cmd(bt_hci_cmd_t row, uint8_t* prm, uint8_t mode);
