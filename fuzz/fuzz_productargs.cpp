// The product tool's product-arguments file. Its reader takes a path, so each input is
// handed over as a file in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "productinfo.h"

namespace {

// One memory file for the whole run, rewritten for each input.
int memoryFile() {
    static const int fd = memfd_create("product_args", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::initLogging();
    const int fd = memoryFile();
    ZV_FUZZ_CHECK(fd >= 0);
    ZV_FUZZ_CHECK(ftruncate(fd, 0) == 0);
    ZV_FUZZ_CHECK(pwrite(fd, data, size, 0) == ssize_t(size));
    ProductArgs args;
    if (ParseProductArgs("/proc/self/fd/" + std::to_string(fd), &args)) {
        CheckProductArguments(args);
    }
    return 0;
}
