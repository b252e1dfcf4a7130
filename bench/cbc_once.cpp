// One AES-128-CBC call over N bytes on one path, for counting instructions
// under an emulator: the count for N minus the count for 0 is the cost of
// the N bytes alone (start-up, key expansion and the rest cancel out).
// Usage: hlqvr_cbc_once portable|hardware encrypt|decrypt N

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/aes128.h"
#include "dispatch/code_paths.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hlqvr_cbc_once portable|hardware encrypt|decrypt N\n");
    return 2;
  }
  const hlqvr::aes128_impl* chosen = hlqvr::chosen_code_paths().aes;
  const bool portable = std::strcmp(argv[1], "portable") == 0;
  const hlqvr::aes128_impl* aes = portable ? &hlqvr::aes128_portable : chosen;
  if (!portable && chosen == &hlqvr::aes128_portable) {
    std::fprintf(stderr, "this CPU runs no hardware AES path\n");
    return 1;
  }
  const bool encrypt = std::strcmp(argv[2], "encrypt") == 0;
  const auto n = static_cast<std::size_t>(std::strtoul(argv[3], nullptr, 10)) / 16 * 16;
  std::vector<std::uint8_t> data(n, 0x5a);
  std::array<std::uint8_t, 16> key{};
  std::array<std::uint8_t, 16> chain{};
  std::array<std::uint8_t, hlqvr::aes128_round_keys_size> round_keys{};
  aes->key_expand(key, round_keys);
  (encrypt ? aes->cbc_encrypt : aes->cbc_decrypt)(round_keys, chain, data);
  std::printf("%s %s %zu bytes: %02x\n", aes->name, argv[2], n, chain[0]);
  return 0;
}
