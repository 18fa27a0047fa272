/*
 * Composes the full what() text once, at construction, and keeps its parts beside it so callers
 * need not parse the message.
 */
#include "serial/ComError.h"

#include <system_error>

namespace {

std::string Message(const std::string& text, int code, const std::string& port,
                    const std::string& hint) {
    std::string m = text;
    if (!port.empty()) {
        m += ' ';
        m += port;
    }
    // The code is taken as an errno value and not checked: even 0 adds a text and its number.
    m += ": " + std::generic_category().message(code) + " (error code: " + std::to_string(code) +
         ")";
    if (!hint.empty()) {
        m += '\n';
        m += hint;
    }
    return m;
}

}  // namespace

// The base is initialised before the members, so Message gets the parameters, not FText or FPort.
EComPort::EComPort(TComErrorKind kind, const std::string& text, int code, const std::string& port,
                   const std::string& hint, std::size_t written)
    : std::runtime_error(Message(text, code, port, hint)),
      FKind(kind),
      FText(text),
      FCode(code),
      FPort(port),
      FHint(hint),
      FWritten(written) {}

EComPort::EComPort(const std::string& text, int code) : EComPort(TComErrorKind::IO, text, code) {}
