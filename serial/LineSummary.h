// The compact form of a port's line settings, as shown beside the baud rate:
// data bits, the parity letter and the stop bits, e.g. "8N2", "7E1", "5N1.5".
// Plain functions; no I/O.
#pragma once

#include <string>

#include "serial/ComSettings.h"

// "8N2" for DataBits "8", Parity "None", StopBits "2". Parity letters N, O,
// E, M, S; a value outside its list shows as "?".
std::string LineSummary(const TComSettings& s);
