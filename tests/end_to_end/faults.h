// The fixture's faults: failures and breaks made to come at the program's
// calls, by strace's injections and the preloaded break (faults.cpp).
#pragma once

#include <string>
#include <vector>

#include "descriptors.h"

// How much of the listing a run writes: none, its title line, its first
// bufferful (128 bytes), or all of it.
enum class Listed { nothing, title, bufferful, whole };

// The listing's first part that listed names.
std::string ListingPart(Listed listed);

// A table's row of runs under strace's injection: input and output, the
// injection, and how the run must end and what it must write: a part of
// the listing and then report.
struct InjectedRow {
    const char* name;
    Kind in;
    std::string input;
    Kind out;
    std::string injection; // strace's -e inject=
    std::string status;
    Listed listed;
    std::string report;
};

bool HaveStrace();

// Why strace cannot make a failure or a break come at one of the program's
// calls here: under Wine they are Wine's own, under emulation the
// emulator's, or strace is not installed. Empty where it can.
std::string WhyCallsCannotBeInjected();

// The sizes of the program's writes to its standard output, from the
// logs strace wrote for traceLog.
std::vector<int> WriteSizes(const std::string& traceLog);
