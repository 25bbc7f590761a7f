// Writes the simulated DFU program images (and the type files) into the
// per-generation configuration directories beside the programmer. Each image
// is a Cortex-M vector table for its generation's load address (initial stack
// pointer at the top of RAM, Thumb reset handler inside the image) and a
// marker; the simulated chip starts its DFU program when the core is started
// at that reset vector.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chipstate.h"
#include "dfuprogram.h"

namespace {

struct Image {
    const char* generation;
    const char* dir;
    const char* file;
    const char* typeFile;  // or nullptr
};

const Image kImages[] = {
    {"tolvar", "tolvarconfig", "dfu_jlink_c4.bin", nullptr},
    {"tolvar2", "tolvar2config", "tolvar2_dfu_jlink.bin", "tolvar2_type.json"},
    {"nessa", "nessaconfig", "dfu_jlink_nessa_b1.bin", nullptr},
    {"ombrin", "ombrinconfig", "dfu_jlink_down.bin", "ombrin_type.json"},
};

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <program directory>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    for (const Image& img : kImages) {
        const zvsim::Generation* g = zvsim::generationByName(img.generation);
        if (g == nullptr) return 1;
        // The stack starts at the top of the RAM range that holds the image.
        uint32_t msp = 0;
        for (const auto& r : g->ram) {
            if (r.size != 0 && g->loadAddr >= r.base && g->loadAddr < r.base + r.size) {
                msp = r.base + r.size;
            }
        }
        std::vector<uint8_t> bin(256, 0);
        put32(bin, 0, msp);
        put32(bin, 4, g->loadAddr + 0x81);  // reset handler, Thumb
        for (size_t v = 2; v < 16; ++v) put32(bin, 4 * v, g->loadAddr + 0x85);
        const std::string marker = std::string(zvsim::kDfuMarker) + img.generation;
        for (size_t i = 0; i < marker.size() && zvsim::kDfuMarkerOffset + i < 0x80; ++i)
            bin[zvsim::kDfuMarkerOffset + i] = marker[i];
        bin[0x80] = 0xFE;  // b .
        bin[0x81] = 0xE7;
        bin[0x84] = 0xFE;
        bin[0x85] = 0xE7;
        const std::string dir = out + "/" + img.dir;
        ::mkdir(dir.c_str(), 0755);
        if (!writeFile(dir + "/" + img.file, bin)) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), img.file);
            return 1;
        }
        if (img.typeFile != nullptr) {
            const std::string text = "{\n  \"simulated\": true\n}\n";
            if (!writeFile(dir + "/" + img.typeFile,
                           std::vector<uint8_t>(text.begin(), text.end()))) {
                return 1;
            }
        }
    }
    return 0;
}
