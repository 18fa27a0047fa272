/*
 * Gives each test a folder of its own and helpers to fill and inspect it. TTempFolder makes the
 * folder when built and removes it with its contents when destroyed, even if a test took away
 * permissions.
 */
#include "TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

TTempFolder::TTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kavlin-settings-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    FPath = pattern;
}

TTempFolder::~TTempFolder() {
    std::error_code ec;
    if (!fs::exists(FPath, ec)) {
        return;
    }
    // Give back write permission so that read-only parts can be removed.
    fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ec);
    // Stepping on opens the folder the iterator stands on, so access must be given back before
    // that step.
    for (auto it = fs::recursive_directory_iterator(FPath, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(FPath, ec);
}

std::string ReadFileBytes(const std::string& path) {
    // A missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the check below also catches a late write error.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

int ModeOf(const std::string& path) {
    struct stat st {};
    // lstat() describes a link itself, not its target.
    if (lstat(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<int>(st.st_mode & 07777);
}

int CountEntries(const std::string& folder) {
    std::error_code ec;
    int n = 0;
    for (auto it = fs::directory_iterator(folder, ec); it != fs::directory_iterator(); ++it) {
        ++n;
    }
    return n;
}
