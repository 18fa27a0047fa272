// Choosing ports by what a test farm knows of them: `--match KEY=VALUE`.
//
// A farm knows its adapters by serial number, USB vendor and product id,
// stable by-id name or driver, not by the ttyUSB number they happen to get.
// Each --match option is one term; a port is chosen when every term matches
// (no terms: every port). Keys:
//
//   serial=GLOB       the USB serial number           serial=A10KZ3Q1, serial=FT*
//   usb=VID:PID       USB vendor and product id, four hex digits each, any
//                     case; either side may be "*"     usb=0403:6001, usb=0403:*
//   by-id=GLOB        the by-id link: matched against the full path when the
//                     pattern starts with "/", else against its last part
//                                                     by-id=usb-FTDI_*-port0
//   driver=GLOB       the kernel driver's name         driver=ftdi_sio
//   name=GLOB         the device path, or its name without "/dev/" when the
//                     pattern has no "/"              name=ttyUSB*
//
// GLOB is a shell pattern (fnmatch: "*", "?", "[...]", backslash quotes the
// next character; "/" is an ordinary character), matched case-sensitively.
// A port that lacks the field (no serial, not on USB, no by-id link) never
// matches a term on it, whatever the pattern (also "*").
//
// Parsing throws EPortMatch whose text names the term and the reason:
//   --match "colour=red": unknown key "colour" (keys: serial, usb, by-id, driver, name)
//   --match "serial": expected KEY=VALUE
//   --match "serial=": empty value
//   --match "usb=403:6001": expected VID:PID, four hex digits or "*" each
// Plain functions; no system access (the caller fills TPortFacts).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// What is known of one port. Name, ById and Description are what
// ListPorts (serial/PortList.h) gives in TPortInfo; the lister reads the
// serial number, USB ids and driver too but folds them into Description, so
// until it hands them out separately these fields are filled by the caller
// (empty: not known).
struct TPortFacts {
    std::string Name;         // "/dev/ttyUSB0"
    std::string ById;         // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3Q1-if00-port0"
    std::string Description;  // shown in errors only; not matched
    std::string Serial;       // "A10KZ3Q1"
    std::string VendorId;     // "0403" (as sysfs writes it: four lower-case hex digits)
    std::string ProductId;    // "6001"
    std::string Driver;       // "ftdi_sio"
};

class EPortMatch : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

struct TMatchTerm {
    enum class TKey { Serial, Usb, ById, Driver, Name } Key = TKey::Name;
    std::string Value;    // the pattern; for Usb the vendor part
    std::string Product;  // for Usb: the product part ("*" for any)
    std::string Text;     // the term as given, for messages
};

// One term from the option's text; throws EPortMatch.
TMatchTerm ParseMatchTerm(const std::string& text);
// Several terms; the first bad one throws.
std::vector<TMatchTerm> ParseMatchTerms(const std::vector<std::string>& texts);

bool Matches(const TMatchTerm& term, const TPortFacts& port);
// True when every term matches (true for no terms).
bool MatchesAll(const std::vector<TMatchTerm>& terms, const TPortFacts& port);
// The ports every term matches, in the order given.
std::vector<TPortFacts> SelectPorts(const std::vector<TMatchTerm>& terms,
                                    const std::vector<TPortFacts>& ports);
