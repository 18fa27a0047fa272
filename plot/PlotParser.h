// TPlotParser: the numbers a device prints, line by line, as samples of
// numbered or named series for the plot.
//
// Who calls it: the receive path (the session's plot consumer, or a test)
// hands it every received chunk in stream order with the time of that chunk;
// TPlotRecorder (plot/PlotRecorder.h) pairs it with the history. One thread
// calls everything; nothing blocks; there is no Qt.
//
// Lines: each CR or LF ends a line (so CR, LF, CR LF and LF CR are all one
// line end); empty lines are ignored. A line's time is the `now` of the chunk
// that held its first byte, as the received-data view times its lines. The
// result is the same however the stream is split into chunks (a fuzz target
// checks this against a byte-by-byte reference).
//
// Fields: a line splits into fields at spaces, tabs, commas and semicolons
// (runs of them count as one). A field is
// - a number as C writes it: an optional sign, then decimal digits with an
//   optional point and exponent ("12", "-2.5", "1e-3", ".5"), a hexadecimal
//   number after "0x" or "0X" ("0x1F"), or "nan"/"inf"/"infinity" in any
//   letter case. Read without the locale; a number too large for a double is
//   an infinity, one too small is (nearly) zero, as strtod gives;
// - a named value "label:value" or "label=value" ("temp:21.5", "hum=40"), or
//   "label:" / "label=" followed by a number field ("temp: 21.5"). A label
//   does not start with a digit, "+", "-" or "." (so "12:30" is a word);
// - anything else: a word.
// A line with at least one number or named value is a data line: its k-th
// plain number is a sample of the k-th column series, each named value a
// sample of the series of that label; words are ignored. Each line gives at
// most one sample per series (the first; a repeat counts as dropped).
// A line of words only, each of printable ASCII without ":" or "=" and not
// starting like a number, is a header ("time,temp,hum"): from then on the
// k-th column's series is named by the k-th word (a later header replaces
// it). Columns without a header name are named "1", "2", ... A series is
// known by its name, so a header after data lines starts new series and
// "temp:5" after the header "temp,hum" joins the first column's series.
// Any other line is skipped and counted.
//
// Bounds (memory never grows with the input): at most Limits.MaxSeries
// series (32 at most), in order of first appearance; values for further
// series, and numbers past the MaxSeries-th column, are counted, not kept;
// a header keeps at most MaxSeries words. A line longer than
// Limits.MaxLineLength bytes is skipped whole (only its length is tracked)
// and counted. A label longer than Limits.MaxLabelLength is counted and its
// value not kept; a header word that long makes its line a skipped one.
// Lines of separators only are ignored like empty ones. Counts() gives every
// such count for the panel to say (see PlotCountsText).
//
// Breaks in the stream: Gap() says bytes were lost here (the receive store
// was full). The line in progress and the rest of it after the gap, up to the
// next line end, are skipped whole and counted once as a line cut short, so
// no sample is read from the two ends of a line glued together ("12.3" +
// lost bytes + "45" is not 12.345). EndStream() says the stream stopped (the
// port closed): a line not ended is dropped (also counted as cut short) and
// the next byte starts a new line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Milliseconds on the caller's clock (any origin; as TRxTime of the view).
using TPlotTime = std::int64_t;

// One sample found in a line: the series (index into Names()), the value and
// the line's time.
struct TPlotValue {
    std::uint32_t Series = 0;
    double Value = 0;
    TPlotTime Time = 0;
};

struct TPlotParserLimits {
    std::size_t MaxSeries = 32;        // cut to 32
    std::size_t MaxLineLength = 4096;  // bytes between two line ends
    std::size_t MaxLabelLength = 64;   // bytes of a label or header word
};

// Counts since the start or the last Clear.
struct TPlotCounts {
    std::uint64_t DataLines = 0;      // lines that gave samples
    std::uint64_t Values = 0;         // samples given
    std::uint64_t HeaderLines = 0;    // lines taken as a header
    std::uint64_t SkippedLines = 0;   // lines without a number ("23 lines skipped")
    std::uint64_t LongLines = 0;      // lines past MaxLineLength, skipped whole
    std::uint64_t DroppedValues = 0;  // values past the last series, or repeated in a line
    std::uint64_t LongLabels = 0;     // labels and header words past MaxLabelLength
    std::uint64_t CutLines = 0;       // lines cut short by a Gap or EndStream
    bool operator==(const TPlotCounts&) const = default;
};

// Reads one field as a number by the rules above; false (value untouched)
// when it is not one. The whole field must be the number.
bool ParsePlotNumber(std::string_view field, double& value);

// The panel's line for the counts that mean something was not plotted, e.g.
// "23 lines skipped, 2 lines too long, 5 values past the last series";
// "" when there is nothing to say.
std::string PlotCountsText(const TPlotCounts& counts, std::size_t maxSeries = 32);

class TPlotParser {
  public:
    static constexpr std::size_t kMaxSeries = 32;

    explicit TPlotParser(TPlotParserLimits limits = {});

    // Parses one received chunk; appends the samples of every line it ends
    // to `out` (line by line; within a line in field order). `now` is the
    // chunk's time. Never throws on any input (allocation aside).
    void Feed(std::string_view chunk, TPlotTime now, std::vector<TPlotValue>& out);

    // Series names by index, in order of first appearance (at most MaxSeries).
    const std::vector<std::string>& Names() const { return FNames; }
    const TPlotCounts& Counts() const { return FCounts; }
    const TPlotParserLimits& Limits() const { return FLimits; }
    // Bytes of a line not yet ended.
    std::size_t PendingBytes() const { return FLine.size(); }

    // Bytes were lost before the next chunk: see "Breaks in the stream".
    void Gap();
    // The stream stopped: a line not yet ended is dropped.
    void EndStream();

    // Forgets series, header, counts and the pending line.
    void Clear();
    // Forgets series, header and counts; the line being received stays and is
    // read when it ends (a clear in the middle of a stream gives no half line).
    void ClearKeepingLine();

  private:
    void Line(std::string_view line, TPlotTime time, std::vector<TPlotValue>& out);
    void Value(std::string_view name, double value, TPlotTime time, std::vector<TPlotValue>& out);
    void Keep(std::uint32_t series, double value, TPlotTime time, std::vector<TPlotValue>& out);
    std::uint32_t Column(std::size_t k);  // series of the k-th column (0-based); kNone if none
    std::uint32_t Find(std::string_view name);

    TPlotParserLimits FLimits;
    std::vector<std::string> FNames;
    std::vector<std::string> FHeader;
    std::vector<std::uint32_t> FColumns;  // cache: column -> series (kUnknown / kNone)
    std::uint32_t FSeen = 0;              // series given a sample in the current line (bits)
    std::uint32_t FHint = 0;              // the series the next label is likely to name
    TPlotCounts FCounts;

    std::string FLine;          // the line not yet ended
    std::size_t FLineSize = 0;  // its length, also past the cap
    TPlotTime FLineTime = 0;
    bool FSkipping = false;  // after a Gap: skipping the rest of a cut line
    bool FCut = false;       // the line being skipped is to be counted as cut
};
