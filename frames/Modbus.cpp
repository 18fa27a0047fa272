#include "frames/Modbus.h"

#include <charconv>
#include <cstdio>

#include "frames/Checks.h"

using std::chrono::nanoseconds;

namespace {

std::uint16_t Word(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) |
                                      static_cast<unsigned char>(s[at + 1]));
}

std::string Hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

void AddWord(std::string& s, unsigned v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}

bool IsBitFunction(std::uint8_t f) {
    return f == 0x01 || f == 0x02 || f == 0x0F;
}

// Fills the layout of pdu's function from body (the bytes between function
// and CRC) as a request or a response; false when it does not fit.
bool ReadBody(TModbusPdu& p, std::string_view body, bool request) {
    const std::uint8_t f = p.Function;
    p.Request = request;
    if (p.Exception) {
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
                if (body.size() != n + 1) return false;
                if (IsBitFunction(f)) {
                    p.Count = static_cast<std::uint16_t>(n * 8);
                    for (std::size_t i = 0; i < n * 8; ++i) {
                        p.Values.push_back(
                            (static_cast<unsigned char>(body[1 + i / 8]) >> (i % 8)) & 1);
                    }
                } else {
                    if (n % 2 != 0) return false;
                    p.Count = static_cast<std::uint16_t>(n / 2);
                    for (std::size_t i = 0; i < n / 2; ++i)
                        p.Values.push_back(Word(body, 1 + 2 * i));
                }
                return true;
            }
        case 0x05:
        case 0x06:
            if (body.size() != 4) return false;
            p.HasAddress = true;
            p.Address = Word(body, 0);
            p.Count = 1;
            p.Values = {Word(body, 2)};
            return true;
        case 0x0F:
        case 0x10:
            if (!request) {
                if (body.size() != 4) return false;
                p.HasAddress = true;
                p.Address = Word(body, 0);
                p.Count = Word(body, 2);
                return true;
            } else {
                if (body.size() < 5) return false;
                const std::size_t n = static_cast<unsigned char>(body[4]);
                if (body.size() != 5 + n) return false;
                p.HasAddress = true;
                p.Address = Word(body, 0);
                p.Count = Word(body, 2);
                if (f == 0x10) {
                    if (n != std::size_t{2} * p.Count) return false;
                    for (std::size_t i = 0; i < p.Count; ++i)
                        p.Values.push_back(Word(body, 5 + 2 * i));
                } else {
                    if (n != (p.Count + 7u) / 8) return false;
                    for (std::size_t i = 0; i < p.Count; ++i) {
                        p.Values.push_back(
                            (static_cast<unsigned char>(body[5 + i / 8]) >> (i % 8)) & 1);
                    }
                }
                return true;
            }
        default:
            p.Data = std::string(body);
            return true;
    }
}

std::string Range(const TModbusPdu& p) {
    if (p.Count <= 1) return std::to_string(p.Address);
    return std::to_string(p.Address) + ".." + std::to_string(p.Address + p.Count - 1);
}

std::string ValueList(const std::vector<std::uint16_t>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s;
}

std::string Lowered(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// "holding registers" from "Read holding registers".
std::string ThingRead(std::uint8_t f) {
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
    if (frame.size() < 4) {
        if (!frame.empty()) p.Unit = static_cast<std::uint8_t>(frame[0]);
        if (frame.size() > 1) {
            p.Exception = (frame[1] & 0x80) != 0;
            p.Function = frame[1] & 0x7F;
        }
        p.Problem = "shorter than unit, function and CRC";
        return p;
    }
    p.CrcGood = VerifyCheck(TCheckKind::Crc16Modbus, frame).Good;
    p.Unit = static_cast<std::uint8_t>(frame[0]);
    const auto f = static_cast<std::uint8_t>(frame[1]);
    p.Exception = (f & 0x80) != 0;
    p.Function = f & 0x7F;
    const std::string_view body = frame.substr(2, frame.size() - 4);
    bool request = role == TModbusRole::Request;
    if (role == TModbusRole::Guess) request = !p.Exception && frame.size() == 8;
    TModbusPdu tried = p;
    if (ReadBody(tried, body, request)) {
        tried.Read = true;
        return tried;
    }
    if (role == TModbusRole::Guess && !p.Exception) {
        tried = p;
        if (ReadBody(tried, body, !request)) {
            tried.Read = true;
            return tried;
        }
    }
    p.Problem = "does not fit the layout of " + Lowered(ModbusFunctionName(p.Function)) +
                (p.Exception ? " (exception)" : "");
    return p;
}

std::string ModbusFunctionName(std::uint8_t function) {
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
            return "Function 0x" + Hex2(function);
    }
}

