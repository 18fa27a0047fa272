// Where the bytes of a file transfer come from and go to.
//
// The protocol models (transfer/Xmodem.h, transfer/Zmodem.h) never touch the
// file system themselves: a sender reads through a TTransferSource, a
// receiver writes through a TTransferSink. Both are called on the model's
// thread, from inside Receive/Tick, and must not block for long (a local
// disk is fine).
//
// Sources: TMemorySource (tests, fuzzing, benchmarks) and TDiskSource (a list
// of paths; the far end sees only each file's last name part; the size sent
// is the one the file has when it is opened).
// Sinks: TMemorySink (a bounded map of name to bytes; a capacity stands in
// for a full disk) and TDiskSink (one chosen folder). Every received name
// passes SafeReceivedName first, so nothing is written outside the folder.
//
// Failures: Read/Write/Open/Close return an error text ("" = fine); the model
// that called them stops the transfer with that text, cancels the far end,
// and a sink keeps the partial file as "<name>.part".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// What the protocols carry about a file (YMODEM block 0, ZMODEM's ZFILE).
struct TFileInfo {
    std::string Name;
    std::int64_t Size = -1;  // -1: not known (plain XMODEM)
    std::int64_t MTime = 0;  // seconds since 1970 UTC; 0: not known
};

class TTransferSource {
  public:
    virtual ~TTransferSource() = default;
    virtual std::size_t Count() const = 0;
    virtual TFileInfo Info(std::size_t index) const = 0;
    // Makes file `index` the one Read reads; "" or an error text.
    virtual std::string Open(std::size_t index) = 0;
    // Up to n bytes from offset (fewer only at the end) into out; "" or an error.
    virtual std::string Read(std::uint64_t offset, std::size_t n, std::string& out) = 0;
};

// How senders read a file whose size they announced: at most n bytes from
// offset, never past info.Size. A file that ends before its announced size
// (it shrank while sent) is an error: "File \"f\" shrank while sent: it
// ends at 1000 of 5000 bytes.".
std::string ReadAnnounced(TTransferSource& source, const TFileInfo& info, std::uint64_t offset,
                          std::size_t n, std::string& out);
// After the last byte: "" when the file still ends at its announced size,
// else the note for the user ("File \"f\" grew while sent; its first 5000
// bytes were sent.").
std::string GrowthNote(TTransferSource& source, const TFileInfo& info);

// What a receiving sink does when the name exists already in its folder
// (as a file, or as "<name>.part" an earlier transfer left).
enum class EExistingFile {
    Refuse,   // the file is refused: the transfer skips it (ZMODEM) or stops (X/YMODEM)
    Rename,   // the new file gets "name.1", "name.2", ... (the first free one)
    Replace,  // the old file is replaced once the new one is complete
    Ask,      // the receiver asks its owner first (ETransferEvent::Question, then
              // TTransfer::Answer with one of the three above); Open alone refuses
};

// What is in a sink's folder under a name already.
enum class ETaken {
    Free,
    File,  // the name itself (a "<name>.part" may be there too)
    Part,  // only "<name>.part", an earlier transfer's partial file
};

class TTransferSink {
  public:
    virtual ~TTransferSink() = default;
    // Starts a file whose name passed SafeReceivedName. Sets `storedName` to
    // the name it will have when complete. "" or an error text (refused,
    // exists, cannot create). A name that exists is treated by Existing().
    virtual std::string Open(const TFileInfo& info, std::string& storedName) {
        return OpenWith(info, Existing(), storedName);
    }
    // The same with a rule for this one file (Ask refuses).
    virtual std::string OpenWith(const TFileInfo& info, EExistingFile rule,
                                 std::string& storedName) = 0;
    // The sink's rule for names that exist (Ask: the receiver asks first).
    virtual EExistingFile Existing() const { return EExistingFile::Refuse; }
    // What the folder holds under `name` already.
    virtual ETaken Taken(const std::string& name) const {
        (void)name;
        return ETaken::Free;
    }
    // Appends bytes to the open file; "" or an error (a full disk).
    virtual std::string Write(std::string_view bytes) = 0;
    // Ends the open file: complete ones take their name (and the modification
    // time when known); incomplete ones stay as "<name>.part". "" or an error.
    virtual std::string Close(bool complete) = 0;
    // Continues a file an earlier transfer left as "<name>.part", when the far
    // end asks to resume (ZMODEM crash recovery): sets `have` to the bytes
    // already there; Write appends after them. Without such a partial file
    // (or one longer than info.Size) this is Open with have = 0.
    virtual std::string Resume(const TFileInfo& info, std::string& storedName,
                               std::uint64_t& have) {
        have = 0;
        return Open(info, storedName);
    }
};

