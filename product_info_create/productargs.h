#pragma once

#include <cstdint>
#include <string>

// What one product is made of: from the product JSON, then the command line.
struct ProductArgs {
    std::string product_name;
    int32_t product_id = 0;
    bool security_enable = false;
    bool swd_enable = false;
    bool random_firmware_key = true;  // no firmware key file given
    std::string firmware_key_path;
};
