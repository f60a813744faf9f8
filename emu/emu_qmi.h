// The two modems behind the QMI stand-in (emu/platform/qmi): the local modem
// on rmnet0 and rmnet_usb0, the remote one on rmnet_sdio0 and rmnet_smux0.
// They serve their port sockets only in the process that hosts the phone's
// console (fyxsvc, fyx_phone); other programs of the phone reach them over
// those sockets. In-process tests start them with emu_qmi_serve.
//
// Each modem hands out client ids per service, answers every request from
// its table (by default the result "success" and, for the messages its
// state covers, that state encoded by our IDL as the relay decodes it),
// reports changes and sends indications and system events, and logs what
// it received. The
// console drives it ("help" lists the qmi commands; the faults are on the
// targets qmi-local, qmi-remote and diag).
//
// Threads: a listener a port, a reader a connection and one sender for
// delayed answers; the state is under one mutex, which no thread holds while
// it waits.
#pragma once

// Board table entry: resets both modems, registers the console commands and
// faults, and serves the ports when this process hosts the console.
void emu_qmi_init();
// Serves the ports in this process (idempotent).
void emu_qmi_serve();
