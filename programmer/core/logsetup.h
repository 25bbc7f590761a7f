#pragma once

namespace zv {

// Sets up glog for one of the programs: log files in <cwd>/<dirName> (created
// when missing), ERROR and above also on standard error, colour only on a
// terminal. When the directory cannot be made the program goes on and logs
// to standard error alone.
void initLogging(const char* dirName, const char* programName);

}  // namespace zv
