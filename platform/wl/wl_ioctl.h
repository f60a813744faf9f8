// The WLAN driver's public "wl" interface, as the RF test tool and the
// emulated chip both use it: the private request record, the driver command
// numbers, the named variables and the layouts of the records they carry.
// Values are little-endian, as on the phone.
#pragma once

#include <cstddef>
#include <cstdint>

// Socket requests on an interface: the driver's private request and ethtool.
constexpr unsigned long WL_SIOCDEVPRIVATE = 0x89F0;
constexpr unsigned long WL_SIOCETHTOOL = 0x8946;
constexpr uint32_t WL_ETHTOOL_GDRVINFO = 3;

// What the interface request's data points at for SIOCDEVPRIVATE. The last
// two words are the driver's (used and needed length); callers leave them.
struct wl_ioctl {
    uint32_t cmd;
    void* buf;
    uint32_t len;
    uint8_t set;
    uint32_t used;
    uint32_t needed;
};

// Driver commands.
enum : uint32_t {
    WLC_GET_MAGIC = 0,
    WLC_GET_VERSION = 1,
    WLC_UP = 2,
    WLC_DOWN = 3,
    WLC_SET_PLCPHDR = 36,
    WLC_SCAN = 50,
    WLC_SCAN_RESULTS = 51,
    WLC_SET_COUNTRY = 84,
    WLC_FREQ_ACCURACY = 92,
    WLC_GET_REVINFO = 98,
    WLC_SET_SCANSUPPRESS = 116,
    WLC_SET_BAND = 142,
    WLC_GET_UP = 162,
    WLC_OUT = 163,
    WLC_GET_VAR = 262,
    WLC_SET_VAR = 263,
};

constexpr uint32_t WLC_IOCTL_MAGIC = 0x14E46C77;
constexpr uint32_t WLC_IOCTL_VERSION = 2;
constexpr int32_t WLC_BAND_5G = 1;
constexpr int32_t WLC_BAND_2G = 2;

// A named-variable request: the name, its NUL, the value; the driver answers
// a read at the start of the same buffer.
constexpr size_t WL_VAR_BUF = 256;

// "counters": the record the driver returns (u16 version, u16 length, then
// 32-bit counters), read into a buffer of this size.
constexpr size_t WL_COUNTERS_BUF = 1536;
constexpr size_t WL_CNT_RXBADFCS = 272;
constexpr size_t WL_CNT_RXBADPLCP = 276;
constexpr size_t WL_CNT_PKTENGRXDUCAST = 652;
constexpr size_t WL_CNT_PKTENGRXDMCAST = 656;
constexpr size_t WL_CNT_LEN = 660; // the record up to the last counter used

// "pkteng": the packet-engine record.
struct wl_pkteng {
    uint32_t flags;
    uint32_t delay;   // microseconds between frames
    uint32_t nframes; // 0: until stopped
    uint32_t length;  // frame length in bytes
    uint8_t seqno;
    uint8_t dest[6];
    uint8_t src[6];
    uint8_t reserved[3];
};
static_assert(sizeof(wl_pkteng) == 32 && offsetof(wl_pkteng, dest) == 17 && offsetof(wl_pkteng, src) == 23);
enum : uint32_t {
    WL_PKTENG_TX_START = 1,
    WL_PKTENG_TX_STOP = 2,
    WL_PKTENG_RX_START = 4,
    WL_PKTENG_RX_STOP = 8,
};

// WLC_SCAN parameters (64 bytes).
constexpr size_t WL_SCAN_PARAMS_LEN = 64;
constexpr size_t WL_SCAN_SSID = 0;   // u32 length, 32 bytes
constexpr size_t WL_SCAN_BSSID = 36; // 6 bytes
constexpr size_t WL_SCAN_BSS_TYPE = 42;
constexpr size_t WL_SCAN_TYPE = 43;
constexpr size_t WL_SCAN_NPROBES = 44; // then the active, passive and home times, s32 each
constexpr size_t WL_SCAN_CHANNELS = 60;

// WLC_SCAN_RESULTS: u32 buffer length, u32 version, u32 count, then the BSS
// entries; each starts with u32 version, u32 length (its size) and the BSSID.
constexpr size_t WL_SCAN_RESULTS_LEN = 130048;
constexpr size_t WL_SCAN_RESULTS_HEAD = 12;
constexpr size_t WL_BSS_LENGTH = 4;
constexpr size_t WL_BSS_BSSID = 8;
constexpr size_t WL_BSS_MIN = WL_BSS_BSSID + 6;
constexpr size_t WL_BSS_INFO_LEN = 128; // what the driver reports per entry

// WLC_GET_REVINFO: 17 u32 in this order.
constexpr size_t WL_REVINFO_WORDS = 17;
constexpr const char* wl_revinfo_fields[WL_REVINFO_WORDS] = {
    "vendorid", "deviceid", "radiorev", "chiprev", "corerev", "boardid", "boardvendor", "boardrev", "driverrev",
    "ucoderev", "bus", "chipnum", "phytype", "phyrev", "anarev", "chippkg", "nvramrev",
};
constexpr size_t WL_REVINFO_DRIVERREV = 8;

// Per-subband RSSI offsets: a leading byte, then the offsets (signed bytes).
struct wl_rssi_offset_var {
    const char* name;
    uint32_t size; // leading byte and offsets
};
constexpr size_t WL_RSSI_SUBBANDS = 5;
constexpr wl_rssi_offset_var wl_rssi_offset_vars[WL_RSSI_SUBBANDS] = {
    {"phy_rssi_gain_delta_2g", 5},   {"phy_rssi_gain_delta_5gl", 7}, {"phy_rssi_gain_delta_5gml", 7},
    {"phy_rssi_gain_delta_5gmu", 7}, {"phy_rssi_gain_delta_5gh", 7},
};
constexpr size_t WL_RSSI_OFFSET_BUF = 28;
