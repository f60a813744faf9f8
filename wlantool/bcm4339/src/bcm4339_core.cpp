// Chip access: the request transport, named variables, the interface check,
// radio up and down, and the radio settings.
#include "bcm4339/bcm4339.h"

#include "os/os.h"

#include <linux/ethtool.h>
#include <net/if.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

namespace {

// Together these allow about three seconds (600 polls of 5 ms) for the radio to come up or go
// down, plus the time of the requests themselves.
constexpr int POLLS = 600;
constexpr uint32_t POLL_US = 5000;

// The interface request on the stack, in the host's layout, addressed to at
// most 15 characters of the stored name.
void make_ifreq(struct ifreq* ifr, const char* ifname, void* data)
{
    // Clearing the whole request first is what terminates the name, since strncpy adds no
    // terminator to a name that fills all 15 characters. Only the pointer to `data` is stored, so
    // the caller's record must live until the ioctl has returned.
    memset(ifr, 0, sizeof *ifr);
    strncpy(ifr->ifr_name, ifname, IFNAMSIZ - 1);
    ifr->ifr_data = static_cast<char*>(data);
}

int set_word(const char* ifname, uint32_t cmd, int32_t v)
{
    return bcm4339_WLTstCore_ioctl(ifname, cmd, &v, sizeof v, 1);
}

int setvar_word(const char* ifname, const char* name, int32_t v)
{
    return bcm4339_WLTstCore_ioctl_setvar(ifname, name, &v, sizeof v);
}

// `bits` is ORed with the channel number to form the chanspec. The rows from code 4 on already
// contain 0xC000, so they leave `band_bits` off.
struct bw_row {
    uint16_t bits;
    bool band_bits; // OR 0xC000 on a 5 GHz channel
    bool mimo_txbw;
};
// By bandwidth code 0 to 10.
constexpr bw_row bw_tab[] = {
    {0x1000, true, false}, {0x1800, true, true}, {0x1800, true, true}, {0x1900, true, true},
    {0xE100, false, false}, {0xE100, false, false}, {0xE200, false, false}, {0xE000, false, false},
    {0xE100, false, false}, {0xE200, false, false}, {0xE300, false, false},
};

// The rate table, row by row from its groups.
struct rate_group {
    // Both the index range and the bandwidth range are inclusive. The groups follow one another
    // without a gap from 0 to 102, and make_rates() relies on that to fill every entry.
    int first, last;
    uint32_t encoding;
    bool sgi;
    int bw_min, bw_max;
    uint32_t bw_bits;
};
// The encoding sits in the top byte, clear of the bandwidth bits and the rate bits, so SetRate can
// OR the parts together.
constexpr uint32_t ENC_LEGACY = 0, ENC_HT = 0x01000000, ENC_VHT = 0x02000000;
constexpr rate_group rate_groups[] = {
    {0, 12, ENC_LEGACY, false, 0, 0, 0x00010000},  {13, 20, ENC_HT, false, 0, 0, 0x00010000},
    {21, 28, ENC_HT, true, 0, 0, 0x00010000},      {29, 36, ENC_HT, false, 1, 3, 0x00020000},
    {37, 44, ENC_HT, true, 1, 3, 0x00020000},      {45, 53, ENC_VHT, false, 0, 0, 0x00010000},
    {54, 62, ENC_VHT, true, 0, 0, 0x00010000},     {63, 72, ENC_VHT, false, 1, 3, 0x00020000},
    {73, 82, ENC_VHT, true, 1, 3, 0x00020000},     {83, 92, ENC_VHT, false, 4, 10, 0x00030000},
    {93, 102, ENC_VHT, true, 4, 10, 0x00030000},
};
// Index 4 is a placeholder that SetRate refuses, and the 5 at index 2 stands for 5.5 Mbit/s, whose
// missing half SetRate adds back.
constexpr uint8_t legacy_rates[13] = {1, 2, 5, 11, 0, 6, 9, 12, 18, 24, 36, 48, 54};

const rate_group& group_of(int index)
{
    for (const rate_group& g : rate_groups)
        if (index >= g.first && index <= g.last)
            return g;
    // Reached only for an index outside 0 to 102, which SetRate turns away before it asks for the
    // group.
    return rate_groups[0];
}

constexpr std::array<WLTstRateEntry, BCM4339_RATES> make_rates()
{
    std::array<WLTstRateEntry, BCM4339_RATES> t{};
    for (const rate_group& g : rate_groups)
        for (int i = g.first; i <= g.last; ++i) {
            // Outside the legacy group the rate is the position within the group: index 85 lies in
            // the group starting at 83, so it becomes MCS 2.
            uint8_t r = g.encoding == ENC_LEGACY ? legacy_rates[i] : static_cast<uint8_t>(i - g.first);
            t[static_cast<size_t>(i)] = {g.encoding, static_cast<uint8_t>(i), r, g.sgi ? uint8_t(1) : uint8_t(0), 0};
        }
    return t;
}
constexpr std::array<WLTstRateEntry, BCM4339_RATES> rate_tab = make_rates();
// These entries sit on or near group borders, so a shifted range stops the build: 20 - 13 gives 7,
// and 72 - 63 gives 9.
static_assert(rate_tab[2].rate == 5 && rate_tab[20].rate == 7 && rate_tab[72].rate == 9 && rate_tab[102].sgi == 1);

constexpr int32_t preamble_tab[5] = {0, 1, -1, -1, -1};

// A row covers `first` and every `step`th channel after it, up to and including `last`. `code` is
// a bandwidth code and also the index into bw_names, which is why that table has empty texts at
// the unused 2 and 3.
struct autobw_row {
    int first, last, step;
    int32_t code;
};
constexpr autobw_row autobw_tab[] = {
    {1, 16, 1, 0},   {36, 140, 4, 0}, {149, 221, 4, 0}, {38, 134, 8, 1}, {151, 223, 8, 1},
    {42, 122, 16, 4}, {155, 219, 16, 4},
};
constexpr const char* bw_names[] = {"20Mhz", "40Mhz", "", "", "80Mhz"};

} // namespace

