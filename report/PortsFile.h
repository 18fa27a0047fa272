// The list of ports for a rack run: `kavlin-cli linktest --ports-from FILE`.
//
// One port per line, optionally followed by options for that port alone,
// which override the command line's:
//
//   # rack 3, upper shelf
//   /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3Q1-if00-port0 --max-loss 0.5
//   /dev/ttyUSB1   --interval 20 --count 500
//   ttyS0          --max-delay 100      # the on-board UART
//   /dev/ttyUSB2   --baud 9600 --parity even   # a slower board
//
//   --interval MS      milliseconds between probes, 1..3600000
//   --count N          probes to send, 1..2147483647
//   --max-loss PCT     loss allowed in percent, 0..100
//   --max-delay MS     longest delay allowed, 0..3600000
//   --baud, --data-bits, --parity, --stop-bits, --flow
//                      the port's line, as kavlin-cli's options of the same
//                      names take them (kept as text here; the run checks
//                      them before it opens any port)
// Each as "--opt VALUE" or "--opt=VALUE", at most once per line.
//
// Fields are separated by blanks (spaces, tabs); a "#" at the start of a
// field begins a comment to the end of the line (so a "#" inside a port name
// is part of it); blank and comment-only lines are skipped. Lines end at LF
// or CR LF; a UTF-8 byte-order mark at the start is skipped. Port names
// cannot hold blanks. A port given twice is an error (the second run would
// fight the first for the device).
//
// Errors: EPortsFile, its text naming the file (when read from one) and the
// line: "ports.txt:3: unknown option \"--speed\"", "line 4: --count needs a
// value", "line 5: --max-loss \"150\" is not a number from 0 to 100",
// "line 7: /dev/ttyUSB1 already listed on line 2", "line 2: option
// \"--count\" before the port". Nothing is returned from a file with an error:
// a rack run either gets all its ports or none.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct TPortsFileEntry {
    std::string Port;
    int Line = 0;  // 1-based, for messages
    std::optional<unsigned> IntervalMs;
    std::optional<unsigned> Count;
    std::optional<double> MaxLossPercent;
    std::optional<unsigned> MaxDelayMs;
    std::optional<std::string> Baud, DataBits, Parity, StopBits, Flow;
    bool operator==(const TPortsFileEntry&) const = default;
};

class EPortsFile : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses the file's text; where names the source in messages ("" gives
// "line N: ...", "ports.txt" gives "ports.txt:N: ...").
std::vector<TPortsFileEntry> ParsePortsFile(const std::string& text, const std::string& where = "");

// Reads and parses a file; a file that cannot be read throws EPortsFile
// "Cannot read ports file PATH: REASON". "-" reads standard input.
std::vector<TPortsFileEntry> ReadPortsFile(const std::string& path);
