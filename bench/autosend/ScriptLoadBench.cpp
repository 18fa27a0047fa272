// Loads generated 50 MB script files through LoadScriptFile and prints the
// time and the number of entries. Usage: kavlin_bench_autosend [megabytes]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "autosend/ScriptFile.h"

namespace {

using TClock = std::chrono::steady_clock;

// User plus system time of the whole process so far, all threads included; only the difference
// between two calls is meaningful.
double CpuMs() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(r.ru_utime) + ms(r.ru_stime);
}

std::string TextLines(std::size_t size, std::mt19937& rng) {
    static const char* kEnds[] = {"\r\n", "\n", "\r"};
    std::uniform_int_distribution<int> len(0, 80), ch(' ', '~'), end(0, 9);
    std::string s;
    // The last line may overshoot size by at most 81 bytes (80 characters and CR LF, starting one
    // byte short), so the spare 100 avoids a reallocation.
    s.reserve(size + 100);
    while (s.size() < size) {
        for (int n = len(rng); n > 0; --n) s += static_cast<char>(ch(rng));
        const int e = end(rng);
        s += kEnds[e < 8 ? 0 : e - 8];  // mostly CR LF, some LF and CR
    }
    // Cutting to the exact size may end the text in the middle of a line.
    s.resize(size);
    return s;
}

std::string RandomBytes(std::size_t size, std::mt19937& rng, bool allowNul) {
    // The distribution uses int because the standard doesn't allow character types there; each
    // value is narrowed afterwards.
    std::uniform_int_distribution<int> byte(allowNul ? 0 : 1, 255);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(byte(rng));
    return s;
}

void Run(const std::string& name, const std::string& bytes, const std::filesystem::path& dir) {
    const auto path = (dir / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first load.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    std::vector<double> ms, cpu;
    std::size_t entries = 0;
    for (int run = 0; run < 5; ++run) {
        const double c0 = CpuMs();
        const auto t0 = TClock::now();
        const auto lines = LoadScriptFile(path);
        const auto t1 = TClock::now();
        // Both clocks are read while lines is still alive, so freeing the entries is not measured.
        cpu.push_back(CpuMs() - c0);
        entries = lines.size();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // The first run's figures must be saved before sorting loses the order. With five sorted
    // values, index 2 is the median.
    const double first = ms.front();
    const double firstCpu = cpu.front();
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf(
        "%-20s %5.1f MB %8zu entries | wall: first %6.1f best %6.1f median %6.1f worst %6.1f"
        " | cpu: first %6.1f median %6.1f ms\n",
        name.c_str(), static_cast<double>(bytes.size()) / 1e6, entries, first, ms.front(),
        ms[ms.size() / 2], ms.back(), firstCpu, cpu[cpu.size() / 2]);
    std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    const std::size_t size = mb * 1000 * 1000;
    // The process id keeps benchmarks running at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kavlin_bench_autosend_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    // The fixed seed makes the data repeatable. The generator is shared, so reordering the runs
    // below changes their bytes.
    std::mt19937 rng(12345);
    std::printf("LoadScriptFile, 5 runs each (target: well under 1000 ms); cpu = user + system\n");
    Run("text-lines", TextLines(size, rng), dir);
    Run("random-bytes", RandomBytes(size, rng, true), dir);  // ends at its first NUL
    Run("random-bytes-no-nul", RandomBytes(size, rng, false), dir);
    // With no line end the whole file is one entry; from 4 MiB up it takes the separate long-line
    // branch of SplitScriptLines.
    Run("one-long-line", std::string(size, 'x'), dir);

    std::filesystem::remove_all(dir);
    return 0;
}
