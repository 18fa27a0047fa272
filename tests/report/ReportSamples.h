// Port results that cover every shape a rack report has to show (passed,
// limits missed with and without a figure, not opened, broken off, names
// and texts with XML/TAP/Prometheus specials, control bytes and bytes that
// are not UTF-8), and a runner for the consumer programs the tests use.
#pragma once

#include <string>
#include <vector>

#include "report/PortResult.h"

// The run all samples belong to: fixed host and clock.
TRunInfo SampleRun();

struct TSample {
    const char* Label;  // for test names
    TPortResult Result;
    std::string VisibleName;  // the name as a consumer must read it back
};
std::vector<TSample> Samples();
std::vector<TPortResult> SampleResults();

struct TToolRun {
    int Status = -1;     // exit status; -1 when it did not run
    std::string Output;  // stdout and stderr together
};
// Runs argv (argv[0] an absolute path) with stdin from inputFile ("" for
// /dev/null); waits for it.
TToolRun RunTool(const std::vector<std::string>& argv, const std::string& inputFile = "");
// True when the program file exists and may be run.
bool HaveTool(const std::string& path);
