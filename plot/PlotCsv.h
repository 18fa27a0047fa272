// The recorded samples as a CSV file: a header "time_s,<name1>,<name2>,..."
// then one row per time, the time in seconds from an origin with three
// decimals ("12.345") and each series' value in the shortest form that reads
// back to the same double ("21.5", "nan", "inf", "-inf"); a cell is empty
// where a series has no sample at that time.
//
// Who calls it: the plot panel's "Export CSV" (later), with the history and
// the parser's names; tests write to a string stream. Runs on the calling
// thread; a million rows take well under a second.
//
// Rows: the series are merged by time. The first row takes, of each series,
// its first kept sample with the earliest time among them; the next row the
// next samples; so samples that share a line (one time) share a row, and
// lines that arrived in one chunk (one time) give one row each as long as
// each holds the same series. Names with a comma, a quote, CR or LF are
// quoted ("a,b" is written "\"a,b\""); bytes are written as they are.
//
// Failure: a write that fails (full disk, file too large, a closed stream)
// throws std::runtime_error and claims nothing; what was written stays in the
// file. Open failures throw "Unable to open CSV file <path>: <reason> (error
// code: N)", write failures "Unable to write CSV file <path>: <reason> (error
// code: N)" (for a stream: "Unable to write CSV data: the stream failed").
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "plot/PlotHistory.h"

// Writes every series of `history`; names[i] names series i ("i+1" where it
// has none). Returns the number of rows written (the header not counted).
std::size_t WritePlotCsv(std::ostream& out, const TPlotHistory& history,
                         const std::vector<std::string>& names, TPlotTime origin);
std::size_t WritePlotCsv(const std::string& path, const TPlotHistory& history,
                         const std::vector<std::string>& names, TPlotTime origin);

// The cells of a row, appended to buf, as the file above writes them (also
// used by plot/PlotCsvStream.h): a name (quoted where it must be), a time in
// seconds from origin with three decimals, a value in its shortest form.
void AppendCsvName(std::string& buf, std::string_view name);
void AppendCsvTime(std::string& buf, TPlotTime t, TPlotTime origin);
void AppendCsvValue(std::string& buf, double v);
