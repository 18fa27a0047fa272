/*
 * Parses Modbus RTU frames, words them as text and named fields, matches responses to requests,
 * and plays a slave that answers from a register table. ParseModbusRtu takes off unit, function
 * and CRC and hands the bytes between to ReadBody, which holds the request and response layouts.
 * The resulting TModbusPdu keeps two separate verdicts: Read (the layout fits) and CrcGood.
 * TModbusPairing holds at most one open request between calls, so its frames must be fed in line
 * order. TModbusSlave parses with the same reader and changes its own table on writes; the table's
 * text form is read and written here too.
 */
#include "frames/Modbus.h"

#include <charconv>

#include "frames/Checks.h"

using std::chrono::nanoseconds;

namespace {

// Reads a 16-bit value, high byte first: bytes 12 34 give 0x1234. The casts keep a byte of 0x80 or
// more from being sign-extended where char is signed. The caller must have checked that at + 1
// lies inside s.
std::uint16_t Word(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) |
                                      static_cast<unsigned char>(s[at + 1]));
}

// Texts are appended in place: a frame list makes one summary per frame.
void AddNumber(std::string& s, unsigned long v) {
    AppendDecimal(s, v);
}

// Two upper-case digits of the low byte, with a leading zero: 5 gives "05". Higher bits of v are
// dropped.
void AddHex2(std::string& s, unsigned v) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    s += kHex[(v >> 4) & 15];
    s += kHex[v & 15];
}

std::string Hex2(unsigned v) {
    std::string s;
    AddHex2(s, v);
    return s;
}

// The first letter of what was appended from `from` on, in lower case.
void LowerFrom(std::string& s, std::size_t from) {
    // The size test covers the case where nothing was appended. Plain ASCII arithmetic keeps the
    // result independent of the locale.
    if (from < s.size() && s[from] >= 'A' && s[from] <= 'Z') {
        s[from] = static_cast<char>(s[from] - 'A' + 'a');
    }
}

// Returns nullptr for a function without a name here, which makes AddFunctionName fall back to a
// hex form such as "Function 0x2B". The argument must come without the exception bit 0x80.
const char* KnownFunctionName(std::uint8_t function) {
    switch (function) {
        case 0x01:
            return "Read coils";
        case 0x02:
            return "Read discrete inputs";
        case 0x03:
            return "Read holding registers";
        case 0x04:
            return "Read input registers";
        case 0x05:
            return "Write single coil";
        case 0x06:
            return "Write single register";
        case 0x0F:
            return "Write multiple coils";
        case 0x10:
            return "Write multiple registers";
        default:
            return nullptr;
    }
}

// The codes have holes: 0x07 and 0x09 give nullptr, and AddExceptionName then writes "Exception
// 0x07".
const char* KnownExceptionName(std::uint8_t code) {
    switch (code) {
        case 0x01:
            return "Illegal function";
        case 0x02:
            return "Illegal data address";
        case 0x03:
            return "Illegal data value";
        case 0x04:
            return "Server device failure";
        case 0x05:
            return "Acknowledge";
        case 0x06:
            return "Server device busy";
        case 0x08:
            return "Memory parity error";
        case 0x0A:
            return "Gateway path unavailable";
        case 0x0B:
            return "Gateway target device failed to respond";
        default:
            return nullptr;
    }
}

// ModbusFunctionName (lower: with its first letter in lower case) appended.
void AddFunctionName(std::string& s, std::uint8_t function, bool lower) {
    const std::size_t from = s.size();
    if (const char* name = KnownFunctionName(function)) {
        s += name;
    } else {
        s += "Function 0x";
        AddHex2(s, function);
    }
    if (lower) LowerFrom(s, from);
}

void AddExceptionName(std::string& s, std::uint8_t code, bool lower) {
    const std::size_t from = s.size();
    if (const char* name = KnownExceptionName(code)) {
        s += name;
    } else {
        s += "Exception 0x";
        AddHex2(s, code);
    }
    if (lower) LowerFrom(s, from);
}

