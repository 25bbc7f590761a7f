#pragma once

// The output path of generate and dump.
#include <QString>

namespace zvcli {

// How generate and dump treat their output path.
struct OutputRules {
    const char* defaultName;  // appended to a directory
    bool appendSuffix;        // a name without ".bin" gets it (dump), else is refused
    const char* failed;       // the command's failure line
    const char* cannotRemove;
};

extern const OutputRules kGenerateOutput;
extern const OutputRules kDumpOutput;

// The final output path: a directory gets the default name, a name its
// ".bin" (or a refusal), a missing directory part is made (one level). A file
// already there is not touched: the new output replaces it only when whole,
// so a run that fails leaves it as it was. Refused: keep (generate's input,
// which must survive a run that names it as the output) and a directory
// under the final name, which no file can replace. 0, or -1 after the lines.
int resolveOutput(const QString& given, const OutputRules& rules, const QString& keep,
                  QString& out);

}  // namespace zvcli