std::string ModbusExceptionName(std::uint8_t code) {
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
            return "Exception 0x" + Hex2(code);
    }
}

TDecoded DescribeModbus(const TModbusPdu& p) {
    TDecoded d;
    d.Good = p.Read && p.CrcGood;
    const std::string unit = "Unit " + std::to_string(p.Unit) + ": ";
    const std::string fname = Lowered(ModbusFunctionName(p.Function));
    if (!p.Read) {
        d.Summary = unit + fname + ", " + p.Problem;
    } else if (p.Exception) {
        d.Summary = unit + "exception " + Hex2(p.ExceptionCode) + " " +
                    Lowered(ModbusExceptionName(p.ExceptionCode)) + " (" + fname + ")";
    } else {
        const std::uint8_t f = p.Function;
        if (f >= 0x01 && f <= 0x04) {
            d.Summary = p.Request
                            ? unit + fname + " " + Range(p) + " (" + std::to_string(p.Count) + ")"
                            : unit + ThingRead(f) + " " + ValueList(p.Values);
        } else if (f == 0x05 || f == 0x06) {
            d.Summary = unit + (f == 0x05 ? "write coil " : "write register ") +
                        std::to_string(p.Address) + " = " +
                        (f == 0x05 ? (p.Values[0] == 0xFF00 ? std::string("on")
                                      : p.Values[0] == 0    ? "off"
                                                            : std::to_string(p.Values[0]))
                                   : std::to_string(p.Values[0])) +
                        (p.Request ? "" : " done");
        } else if (f == 0x0F || f == 0x10) {
            d.Summary = p.Request ? unit + fname + " " + Range(p) + " = " + ValueList(p.Values)
                                  : unit + fname + " " + Range(p) + " done";
        } else {
            d.Summary = unit + fname + (p.Data.empty() ? "" : ", data " + HexText(p.Data));
        }
    }
    if (!p.CrcGood) d.Summary += ", CRC bad";
    d.Fields.emplace_back("Unit", std::to_string(p.Unit));
    d.Fields.emplace_back("Function", Hex2(p.Function) + " " + ModbusFunctionName(p.Function));
    if (p.Read && !p.Exception)
        d.Fields.emplace_back("Direction", p.Request ? "request" : "response");
    if (p.HasAddress) d.Fields.emplace_back("Address", std::to_string(p.Address));
    if (p.Read && !p.Exception && p.Count) d.Fields.emplace_back("Count", std::to_string(p.Count));
    if (!p.Values.empty()) d.Fields.emplace_back("Values", ValueList(p.Values));
    if (!p.Data.empty()) d.Fields.emplace_back("Data", HexText(p.Data));
    if (p.Exception) {
        d.Fields.emplace_back("Exception",
                              Hex2(p.ExceptionCode) + " " + ModbusExceptionName(p.ExceptionCode));
    }
    if (!p.Read) d.Fields.emplace_back("Problem", p.Problem);
    d.Fields.emplace_back("CRC", p.CrcGood ? "good" : "bad");
    return d;
}

TDecoded DecodeModbusRtu(std::string_view frame, TModbusRole role) {
    return DescribeModbus(ParseModbusRtu(frame, role));
}

