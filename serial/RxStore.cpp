/*
 * Append fills the last block at FTail, Front shows the run at FHead without copying, and Drop
 * advances FHead and retires emptied blocks. Take loops over Front and Drop, and Clear is one full
 * Drop. FStored and FTaken must move in step with the blocks, since Size() and Room() are computed
 * from them alone.
 */
#include "serial/RxStore.h"

#include <algorithm>
#include <cstring>

namespace {
// Spare blocks kept for reuse; more are given back after a flood.
constexpr std::size_t kMaxFree = 16;
}  // namespace

std::unique_ptr<char[]> TRxStore::NewBlock() {
    if (!FFree.empty()) {
        std::unique_ptr<char[]> b = std::move(FFree.back());
        FFree.pop_back();
        return b;
    }
    // Left uninitialised to save the clearing; FTail keeps readers off bytes not yet written.
    return std::make_unique_for_overwrite<char[]>(kBlockSize);
}

std::size_t TRxStore::Append(const char* data, std::size_t n) {
    const std::size_t take = std::min(n, Room());
    std::size_t done = 0;
    while (done < take) {
        if (FBlocks.empty() || FTail == kBlockSize) {
            FBlocks.push_back(NewBlock());
            FTail = 0;
        }
        const std::size_t part = std::min(take - done, kBlockSize - FTail);
        std::memcpy(FBlocks.back().get() + FTail, data + done, part);
        FTail += part;
        done += part;
    }
    FStored += take;
    return take;
}

std::string_view TRxStore::Front(std::size_t n) const {
    if (FBlocks.empty() || n == 0) {
        return {};
    }
    // Only the last block can be partly filled. With two blocks and FHead at 65530, Front(100)
    // returns 6 bytes and the caller must ask again.
    const std::size_t end = FBlocks.size() == 1 ? FTail : kBlockSize;
    return {FBlocks.front().get() + FHead, std::min(n, end - FHead)};
}

void TRxStore::Drop(std::size_t n) {
    n = std::min(n, Size());
    FTaken += n;
    while (n > 0) {
        const std::size_t end = FBlocks.size() == 1 ? FTail : kBlockSize;
        const std::size_t part = std::min(n, end - FHead);
        FHead += part;
        n -= part;
        // A sole block is retired once read up to FTail, even if never filled; the next Append
        // then starts another.
        if (FHead == end) {
            if (FFree.size() < kMaxFree) {
                FFree.push_back(std::move(FBlocks.front()));
            }
            FBlocks.pop_front();
            FHead = 0;
            if (FBlocks.empty()) {
                FTail = 0;
            }
        }
    }
}

std::size_t TRxStore::Take(char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::string_view run = Front(n - done);
        if (run.empty()) {
            break;
        }
        std::memcpy(out + done, run.data(), run.size());
        done += run.size();
        Drop(run.size());
    }
    return done;
}

void TRxStore::Clear() {
    Drop(Size());
}
