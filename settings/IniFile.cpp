#include "settings/IniFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "terminal/TextToInt.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::size_t FirstNonBlank(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) {
        ++i;
    }
    return i;
}

// The section name when line is a section header.
std::optional<std::string_view> SectionOf(std::string_view line) {
    const std::size_t i = FirstNonBlank(line);
    if (i >= line.size() || line[i] != '[') {
        return std::nullopt;
    }
    std::string_view name = line.substr(i + 1);
    const std::size_t close = name.find(']');
    if (close != std::string_view::npos) {
        name = name.substr(0, close);
    }
    return Trim(name);
}

// Position of the '=' when line is a key line.
std::optional<std::size_t> EqualsOf(std::string_view line) {
    const std::size_t i = FirstNonBlank(line);
    if (i >= line.size() || line[i] == '[' || line[i] == ';') {
        return std::nullopt;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    return eq;
}

std::string Cut(std::string_view s) {
    return std::string(s.substr(0, TIniFile::kMaxValueLength));
}

// The value as written: a CR or LF would start a new line, so it becomes a space.
std::string SafeValue(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

void CheckNames(std::string_view section, std::string_view key) {
    const auto bad = [](std::string_view s) {
        return s.empty() || Trim(s).size() != s.size() || HasLineBreak(s);
    };
    if (bad(section) || section.find(']') != std::string_view::npos) {
        throw std::invalid_argument("invalid INI section name: " + std::string(section));
    }
    if (bad(key) || key.find('=') != std::string_view::npos || key.front() == ';' ||
        key.front() == '[') {
        throw std::invalid_argument("invalid INI key name: " + std::string(key));
    }
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that a save replaces: path with symbolic links followed to their
// end, also to a target that does not exist yet. Empty with errno ELOOP for a
// link loop (or a chain longer than the system allows).
std::string TargetOf(const std::string& path) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit
    std::string current = path;
    for (int i = 0; i <= kMaxLinks; ++i) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
            return current;
        }
        link.resize(static_cast<std::size_t>(n));
        if (link.empty()) {
            return current;
        }
        if (link.front() == '/') {
            current = std::move(link);
        } else {
            current = FolderOf(current);
            current += '/';
            current += link;
        }
    }
    errno = ELOOP;
    return {};
}

// True for name == base + kTempMark + six characters that mkostemp uses.
bool IsOurTempName(std::string_view name, std::string_view base) {
    constexpr std::size_t kRandom = 6;
    const std::string_view mark = TIniFile::kTempMark;
    if (name.size() != base.size() + mark.size() + kRandom || !name.starts_with(base) ||
        name.substr(base.size(), mark.size()) != mark) {
        return false;
    }
    for (const char c : name.substr(base.size() + mark.size())) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            return false;
        }
    }
    return true;
}

// Removes the temporaries of target that a killed save left: our names, our
// user, regular files that no save holds locked. Errors leave a file alone.
void RemoveStaleTemporaries(const std::string& target) {
    const std::string folder = FolderOf(target);
    const std::string base = NameOf(target);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (!IsOurTempName(entry->d_name, base)) {
            continue;
        }
        const std::string path = folder + "/" + entry->d_name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held {};
        struct stat named {};
        // Removed only while locked by us, and only when the name still
        // names the file we locked.
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(path.c_str(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            unlink(path.c_str());
        }
        close(fd);
    }
    closedir(dir);
}

// Creates and locks a new temporary file beside target; its name goes to temp.
// A cleaner in another process may remove a fresh file before it is locked:
// then a new one is made.
int CreateLockedTemp(const std::string& target, std::string& temp) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        temp = target + std::string(TIniFile::kTempMark) + "XXXXXX";
        const int fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            return fd;
        }
        struct stat held {};
        struct stat named {};
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (fstat(fd, &held) == 0 && stat(temp.c_str(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            return fd;
        }
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

std::string SystemReason(int err) {
    return std::strerror(err);
}

[[noreturn]] void Fail(const std::string& what, int err) {
    throw std::runtime_error(what + ": " + SystemReason(err));
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0) {
                text.clear();  // unreadable (a folder, an I/O error): empty
            }
            break;
        }
    }
    close(fd);
    return text;
}

// Owner and permission bits for the new file.
struct TFileMode {
    bool KeepOwner;
    uid_t Uid;
    gid_t Gid;
    mode_t Bits;
};

// Writes text into fd, sets its owner (where allowed) and mode and syncs it.
// On failure: what failed ("Cannot write", ...) and the system's error.
std::optional<std::pair<std::string, int>> FillTemp(int fd, const std::string& text,
                                                    const TFileMode& mode) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            return std::make_pair("Cannot write", errno);
        }
    }
    // Keep the owner where allowed (root saving a user's file); not an error otherwise.
    if (mode.KeepOwner && (mode.Uid != geteuid() || mode.Gid != getegid())) {
        [[maybe_unused]] const int ignored = fchown(fd, mode.Uid, mode.Gid);
    }
    if (fchmod(fd, mode.Bits) != 0) {
        return std::make_pair("Cannot set the mode of", errno);
    }
    if (fsync(fd) != 0) {
        return std::make_pair("Cannot sync", errno);
    }
    return std::nullopt;
}

// Gives the unnamed file fd a free temporary name beside target (in temp).
// False when that cannot be done here (no /proc, a file system without it).
bool NameTemp(int fd, const std::string& target, std::string& temp) {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6] = {};
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return false;
        }
        temp = target + std::string(TIniFile::kTempMark);
        for (const unsigned char r : random) {
            temp += kChars[r % (sizeof kChars - 1)];
        }
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

}  // namespace

