// Device type "socket": one TCP listener for all socket consoles, one thread
// per accepted connection.
#pragma once

#include <cstdint>

#include "cio_v2/cio.h"

// The product's TCP console configuration (cio_socket_cfg). Peers on
// loopback are always served; others only inside peer_net/peer_mask
// (host byte order; mask 0 serves loopback alone). Anyone else is closed at
// once, as a connection without a free console is.
struct cio_socket_cfg_rec {
    uint32_t port;
    uint32_t peer_net;
    uint32_t peer_mask;
};

constexpr int CIO_SOCKET_SLOTS = 10;
// A send that makes no progress for this long drops its station.
constexpr uint32_t CIO_SOCKET_WR_WAIT_MS = 10000;

void cio_socket_init();  // second registration phase: registers "socket"
cio_dev_obj* cio_socket_create(const void* p_cfg);
int cio_socket_open(cio_dev_obj* p_obj);
int cio_socket_wr(cio_dev_obj* p_obj, const void* p_data, uint32_t len);
int cio_socket_rd(cio_dev_obj* p_obj, void* p_buf, uint32_t len);
void cio_socket_close(cio_dev_obj* p_obj);
// The listener's socket (backlog SOMAXCONN), or -1.
int cio_socket_listen(uint32_t port);
// One accept on the listener's thread; arg1 is the channel's device object.
void cio_socket_accept_connection(uintptr_t arg1, uintptr_t arg2);
// Connections accepted from now on use this send wait (tests shorten it).
void cio_socket_wr_wait_set(uint32_t ms);
int cio_socket_set_nagel(cio_dev_obj* p_obj, int on);
// Whether a peer (IPv4, host byte order) may use a console.
bool cio_socket_peer_ok(const cio_socket_cfg_rec* p_cfg, uint32_t addr);
