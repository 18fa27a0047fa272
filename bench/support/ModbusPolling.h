// Benchmark traffic: a Modbus RTU master polling a meter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "frames/Checks.h"

// A read request of 10 holding registers (8 bytes) and its response (25
// bytes), over and over, with every address and value drawn from rng, up to
// size bytes; frames (when given) counts them. Sent back to back, without
// the silence a real line has between them, so no frame may look whole early
// (a response whose first 8 bytes end in their CRC): such values are drawn
// again.
inline std::string ModbusPolling(std::size_t size, std::mt19937& rng,
                                 std::size_t* frames = nullptr) {
    std::string out;
    out.reserve(size + 64);
    if (frames) *frames = 0;
    while (out.size() + 33 <= size) {
        const auto address = static_cast<std::uint16_t>(0x0300 + rng() % 0xF000);
        const std::string request = {
            1, 3, static_cast<char>(address >> 8), static_cast<char>(address), 0, 10};
        out += AppendCheck(TCheckKind::Crc16Modbus, request);
        std::string response;
        do {
            response = {1, 3, 20};
            for (int i = 0; i < 20; ++i) response.push_back(static_cast<char>(rng()));
        } while (
            VerifyCheck(TCheckKind::Crc16Modbus, std::string_view(response).substr(0, 8)).Good);
        out += AppendCheck(TCheckKind::Crc16Modbus, response);
        if (frames) *frames += 2;
    }
    return out;
}