// The counterpart of Word: high byte first, so 0x1234 is appended as 12 34.
void AddWord(std::string& s, unsigned v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}

// Functions whose values travel as packed bits, eight to a byte, rather than as 16-bit words.
bool IsBitFunction(std::uint8_t f) {
    return f == 0x01 || f == 0x02 || f == 0x0F;
}

// Fills the layout of pdu's function from body (the bytes between function
// and CRC) as a request or a response; false when it does not fit.
bool ReadBody(TModbusPdu& p, std::string_view body, bool request) {
    const std::uint8_t f = p.Function;
    p.Request = request;
    if (p.Exception) {
        // An exception is a response by nature and carries exactly one byte, its code.
        if (request || body.size() != 1) return false;
        p.ExceptionCode = static_cast<std::uint8_t>(body[0]);
        return true;
    }
    switch (f) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
            if (request) {
                if (body.size() != 4) return false;
                p.HasAddress = true;
                p.Address = Word(body, 0);
                p.Count = Word(body, 2);
                return true;
            } else {
                if (body.empty()) return false;
                const std::size_t n = static_cast<unsigned char>(body[0]);
                // The body must be the count byte and exactly n bytes more. This also bounds the
                // reads below.
                if (body.size() != n + 1) return false;
                if (IsBitFunction(f)) {
                    // The response tells bytes, not how many bits were asked for, so padding bits
                    // are counted too: 10 coils arrive in 2 bytes and give 16 values. TakeAsked
                    // cuts them down when the request is known.
                    p.Count = static_cast<std::uint16_t>(n * 8);
                    p.Values.reserve(n * 8);
                    for (std::size_t i = 0; i < n * 8; ++i) {
                        // Bits are packed lowest first: a data byte 0x05 gives 1, 0, 1 and then
                        // five zeros. The 1 + skips the count byte.
                        p.Values.push_back(
                            (static_cast<unsigned char>(body[1 + i / 8]) >> (i % 8)) & 1);
                    }
                } else {
                    // Registers are two bytes wide, so an odd byte count cannot be a register
                    // response.
                    if (n % 2 != 0) return false;
                    p.Count = static_cast<std::uint16_t>(n / 2);
                    p.Values.reserve(n / 2);
                    for (std::size_t i = 0; i < n / 2; ++i)
                        p.Values.push_back(Word(body, 1 + 2 * i));
                }
                return true;
            }
        case 0x05:
        case 0x06:
            // Request and normal response have the same layout here (the response echoes the
            // request), so the bytes alone do not tell the direction; p.Request is just what the
            // caller passed in.
            if (body.size() != 4) return false;
            p.HasAddress = true;
            p.Address = Word(body, 0);
            p.Count = 1;
            p.Values = {Word(body, 2)};
            return true;
        case 0x0F:
        case 0x10:
            if (!request) {
                // The response repeats address and count but carries no values, so Values stays
                // empty.
                if (body.size() != 4) return false;
                p.HasAddress = true;
                p.Address = Word(body, 0);
                p.Count = Word(body, 2);
                return true;
            } else {
                if (body.size() < 5) return false;
                const std::size_t n = static_cast<unsigned char>(body[4]);
                // Five bytes come before the values: address, count and the byte count itself.
                if (body.size() != 5 + n) return false;
                p.HasAddress = true;
                p.Address = Word(body, 0);
                p.Count = Word(body, 2);
                if (f == 0x10) {
                    // The two counts in the frame must agree. As n comes from one byte, this also
                    // limits Count to 127 and keeps the loop inside body. A count of 0 with no
                    // data passes.
                    if (n != std::size_t{2} * p.Count) return false;
                    p.Values.reserve(p.Count);
                    for (std::size_t i = 0; i < p.Count; ++i)
                        p.Values.push_back(Word(body, 5 + 2 * i));
                } else {
                    // Bits rounded up to whole bytes: 10 coils need (10 + 7) / 8 = 2 bytes. The
                    // unused high bits of the last byte are not read.
                    if (n != (p.Count + 7u) / 8) return false;
                    p.Values.reserve(p.Count);
                    for (std::size_t i = 0; i < p.Count; ++i) {
                        p.Values.push_back(
                            (static_cast<unsigned char>(body[5 + i / 8]) >> (i % 8)) & 1);
                    }
                }
                return true;
            }
        default:
            // No layout is known for other functions, so the bytes are kept as they are and the
            // read succeeds in either direction.
            p.Data = std::string(body);
            return true;
    }
}