TModbusExchange TModbusPairing::Feed(std::string_view frame, nanoseconds first, nanoseconds last) {
    TModbusExchange e;
    if (FOpen && first - FOpenLast <= FTimeout) {
        TModbusPdu r = ParseModbusRtu(frame, TModbusRole::Response);
        if (r.Read && r.Unit == FOpen->Unit && r.Function == FOpen->Function) {
            // Read responses carry whole bytes of coil bits: keep the asked ones.
            if (IsBitFunction(r.Function) && !r.Exception && r.Values.size() > FOpen->Count) {
                r.Values.resize(FOpen->Count);
                r.Count = FOpen->Count;
            }
            if (!r.Exception && r.Function <= 0x04) {
                r.HasAddress = true;
                r.Address = FOpen->Address;
            }
            e.Pdu = std::move(r);
            e.Response = true;
            e.RequestPdu = std::move(FOpen);
            e.ResponseTime = first - FOpenLast;
            FOpen.reset();
            ++FPairs;
            return e;
        }
    }
    if (FOpen) ++FUnanswered;
    FOpen.reset();
    e.Pdu = ParseModbusRtu(frame, TModbusRole::Request);
    if (!e.Pdu.Read) e.Pdu = ParseModbusRtu(frame, TModbusRole::Guess);
    if (e.Pdu.Read && e.Pdu.Request && e.Pdu.Unit != 0) {
        FOpen = e.Pdu;
        FOpenLast = last;
    }
    return e;
}

TRegisterTable ParseRegisterTable(std::string_view text) {
    std::vector<std::string> words;
    std::string w;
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
        const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const char* b = s.data() + (hex ? 2 : 0);
        const char* e = s.data() + s.size();
        const auto [end, ec] = std::from_chars(b, e, v, hex ? 16 : 10);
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
    const unsigned long size = count ? *count : values.size();
    if (size == 0) throw EModbus("register table: no registers (give count N or values ...)");
    if (values.size() > size) {
        throw EModbus("register table: " + std::to_string(values.size()) + " values for " +
                      std::to_string(size) + " registers");
    }
    if (start + size > 65536) {
        throw EModbus("register table: registers " + std::to_string(start) + " to " +
                      std::to_string(start + size - 1) + " run past address 65535");
    }
    t.Start = static_cast<std::uint16_t>(start);
    t.Values = values;
    t.Values.resize(size, 0);
    return t;
}

std::string RegisterTableText(const TRegisterTable& t) {
    std::string s = "unit " + std::to_string(t.Unit) + " start " + std::to_string(t.Start) +
                    " count " + std::to_string(t.Values.size());
    std::size_t n = t.Values.size();
    while (n > 0 && t.Values[n - 1] == 0) --n;
    if (n > 0) s += " values";
    for (std::size_t i = 0; i < n; ++i) s += " " + std::to_string(t.Values[i]);
    return s;
}

std::optional<std::string> TModbusSlave::Answer(std::string_view frame) {
    const TModbusPdu p = ParseModbusRtu(frame, TModbusRole::Request);
    if (frame.size() < 4 || !p.CrcGood || (p.Unit != FTable.Unit && p.Unit != 0) || p.Exception) {
        ++FIgnored;
        return std::nullopt;
    }
    const bool broadcast = p.Unit == 0;
    std::string reply;
    reply += static_cast<char>(p.Unit);
    const auto exception = [&](std::uint8_t code) {
        reply += static_cast<char>(p.Function | 0x80);
        reply += static_cast<char>(code);
    };
    const auto inTable = [&](unsigned address, unsigned count) {
        return address >= FTable.Start && address + count <= FTable.Start + FTable.Values.size();
    };
    const std::uint8_t f = p.Function;
    if (f != 0x03 && f != 0x06 && f != 0x10) {
        exception(0x01);
    } else if (!p.Read) {
        exception(0x03);
    } else if (f == 0x03) {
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
        if (p.Count < 1 || p.Count > 123) {
            exception(0x03);
        } else if (!inTable(p.Address, p.Count)) {
            exception(0x02);
        } else {
            for (unsigned i = 0; i < p.Count; ++i)
                FTable.Values[p.Address - FTable.Start + i] = p.Values[i];
            reply += static_cast<char>(f);
            AddWord(reply, p.Address);
            AddWord(reply, p.Count);
        }
    }
    if (broadcast) {
        ++FIgnored;
        return std::nullopt;
    }
    ++FAnswered;
    return AppendCheck(TCheckKind::Crc16Modbus, reply);
}
