// The receive store of a port: a queue of bytes kept in a chain of fixed-size
// blocks. Appending never moves bytes already held, and taking bytes from
// the front frees whole blocks to a small free list for reuse, so the cost per
// byte stays the same however large the backlog grows.
//
// Not thread-safe: TComPort guards it with its lock. Positions count bytes
// since the store was made (Taken() at the front, Stored() at the back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

class TRxStore {
  public:
    static constexpr std::size_t kBlockSize = 64u << 10;

    // limit: most bytes held at once.
    explicit TRxStore(std::size_t limit) : FLimit(limit) {}

    // Appends as much of the bytes as there is room for; returns the count stored.
    std::size_t Append(const char* data, std::size_t n);
    std::size_t Size() const { return static_cast<std::size_t>(FStored - FTaken); }
    std::size_t Room() const { return FLimit > Size() ? FLimit - Size() : 0; }
    std::size_t Limit() const { return FLimit; }
    std::uint64_t Taken() const { return FTaken; }
    std::uint64_t Stored() const { return FStored; }

    // The bytes at the front as one run in place (at most n; shorter at a
    // block's end). Valid until the next Drop or Clear.
    std::string_view Front(std::size_t n) const;
    // Removes n bytes (at most Size()) from the front.
    void Drop(std::size_t n);
    // Copies up to n front bytes to out and removes them; returns the count.
    std::size_t Take(char* out, std::size_t n);
    // Drops everything held (positions go on from where they are).
    void Clear();

    // Bytes of memory the blocks take (held and spare), for benchmarks.
    std::size_t Capacity() const { return (FBlocks.size() + FFree.size()) * kBlockSize; }

  private:
    std::unique_ptr<char[]> NewBlock();

    std::size_t FLimit;
    std::deque<std::unique_ptr<char[]>> FBlocks;  // in order; first holds the front
    std::vector<std::unique_ptr<char[]>> FFree;   // spare blocks
    std::size_t FHead = 0;                        // offset of the front in the first block
    std::size_t FTail = 0;                        // bytes used in the last block
    std::uint64_t FTaken = 0;
    std::uint64_t FStored = 0;
};
