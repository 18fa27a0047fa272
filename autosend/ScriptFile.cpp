#include "autosend/ScriptFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

// Large buffers are asked for huge pages: touching 50 MB of fresh memory in
// 4 KiB pages costs more than reading and splitting the file.
constexpr std::size_t kHugeLine = std::size_t{4} << 20;

void AdviseHugePages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kPage = 4096;
    if (size < kHugeLine) return;
    // The whole pages inside [data, data + size).
    auto* const first = static_cast<char*>(data);
    const std::size_t lead = (kPage - reinterpret_cast<std::uintptr_t>(first) % kPage) % kPage;
    if (size <= lead) return;
    const std::size_t length = (size - lead) & ~(kPage - 1);
    if (length > 0) ::madvise(first + lead, length, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

// The first CR or LF in [p, end), or end. Looks at eight bytes at a time.
const char* FindLineEnd(const char* p, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kCr = kOnes * '\r';
    constexpr std::uint64_t kLf = kOnes * '\n';
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t cr = w ^ kCr;
        const std::uint64_t lf = w ^ kLf;
        // High bit set in the lowest byte that is zero (higher ones may be
        // false hits, which the byte loop below never reaches).
        const std::uint64_t hit = (((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHigh;
        if (hit != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return p + (__builtin_ctzll(hit) >> 3);
            }
            break;
        }
        p += 8;
    }
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

// Past the line end at p (CR LF counts as one).
const char* SkipLineEnd(const char* p, const char* end) {
    if (*p == '\r' && p + 1 < end && p[1] == '\n') return p + 2;
    return p + 1;
}

[[noreturn]] void ThrowFileError(const char* what, const std::string& path, int err) {
    throw std::runtime_error(std::string(what) + " \"" + path + "\". " + std::strerror(err));
}

class TFd {
  public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() { ::close(FFd); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

  private:
    int FFd;
};

// A byte buffer in its own anonymous mapping (so it can be given huge pages).
class TFileBuffer {
  public:
    explicit TFileBuffer(std::size_t capacity) { Allocate(capacity); }
    ~TFileBuffer() { Free(); }
    TFileBuffer(const TFileBuffer&) = delete;
    TFileBuffer& operator=(const TFileBuffer&) = delete;

    char* Data() { return FData; }
    std::size_t Capacity() const { return FCapacity; }
    void Grow(std::size_t used) {
        char* old = FData;
        const std::size_t oldCapacity = FCapacity;
        Allocate(oldCapacity * 2);
        std::memcpy(FData, old, used);
        ::munmap(old, oldCapacity);
    }

  private:
    void Allocate(std::size_t capacity) {
        void* p =
            ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        FData = static_cast<char*>(p);
        FCapacity = capacity;
        AdviseHugePages(FData, FCapacity);
    }
    void Free() {
        if (FData != nullptr) ::munmap(FData, FCapacity);
    }
    char* FData = nullptr;
    std::size_t FCapacity = 0;
};

}  // namespace

std::vector<std::string> SplitScriptLines(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();

    std::size_t count = 0;
    for (const char* p = begin; p < end; ++count) {
        p = FindLineEnd(p, end);
        if (p < end) p = SkipLineEnd(p, end);
    }

    std::vector<std::string> lines;
    lines.reserve(count);
    AdviseHugePages(lines.data(), count * sizeof(std::string));
    for (const char* p = begin; p < end;) {
        const char* lineEnd = FindLineEnd(p, end);
        const auto length = static_cast<std::size_t>(lineEnd - p);
        if (length >= kHugeLine) {
            std::string line;
            line.reserve(length);
            AdviseHugePages(line.data(), length);
            line.append(p, length);
            lines.push_back(std::move(line));
        } else {
            lines.emplace_back(p, lineEnd);
        }
        p = lineEnd < end ? SkipLineEnd(lineEnd, end) : end;
    }
    return lines;
}

std::vector<std::string> LoadScriptFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowFileError("Cannot open file", path, errno);
    TFd guard(fd);

    struct stat st {};
    if (::fstat(fd, &st) != 0) ThrowFileError("Cannot read file", path, errno);
    if (S_ISDIR(st.st_mode)) ThrowFileError("Cannot open file", path, EISDIR);

    // The size from fstat plus one byte, so the read that meets the end of a
    // regular file needs no growth; files that report no size grow as read.
    TFileBuffer buffer(S_ISREG(st.st_mode) && st.st_size > 0
                           ? static_cast<std::size_t>(st.st_size) + 1
                           : std::size_t{64} * 1024);
    std::size_t filled = 0;
    for (;;) {
        if (filled == buffer.Capacity()) buffer.Grow(filled);
        const ssize_t n = ::read(fd, buffer.Data() + filled, buffer.Capacity() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowFileError("Cannot read file", path, errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return SplitScriptLines(std::string_view(buffer.Data(), filled));
}
