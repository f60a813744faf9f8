// The QMI client library: clients of one QMI service on one modem port,
// messages as C structures that the service's IDL object encodes.
//
// Threads: callbacks (responses, indications) run on the library's own
// threads, one per port connection, never inside the call that caused them.
// Every accepted asynchronous request gets exactly one response callback:
// its answer, or a transport error when the client is released, the port
// vanishes or the modem fails the request in transport. A release may be
// called from a callback. The synchronous send refuses to run on a library
// thread (it would wait for the thread it blocks).
#pragma once

#include <cstdint>

#include "qmi/qmi_idl_lib.h"

using qmi_client_error_type = int;

// Results of the library's calls.
enum : int {
    QMI_NO_ERR = 0,
    QMI_INTERNAL_ERR = -1,
    QMI_SERVICE_ERR = -2,
    QMI_TIMEOUT_ERR = -3,
    QMI_EXTENDED_ERR = -4,
    QMI_PORT_NOT_OPEN_ERR = -5,
    QMI_CLIENT_ALLOC_FAILURE = -15,
    QMI_CLIENT_TRANSPORT_ERR = -16,
    QMI_CLIENT_PARAM_ERR = -17,
    QMI_CLIENT_INVALID_CLNT = -18,
    QMI_CLIENT_NOT_ALLOWED = -19, // a synchronous send on a library thread
};

struct qmi_client_struct;
using qmi_client_type = qmi_client_struct*;
using qmi_txn_handle = uint32_t;

using qmi_client_recv_msg_async_cb = void (*)(qmi_client_type user_handle, unsigned int msg_id,
                                              void* resp_c_struct, unsigned int resp_c_struct_len,
                                              void* resp_cb_data, qmi_client_error_type transp_err);
using qmi_client_ind_cb = void (*)(qmi_client_type user_handle, unsigned int msg_id, void* ind_buf,
                                   unsigned int ind_buf_len, void* ind_cb_data);

// Opens a client of the object's service on a port ("rmnet0", "rmnet_sdio0",
// "rmnet_usb0", "rmnet_smux0"). Indications of the service reach ind_cb with
// the raw TLV bytes. QMI_NO_ERR, or the modem's or the transport's error.
qmi_client_error_type qmi_client_init(const char* port, qmi_idl_service_object_type service_obj,
                                      qmi_client_ind_cb ind_cb, void* ind_cb_data,
                                      qmi_client_type* user_handle);
// Ends the client; its outstanding requests end with a transport error.
qmi_client_error_type qmi_client_release(qmi_client_type user_handle);

// Encodes the request and sends it; the response is decoded into
// resp_c_struct (resp_c_struct_len bytes, which the caller keeps until the
// callback) and handed to resp_cb.
qmi_client_error_type qmi_client_send_msg_async(qmi_client_type user_handle, unsigned int msg_id,
                                                void* req_c_struct, unsigned int req_c_struct_len,
                                                void* resp_c_struct, unsigned int resp_c_struct_len,
                                                qmi_client_recv_msg_async_cb resp_cb, void* resp_cb_data,
                                                qmi_txn_handle* txn_handle);
// The same, waiting up to timeout_msecs for the response.
qmi_client_error_type qmi_client_send_msg_sync(qmi_client_type user_handle, unsigned int msg_id,
                                               void* req_c_struct, unsigned int req_c_struct_len,
                                               void* resp_c_struct, unsigned int resp_c_struct_len,
                                               unsigned int timeout_msecs);

// Through the client's service object.
qmi_client_error_type qmi_client_message_decode(qmi_client_type user_handle, qmi_idl_type_of_message_type type,
                                                unsigned int msg_id, const void* msg_buf, unsigned int msg_buf_len,
                                                void* c_struct, unsigned int c_struct_len);
qmi_client_error_type qmi_client_message_encode(qmi_client_type user_handle, qmi_idl_type_of_message_type type,
                                                unsigned int msg_id, const void* c_struct, unsigned int c_struct_len,
                                                void* msg_buf, unsigned int msg_buf_len, unsigned int* msg_len);