void AddRange(std::string& s, const TModbusPdu& p) {
    AddNumber(s, p.Address);
    // Zero or one item shows as the bare address. Otherwise the last address is included: address
    // 100 with count 10 gives "100..109".
    if (p.Count <= 1) return;
    s += "..";
    AddNumber(s, p.Address + p.Count - 1u);
}

void AddValueList(std::string& s, const std::vector<std::uint16_t>& v) {
    AppendDecimalList(s, v);
}

// What ReadBody filled in, back as it was before.
void ForgetBody(TModbusPdu& p) {
    // ReadBody may have set some fields before it found a mismatch, so this must run before a
    // second try and before a failure is reported. Unit, Function, Exception and CrcGood come from
    // ParseModbusRtu and stay.
    p.Request = false;
    p.ExceptionCode = 0;
    p.HasAddress = false;
    p.Address = 0;
    p.Count = 0;
    p.Values.clear();
    p.Data.clear();
}

std::string ValueList(const std::vector<std::uint16_t>& v) {
    std::string s;
    AddValueList(s, v);
    return s;
}

// "holding registers" from "Read holding registers".
const char* ThingRead(std::uint8_t f) {
    switch (f) {
        case 0x01:
            return "coils";
        case 0x02:
            return "discrete inputs";
        case 0x03:
            return "holding registers";
        case 0x04:
            return "input registers";
        default:
            return "values";
    }
}

}  // namespace

TModbusPdu ParseModbusRtu(std::string_view frame, TModbusRole role) {
    TModbusPdu p;
    // Four bytes are the least a frame can have: unit, function and two of CRC. Returning here
    // also keeps frame.size() - 4 below from wrapping round. Whatever bytes exist still fill Unit
    // and Function for display.
    if (frame.size() < 4) {
        if (!frame.empty()) p.Unit = static_cast<std::uint8_t>(frame[0]);
        if (frame.size() > 1) {
            p.Exception = (frame[1] & 0x80) != 0;
            p.Function = frame[1] & 0x7F;
        }
        p.Problem = "shorter than unit, function and CRC";
        return p;
    }
    // A bad CRC does not stop the parse: the layout is still read, and the summary reports both.
    p.CrcGood = VerifyCheck(TCheckKind::Crc16Modbus, frame).Good;
    p.Unit = static_cast<std::uint8_t>(frame[0]);
    const auto f = static_cast<std::uint8_t>(frame[1]);
    // The top bit of the function byte marks an exception; the low seven bits name the function
    // asked for. 0x83 is an exception to function 0x03.
    p.Exception = (f & 0x80) != 0;
    p.Function = f & 0x7F;
    const std::string_view body = frame.substr(2, frame.size() - 4);
    bool request = role == TModbusRole::Request;
    // Requests of functions 01 to 06 are 8 bytes long, so that length is tried as a request first.
    // For example 01 03 00 64 00 0A and a CRC reads as a request for 10 registers from address
    // 100.
    if (role == TModbusRole::Guess) request = !p.Exception && frame.size() == 8;
    if (ReadBody(p, body, request)) {
        p.Read = true;
        return p;
    }
    // The first guess can be wrong: the response to function 0x10 is also 8 bytes, fails as a
    // request because its body is under 5 bytes, and fits as a response. A stated role gets no
    // second try, and an exception has one layout only.
    if (role == TModbusRole::Guess && !p.Exception) {
        ForgetBody(p);
        if (ReadBody(p, body, !request)) {
            p.Read = true;
            return p;
        }
    }
    ForgetBody(p);
    p.Problem = "does not fit the layout of ";
    AddFunctionName(p.Problem, p.Function, true);
    if (p.Exception) p.Problem += " (exception)";
    return p;
}

