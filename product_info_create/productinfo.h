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
// The path of the first file in outputDir that a run with this batch count
// would write (the seven product files, the batch copies 2 to batch of
// Encrypt_key_info.bin; a link of such a name counts), or empty when there is
// none: a product's keys are never replaced.
std::string FindExistingProductFile(const std::string& outputDir, unsigned int batch);
// Writes firmware.key, sign_pub.key, sign.key, Encrypt_key_info.bin,
// Public_key_hash.txt, Mode_control.bin and product.json into outputDir.
bool CreateProductInfo(ProductArgs args, const std::string& outputDir);
bool CreateSignatureKeyFile(const std::string& signKeyPath, const std::string& signPubKeyPath,
                            uint8_t digest[32]);
