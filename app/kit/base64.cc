/*
 * Turns bytes into base64 text and back through OpenSSL's block routines, one slice at a time.
 * Both alphabets share one encoder and one decoder, which use the standard alphabet towards
 * OpenSSL; the url characters are swapped in after encoding and swapped out before decoding. The
 * decoder checks alphabet, length and padding first, so OpenSSL receives complete groups.
 */
#include "app/kit/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace plimo::kit {

namespace {

// EVP_EncodeBlock and EVP_DecodeBlock take int lengths; work in slices well below INT_MAX that keep
// whole 3-byte (encode) and 4-character (decode) groups.
constexpr size_t kEncodeSlice = 3 * (1 << 20);
constexpr size_t kDecodeSlice = 4 * (1 << 20);

std::string encodeStandard(std::string_view bytes) {
  std::string out;
  // Every started group of 3 bytes takes 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  out.resize(4 * ((bytes.size() + 2) / 3));
  size_t written = 0;
  for (size_t at = 0; at < bytes.size(); at += kEncodeSlice) {
    const size_t n = std::min(kEncodeSlice, bytes.size() - at);
    // Only the last slice can hold an incomplete group, so '=' appears nowhere but at the end. The
    // NUL that EVP_EncodeBlock appends is not in its result, and the next slice overwrites it.
    written += static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

bool inAlphabet(char c, bool url) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return url ? (c == '-' || c == '_') : (c == '+' || c == '/');
}

std::optional<std::string> decode(std::string_view text, bool url) {
  // Counting stops at 3, a number that no length needs, so longer runs of '=' are refused too.
  size_t padding = 0;
  while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  if (!std::all_of(body.begin(), body.end(), [url](char c) { return inAlphabet(c, url); })) {
    return std::nullopt;
  }
  const size_t tail = body.size() % 4;
  if (tail == 1) return std::nullopt;
  // A tail of 2 needs two '=' and a tail of 3 needs one: "QQ==" passes, "QQ=" does not.
  if (padding != 0 && padding != (4 - tail) % 4) return std::nullopt;
  if (padding != 0 && tail == 0) return std::nullopt;

  // OpenSSL knows the standard alphabet with full padding; bring the text into that form.
  std::string standard(body);
  if (url) {
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
  }
  // Also the number of surplus bytes to cut off at the end: "QQ" becomes "QQ==", decodes to 3
  // bytes and keeps 3 - 2 = 1.
  const size_t added = tail == 0 ? 0 : 4 - tail;
  standard.append(added, '=');

  std::string out;
  out.resize(standard.size() / 4 * 3);
  size_t written = 0;
  for (size_t at = 0; at < standard.size(); at += kDecodeSlice) {
    const size_t n = std::min(kDecodeSlice, standard.size() - at);
    const int got =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(standard.data() + at), static_cast<int>(n));
    if (got < 0) return std::nullopt;
    written += static_cast<size_t>(got);
  }
  // EVP_DecodeBlock counts the bytes that the padding stands for; they are not data.
  out.resize(written - added);
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) { return encodeStandard(bytes); }

std::optional<std::string> base64Decode(std::string_view text) { return decode(text, false); }

std::string base64UrlEncode(std::string_view bytes, bool padded) {
  std::string out = encodeStandard(bytes);
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  if (!padded) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) { return decode(text, true); }

}  // namespace plimo::kit
