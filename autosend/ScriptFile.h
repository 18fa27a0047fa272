// Script files for the automatic sender: one entry per text line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits text into lines: a line ends at CR, LF or CR LF (LF CR is two ends,
// with an empty entry between them); a final line end adds no empty last
// entry; other empty lines become empty entries; an empty text gives no
// entries. Every byte other than CR and LF is kept as it is, NUL included:
// the whole file is sent, nothing after a NUL is dropped.
std::vector<std::string> SplitScriptLines(std::string_view text);

// Reads the file whole (binary) and splits it with SplitScriptLines. Throws
// std::runtime_error naming the file and the system's reason when it cannot be
// opened or read, e.g. "Cannot open file \"x.txt\". No such file or directory".
std::vector<std::string> LoadScriptFile(const std::string& path);
