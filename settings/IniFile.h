// An INI file held in memory: read once, changed key by key, written back as a
// whole through a temporary file in the same folder renamed over the old one,
// so a crash or a full disk never leaves a truncated file behind.
//
// Reading rules:
// - A UTF-8 byte-order mark (EF BB BF) at the very start is read past; a save
//   writes it back.
// - Lines end at LF; a CR right before the LF is not part of the line (CR LF
//   and LF files both read).
// - A line whose first non-blank character is '[' is a section header; the
//   name runs to the next ']' (or the line end) and is trimmed of blanks.
// - A line whose first non-blank character is ';' is a comment.
// - Any other line holding '=' is a key line: the key is the text before the
//   first '=' trimmed of blanks, the value everything after it, verbatim (no
//   trimming, no quote handling).
// - Section and key names match without regard to ASCII letter case. Where a
//   section or key appears more than once, the first key found in file order
//   is the one read and written.
// - Lines the program does not write (comments, blank lines, unknown keys and
//   sections, text before the first section) are kept as they are.
// - A value read yields at most kMaxValueLength characters (defaults too).
//
// Writing rules:
// - Lines the program does not rewrite come back byte for byte, their line
//   ends included (one exception: a last line without a line end gets one
//   when a line is added after it: LF after a lone CR, else as a new line).
// - An existing key keeps its line's place, its key spelling and its line
//   end; only the text between '=' and the line end changes.
// - A new line ends like the first line of the file (CR LF or LF; LF for a
//   new or one-line file without line end).
// - A new key goes right after the last key line of its section (right after
//   the header when the section has none); a new section goes at the end of
//   the file, after a blank line.
// - A CR or LF inside a value is written as a space, so a value can never add
//   a line, a section or a key. Other bytes (0..255) are written unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TIniFile {
  public:
    // The longest value text a read returns.
    static constexpr std::size_t kMaxValueLength = 2047;

    // Reads path; a missing or unreadable file (or a folder) reads as empty.
    explicit TIniFile(std::string path);

    const std::string& Path() const { return FPath; }

    // The value of key in section cut to kMaxValueLength, or def (cut too)
    // when the file, the section or the key is missing.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // TextToIntOr of the value with def as fallback.
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t def) const;
    // ReadInteger with def as 1 or 0; any non-zero number is true.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // Changes the held text (see the writing rules above). Throws
    // std::invalid_argument for a name that could not be read back as itself:
    // empty, with blanks around it, a CR or LF, ']' in a section name, '=' in a
    // key name, or a key name starting with ';' or '['.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Decimal text of value.
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    // "1" or "0".
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // True when the file can be replaced: its folder exists and is writable,
    // and the file, if it exists, is a regular file that has at least one
    // write permission bit (so a read-only file counts as read-only even for
    // root) and that this process may write. A symbolic link is judged by
    // the file it points to, also when that file does not exist yet; a link
    // loop cannot be written.
    bool CanWrite() const;
    // Writes the held text to disk atomically: a temporary file in the same
    // folder, locked while it is written, written in full and synced, then
    // renamed over the old file (whose permission bits it keeps; 0644 for a
    // new file). The temporary file has no name while it is written (so a
    // save killed part-way leaves nothing) and is named
    // "<name>.kavlin-save.XXXXXX" (kTempMark) just for the rename; where the
    // file system cannot make unnamed files, it has that name throughout. A
    // symbolic link is written through: its target is replaced, or created
    // when it does not exist. Throws std::runtime_error (message: what failed
    // and the system's reason) on failure; the old file stays intact and the
    // temporary file is removed.
    // Before writing, temporaries of this file left by an earlier save that
    // was killed part-way are removed: files named exactly like ours, owned
    // by this user, that no running save holds locked. Nothing else is
    // touched.
    void Commit() const;
    // The part between the file name and the six random characters of a
    // temporary file's name.
    static constexpr std::string_view kTempMark = ".kavlin-save.";

    // The whole text as it would be written.
    std::string Text() const;

  private:
    // Index of the key line of key in section, if any.
    std::optional<std::size_t> FindKey(std::string_view section, std::string_view key) const;
    // Inserts a line with text before index at (see the writing rules for its line end).
    void InsertLine(std::size_t at, std::string text);

    // One line of the file: its text without the line end, and the line end
    // exactly as read ("", "\r", "\n" or "\r\n"; a new line gets "").
    struct TLine {
        std::string Text;
        std::string End;
    };

    std::string FPath;
    bool FBom = false;  // the file started with a UTF-8 byte-order mark
    std::vector<TLine> FLines;
};
