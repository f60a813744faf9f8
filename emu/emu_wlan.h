// The emulated WLAN chip behind the driver's private socket request
// (SIOCDEVPRIVATE) and ethtool (SIOCETHTOOL) on "wlan0".
//
// Its state lives under the root (.emu/wlan), changed under an exclusive
// lock, so every process of the phone (the service, each tool run, the
// console) sees one chip. "wlan0" exists while the driver is loaded.
//
// Console:
//   wlan                            every setting held
//   wlan load|unload                the driver module (wlan0 appears, goes)
//   wlan driver NAME                the ethtool driver name ("wl")
//   wlan magic X | version N        the interface check's answers
//   wlan revinfo FIELD N            one word of the revision record
//   wlan up after N | down after N  status polls before the radio changes
//   wlan rx UNI [MULTI [FCS [PLCP]]]  frames arrive; UNI and MULTI count only
//                                   while the packet-engine receive runs
//   wlan counters reset             all counters 0
//   wlan iqest V                    the RSSI estimate word a read returns
//   wlan ap add BSSID...|clear      access points the scan finds
//   wlan rssi SUBBAND               the offsets held for a subband
//   wlan trace [clear]              every request: get|set CMD VAR|- LEN HEX|-
//                                   [fail]; ethtool requests as "ethtool CMD"
// Faults ("fault wlan ..."): fail CMD|VAR [N], up, down, scancount N,
// entrylen N, shell insmod|ifconfig|supplicant|rmmod, none.
//
// The shell's lines of the service's WLAN driver: "insmod" of the module
// file (/system/etc/firmware/bcm4339_wlan_xol.ko, module "wlan") with
// firmware_path= and nvram_path= files that must exist loads the driver,
// "rmmod wlan" unloads it (and ends the supplicant); "ifconfig wlan0
// up|down" needs it loaded; "start wpa_supplicant"; "dravo_wlan ..." runs
// the program the /system/bin link names, its status the tool's (127 when
// there is none). The default board has placeholder files at the three
// product paths, made once per root.
#pragma once

#include <string>
#include <vector>

void emu_wlan_init();
// The driver module, as the shell's insmod and rmmod load it.
void emu_wlan_load(bool loaded);
bool emu_wlan_loaded();
// The request trace, oldest first.
std::vector<std::string> emu_wlan_trace();
void emu_wlan_trace_clear();