const WLTstRateEntry* bcm4339_rate_tab() { return rate_tab.data(); }

// ---- transport ----------------------------------------------------------------

int bcm4339_WLTstCore_ioctl(const char* ifname, uint32_t cmd, void* buf, uint32_t len, uint8_t set)
{
    // The datagram socket carries no traffic; it only gives the ioctl a descriptor. Each request
    // opens its own and closes it again, so nothing has to be kept in the context.
    int s = os_socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        WLTst_log("[%s] ERR:Create Socket Error\n", __func__);
        return 1;
    }
    WLTst_log("[%s] Send IOCTL data (cmd: %u) (length: %u) (set: %d)\n", __func__, cmd, len, set);
    // The request is nested: ifr points to `io`, and `io` points to the caller's buffer. Both
    // records are on this stack frame, which is enough because the ioctl is finished before the
    // function returns.
    wl_ioctl io{cmd, buf, len, set, 0, 0};
    struct ifreq ifr;
    make_ifreq(&ifr, ifname, &io);
    int r = os_ioctl(s, WL_SIOCDEVPRIVATE, &ifr);
    // Closing comes before the result is looked at, so the failure path releases the descriptor
    // too.
    os_close(s);
    if (r < 0) {
        WLTst_log("[%s] ERR:Ioctl ERROR [cmd=%u]\n", __func__, cmd);
        return 1;
    }
    return 0;
}

// Lays out the variable's name with its terminator, followed directly by the data, and returns the
// bytes used. "mpc" with a 4-byte value takes 4 + 4 = 8. If the two don't fit, it returns 0, sets
// *err to -1 and leaves the buffer untouched.
uint32_t bcm4339_WLTstCore_iomkbuf(const char* name, const void* data, uint32_t datalen, void* buf, uint32_t buflen,
                                   int* err)
{
    size_t namelen = strlen(name) + 1;
    if (namelen + datalen > buflen) {
        WLTst_log("[%s] ERR:Buffer too short\n", __func__);
        *err = -1;
        return 0;
    }
    memcpy(buf, name, namelen);
    // A read passes a null `data` with length 0, and memcpy must not be given a null pointer even
    // for no bytes.
    if (datalen)
        memcpy(static_cast<char*>(buf) + namelen, data, datalen);
    *err = 0;
    return static_cast<uint32_t>(namelen + datalen);
}

