#pragma once

#include <string>

namespace zv {

// Sets up glog for one of the programs: log files in <cwd>/<dirName> (created
// when missing) with glog's names, format and 3 MB rollover, ERROR and above
// also on standard error, colour only on a terminal. A file name that is taken
// (a file filled within the second it was made) gets a suffix ".1", ".2", ...
// so that no line is lost. When the directory cannot be made the program goes on and logs
// to standard error alone.
void initLogging(const char* dirName, const char* programName);

// The directory the log files go to; empty before initLogging, and when it
// could not be made.
std::string logDirectory();

}  // namespace zv