// Checks a name that came from the far end: path parts are dropped (only the
// last part after '/' or '\\' stays), control characters (below 32 and 127)
// become '_', and names longer than 200 bytes are cut. An empty result, "."
// or ".." is refused. Returns "" with `safe` set, or the reason for refusing;
// `note` tells what was changed ("" when nothing was).
std::string SafeReceivedName(std::string_view raw, std::string& safe, std::string& note);

class TMemorySource : public TTransferSource {
  public:
    void Add(TFileInfo info, std::string data);
    std::size_t Count() const override { return FFiles.size(); }
    TFileInfo Info(std::size_t index) const override { return FFiles.at(index).Info; }
    std::string Open(std::size_t index) override;
    std::string Read(std::uint64_t offset, std::size_t n, std::string& out) override;

  private:
    struct TFile {
        TFileInfo Info;
        std::string Data;
    };
    std::vector<TFile> FFiles;
    std::size_t FOpen = 0;
};

class TDiskSource : public TTransferSource {
  public:
    // Throws std::runtime_error naming the first path that is not a readable file.
    explicit TDiskSource(std::vector<std::string> paths);
    ~TDiskSource() override;
    std::size_t Count() const override { return FPaths.size(); }
    TFileInfo Info(std::size_t index) const override { return FInfos.at(index); }
    std::string Open(std::size_t index) override;
    std::string Read(std::uint64_t offset, std::size_t n, std::string& out) override;

  private:
    std::vector<std::string> FPaths;
    std::vector<TFileInfo> FInfos;
    int FFd = -1;
};

class TMemorySink : public TTransferSink {
  public:
    // capacity: total bytes all files may hold; more is "No space left on device".
    explicit TMemorySink(std::uint64_t capacity = UINT64_MAX,
                         EExistingFile existing = EExistingFile::Rename)
        : FCapacity(capacity), FExisting(existing) {}
    std::string OpenWith(const TFileInfo& info, EExistingFile rule,
                         std::string& storedName) override;
    EExistingFile Existing() const override { return FExisting; }
    ETaken Taken(const std::string& name) const override;
    std::string Write(std::string_view bytes) override;
    std::string Close(bool complete) override;
    std::string Resume(const TFileInfo& info, std::string& storedName,
                       std::uint64_t& have) override;

    struct TFile {
        std::string Data;
        std::int64_t MTime = 0;
        bool Complete = false;
    };
    // Complete files under their names, partial ones under "<name>.part".
    const std::map<std::string, TFile>& Files() const { return FFiles; }
    std::uint64_t Used() const { return FUsed; }

  private:
    std::uint64_t FCapacity;
    EExistingFile FExisting;
    std::uint64_t FUsed = 0;
    std::map<std::string, TFile> FFiles;
    std::string FOpenName;  // final name; "" when none is open
    TFile FOpen;
};

class TDiskSink : public TTransferSink {
  public:
    // folder: where files go; it must exist.
    explicit TDiskSink(std::string folder, EExistingFile existing = EExistingFile::Refuse);
    ~TDiskSink() override;  // an open file is kept as "<name>.part"
    std::string OpenWith(const TFileInfo& info, EExistingFile rule,
                         std::string& storedName) override;
    EExistingFile Existing() const override { return FExisting; }
    ETaken Taken(const std::string& name) const override;
    std::string Write(std::string_view bytes) override;
    std::string Close(bool complete) override;
    std::string Resume(const TFileInfo& info, std::string& storedName,
                       std::uint64_t& have) override;

  private:
    std::string CloseFile(bool complete);  // Close's work, also for the destructor

    std::string FFolder;
    EExistingFile FExisting;
    int FFd = -1;
    std::string FName;                            // final name in the folder
    EExistingFile FRule = EExistingFile::Refuse;  // the open file's rule
    std::int64_t FMTime = 0;
};
