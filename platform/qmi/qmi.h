// The legacy QMI library: start-up with its system-event callback, port
// names to connection ids, the QMUX interface of a connection, the standard
// TLV helpers and the signal wait.
#pragma once

#include <pthread.h>

#include <cstdint>

// System events: a modem restarts (its clients are gone) or is back.
enum qmi_sys_event_type : int {
    QMI_SYS_EVENT_INVALID = 0,
    QMI_SYS_EVENT_MODEM_OUT_OF_SERVICE_IND = 2,
    QMI_SYS_EVENT_MODEM_IN_SERVICE_IND = 3,
};
// Runs on a library thread.
using qmi_sys_event_rx_hdlr = void (*)(qmi_sys_event_type event_id, void* event_info, void* user_data);

// Starts the library; the handle (> 0), or a negative error.
int qmi_init(qmi_sys_event_rx_hdlr event_rx_hdlr, void* event_user_data);
// Ends it: every client released, the event callback forgotten.
int qmi_release(int init_handle);

// rmnet0 0; rmnet_sdio0 and rmnet_usb0 21; rmnet_smux0 40; -1 otherwise.
int qmi_linux_get_conn_id_by_name(const char* port);

// The QMUX interface of the modems' connections.
using qmi_qmux_if_hndl_t = void*;
qmi_qmux_if_hndl_t qmi_service_get_qmux_if_handle();

enum qmi_qmux_if_msg_id_type : int {
    QMI_QMUX_IF_SET_DATA_FORMAT_MSG_ID = 3,
    QMI_QMUX_IF_REG_PWR_SAVE_MODE_MSG_ID = 6,
    QMI_QMUX_IF_CONFIG_PWR_SAVE_SETTINGS_MSG_ID = 7,
    QMI_QMUX_IF_SET_PWR_STATE_MSG_ID = 8,
    QMI_QMUX_IF_GET_PWR_STATE_MSG_ID = 9,
    QMI_QMUX_IF_GET_VERSION_INFO = 10,
};

constexpr int QMI_QMUX_IF_MAX_VERSIONS = 48;
constexpr int QMI_QMUX_IF_MAX_IND_IDS = 32;

// The command and answer area: the request's values go in, the answer's
// values come back at the start of the same area.
union qmi_qmux_if_cmd_rsp_type {
    struct {
        uint8_t data_format;
        uint16_t link_protocol;
    } set_data_format;
    struct {
        uint32_t report_state;
    } reg_pwr_save_mode;
    struct {
        uint32_t pwr_state;
        uint8_t service;
        int32_t num_indication_ids;
        uint16_t indication_ids[QMI_QMUX_IF_MAX_IND_IDS];
    } config_pwr_save_settings;
    struct {
        uint32_t pwr_state;
    } set_pwr_state;
    struct {
        uint32_t pwr_state;
    } get_pwr_state;
    struct {
        int32_t count;
        struct {
            uint8_t service;
            uint16_t major;
            uint16_t minor;
        } entries[QMI_QMUX_IF_MAX_VERSIONS];
    } version_info;
};

// Sends one QMUX-interface message on the connection and waits up to
// timeout_secs; the modem's error goes to *qmi_err. 0 or an error.
int qmi_qmux_if_send_if_msg_to_qmux(qmi_qmux_if_hndl_t handle, qmi_qmux_if_msg_id_type msg_id, int conn_id,
                                    qmi_qmux_if_cmd_rsp_type* cmd_data, int* qmi_err, int timeout_secs);

// Standard TLVs {1-byte type, 2-byte length, value}. Both move *msg_buf past
// the TLV and lower *msg_buf_size; they return the bytes taken, or a
// negative value (nothing moved) when the TLV does not fit.
int qmi_util_read_std_tlv(unsigned char** msg_buf, int* msg_buf_size, unsigned long* type, unsigned long* length,
                          unsigned char** value);
int qmi_util_write_std_tlv(unsigned char** msg_buf, int* msg_buf_size, unsigned long type, unsigned long length,
                           const void* value);

// A flag behind a mutex and a condition, for one waiter.
struct qmi_linux_signal_data_type {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int signaled;
};
void qmi_linux_init_signal_data(qmi_linux_signal_data_type* sig);
void qmi_linux_destroy_signal_data(qmi_linux_signal_data_type* sig);
void qmi_linux_lock_signal(qmi_linux_signal_data_type* sig);
void qmi_linux_unlock_signal(qmi_linux_signal_data_type* sig);
// Sets the flag and wakes the waiter (takes the mutex itself).
void qmi_linux_send_signal(qmi_linux_signal_data_type* sig);
// With the mutex held: waits until the flag is set; 0, or QMI_TIMEOUT_ERR
// after timeout_ms. Returns with the mutex unlocked.
int qmi_linux_wait_for_sig_with_timeout(qmi_linux_signal_data_type* sig, int timeout_ms);
