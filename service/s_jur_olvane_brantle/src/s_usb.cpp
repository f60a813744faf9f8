// The USB greeting: "TP,OK" on the serial console each time USB becomes
// configured, and the USB network interface brought up the first time.
#include "s_usb.h"

#include <cstring>

#include "cio_v2/cio.h"
#include "os/os.h"
#include "s_board.h"
#include "tmr/tmr.h"

// The two listeners take turns as the one attached.
usb_evt_lnk usb_tpok_con = {{nullptr}, USB_EVT_CON, nullptr};
usb_evt_lnk usb_tpok_discon = {{nullptr}, USB_EVT_DISCON, nullptr};
const char* const greeting_ok = "TP,OK\r\n";

void usb_cb_tpok_con(uint32_t)
{
    static int first = 1;
    usb_evt_detach(&usb_tpok_con);
    tmr_msleep(300);
    cio_wr(&cio_clnt_list[0], greeting_ok, static_cast<uint32_t>(std::strlen(greeting_ok)));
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