int bcm4339_WLTstCore_ioctl_getvar(const char* ifname, const char* name, void* dst, uint32_t len)
{
    uint8_t buf[WL_VAR_BUF] = {};
    int err = 0;
    bcm4339_WLTstCore_iomkbuf(name, nullptr, 0, buf, sizeof buf, &err);
    if (err) {
        WLTst_log("[%s] ERR:building the buffer to send..\n", __func__);
        return 1;
    }
    // The same buffer carries the name out and the value back, so its full size is passed and not
    // just the length of the name.
    if (bcm4339_WLTstCore_ioctl(ifname, WLC_GET_VAR, buf, sizeof buf, 0)) {
        WLTst_log("[%s] ERR:get %s\n", __func__, name);
        return 1;
    }
    // At most WL_VAR_BUF bytes are copied. A larger `len` leaves the rest of `dst` as it was, and
    // a failed request leaves all of it unchanged.
    memcpy(dst, buf, len < sizeof buf ? len : sizeof buf);
    return 0;
}

int bcm4339_WLTstCore_ioctl_setvar(const char* ifname, const char* name, const void* data, uint32_t len)
{
    uint8_t buf[WL_VAR_BUF] = {};
    int err = 0;
    uint32_t n = bcm4339_WLTstCore_iomkbuf(name, data, len, buf, sizeof buf, &err);
    if (err) {
        WLTst_log("[%s] ERR:building the buffer to send..\n", __func__);
        return 1;
    }
    // Only the `n` bytes in use are sent, unlike a read, as no reply has to fit.
    if (bcm4339_WLTstCore_ioctl(ifname, WLC_SET_VAR, buf, n, 1)) {
        WLTst_log("[%s] ERR:set %s\n", __func__, name);
        return 1;
    }
    return 0;
}

// ---- interface --------------------------------------------------------------------

int bcm4339_WLTstCore_DevStat(WLTstState* ctx)
{
    // A failed request and a radio that is down both give 0. WlanUp therefore keeps polling
    // through request errors, while WlanDown takes either one as the end of its wait.
    uint32_t up = 0;
    if (bcm4339_WLTstCore_ioctl(ctx->ifname, WLC_GET_UP, &up, sizeof up, 0)) {
        WLTst_log("[%s] ERR:WLC_GET_UP ioctl\n", __func__);
        return 0;
    }
    if (up) {
        WLTst_log("[%s] Device is up!\n", __func__);
        return 1;
    }
    WLTst_log("[%s] Device is not up yet..\n", __func__);
    return 0;
}

// Asks the network driver for its name through ethtool and accepts any that begins with "wl". It
// takes the interface name as an argument because SocketInit calls it before the name is stored in
// the context.
static int bcm4339_WLTstCore_GetDevType(const char* ifname)
{
    int s = os_socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        WLTst_log("[%s] ERR:Create Socket\n", __func__);
        WLTst_log("[%s] ERR:GetDevType\n", __func__);
        return 0;
    }
    struct ethtool_drvinfo info;
    memset(&info, 0, sizeof info);
    info.cmd = WL_ETHTOOL_GDRVINFO;
    struct ifreq ifr;
    make_ifreq(&ifr, ifname, &info);
    int r = os_ioctl(s, WL_SIOCETHTOOL, &ifr);
    os_close(s);
    if (r < 0)
        WLTst_log("[%s] ERR:SIOCETHTOOL\n", __func__);
    // The result is tested first, so the driver text is compared only when the request has filled
    // it.
    if (r < 0 || strncmp(info.driver, "wl", 2) != 0) {
        WLTst_log("[%s] ERR:GetDevType\n", __func__);
        return 0;
    }
    return 1;
}

