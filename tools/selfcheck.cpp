// Known-answer self-check of the primitives, on whichever AES paths this CPU
// runs: FIPS-197 C.1, SP 800-38A F.2.1 / F.2.2, and base64url of fb ff bf.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/aes128_impl.h"
#include "encoding/base64url.h"

namespace {

std::vector<std::uint8_t> from_hex(const char* hex) {
  std::vector<std::uint8_t> out;
  // Reads two hex digits at a time; an odd final digit is dropped, and a pair sscanf cannot read
  // gives 0.
  for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    unsigned v = 0;
    std::sscanf(hex + i, "%2x", &v);
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

bool check(const char* what, bool ok) {
  // The label is padded to 44 columns so the results line up; returning ok lets callers fold each
  // result into one flag with &=.
  std::printf("  %-44s %s\n", what, ok ? "ok" : "FAILED");
  return ok;
}

bool check_aes(const hlqvr::aes128_impl& aes) {
  std::printf("AES-128 path: %s\n", aes.name);
  // Every check runs even after a failure, because ok is only and-ed.
  bool ok = true;

  const auto key = from_hex("000102030405060708090a0b0c0d0e0f");
  std::array<std::uint8_t, hlqvr::aes128_round_keys_size> rk{};
  aes.key_expand(std::span<const std::uint8_t, 16>(key.data(), 16), rk);
  auto block = from_hex("00112233445566778899aabbccddeeff");
  const std::span<std::uint8_t, 16> b(block.data(), 16);
  // Encrypts in place through the span b over block, then decrypts the same bytes, so the inverse
  // test starts from the cipher's own output.
  aes.encrypt_block(rk, b);
  ok &= check("FIPS-197 C.1 cipher", block == from_hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
  aes.decrypt_block(rk, b);
  ok &= check("FIPS-197 C.1 inverse cipher", block == from_hex("00112233445566778899aabbccddeeff"));

  const auto key2 = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto plain = from_hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const auto cipher = from_hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  aes.key_expand(std::span<const std::uint8_t, 16>(key2.data(), 16), rk);
  auto data = plain;
  auto chain = from_hex("000102030405060708090a0b0c0d0e0f");
  aes.cbc_encrypt(rk, std::span<std::uint8_t, 16>(chain.data(), 16), data);
  ok &= check("SP 800-38A F.2.1 CBC-AES128 encrypt", data == cipher);
  // The chaining value is set back to the same starting bytes, so the decrypt does not depend on
  // what cbc_encrypt left in chain.
  chain = from_hex("000102030405060708090a0b0c0d0e0f");
  aes.cbc_decrypt(rk, std::span<std::uint8_t, 16>(chain.data(), 16), data);
  ok &= check("SP 800-38A F.2.2 CBC-AES128 decrypt", data == plain);
  return ok;
}

}  // namespace

int main() {
  bool ok = check_aes(hlqvr::aes128_portable);
  // A null path pointer is skipped; a path this CPU lacks is reported without counting as a
  // failure.
  for (const hlqvr::aes128_impl* hardware : {hlqvr::aes128_aesni, hlqvr::aes128_armv8}) {
    if (hardware == nullptr) {
      continue;
    }
    if (hlqvr::aes128_supported(*hardware)) {
      ok &= check_aes(*hardware);
    } else {
      std::printf("AES-128 path: %s (not available on this CPU)\n", hardware->name);
    }
  }
  // Reports the path aes128_active picked; this line checks nothing.
  std::printf("Active AES path: %s\n", hlqvr::aes128_active().name);

  std::printf("base64url\n");
  const std::array<std::uint8_t, 3> bytes{0xfb, 0xff, 0xbf};
  // Four characters plus the zero terminator that strcmp needs; text{} zero-fills it.
  std::array<char, 5> text{};
  hlqvr::base64url_encode(bytes, text.data());
  ok &= check("encode fb ff bf -> -_-_", std::strcmp(text.data(), "-_-_") == 0);
  std::array<std::uint8_t, 4> back{};
  // Three bytes are expected back, and back has room for four.
  const std::size_t n = hlqvr::base64url_decode("-_-_", back.data());
  ok &= check("decode -_-_ -> fb ff bf",
              n == 3 && back[0] == 0xfb && back[1] == 0xff && back[2] == 0xbf);

  std::printf("%s\n", ok ? "self-check passed" : "self-check FAILED");
  // The exit status is 0 only when every check passed.
  return ok ? 0 : 1;
}
