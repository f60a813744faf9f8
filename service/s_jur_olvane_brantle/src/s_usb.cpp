// The USB greeting: "TP,OK" on the serial console each time USB becomes
// configured, and the USB network interface brought up the first time.
#include <cstring>

#include "cio_v2/cio.h"
#include "dcp/dcp.h"
#include "os/os.h"
#include "tmr/tmr.h"
#include "usb/usb.h"

// The two listeners take turns as the one attached.
usb_evt_lnk usb_tpok_con = {{nullptr}, USB_EVT_CON, nullptr};
usb_evt_lnk usb_tpok_discon = {{nullptr}, USB_EVT_DISCON, nullptr};
const char* const greeting_ok = "TP,OK\r\n";

void usb_cb_tpok_discon(uint32_t event);

namespace {

// The serial console, found by its name among the parser's clients (a
// channel's client record is its first member).
cio_clnt* console1()
{
    int id = dcp_get_clnt_id("console1");
    if (id < 0 || id >= DCP_CLNT_SLOTS)
        return nullptr;
    return reinterpret_cast<cio_clnt*>(dcp_get_clnt(id));
}

} // namespace

void usb_cb_tpok_con(uint32_t)
{
    static int first = 1;
    usb_evt_detach(&usb_tpok_con);
    tmr_msleep(300);
    if (cio_clnt* p_chan = console1())
        cio_wr(p_chan, greeting_ok, static_cast<uint32_t>(std::strlen(greeting_ok)));
    if (first) {
        first = 0;
        os_system("busybox ifconfig rndis0 192.168.100.100 up");
    }
    usb_evt_attach(&usb_tpok_discon, usb_cb_tpok_discon);
}

void usb_cb_tpok_discon(uint32_t)
{
    usb_evt_detach(&usb_tpok_discon);
    usb_evt_attach(&usb_tpok_con, usb_cb_tpok_con);
}