// The tests form one chain, so the first that fails logs its reason and the later ones are
// skipped. The magic has to match exactly, while the version may be equal to or lower than
// WLC_IOCTL_VERSION; only a higher one is refused.
static int bcm4339_WLTstCore_check(WLTstState* ctx)
{
    WLTst_log("[%s] PAR_CHK: DevCheck\n", __func__);
    uint32_t magic = 0xFFFFFFFF;
    uint32_t version = 0;
    bool ok = false;
    if (bcm4339_WLTstCore_ioctl(ctx->ifname, WLC_GET_MAGIC, &magic, sizeof magic, 0))
        WLTst_log("[%s] ERR:WLC_GET_MAGIC ioctl\n", __func__);
    else if (magic != WLC_IOCTL_MAGIC)
        WLTst_log("[%s] ERR:Magic mismatch (val=0x%X, ref=0x%X)\n", __func__, magic, WLC_IOCTL_MAGIC);
    else if (bcm4339_WLTstCore_ioctl(ctx->ifname, WLC_GET_VERSION, &version, sizeof version, 0))
        WLTst_log("[%s] ERR:WLC_GET_VERSION ioctl\n", __func__);
    else if (version > WLC_IOCTL_VERSION)
        WLTst_log("[%s] ERR:Version mismatch (val=0x%X, ref=0x%X)\n", __func__, version, WLC_IOCTL_VERSION);
    else
        ok = true;
    if (!ok)
        WLTst_log("[%s] ERR:devcheck\n", __func__);
    return ok ? 1 : 0;
}

int bcm4339_WLTstCore_SocketInit(WLTstState* ctx, const char* ifname)
{
    if (!bcm4339_WLTstCore_GetDevType(ifname))
        return 0;
    WLTst_log("[%s] GetDevType OK \n", __func__);
    // Always terminated: the name field is 16 bytes, interface names 15.
    memset(ctx->ifname, 0, sizeof ctx->ifname);
    // The name has to be in the context before the check below, which sends its requests to
    // ctx->ifname. It stays there even if that check fails.
    strncpy(ctx->ifname, ifname, sizeof ctx->ifname - 1);
    if (!bcm4339_WLTstCore_check(ctx))
        return 0;
    WLTst_log("[%s] SocketInit=%s OK\n", __func__, ctx->ifname);
    return 1;
}

// ---- radio up and down ------------------------------------------------------------

int bcm4339_WLTstCore_WlanUp(WLTstState* ctx, int mode)
{
    WLTst_log("[%s] mode = %d\n", __func__, mode);
    WLTst_log("[%s] PAR_CHK: WLC_UP\n", __func__);
    if (bcm4339_WLTstCore_ioctl(ctx->ifname, WLC_UP, nullptr, 0, 1)) {
        WLTst_log("[%s] ERR:WLC_UP..\n", __func__);
        return 0;
    }
    int attempt = POLLS;
    // Leaving through the break keeps `attempt` at 1 or more, so 0 afterwards can only mean that
    // all polls were used up.
    for (; attempt > 0; --attempt) {
        WLTst_log("[%s] Check devstat. Attempt=#%d\n", __func__, attempt);
        if (bcm4339_WLTstCore_DevStat(ctx))
            break;
        WLTst_usleep(POLL_US);
    }
    if (attempt == 0) {
        WLTst_log("[%s] ERR:Timeout! Device not ready..\n", __func__);
        return 0;
    }
    // The counter runs downwards, so this turns it into polls made: 600 left means 1 attempt, 1
    // left means 600.
    WLTst_log("[%s] Device Ready, attempt(s)=%d\n", __func__, POLLS + 1 - attempt);
    // Mode 1 needs the radio up and nothing else; every other mode goes on to the two variables
    // and the country setting.
    if (mode == 1)
        return 1;
    if (setvar_word(ctx->ifname, "mpc", 0)) {
        WLTst_log("[%s] ERR:mpc..\n", __func__);
        return 0;
    }
    if (setvar_word(ctx->ifname, "phy_watchdog", 0)) {
        WLTst_log("[%s] ERR:phy_watchdog off error ..\n", __func__);
        return 0;
    }
    // The terminator is part of the request: all four bytes are sent.
    char country[4] = {'A', 'L', 'L', 0};
    if (bcm4339_WLTstCore_ioctl(ctx->ifname, WLC_SET_COUNTRY, country, sizeof country, 1)) {
        WLTst_log("[%s] ERR:WLC_SET_COUNTRY..\n", __func__);
        return 0;
    }
    return 1;
}