std::string ModbusFunctionName(std::uint8_t function) {
    std::string s;
    AddFunctionName(s, function, false);
    return s;
}

std::string ModbusExceptionName(std::uint8_t code) {
    std::string s;
    AddExceptionName(s, code, false);
    return s;
}

void AppendModbusSummary(std::string& out, const TModbusPdu& p) {
    const std::uint8_t f = p.Function;
    // Room for the longest words, the values and the data: one allocation at most.
    out.reserve(out.size() + 96 + 7 * p.Values.size() + p.Problem.size() + 3 * p.Data.size());
    // Typical results are "Unit 1: read holding registers 100..109 (10)" for a request and "Unit
    // 1: exception 02 illegal data address (read holding registers)" for an exception. Text
    // already in out is kept.
    out += "Unit ";
    AddNumber(out, p.Unit);
    out += ": ";
    if (!p.Read) {
        AddFunctionName(out, f, true);
        out += ", ";
        out += p.Problem;
    } else if (p.Exception) {
        out += "exception ";
        AddHex2(out, p.ExceptionCode);
        out += ' ';
        AddExceptionName(out, p.ExceptionCode, true);
        out += " (";
        AddFunctionName(out, f, true);
        out += ')';
    } else if (f >= 0x01 && f <= 0x04) {
        if (p.Request) {
            AddFunctionName(out, f, true);
            out += ' ';
            AddRange(out, p);
            out += " (";
            AddNumber(out, p.Count);
            out += ')';
        } else {
            out += ThingRead(f);
            out += ' ';
            AddValueList(out, p.Values);
        }
    } else if (f == 0x05 || f == 0x06) {
        out += f == 0x05 ? "write coil " : "write register ";
        AddNumber(out, p.Address);
        out += " = ";
        // ReadBody stores exactly one value for functions 05 and 06, and p.Read is true in this
        // branch, so the index is valid.
        const std::uint16_t v = p.Values[0];
        // For a coil, 0xFF00 means on and 0 means off. Another value is shown as its number, so an
        // odd frame stays visible.
        if (f == 0x05 && v == 0xFF00) {
            out += "on";
        } else if (f == 0x05 && v == 0) {
            out += "off";
        } else {
            AddNumber(out, v);
        }
        if (!p.Request) out += " done";
    } else if (f == 0x0F || f == 0x10) {
        AddFunctionName(out, f, true);
        out += ' ';
        AddRange(out, p);
        if (p.Request) {
            out += " = ";
            AddValueList(out, p.Values);
        } else {
            out += " done";
        }
    } else {
        AddFunctionName(out, f, true);
        if (!p.Data.empty()) {
            out += ", data ";
            AppendHexText(out, p.Data);
        }
    }
    if (!p.CrcGood) out += ", CRC bad";
}

bool ModbusGood(const TModbusPdu& p) {
    // Both are needed: a damaged frame can still fit a layout, and a frame with a good CRC can fit
    // none.
    return p.Read && p.CrcGood;
}

