#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "productargs.h"

// Getters of the product JSON: true and the value stored when root is an
// object with the member of the matching type; otherwise false, value kept.
bool GetJsonString(const Json::Value& root, const std::string& key, std::string* value);
bool GetJsonInt(const Json::Value& root, const std::string& key, int32_t* value);
bool GetJsonBool(const Json::Value& root, const std::string& key, bool* value);

// problem, when given, gets what is wrong with a file that does not parse: which key, and the
// type it wants.
bool ParseProductArgs(const std::string& path, ProductArgs* args, std::string* problem = nullptr);
bool CheckProductArguments(const ProductArgs& args);
// Writes firmware.key, sign_pub.key, sign.key, Encrypt_key_info.bin,
// Public_key_hash.txt, Mode_control.bin and product.json into outputDir.
bool CreateProductInfo(ProductArgs args, const std::string& outputDir);
bool CreateSignatureKeyFile(const std::string& signKeyPath, const std::string& signPubKeyPath,
                            uint8_t digest[32]);
