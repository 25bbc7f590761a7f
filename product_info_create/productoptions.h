/*
 * Declares the command-line options on a cmdline parser; main then parses and reads them. Optional
 * values count only when given, as main asks exist() before it replaces anything from the JSON.
 */
#pragma once

#include <string>

#include "cmdline.h"

// ZV8xxx_product_info's command-line options, for the tool and its tests.
inline void defineProductOptions(cmdline::parser& p) {
    p.add<std::string>("product_args", 'a', "a json file which describe all product arguments",
                       true, "");
    p.add<std::string>("output", 'o', "where product info generate", true, "");
    p.add<std::string>("firmware_key", 'f',
                       "identify filename of firmware key, if not set, generate random firmware "
                       "key",
                       false, "");
    p.add<int>("product_id", 'i', "identify product id, don't use product id in product_args",
               false, 0, cmdline::range(0, 65535));
    p.add<std::string>("product_name", 'n',
                       "identify product name, don't use product id in product_args", false, "");
    // Copies start at 2, so an explicit 0 or 1 makes CreateBatchEfuse fail.
    p.add<unsigned int>("batch_efuse", 'b', "number of generated eFuse group", false, 0);
    p.add("help", 0, "print this message");
}
