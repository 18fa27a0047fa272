/*
 * Moves file bytes between the transfer models and memory or disk, and settles the local name of a
 * received file. A source is opened by index and then read at explicit offsets, so a sender can
 * read the same block again for a retry. ReadAnnounced and GrowthNote sit on top of a source and
 * compare what it holds with the announced size. The sinks join names to their folder or map as
 * given, so SafeReceivedName has to run before they are opened. Writes gather under a provisional
 * state, and only a successful Close(true) gives the file its final name.
 */
#include "transfer/TransferFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Uses lstat, so a symbolic link counts as a taken name even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string Quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

}  // namespace

// Sets `safe` only on success, while `note` is cleared on each call. For "docs/a<TAB>b" the cut is
// at 4, the tab is replaced and `safe` becomes "a_b".
std::string SafeReceivedName(std::string_view raw, std::string& safe, std::string& note) {
    note.clear();
    std::string_view last = raw;
    // Both separators count whatever the local system, so "x\y/z" and "x/y\z" both become "z".
    const auto cut = last.find_last_of("/\\");
    if (cut != std::string_view::npos) {
        last.remove_prefix(cut + 1);
    }
    std::string out;
    bool controls = false;
    for (char c : last) {
        // char may be signed; without the cast, bytes from 128 up would be negative, pass the test
        // for below 32 and turn into '_'.
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) {
            out += '_';
            controls = true;
        } else {
            out += c;
        }
    }
    bool shortened = false;
    // The limit leaves room for the ".1" and ".part" endings the sinks add.
    if (out.size() > 200) {
        out.resize(200);
        shortened = true;
    }
    // The refused or changed name is quoted in messages, so it is held to 80 bytes and its control
    // characters are masked there too.
    std::string shown;
    for (char c : raw.substr(0, 80)) {
        const auto u = static_cast<unsigned char>(c);
        shown += (u < 32 || u == 127) ? '?' : c;
    }
    // Tested after the path is dropped, because "dir/" leaves an empty name and "a/.." leaves
    // "..".
    if (out.empty() || out == "." || out == "..") {
        return "Refused the file name " + Quoted(shown) + ": it names no file in the folder.";
    }
    safe = out;
    if (cut != std::string_view::npos || controls || shortened) {
        // One reason is given even if several apply, in the order path, control characters,
        // length.
        note = "File name " + Quoted(shown) + " stored as " + Quoted(safe) + " (" +
               (cut != std::string_view::npos ? "path parts dropped"
                : controls                    ? "control characters replaced"
                                              : "cut to 200 bytes") +
               ").";
    }
    return "";
}

// Clips the request to the announced size: with Size 5000, offset 4096 and n 1024 it asks for 904
// bytes. With an unknown size the request stays at n and a short read marks the end.
std::string ReadAnnounced(TTransferSource& source, const TFileInfo& info, std::uint64_t offset,
                          std::size_t n, std::string& out) {
    std::size_t want = n;
    if (info.Size >= 0) {
        const auto size = static_cast<std::uint64_t>(info.Size);
        // The comparison comes first because size - offset is unsigned and would wrap to a huge
        // count.
        want = offset >= size ? 0
                              : static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
    }
    // Empty output without an error is how the senders learn that the file is finished.
    if (want == 0) {
        out.clear();
        return "";
    }
    if (std::string err = source.Read(offset, want, out); !err.empty()) {
        return err;
    }
    if (info.Size >= 0 && out.size() < want) {
        return "File " + Quoted(info.Name) + " shrank while sent: it ends at " +
               std::to_string(offset + out.size()) + " of " + std::to_string(info.Size) + " bytes.";
    }
    return "";
}

// Probes one byte just past the announced end. A read error there yields no note, since the
// announced bytes have been sent by then.
std::string GrowthNote(TTransferSource& source, const TFileInfo& info) {
    if (info.Size < 0) {
        return "";
    }
    std::string probe;
    if (!source.Read(static_cast<std::uint64_t>(info.Size), 1, probe).empty() || probe.empty()) {
        return "";
    }
    return "File " + Quoted(info.Name) + " grew while sent; its first " +
           std::to_string(info.Size) + " bytes were sent.";
}

// ---- Memory source ---------------------------------------------------------

void TMemorySource::Add(TFileInfo info, std::string data) {
    // The caller's Size is overwritten by the real length, which must be taken before the data is
    // moved away.
    info.Size = static_cast<std::int64_t>(data.size());
    FFiles.push_back({std::move(info), std::move(data)});
}

std::string TMemorySource::Open(std::size_t index) {
    if (index >= FFiles.size()) {
        return "No file " + std::to_string(index) + " to send.";
    }
    FOpen = index;
    return "";
}

std::string TMemorySource::Read(std::uint64_t offset, std::size_t n, std::string& out) {
    const std::string& d = FFiles.at(FOpen).Data;
    // substr throws for an offset beyond the end, hence the test; it clips n by itself.
    out = offset >= d.size() ? std::string() : d.substr(offset, n);
    return "";
}

