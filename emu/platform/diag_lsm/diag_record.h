// Where the Diag record and its init fault live under the root (the console
// of the modem models shows the record and sets the fault).
#pragma once

#include <string>

// One "SSID MASK FILE:LINE TEXT" a line, the text escaped as the phone's
// journals are.
std::string diag_record_path();
// Present: Diag_LSM_Init fails.
std::string diag_fault_path();