int bcm4339_WLTstCore_WlanDown(WLTstState* ctx)
{
    WLTst_log("[%s] PAR_CHK: WLC_DOWN\n", __func__);
    if (bcm4339_WLTstCore_ioctl(ctx->ifname, WLC_DOWN, nullptr, 0, 1)) {
        WLTst_log("[%s] ERR:bringing wireless part down..\n", __func__);
        return 0;
    }
    // Uses the same limit as WlanUp, but success returns from inside the loop, so getting past it
    // means the time ran out.
    for (int attempt = POLLS; attempt > 0; --attempt) {
        WLTst_log("[%s] Check devstat down. Attempt=#%d\n", __func__, attempt);
        if (!bcm4339_WLTstCore_DevStat(ctx)) {
            WLTst_log("[%s] Wireless down, attempt(s)=%d\n", __func__, POLLS + 1 - attempt);
            return 1;
        }
        WLTst_usleep(POLL_US);
    }
    WLTst_log("[%s] ERR:Timeout! WLAN down failed..\n", __func__);
    return 0;
}

int bcm4339_WLTstCore_WlanOut(WLTstState* ctx)
{
    // There is no polling here, so success means that the driver accepted the request.
    if (bcm4339_WLTstCore_ioctl(ctx->ifname, WLC_OUT, nullptr, 0, 1)) {
        WLTst_log("[%s] ERR:bringing wireless part out..\n", __func__);
        return 0;
    }
    WLTst_log("[%s] Wireless OUT \n", __func__);
    return 1;
}

// ---- settings -------------------------------------------------------------------------

int bcm4339_WLTstCore_SetBand(WLTstState* ctx, int32_t channel, int32_t* band)
{
    if (channel < 1 || channel > 224) {
        WLTst_log("[%s] ERR:Invalid channel=%d..\n", __func__, channel);
        return 0;
    }
    // Channel 14 is the last of the 2.4 GHz band. The caller's `band` is filled before the request
    // goes out, so it holds the band even when the request fails, but stays unchanged for an
    // invalid channel. SetRate takes this value to choose its variable.
    int32_t b = channel <= 14 ? WLC_BAND_2G : WLC_BAND_5G;
    *band = b;
    if (set_word(ctx->ifname, WLC_SET_BAND, b)) {
        WLTst_log("[%s] ERR:WLC_SET_BAND..\n", __func__);
        return 0;
    }
    WLTst_log("[%s] SetBand OK=%s\n", __func__, b == WLC_BAND_2G ? "WLC_BAND_2G" : "WLC_BAND_5G");
    return 1;
}

bool bcm4339_chanspec(int32_t channel, int32_t bw, uint32_t* chanspec, bool* mimo_txbw)
{
    if (bw < 0 || bw > 10)
        return false;
    const bw_row& r = bw_tab[bw];
    // Channel 6 with code 0 gives 0x1006. Channel 36 with code 0 gives 0x1024 here, and the 5 GHz
    // bits below make it 0xD024. Channel 42 with code 4 gives 0xE12A at once. A refused code
    // leaves both outputs unwritten.
    uint32_t cs = static_cast<uint32_t>(channel) | r.bits;
    if (r.band_bits && channel > 14)
        cs |= 0xC000;
    *chanspec = cs;
    *mimo_txbw = r.mimo_txbw;
    return true;
}