// ---- Disk source -----------------------------------------------------------

TDiskSource::TDiskSource(std::vector<std::string> paths) : FPaths(std::move(paths)) {
    // All paths are checked up front, so one bad path stops the list before anything is sent. stat
    // follows links, so a link to a plain file is accepted.
    for (const auto& p : FPaths) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0) {
            throw std::runtime_error("Cannot send " + Quoted(p) + ": " + ErrnoText(errno) + ".");
        }
        if (!S_ISREG(st.st_mode)) {
            throw std::runtime_error("Cannot send " + Quoted(p) + ": not a plain file.");
        }
        TFileInfo info;
        const auto cut = p.find_last_of('/');
        info.Name = cut == std::string::npos ? p : p.substr(cut + 1);
        info.Size = st.st_size;
        info.MTime = st.st_mtime;
        FInfos.push_back(info);
    }
}

TDiskSource::~TDiskSource() {
    if (FFd >= 0) {
        close(FFd);
    }
}

// Refreshes the stored size and time, so Info has to be called after Open to get the figures to
// announce. If fstat fails, those from the constructor remain.
std::string TDiskSource::Open(std::size_t index) {
    if (FFd >= 0) {
        close(FFd);
        FFd = -1;
    }
    FFd = open(FPaths.at(index).c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0) {
        return "Cannot open " + Quoted(FPaths[index]) + ": " + ErrnoText(errno) + ".";
    }
    // The size announced is the one the file has now.
    struct stat st {};
    if (fstat(FFd, &st) == 0) {
        FInfos[index].Size = st.st_size;
        FInfos[index].MTime = st.st_mtime;
    }
    return "";
}

