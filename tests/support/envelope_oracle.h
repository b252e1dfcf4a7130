// Envelopes built and opened by OpenSSL and by hand, independently of the
// library's own code, for the codec's tests.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "support/test_support.h"

namespace hlqvr::test {

inline bytes pkcs7(const std::string& text) {
  const std::size_t fill = 16 - (text.size() % 16);
  bytes b(text.size() + fill, static_cast<std::uint8_t>(fill));
  std::copy(text.begin(), text.end(), b.begin());
  return b;
}

inline bytes as_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// base64url without padding, by OpenSSL's base64 encoder and a translation.
inline std::string openssl_base64url(const bytes& b) {
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(),
                                static_cast<int>(b.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') {
    out.pop_back();
  }
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

inline bytes openssl_base64url_decode(std::string text) {
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  while (text.size() % 4 != 0) {
    text += '=';
  }
  bytes out(text.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n));
  const std::size_t pads = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
  out.resize(out.size() - pads);
  return out;
}

// An envelope around `plain` (already padded, or any whole blocks), laid out
// by hand: header with the given digit, filler, reversed IV text, body, key text.
inline std::string seal_blocks(const bytes& plain, const std::string& key_text,
                               const std::string& iv_text, const std::string& filler, char digit) {
  const bytes cipher = openssl_cbc(true, as_bytes(key_text), as_bytes(iv_text), plain);
  return "QVR$" + std::string(1, digit) + "1" + filler +
         std::string(iv_text.rbegin(), iv_text.rend()) + openssl_base64url(cipher) + key_text;
}

inline std::string seal(const std::string& text, const std::string& key_text = "0123456789abcdef",
                        const std::string& iv_text = "ZYXWVUTSRQPONMLK",
                        const std::string& filler = "fill") {
  return seal_blocks(pkcs7(text), key_text, iv_text, filler,
                     static_cast<char>('0' + filler.size()));
}

// Opens an envelope the way its format says, with OpenSSL doing the cipher
// and checking the PKCS#7 padding. Empty optional on any mismatch.
inline std::optional<std::string> openssl_open(const std::string& env) {
  if (env.size() < 64 || env.compare(0, 4, "QVR$") != 0 || env[5] != '1') {
    return std::nullopt;
  }
  const std::size_t n = static_cast<std::size_t>(env[4] - '0');
  const std::string iv_rev = env.substr(6 + n, 16);
  const std::string key = env.substr(env.size() - 16);
  const std::string body = env.substr(22 + n, env.size() - 38 - n);
  const bytes cipher = openssl_base64url_decode(body);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes out(cipher.size() + 16);
  int len = 0;
  int tail = 0;
  const bytes iv(iv_rev.rbegin(), iv_rev.rend());
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, as_bytes(key).data(), iv.data());
  EVP_DecryptUpdate(ctx, out.data(), &len, cipher.data(), static_cast<int>(cipher.size()));
  const int ok = EVP_DecryptFinal_ex(ctx, out.data() + len, &tail);
  EVP_CIPHER_CTX_free(ctx);
  if (ok != 1) {
    return std::nullopt;
  }
  return std::string(out.begin(), out.begin() + len + tail);
}

}  // namespace hlqvr::test