int bcm4339_WLTstCore_SetChannel(WLTstState* ctx, int32_t channel, int32_t bw)
{
    if (channel < 1 || channel > 224) {
        WLTst_log("[%s] ERR:Invalid channel..\n", __func__);
        return 0;
    }
    uint32_t cs = 0;
    bool mimo = false;
    if (!bcm4339_chanspec(channel, bw, &cs, &mimo))
        return 0;
    WLTst_log("[%s] PAR_CHK(chanspec) val=(0x%X)\n", __func__, cs);
    if (setvar_word(ctx->ifname, "chanspec", static_cast<int32_t>(cs))) {
        WLTst_log("[%s] ERR:IOCTL=chanspec..\n", __func__);
        return 0;
    }
    // Set for codes 1 to 3 only, and sent after the chanspec has been accepted.
    if (mimo) {
        WLTst_log("[%s] PAR_CHK: mimo_txbw [par=%d]\n", __func__, 4);
        if (setvar_word(ctx->ifname, "mimo_txbw", 4)) {
            WLTst_log("[%s] ERR:mimo txbw..\n", __func__);
            return 0;
        }
    }
    WLTst_log("[%s] SetChannel=%d OK\n", __func__, channel);
    return 1;
}

int bcm4339_WLTstCore_SetRate(WLTstState* ctx, wl_pkteng* rec, int32_t rate, int32_t bw, int32_t band)
{
    // This test and the next keep the index within 0 to 102 for the table access below, leaving
    // out the placeholder 4.
    if (rate == 4 || rate >= BCM4339_RATES) {
        WLTst_log("[%s] ERR:Unsupported rate=%d..\n", __func__, rate);
        return 0;
    }
    if (rate < 0) {
        WLTst_log("[%s] ERR:Unsupported rate value bw=%d rate=%d\n", __func__, bw, rate);
        return 0;
    }
    const rate_group& g = group_of(rate);
    // Each group fits a fixed range of bandwidth codes: rate 29 needs 1 to 3, so with code 0 it is
    // refused before anything is sent.
    if (bw < g.bw_min || bw > g.bw_max) {
        WLTst_log("[%s] ERR:Band-Rate mismatch bw=%d rate=%d\n", __func__, bw, rate);
        return 0;
    }
    const WLTstRateEntry& e = rate_tab[static_cast<size_t>(rate)];
    // The word is built from encoding, bandwidth, short guard interval and rate. Rate 94 with code
    // 4 is MCS 1 of the last group: 0x02000000, 0x00030000, 0x00800000 and 0x11 combine to
    // 0x02830011.
    uint32_t rspec = e.encoding | g.bw_bits | (e.sgi ? 0x00800000u : 0u);
    switch (e.encoding) {
    case ENC_LEGACY:
        // Legacy rates count in units of 500 kbit/s. 54 becomes 108, and the 5 at index 2 becomes
        // 10 plus 1, which is 11 units or 5.5 Mbit/s.
        rspec |= e.rate * 2u + (rate == 2 ? 1u : 0u);
        break;
    case ENC_HT:
        rspec |= e.rate;
        break;
    case ENC_VHT:
        rspec |= 0x10u | e.rate;
        break;
    default:
        WLTst_log("[%s] ERR:Unsupported rate_enc=%u..\n", __func__, e.encoding);
        return 0;
    }
    const char* var = band == WLC_BAND_2G ? "2g_rate" : "5g_rate";
    WLTst_log("[%s] PAR_CHK(%s) rspec=(0x%X)\n", __func__, var, rspec);
    if (setvar_word(ctx->ifname, var, static_cast<int32_t>(rspec))) {
        WLTst_log("[%s] ERR:2g/5g_rate..\n", __func__);
        return 0;
    }
    // The slowest three rates get shorter frames. The record is optional, and it changes only
    // after the driver has taken the rate.
    if (rec)
        rec->length = rate == 0 ? 100 : rate == 1 ? 400 : rate == 2 ? 700 : 1000;
    WLTst_log("[%s] SetRate OK\n", __func__);
    return 1;
}

int bcm4339_WLTstCore_SetTxPwr(WLTstState* ctx, int32_t power)
{
    if (setvar_word(ctx->ifname, "phy_txpwrctrl", 1)) {
        WLTst_log("[%s] ERR:txpwrctrl=%d..\n", __func__, 1);
        return 0;
    }
    // The driver takes steps of 250: 15500 becomes 62, sent as 0x8000003E with the top bit set.
    // Any remainder is dropped, and the log below shows 62 / 4 = 15.
    int32_t q = power / 250;
    uint32_t word = static_cast<uint32_t>(q) | 0x80000000u;
    WLTst_log("[%s] PAR_CHK(txpwr1) val=0x%X, pwr=%d\n", __func__, word, q);
    if (setvar_word(ctx->ifname, "qtxpower", static_cast<int32_t>(word))) {
        WLTst_log("[%s] ERR:txpwr1=%d..\n", __func__, q);
        return 0;
    }
    WLTst_log("[%s] SetTXPwr=%d OK\n", __func__, q / 4);
    return 1;
}

