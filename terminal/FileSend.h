// "Send File": a file streamed to the port in blocks of 256 bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

inline constexpr std::size_t kFileBlockSize = 256;

// Reads the file at path block by block through one fixed buffer and hands
// each block (the last one shorter) to write, in order. Throws
// std::runtime_error ("Cannot open file "<path>". <reason>" or "Cannot read
// file ...") when the file cannot be opened or read; what write throws passes
// through. The file is closed however it ends.
void SendFileInBlocks(const std::string& path,
                      const std::function<void(const char* data, std::size_t n)>& write);
