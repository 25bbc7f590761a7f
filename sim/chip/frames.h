#pragma once

// Per-area request handlers of the chip model. Each gets a parsed request
// and returns the whole answer frame, or an empty vector for no answer.
#include <vector>

#include "chipstate.h"
#include "simframe.h"

namespace zvsim {

std::vector<uint8_t> frameInfo(const Frame& req, Responder who);      // GET_INFO, RESET, RECOVERY
std::vector<uint8_t> frameRegister(const Frame& req, Responder who);  // REGISTER
std::vector<uint8_t> frameEfuse(const Frame& req, Responder who);     // EFUSE
// READ/ERASE/PROGRAM_*, SYSTEM_CONFIG, EXT FLASH, FLASH_ID
std::vector<uint8_t> frameFlash(const Frame& req, Responder who);
std::vector<uint8_t> frameNvds(const Frame& req, Responder who);  // NVDS
std::vector<uint8_t> frameOtp(const Frame& req, Responder who);   // OTP

// "result_0xNN = r" in chip.conf: the chip answers command NN with the result
// byte r and nothing else, without acting on it. True when it does.
bool resultOverride(const Frame& req, std::vector<uint8_t>* answer);

// A refusal: same type, result 0.
inline std::vector<uint8_t> refuse(const Frame& req) { return buildAnswer(req.type, 0); }

}  // namespace zvsim
