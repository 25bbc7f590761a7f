#include <glog/logging.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

// Tests log to standard error only (ERROR and above), and have an application
// object, as the programs do, for the code that asks Qt for its directory.
int main(int argc, char** argv) {
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_ERROR;
    google::InitGoogleLogging("zv_tests");
    for (int s = google::GLOG_INFO; s < google::NUM_SEVERITIES; ++s) {
        google::SetLogDestination(s, "");
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