TDecodedFields ModbusFields(const TModbusPdu& p) {
    TDecodedFields fields;
    fields.reserve(9);
    fields.emplace_back("Unit", std::to_string(p.Unit));
    fields.emplace_back("Function", Hex2(p.Function) + " " + ModbusFunctionName(p.Function));
    // After a failed read, Request is back at false and would pass for "response", so no direction
    // is given then.
    if (p.Read && !p.Exception)
        fields.emplace_back("Direction", p.Request ? "request" : "response");
    // A read response has no address of its own; it shows one here once TakeAsked has filled it in
    // from the request.
    if (p.HasAddress) fields.emplace_back("Address", std::to_string(p.Address));
    if (p.Read && !p.Exception && p.Count) fields.emplace_back("Count", std::to_string(p.Count));
    if (!p.Values.empty()) fields.emplace_back("Values", ValueList(p.Values));
    if (!p.Data.empty()) fields.emplace_back("Data", HexText(p.Data));
    if (p.Exception) {
        fields.emplace_back("Exception",
                            Hex2(p.ExceptionCode) + " " + ModbusExceptionName(p.ExceptionCode));
    }
    if (!p.Read) fields.emplace_back("Problem", p.Problem);
    fields.emplace_back("CRC", p.CrcGood ? "good" : "bad");
    return fields;
}

TDecoded DescribeModbus(const TModbusPdu& p) {
    TDecoded d;
    d.Good = ModbusGood(p);
    AppendModbusSummary(d.Summary, p);
    d.Fields = ModbusFields(p);
    return d;
}

TDecoded DecodeModbusRtu(std::string_view frame, TModbusRole role) {
    return DescribeModbus(ParseModbusRtu(frame, role));
}

namespace {

// What a response takes from the request it answers: read responses carry
// whole bytes of coil bits (the asked ones are kept) and no address.
void TakeAsked(TModbusPdu& r, const TModbusAsked& asked) {
    // With 10 coils asked, the 16 unpacked values shrink to 10. A response with fewer values than
    // asked is left as it is, not padded.
    if (IsBitFunction(r.Function) && !r.Exception && r.Values.size() > asked.Count) {
        r.Values.resize(asked.Count);
        r.Count = asked.Count;
    }
    // Functions 05, 06, 0F and 10 repeat the address in their responses, so only the reads need it
    // supplied.
    if (!r.Exception && r.Function <= 0x04) {
        r.HasAddress = true;
        r.Address = asked.Address;
    }
}

// A frame that answers nothing: a request, or whatever Guess makes of it.
TModbusPdu ReadUnpaired(std::string_view frame) {
    // Request goes first because Guess takes only 8-byte frames as requests at once. Exceptions
    // and read responses usually fail here and are then read by Guess.
    TModbusPdu p = ParseModbusRtu(frame, TModbusRole::Request);
    if (!p.Read) p = ParseModbusRtu(frame, TModbusRole::Guess);
    return p;
}

}  // namespace

// Reads one frame without any pairing state. Given the Asked of an exchange that Feed paired, it
// yields the same Pdu as Feed did, so a frame can be read again later.
TModbusPdu ReadPairedModbus(std::string_view frame, const std::optional<TModbusAsked>& asked) {
    if (!asked) return ReadUnpaired(frame);
    TModbusPdu r = ParseModbusRtu(frame, TModbusRole::Response);
    TakeAsked(r, *asked);
    return r;
}

TModbusExchange TModbusPairing::Feed(std::string_view frame, nanoseconds first, nanoseconds last) {
    TModbusExchange e;
    // The wait runs from the last byte of the request to the first byte of this frame; a wait of
    // exactly FTimeout still pairs.
    if (FOpen && first - FOpenLast <= FTimeout) {
        TModbusPdu r = ParseModbusRtu(frame, TModbusRole::Response);
        // Function has the exception bit removed, so an exception also matches the request it
        // refuses.
        if (r.Read && r.Unit == FOpen->Unit && r.Function == FOpen->Function) {
            // Must be filled before FOpen is moved from below.
            e.Asked = {FOpen->Address, FOpen->Count};
            TakeAsked(r, e.Asked);
            e.Pdu = std::move(r);
            e.Response = true;
            e.RequestPdu = std::move(FOpen);
            e.ResponseTime = first - FOpenLast;
            // A moved-from optional still holds a value, so without the reset the next frame would
            // be compared with an emptied request.
            FOpen.reset();
            ++FPairs;
            return e;
        }
    }
    // Whatever comes here did not answer the open request, either too late or not matching. It is
    // counted when this next frame arrives, not when the time runs out.
    if (FOpen) ++FUnanswered;
    FOpen.reset();
    e.Pdu = ReadUnpaired(frame);
    // A request to unit 0 is a broadcast, which no slave answers, so it opens no wait. The frame
    // that closed one wait may open the next.
    if (e.Pdu.Read && e.Pdu.Request && e.Pdu.Unit != 0) {
        FOpen = e.Pdu;
        FOpenLast = last;
    }
    return e;
}

