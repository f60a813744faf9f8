// The relay's two local sockets, the QMUX frames on them and the client
// records they give out.
//
// Sockets: the QMUX listener runs on a thread of its own, the tether
// listener on the main thread; each polls its listener and its connections.
// A connection has an id of its own (never reused), an input buffer and an
// output queue. Frames act when complete, so a partial frame holds up
// nobody; a stream that cannot be a QMUX stream (interface byte not 1, length
// field 5 or less, payload over 5,120 bytes) closes its connection.
//
// Output: any thread queues whole frames on a connection by its id
// (modrelay_send_response_to_clients). One writer at a time, under the
// connection's output mutex, writes what the socket takes without blocking:
// a frame that finds the queue empty goes straight from the caller's buffer,
// and what the socket does not take is queued behind what waits; the queue
// goes out when the listener sees the socket writable. So the frames of one
// connection keep the order they were given in. A client whose queue passes
// MODRELAY_OUT_MAX is closed. No thread waits on a client.
//
// Closing a connection, on either socket, releases its client records before
// its descriptor closes.
//
// Peers: only root, system (1000), radio (1001) or a member of group radio,
// bound to a socket file. The peer's socket file is unlinked only when it
// sits directly in the relay's socket directory and is a socket itself.
//
// Client records: one list a service, each under its mutex (a list mutex
// before a record's mutex, and before the client-id mutex). A holder takes a
// reference under the list mutex; a release of a held record only marks it,
// and its last holder frees it, also after a restart emptied the lists.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modrelay/modrelay.h"
#include "qmi/qmi_qmux.h"

// ---- frames -------------------------------------------------------------------

// One connection's input: bytes in, whole frames out.
struct modrelay_frame_reader {
    std::vector<uint8_t> buf;
};
enum : int { MODRELAY_FRAME_BAD = -1, MODRELAY_FRAME_MORE = 0, MODRELAY_FRAME_READY = 1 };
void modrelay_frame_feed(modrelay_frame_reader* r, const uint8_t* p, size_t n);
// The next whole frame (header and payload, taken out of the buffer);
// MORE when it is not complete yet; BAD when the stream cannot go on.
int modrelay_frame_take(modrelay_frame_reader* r, qmux_hdr* h, std::vector<uint8_t>* payload);

// ---- sockets ------------------------------------------------------------------

constexpr const char* MODRELAY_SOCKET_DIR = "/dev/socket/qmux_radio";
constexpr const char* MODRELAY_QMUX_SOCKET = "/dev/socket/qmux_radio/proxy_qmux_connect_socket";
constexpr const char* MODRELAY_TETHER_SOCKET = "/dev/socket/qmux_radio/proxy_tether_connect_socket";
constexpr size_t MODRELAY_OUT_MAX = 1u << 20;
constexpr uint32_t MODRELAY_CONN_ID = 49; // the QMUX connection id of every socket client

// True when a peer of these credentials may use the relay.
bool modrelay_peer_allowed(uint32_t uid, uint32_t gid);
// True when the relay may unlink the peer's socket file at `path`: directly
// in its socket directory, and a socket (not followed through a link).
bool modrelay_peer_file_removable(const char* path);

// Queues one frame for the connection: the QMUX header goes into the 6 bytes
// in front of msg. `conn` is the connection's id. 0, or -1 when the
// connection is gone.
int modrelay_send_response_to_clients(uint8_t* msg, size_t msg_len, int service, uint8_t client_id, uint8_t flags,
                                      uint32_t conn);
// Handles one whole frame of a connection (CTL to a thread of its own,
// service requests on this thread).
void modrelay_process_client_msg(uint32_t conn, const qmux_hdr& h, const uint8_t* payload, size_t n);

// ---- client records -----------------------------------------------------------

// One received frame, handed to the CTL thread or the service path.
struct modrelay_client_request {
    uint32_t conn_id; // 49
    uint32_t service;
    uint8_t client_id;
    uint32_t payload_len;
    uint8_t* payload;
    uint32_t conn; // the socket connection
};
void modrelay_free_client_request(modrelay_client_request** pp);

struct modrelay_client_data {
    modrelay_client_data* next;
    int32_t ref_count;
    uint32_t to_be_deleted;
    uint8_t client_id;
    uint32_t conn_id; // 49
    uint32_t service;
    uint32_t local_valid;
    qmi_client_type local_handle;
    uint32_t remote_valid;
    qmi_client_type remote_handle;
    pthread_mutex_t mutex;
    uint32_t conn;        // the socket connection that asked for it
    uint8_t unlisted;     // taken off its list while held (a restart)
    uint8_t skip_release; // its QMI clients are gone already
};

void modrelay_clients_init();
// A new record at the head of the service's list, with an id that no record
// of the service holds, and a reference for the caller; nullptr when none is free or memory is short (*rc
// says which: -1, -16).
modrelay_client_data* modrelay_client_add(int service, uint32_t conn, int* rc);
modrelay_client_data* modrelay_client_find_and_addref(int service, uint8_t client_id);
void modrelay_client_relref(modrelay_client_data** pp);
int modrelay_release_client_data(uint8_t client_id, int service, bool lock, bool skip);
// A copy of the record taken under the list lock; false when there is none.
bool modrelay_get_client_info(int service, uint8_t client_id, modrelay_client_data* out);
int modrelay_lookup_client_handle(int client_service, const modrelay_client_data* rec, int service, int modem,
                                  qmi_client_type* out);
// Every record of a connection, released with its QMI clients.
void modrelay_release_clients_with_conn(uint32_t conn);
// Called under the service's list lock.
void modrelay_print_client_list(int service);
// How many records the service's list holds (for tests).
int modrelay_client_count(int service);

// The indication callback given to every client the relay opens.
void modrelay_srvc_unsol_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf, unsigned int ind_buf_len,
                                void* ind_cb_data);
