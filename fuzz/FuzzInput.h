// Small helpers shared by the fuzz targets: a reader that takes typed values
// off the front of the fuzzer's bytes (running dry gives zeros, never an
// error), and FUZZ_CHECK, which reports a broken rule and aborts so that
// libFuzzer (and the corpus replay under CTest) sees a failure.
//
// Every target defines LLVMFuzzerTestOneInput and nothing else; the same
// source builds into a libFuzzer program (preset "fuzz", clang) and into a
// corpus replay program (every other preset, see ReplayMain.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

[[noreturn]] inline void FuzzFail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: rule broken: %s\n", file, line, what);
    std::abort();
}

// Marks reference-model code that the fuzzer's coverage tracing skips.
#if defined(__clang__)
#define KAVLIN_FUZZ_PLAIN __attribute__((no_sanitize("coverage")))
#else
#define KAVLIN_FUZZ_PLAIN
#endif

#define FUZZ_CHECK(cond)                         \
    do {                                         \
        if (!(cond)) {                           \
            FuzzFail(__FILE__, __LINE__, #cond); \
        }                                        \
    } while (false)

class TFuzzInput {
  public:
    TFuzzInput(const std::uint8_t* data, std::size_t size)
        : FData(reinterpret_cast<const char*>(data), size) {}

    bool Empty() const { return FData.empty(); }
    std::size_t Left() const { return FData.size(); }

    std::uint8_t Byte() {
        if (FData.empty()) {
            return 0;
        }
        const auto b = static_cast<std::uint8_t>(FData.front());
        FData.remove_prefix(1);
        return b;
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | Byte();
        }
        return v;
    }
    bool Bool() { return (Byte() & 1) != 0; }
    // A length byte (cut to maxLen), then that many bytes (fewer when dry).
    std::string Bytes(std::size_t maxLen) {
        const std::size_t n = std::min<std::size_t>(Byte(), maxLen);
        return Take(n);
    }
    std::string Take(std::size_t n) {
        n = std::min(n, FData.size());
        std::string s(FData.substr(0, n));
        FData.remove_prefix(n);
        return s;
    }
    std::string Rest() { return Take(FData.size()); }

  private:
    std::string_view FData;
};

// A private folder for targets that need files: on a memory file system
// (/dev/shm) when there is one, so that syncing costs nothing. Made once per
// process and removed at exit.
std::string FuzzScratchFolder();