TRegisterTable ParseRegisterTable(std::string_view text) {
    std::vector<std::string> words;
    std::string w;
    // The added space ends the last word, so no extra step is needed after the loop. Runs of
    // separators give no empty words, which makes words[i + 1][0] below valid.
    for (const char c : std::string(text) + " ") {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    const auto number = [](const std::string& s, unsigned long max, const char* what) {
        unsigned long v = 0;
        // from_chars does not accept a "0x" prefix, so it is skipped by hand. A bare "0x" is taken
        // as decimal, stops at the x and is refused.
        const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const char* b = s.data() + (hex ? 2 : 0);
        const char* e = s.data() + s.size();
        const auto [end, ec] = std::from_chars(b, e, v, hex ? 16 : 10);
        // end != e refuses trailing characters such as "12ab", and the error code catches numbers
        // too big for the type.
        if (s.empty() || ec != std::errc() || end != e || v > max) {
            throw EModbus("register table: " + std::string(what) + " \"" + s + "\" is not 0 to " +
                          std::to_string(max));
        }
        return v;
    };
    TRegisterTable t;
    std::optional<unsigned long> count;
    unsigned long start = 0;
    std::vector<std::uint16_t> values;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& k = words[i];
        if (k == "values") {
            // Takes words while they start with a digit (hex such as 0x1F does too), so a keyword
            // ends the list. A second "values" appends to the first.
            while (i + 1 < words.size() && (words[i + 1][0] >= '0' && words[i + 1][0] <= '9')) {
                values.push_back(static_cast<std::uint16_t>(number(words[++i], 65535, "value")));
            }
            continue;
        }
        if (k != "unit" && k != "start" && k != "count") {
            throw EModbus("register table: unknown word \"" + k +
                          "\"; use unit, start, count, values");
        }
        if (i + 1 >= words.size()) throw EModbus("register table: \"" + k + "\" needs a number");
        const std::string& v = words[++i];
        if (k == "unit") {
            const unsigned long u = number(v, 247, "unit");
            if (u == 0)
                throw EModbus("register table: unit 0 is the broadcast address; use 1 to 247");
            t.Unit = static_cast<std::uint8_t>(u);
        } else if (k == "start") {
            start = number(v, 65535, "start");
        } else {
            count = number(v, 65536, "count");
        }
    }
    // Without "count", the table is as long as its list of values.
    const unsigned long size = count ? *count : values.size();
    if (size == 0) throw EModbus("register table: no registers (give count N or values ...)");
    if (values.size() > size) {
        throw EModbus("register table: " + std::to_string(values.size()) + " values for " +
                      std::to_string(size) + " registers");
    }
    // 65536 is one past the last address: start 65530 with count 6 fits, with count 7 it does not.
    // The check comes before start is narrowed to 16 bits.
    if (start + size > 65536) {
        throw EModbus("register table: registers " + std::to_string(start) + " to " +
                      std::to_string(start + size - 1) + " run past address 65535");
    }
    t.Start = static_cast<std::uint16_t>(start);
    t.Values = values;
    // Registers without a given value start at 0.
    t.Values.resize(size, 0);
    return t;
}

