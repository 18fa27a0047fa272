// Received lines as CSV rows while they arrive: what `kavlin-cli capture
// --csv` prints, so a rig without a window can plot later.
//
//   TPlotCsvStream csv([&](std::string_view text) { out += text; }, origin);
//   csv.Feed(chunk, now);   // every received chunk, with its time (ms)
//
// Every line that holds numbers (as TPlotParser reads them: plain values,
// label:value pairs, a header line naming the columns) becomes one row:
// "time_s,<name1>,<name2>,..." is written before the first row, and again
// before a row whenever the series' names have changed (a new label, a new
// header line), so a reader that splits at header lines gets one table per
// set of series. The time is the line's arrival in seconds from `origin` with
// three decimals; values in the shortest form that reads back the same
// ("21.5", "nan", "inf"); a cell is empty where the line has no value for a
// series. Names with a comma, quote, CR or LF are quoted.
//
// The rows do not depend on how the stream was split into chunks: each line
// is a row of its own, also when several arrive in one chunk. Lines without
// numbers write nothing (the parser counts them: Parser().Counts()). Gap()
// says bytes were lost before the next chunk: the line they cut gives no row
// (TPlotParser::Gap). Plain C++, no threads; `write` is called once per Feed
// at most.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plot/PlotParser.h"

class TPlotCsvStream {
  public:
    TPlotCsvStream(std::function<void(std::string_view)> write, TPlotTime origin,
                   TPlotParserLimits limits = {});

    void Feed(std::string_view chunk, TPlotTime now);
    void Gap() { FParser.Gap(); }
    const TPlotParser& Parser() const { return FParser; }
    std::uint64_t Rows() const { return FRows; }

  private:
    void Row(TPlotTime time);

    std::function<void(std::string_view)> FWrite;
    TPlotTime FOrigin;
    TPlotParser FParser;
    std::vector<TPlotValue> FValues;   // of the line just ended
    std::vector<std::string> FHeader;  // the names of the last header written
    bool FHeaderWritten = false;
    std::string FOut;
    std::uint64_t FRows = 0;
};
