#pragma once
// fota-cli sticks: every ANT stick found, by every path that reaches it (a
// serial port, libusb; on Windows a COM port, libusb-win32, WinUSB), and
// whether it can be used or what stands in the way. The first usable one is
// the stick an upgrade without --port, --usb or --simulate takes.
//
//   sticks [--json]
//
// Exit status 0 when a stick can be used, 8 (no stick) otherwise; with none
// found it says where it looked.

#include "app/Cli.h"

namespace fota::cli {

int RunSticksCommand(Args args, Io io);

}  // namespace fota::cli