int bcm4339_WLTstCore_SetPreamble(WLTstState* ctx, int32_t index)
{
    // An index outside the table is refused without a log line. Indexes 2 to 4 are accepted, and
    // all of them send -1.
    if (index < 0 || index > 4)
        return 0;
    int32_t v = preamble_tab[index];
    if (set_word(ctx->ifname, WLC_SET_PLCPHDR, v)) {
        WLTst_log("[%s] ERR:WLC_SET_PLCPHDR=%d..\n", __func__, v);
        return 0;
    }
    WLTst_log("[%s] SetPreamble=%d OK\n", __func__, v);
    return 1;
}

int bcm4339_WLTstCore_ForceCal(WLTstState* ctx, int32_t value)
{
    if (setvar_word(ctx->ifname, "phy_forcecal", value)) {
        WLTst_log("[%s] ERR:forcecal=%d..\n", __func__, value);
        return 0;
    }
    WLTst_log("[%s] ForceCal=%d OK\n", __func__, value);
    return 1;
}

int bcm4339_WLTstCore_ScanSuppress(WLTstState* ctx, int32_t value)
{
    if (set_word(ctx->ifname, WLC_SET_SCANSUPPRESS, value)) {
        WLTst_log("[%s] ERR:scan suppress(val=%d)..\n", __func__, value);
        return 0;
    }
    WLTst_log("[%s] ScanSuppress=%d OK\n", __func__, value);
    return 1;
}

int bcm4339_WLTstCore_FreqAcc(WLTstState* ctx, int32_t channel)
{
    if (set_word(ctx->ifname, WLC_FREQ_ACCURACY, channel)) {
        WLTst_log("[%s] ERR:WLC_FREQ_ACCURACY=%d..\n", __func__, channel);
        return 0;
    }
    WLTst_log("[%s] WLC_FREQ_ACCURACY=%d OK\n", __func__, channel);
    return 1;
}

int bcm4339_WLTstCore_GetDriverRev(WLTstState* ctx, char* text, size_t size)
{
    // Starting from zeros means that a word the driver leaves out reads as 0.
    uint32_t rev[WL_REVINFO_WORDS] = {};
    if (bcm4339_WLTstCore_ioctl(ctx->ifname, WLC_GET_REVINFO, rev, sizeof rev, 0)) {
        WLTst_log("[%s] ERR:WLC_GET_REVINFO..\n", __func__);
        return 0;
    }
    // snprintf cuts the text to `size` and terminates it. The value is printed as signed, so a
    // word with its top bit set shows as negative.
    snprintf(text, size, "%d", static_cast<int32_t>(rev[WL_REVINFO_DRIVERREV]));
    for (size_t i = 0; i < WL_REVINFO_WORDS; ++i)
        WLTst_log("[%s] %s=%d (0x%X) OK\n", __func__, wl_revinfo_fields[i], static_cast<int32_t>(rev[i]), rev[i]);
    return 1;
}

int bcm4339_WLTstCore_AutoBWSelect(int32_t channel, int32_t* bw)
{
    // Channel 58 fails the first rows, since 58 - 36 = 22 is no multiple of 4 and 58 - 38 = 20
    // none of 8, then matches the row from 42 with 16 and gets code 4. The steps keep the rows
    // from sharing a channel, and an unknown channel leaves `bw` unchanged.
    for (const autobw_row& r : autobw_tab)
        if (channel >= r.first && channel <= r.last && (channel - r.first) % r.step == 0) {
            *bw = r.code;
            WLTst_log("[%s] CH#%d = %s\n", __func__, channel, bw_names[r.code]);
            return 1;
        }
    WLTst_log("[%s] Unrecognized channel=%d \n", __func__, channel);
    return 0;
}
