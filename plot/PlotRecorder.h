// TPlotRecorder: the plot's model as one piece: the parser (plot/PlotParser.h)
// feeding the history (plot/PlotHistory.h), with the series names and the
// counts the panel shows.
//
// Who calls it: the port session's plot consumer calls Feed with every
// received chunk and its time; the plot panel reads History() to draw,
// Names() for the legend, Counts() (PlotCountsText) and TakeDropNotice() for
// its status line, and ExportCsv for "Export CSV". One thread calls
// everything; once warm, Feed allocates only for a new series or a header
// line, and it never throws on any input (allocation aside).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plot/PlotCsv.h"
#include "plot/PlotHistory.h"
#include "plot/PlotParser.h"

class TPlotRecorder {
  public:
    explicit TPlotRecorder(std::size_t historyLimit = TPlotHistory::kDefaultLimit,
                           TPlotParserLimits limits = {})
        : FParser(limits), FHistory(historyLimit) {}

    // One received chunk at time `now`; returns the samples it completed.
    std::size_t Feed(std::string_view chunk, TPlotTime now) {
        FValues.clear();
        FParser.Feed(chunk, now, FValues);
        for (const TPlotValue& v : FValues) FHistory.Add(v.Series, v.Time, v.Value);
        return FValues.size();
    }
    // Bytes were lost here, or the stream stopped (TPlotParser::Gap, EndStream).
    void Gap() { FParser.Gap(); }
    void EndStream() { FParser.EndStream(); }
    // Forgets samples, series, header and counts; the limit stays, and so does
    // the line being received (it is read when it ends).
    void Clear() {
        FParser.ClearKeepingLine();
        FHistory.Clear();
    }

    const std::vector<std::string>& Names() const { return FParser.Names(); }
    const TPlotCounts& Counts() const { return FParser.Counts(); }
    const TPlotHistory& History() const { return FHistory; }
    TPlotHistory& History() { return FHistory; }  // SetLimit, TakeDropNotice
    const TPlotParser& Parser() const { return FParser; }

    // The CSV export of everything recorded (see plot/PlotCsv.h; throws).
    std::size_t ExportCsv(const std::string& path, TPlotTime origin) const {
        return WritePlotCsv(path, FHistory, FParser.Names(), origin);
    }

  private:
    TPlotParser FParser;
    TPlotHistory FHistory;
    std::vector<TPlotValue> FValues;
};
