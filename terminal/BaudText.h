// Baud-rate text to number lives in base/BaudRate.h (the serial library reads
// its rate names with it too); this header keeps the terminal's name for it.
#pragma once

#include "base/BaudRate.h"
