#include <glog/logging.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "cmdline.h"
#include "efusebin.h"
#include "productinfo.h"
#include "productoptions.h"
#include "toolsupport.h"
#include "version.h"

namespace {

// The output directory's product.json is the product arguments file itself.
constexpr int kOutputOverwritesInput = -3;
// The output folder already holds a file the run would write: refused before
// anything is written, with the code of the other checks made before the work.
constexpr int kOutputHoldsProductFiles = -1;

int finish(int code) {
    std::cout << (code == 0 ? "successfully" : "failed") << std::endl;
    google::ShutdownGoogleLogging();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    zv::setupToolLog("log_product_info", "ZV8xxx_product_info", google::GLOG_INFO);
    LOG(INFO) << "product info version:" << ZV_VERSION_TEXT;
    LOG(INFO) << "product_info_create start";

    cmdline::parser a;
    defineProductOptions(a);
    a.parse_and_check(argc, argv);

    const std::string argsPath = a.get<std::string>("product_args");
    const std::string output = a.get<std::string>("output");
    std::error_code ec;
    if (!fs::exists(argsPath, ec)) {
        LOG(ERROR) << "product arguments file not exist!";
        return finish(-1);
    }
    // Writing product.json over the product arguments would leave only the id
    // and the name of them.
    if (zv::samePath((fs::path(output) / "product.json").string(), argsPath)) {
        LOG(ERROR) << "product.json in the output directory would overwrite product_args: "
                   << argsPath;
        return finish(kOutputOverwritesInput);
    }
    if (!fs::exists(output, ec)) {
        LOG(INFO) << "output path not exist, creating path: " << output;
        fs::create_directories(output, ec);
        if (ec || !fs::is_directory(output, ec)) {
            LOG(ERROR) << "creating path : " << output << "failed!";
            return finish(-1);
        }
    }
    ProductArgs args;
    std::string problem;
    if (!ParseProductArgs(argsPath, &args, &problem)) {
        LOG(ERROR) << "parsing product args failed!";
        if (!problem.empty()) LOG(ERROR) << "hint: " << problem;
        return finish(-1);
    }
    if (a.exist("firmware_key")) {
        args.firmware_key_path = a.get<std::string>("firmware_key");
        args.random_firmware_key = false;
    } else {
        args.random_firmware_key = true;
    }
    if (a.exist("product_id")) args.product_id = a.get<int>("product_id");
    if (a.exist("product_name")) args.product_name = a.get<std::string>("product_name");

    // Chips whose efuse holds a product's keys take images signed with those
    // keys only: a run never replaces them, nor any other file of a product.
    const unsigned int batch = a.exist("batch_efuse") ? a.get<unsigned int>("batch_efuse") : 0;
    const std::string existing = FindExistingProductFile(output, batch);
    if (!existing.empty()) {
        LOG(ERROR) << "the output folder already holds " << existing
                   << ": a product's files are never replaced; choose another output folder or "
                      "move the old files away";
        return finish(kOutputHoldsProductFiles);
    }
    if (!CreateProductInfo(args, output)) {
        LOG(ERROR) << "product_info_create failed!";
        return finish(-2);
    }
    if (a.exist("batch_efuse") &&
        !CreateBatchEfuse(output, "Encrypt_key_info.bin", a.get<unsigned int>("batch_efuse"))) {
        LOG(ERROR) << "Create batch efuse failed!";
        return finish(-2);
    }
    LOG(INFO) << "product_info_create successfully in" << output;
    return finish(0);
}