// pread may return less than asked, so the loop continues at offset + got until n bytes or the end
// of the file. It takes an explicit position, so retries need no seek.
std::string TDiskSource::Read(std::uint64_t offset, std::size_t n, std::string& out) {
    out.assign(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(FFd, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return "Cannot read the file: " + ErrnoText(errno) + ".";
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return "";
}

// ---- Memory sink -----------------------------------------------------------

ETaken TMemorySink::Taken(const std::string& name) const {
    // The file wins when both it and its ".part" exist.
    if (FFiles.count(name) != 0) return ETaken::File;
    return FFiles.count(name + ".part") != 0 ? ETaken::Part : ETaken::Free;
}

std::string TMemorySink::OpenWith(const TFileInfo& info, EExistingFile rule,
                                  std::string& storedName) {
    // As on disk: a name is taken by the file or by its "<name>.part".
    std::string name = info.Name;
    const ETaken taken = Taken(name);
    if (taken != ETaken::Free) {
        if (rule == EExistingFile::Refuse || rule == EExistingFile::Ask) {
            return "File " + Quoted(taken == ETaken::Part ? name + ".part" : name) +
                   " exists already; not overwritten.";
        }
        if (rule == EExistingFile::Rename) {
            // Both forms of a candidate must be free: with "a" and "a.1.part" present, the new
            // file becomes "a.2".
            for (int i = 1; Taken(name) != ETaken::Free; ++i) {
                name = info.Name + "." + std::to_string(i);
            }
        }
    }
    // The open file lives outside FFiles until Close, so with Replace the old entry stays intact
    // until then.
    FOpenName = name;
    FOpen = TFile{};
    FOpen.MTime = info.MTime;
    storedName = name;
    return "";
}

std::string TMemorySink::Write(std::string_view bytes) {
    if (FOpenName.empty()) {
        return "No file is open.";
    }
    // FUsed never exceeds FCapacity, so this subtraction cannot wrap, while FUsed + bytes.size()
    // could. A chunk that does not fit is refused whole.
    if (bytes.size() > FCapacity - FUsed) {
        return "No space left on device.";
    }
    FUsed += bytes.size();
    FOpen.Data.append(bytes);
    return "";
}

std::string TMemorySink::Close(bool complete) {
    if (FOpenName.empty()) {
        return "";
    }
    FOpen.Complete = complete;
    FFiles[complete ? FOpenName : FOpenName + ".part"] = std::move(FOpen);
    FOpenName.clear();
    FOpen = TFile{};
    return "";
}

// Takes the partial entry out of the map and goes on appending to it. FUsed stays as it is,
// because those bytes were counted when first written.
std::string TMemorySink::Resume(const TFileInfo& info, std::string& storedName,
                                std::uint64_t& have) {
    have = 0;
    const auto part = FFiles.find(info.Name + ".part");
    // A partial file longer than the announced size cannot be the beginning of this file; with an
    // unknown size any length fits.
    const bool fits =
        part != FFiles.end() &&
        (info.Size < 0 || part->second.Data.size() <= static_cast<std::uint64_t>(info.Size));
    if (!fits || (FExisting != EExistingFile::Replace && FFiles.count(info.Name) != 0)) {
        return OpenWith(info, FExisting, storedName);
    }
    FOpenName = info.Name;
    FOpen = std::move(part->second);
    FOpen.MTime = info.MTime;
    FOpen.Complete = false;
    FFiles.erase(part);
    have = FOpen.Data.size();
    storedName = info.Name;
    return "";
}

// ---- Disk sink -------------------------------------------------------------

TDiskSink::TDiskSink(std::string folder, EExistingFile existing)
    : FFolder(std::move(folder)), FExisting(existing) {
    // Names are appended directly to the folder, so "in" must become "in/". An empty folder stays
    // empty and means the working directory.
    if (!FFolder.empty() && FFolder.back() != '/') {
        FFolder += '/';
    }
}

TDiskSink::~TDiskSink() {
    (void)CloseFile(false);  // not Close: no virtual call from the destructor
}

ETaken TDiskSink::Taken(const std::string& name) const {
    if (Exists(FFolder + name)) return ETaken::File;
    return Exists(FFolder + name + ".part") ? ETaken::Part : ETaken::Free;
}

std::string TDiskSink::OpenWith(const TFileInfo& info, EExistingFile rule,
                                std::string& storedName) {
    // A file still open is ended as partial first; otherwise its descriptor would be lost.
    Close(false);
    std::string name = info.Name;
    if (rule == EExistingFile::Rename) {
        for (int i = 1; Exists(FFolder + name) || Exists(FFolder + name + ".part"); ++i) {
            name = info.Name + "." + std::to_string(i);
        }
    } else if (rule != EExistingFile::Replace && Exists(FFolder + name)) {
        return "File " + Quoted(name) + " exists already in the folder; not overwritten.";
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    // O_EXCL makes the check for an old ".part" and its creation one step. Replace empties the
    // ".part" instead and leaves the finished old file alone until the rename.
    flags |= rule == EExistingFile::Replace ? O_TRUNC : O_EXCL;
    const std::string part = FFolder + name + ".part";
    FFd = open(part.c_str(), flags, 0644);
    if (FFd < 0) {
        // Saved at once, as later calls may change errno.
        const int err = errno;
        if (err == EEXIST) {
            return "File " + Quoted(name + ".part") +
                   " exists already (an earlier partial file); not overwritten.";
        }
        return "Cannot create " + Quoted(part) + ": " + ErrnoText(err) + ".";
    }
    FName = name;
    FRule = rule;
    FMTime = info.MTime;
    storedName = name;
    return "";
}

std::string TDiskSink::Resume(const TFileInfo& info, std::string& storedName, std::uint64_t& have) {
    Close(false);
    have = 0;
    const std::string part = FFolder + info.Name + ".part";
    if (FExisting != EExistingFile::Replace && Exists(FFolder + info.Name)) {
        return OpenWith(info, FExisting, storedName);
    }
    // Without O_CREAT a missing partial file fails here and falls back to a fresh start. O_APPEND
    // puts each write after the bytes already there.
    const int fd = open(part.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return OpenWith(info, FExisting, storedName);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (info.Size >= 0 && st.st_size > info.Size)) {
        // Not a partial copy of this file: treated as any name in the way.
        close(fd);
        return OpenWith(info, FExisting, storedName);
    }
    FFd = fd;
    FName = info.Name;
    FRule = FExisting;
    FMTime = info.MTime;
    have = static_cast<std::uint64_t>(st.st_size);
    storedName = info.Name;
    return "";
}

std::string TDiskSink::Write(std::string_view bytes) {
    if (FFd < 0) {
        return "No file is open.";
    }
    // write may take only part of the data, so the rest is offered again.
    while (!bytes.empty()) {
        const ssize_t w = write(FFd, bytes.data(), bytes.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return "Cannot write " + Quoted(FName + ".part") + ": " + ErrnoText(errno) + ".";
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return "";
}

std::string TDiskSink::Close(bool complete) {
    return CloseFile(complete);
}

// The order matters: close, set the time, check the name, rename. On an error the data stays under
// ".part".
std::string TDiskSink::CloseFile(bool complete) {
    if (FFd < 0) {
        return "";
    }
    std::string error;
    // close can report a write error that was delayed until now, so the file is then no longer
    // treated as complete.
    if (close(FFd) != 0) {
        error = "Cannot write " + Quoted(FName + ".part") + ": " + ErrnoText(errno) + ".";
        complete = false;
    }
    FFd = -1;
    const std::string part = FFolder + FName + ".part";
    const std::string final = FFolder + FName;
    if (complete) {
        if (FMTime > 0) {
            // UTIME_OMIT leaves the access time alone. The result is ignored, so a time that
            // cannot be set does not fail the transfer.
            timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(FMTime), 0}};
            utimensat(AT_FDCWD, part.c_str(), times, 0);
        }
        // rename replaces an existing target without asking, so the other rules look once more.
        if (FRule != EExistingFile::Replace && Exists(final)) {
            error = "File " + Quoted(FName) + " appeared in the folder meanwhile; kept as " +
                    Quoted(FName + ".part") + ".";
        } else if (std::rename(part.c_str(), final.c_str()) != 0) {
            error = "Cannot rename " + Quoted(part) + ": " + ErrnoText(errno) + ".";
        }
    }
    FName.clear();
    return error;
}