TIniFile::TIniFile(std::string path) : FPath(std::move(path)) {
    const std::string text = ReadWholeFile(FPath);
    std::size_t start = 0;
    if (text.starts_with(kBom)) {
        FBom = true;
        start = kBom.size();
    }
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool hasLf = end != std::string::npos;
        if (!hasLf) {
            end = text.size();
        }
        std::string_view line(text.data() + start, end - start);
        TLine& kept = FLines.emplace_back();
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            kept.End = "\r";
        }
        kept.Text = line;
        if (hasLf) {
            kept.End += '\n';
        }
        start = end + 1;
    }
}

std::optional<std::size_t> TIniFile::FindKey(std::string_view section, std::string_view key) const {
    bool inSection = false;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        const std::string_view line = FLines[i].Text;
        if (const auto name = SectionOf(line)) {
            inSection = SameName(*name, section);
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (const auto eq = EqualsOf(line)) {
            if (SameName(Trim(line.substr(0, *eq)), key)) {
                return i;
            }
        }
    }
    return std::nullopt;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    if (const auto i = FindKey(section, key)) {
        const std::string_view line = FLines[*i].Text;
        return Cut(line.substr(*EqualsOf(line) + 1));
    }
    return Cut(def);
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t def) const {
    // A missing key reads as "", which TextToIntOr turns into def.
    return TextToIntOr(ReadString(section, key, ""), def);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    CheckNames(section, key);
    const std::string safe = SafeValue(value);
    if (const auto i = FindKey(section, key)) {
        std::string& line = FLines[*i].Text;
        line.erase(*EqualsOf(line) + 1);
        line += safe;
        return;
    }
    // The first header of the section and the last key line after it.
    std::optional<std::size_t> header;
    std::size_t insertAt = 0;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        const std::string_view line = FLines[i].Text;
        if (const auto name = SectionOf(line)) {
            if (header) {
                break;
            }
            if (SameName(*name, section)) {
                header = i;
                insertAt = i + 1;
            }
            continue;
        }
        if (header && EqualsOf(line)) {
            insertAt = i + 1;
        }
    }
    std::string keyLine = std::string(key) + "=" + safe;
    if (header) {
        InsertLine(insertAt, std::move(keyLine));
        return;
    }
    if (!FLines.empty() && !Trim(FLines.back().Text).empty()) {
        InsertLine(FLines.size(), "");
    }
    InsertLine(FLines.size(), "[" + std::string(section) + "]");
    InsertLine(FLines.size(), std::move(keyLine));
}

void TIniFile::InsertLine(std::size_t at, std::string text) {
    const std::string end =
        (!FLines.empty() && FLines.front().End == "\r\n") ? std::string("\r\n") : std::string("\n");
    // A line before the new one that had no line end (the last line of the
    // file) gets one; the new line ends like the file's first line.
    if (at > 0 && !FLines[at - 1].End.ends_with('\n')) {
        std::string& before = FLines[at - 1].End;
        before = before.empty() ? end : before + '\n';
    }
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), TLine{std::move(text), end});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

std::string TIniFile::Text() const {
    std::string text;
    std::size_t size = FBom ? kBom.size() : 0;
    for (const auto& line : FLines) {
        size += line.Text.size() + line.End.size();
    }
    text.reserve(size);
    if (FBom) {
        text += kBom;
    }
    for (const auto& line : FLines) {
        text += line.Text;
        text += line.End;
    }
    return text;
}

bool TIniFile::CanWrite() const {
    const std::string target = TargetOf(FPath);
    if (target.empty()) {
        return false;  // a link loop
    }
    const std::string folder = FolderOf(target);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return false;
    }
    if (stat(target.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISREG(st.st_mode)) {
        return false;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return false;
    }
    return access(target.c_str(), W_OK) == 0;
}

void TIniFile::Commit() const {
    const std::string target = TargetOf(FPath);
    if (target.empty()) {
        Fail("Cannot follow the symbolic link " + FPath, errno);
    }
    const std::string text = Text();

    struct stat old {};
    const bool hadFile = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const TFileMode mode{hadFile, old.st_uid, old.st_gid, hadFile ? (old.st_mode & 0777) : 0644};

    RemoveStaleTemporaries(target);
    std::string temp;
    // First choice: a file without a name while it is written, so that a
    // save killed part-way leaves nothing behind; it gets its temporary name
    // only for the rename. Where the file system or /proc cannot do that,
    // an ordinary temporary file.
    int fd = open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (const auto failure = FillTemp(fd, text, mode)) {
            close(fd);
            Fail(failure->first + " a temporary file beside " + target, failure->second);
        }
        if (!NameTemp(fd, target, temp)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        fd = CreateLockedTemp(target, temp);
        if (fd < 0) {
            Fail("Cannot create a temporary file beside " + target, errno);
        }
        if (const auto failure = FillTemp(fd, text, mode)) {
            unlink(temp.c_str());
            close(fd);
            Fail(failure->first + " " + temp, failure->second);
        }
    }
    // Renamed while still open and locked, so that no cleaner takes it away.
    if (rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        unlink(temp.c_str());
        close(fd);
        Fail("Cannot replace " + target + " with " + temp, err);
    }
    close(fd);  // the content is synced; a close error cannot lose it now
    // Make the rename itself durable; the new content is complete either way.
    const int dir = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}
