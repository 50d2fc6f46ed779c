// Items of shairport-sync's metadata pipe, in the format of the README of
// shairport-sync-metadata-reader: one item per line, type and code as 8 hex
// digits, the payload's length in bytes, the payload in base64 on a line of
// its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace testairplay {

inline std::string base64(std::string_view in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
    out += t[v >> 18 & 63];
    out += t[v >> 12 & 63];
    out += i + 1 < in.size() ? t[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? t[v & 63] : '=';
  }
  return out;
}

// One item: `type` and `code` are four characters each ("ssnc", "PICT").
inline std::string item(std::string_view type, std::string_view code, std::string_view payload) {
  auto hex = [](std::string_view four) {
    char h[9];
    std::snprintf(h, sizeof h, "%02x%02x%02x%02x", uint8_t(four[0]), uint8_t(four[1]), uint8_t(four[2]),
                  uint8_t(four[3]));
    return std::string(h);
  };
  std::string head = "<item><type>" + hex(type) + "</type><code>" + hex(code) + "</code><length>" +
                     std::to_string(payload.size()) + "</length>";
  if (payload.empty()) return head + "</item>\n";
  return head + "\n<data encoding=\"base64\">\n" + base64(payload) + "</data></item>\n";
}

}  // namespace testairplay