std::string RegisterTableText(const TRegisterTable& t) {
    std::string s = "unit " + std::to_string(t.Unit) + " start " + std::to_string(t.Start) +
                    " count " + std::to_string(t.Values.size());
    // Zeros at the end are left out, since ParseRegisterTable fills up to count with zeros. Values
    // 5 0 7 0 0 become "count 5 values 5 0 7"; the inner zero must stay to hold its place.
    std::size_t n = t.Values.size();
    while (n > 0 && t.Values[n - 1] == 0) --n;
    if (n > 0) s += " values";
    for (std::size_t i = 0; i < n; ++i) s += " " + std::to_string(t.Values[i]);
    return s;
}

std::optional<std::string> TModbusSlave::Answer(std::string_view frame) {
    const TModbusPdu p = ParseModbusRtu(frame, TModbusRole::Request);
    // Damaged frames, other units' frames and exceptions get silence, not an exception reply, as
    // another device may be the one to answer.
    if (frame.size() < 4 || !p.CrcGood || (p.Unit != FTable.Unit && p.Unit != 0) || p.Exception) {
        ++FIgnored;
        return std::nullopt;
    }
    const bool broadcast = p.Unit == 0;
    std::string reply;
    reply += static_cast<char>(p.Unit);
    // Appends to a reply that so far holds just the unit byte, so each path below must call it at
    // most once and before adding anything else.
    const auto exception = [&](std::uint8_t code) {
        reply += static_cast<char>(p.Function | 0x80);
        reply += static_cast<char>(code);
    };
    const auto inTable = [&](unsigned address, unsigned count) {
        // The sums are wider than 16 bits, so they do not wrap at 65535. With start 100 and 10
        // registers, address 105 takes a count of 5 (110 <= 110) but not 6.
        return address >= FTable.Start && address + count <= FTable.Start + FTable.Values.size();
    };
    const std::uint8_t f = p.Function;
    // The order of the checks decides which code is sent: function first, then layout, then count,
    // then address.
    if (f != 0x03 && f != 0x06 && f != 0x10) {
        exception(0x01);
    } else if (!p.Read) {
        exception(0x03);
    } else if (f == 0x03) {
        // 125 registers make 250 data bytes, which still fits the single count byte of the reply.
        if (p.Count < 1 || p.Count > 125) {
            exception(0x03);
        } else if (!inTable(p.Address, p.Count)) {
            exception(0x02);
        } else {
            reply += static_cast<char>(f);
            reply += static_cast<char>(2 * p.Count);
            for (unsigned i = 0; i < p.Count; ++i)
                AddWord(reply, FTable.Values[p.Address - FTable.Start + i]);
        }
    } else if (f == 0x06) {
        if (!inTable(p.Address, 1)) {
            exception(0x02);
        } else {
            FTable.Values[p.Address - FTable.Start] = p.Values[0];
            reply += static_cast<char>(f);
            AddWord(reply, p.Address);
            AddWord(reply, p.Values[0]);
        }
    } else {
        // ReadBody lets 0 and 124 to 127 through, so the count needs its own check here.
        if (p.Count < 1 || p.Count > 123) {
            exception(0x03);
        } else if (!inTable(p.Address, p.Count)) {
            exception(0x02);
        } else {
            // The whole range was checked first, so a refused write leaves the table unchanged.
            for (unsigned i = 0; i < p.Count; ++i)
                FTable.Values[p.Address - FTable.Start + i] = p.Values[i];
            reply += static_cast<char>(f);
            AddWord(reply, p.Address);
            AddWord(reply, p.Count);
        }
    }
    // A broadcast write has taken effect by now; only the reply is dropped, and the frame counts
    // under FIgnored, not FAnswered.
    if (broadcast) {
        ++FIgnored;
        return std::nullopt;
    }
    ++FAnswered;
    return AppendCheck(TCheckKind::Crc16Modbus, reply);
}
