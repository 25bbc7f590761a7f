#include "logsetup.h"

#include <glog/logging.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace zv {

void initLogging(const char* dirName, const char* programName) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::current_path(ec) / dirName;
    bool haveDir = false;
    if (!ec) {
        // Created only when nothing exists under that path.
        if (!fs::exists(dir, ec)) fs::create_directory(dir, ec);
        haveDir = fs::is_directory(dir, ec);
    }

    FLAGS_colorlogtostderr = isatty(STDERR_FILENO) == 1;
    FLAGS_logbuflevel = -1;
    FLAGS_max_log_size = 3;
    FLAGS_logbufsecs = 1;
    FLAGS_stop_logging_if_full_disk = true;
    FLAGS_stderrthreshold = google::GLOG_ERROR;
    if (haveDir) FLAGS_log_dir = dir.string();

    google::InitGoogleLogging(programName);
    if (!haveDir) {
        std::fprintf(stderr, "cannot create log directory %s; logging to standard error only\n",
                     dir.string().c_str());
        for (int s = google::GLOG_INFO; s < google::NUM_SEVERITIES; ++s) {
            google::SetLogDestination(s, "");
        }
    }
}

}  // namespace zv
