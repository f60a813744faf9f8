// How the QMI stand-in reaches the emulated modems: one local stream socket
// a port, QMUX frames both ways. CTL (service 0) carries the client ids and
// the QMUX-interface messages; two CTL indications of our own carry what a
// real transport would tell the library by itself.
#pragma once

#include <cstdint>
#include <string>

// The phone path of a port's socket.
inline std::string qmi_port_socket(const std::string& port) { return "/dev/socket/qmi/" + port; }

// The ports, the modem behind each (0 local, 1 remote), the connection id.
struct qmi_port_row {
    const char* name;
    int modem;
    int conn_id;
};
inline constexpr qmi_port_row k_qmi_ports[] = {
    {"rmnet0", 0, 0},
    {"rmnet_usb0", 0, 21},
    {"rmnet_sdio0", 1, 21},
    {"rmnet_smux0", 1, 40},
};

// CTL messages.
constexpr uint16_t QMI_CTL_GET_VERSION_INFO = 0x21;
constexpr uint16_t QMI_CTL_GET_CLIENT_ID = 0x22;
constexpr uint16_t QMI_CTL_RELEASE_CLIENT_ID = 0x23;
constexpr uint16_t QMI_CTL_SET_DATA_FORMAT = 0x26;
constexpr uint16_t QMI_CTL_REG_PWR_SAVE_MODE = 0x28;
constexpr uint16_t QMI_CTL_CONFIG_PWR_SAVE_SETTINGS = 0x29;
constexpr uint16_t QMI_CTL_SET_PWR_SAVE_MODE = 0x2A;
constexpr uint16_t QMI_CTL_GET_PWR_SAVE_MODE = 0x2B;
// Indication, TLV 0x01 = the event number (u8): the modem restarted (2) or is back (3).
constexpr uint16_t QMI_CTL_SYS_EVENT_IND = 0xFF00;
// Indication, TLV 0x01 = {u8 service, u8 client id, u16 transaction id}:
// that request failed in transport.
constexpr uint16_t QMI_CTL_TRANSPORT_FAIL_IND = 0xFF01;
