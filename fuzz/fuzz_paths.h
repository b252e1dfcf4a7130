// Every AES-128 and base64url path this CPU runs, so that each fuzz input
// goes through all of them and not only through the ones the dispatch picks.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "crypto/aes128_impl.h"
#include "encoding/base64url.h"
#include "encoding/base64url_impl.h"
#include "envelope/envelope_format.h"

namespace fuzz {

inline std::vector<const hlqvr::aes128_impl*> aes_paths() {
  std::vector<const hlqvr::aes128_impl*> p{&hlqvr::aes128_portable};
  if (const auto* hardware = hlqvr::aes128_hardware()) {
    p.push_back(hardware);
  }
  return p;
}

using base64url_decoder = std::size_t (*)(std::string_view, std::uint8_t*);

inline std::vector<base64url_decoder> base64url_decoders() {
  std::vector<base64url_decoder> d{hlqvr::base64url_decode_scalar};
  if (hlqvr::base64url_ssse3_supported()) {
    d.push_back(hlqvr::base64url_decode_ssse3);
  }
  return d;
}

// The decrypted body of an envelope whose fields were located, before the
// padding is cut, by one base64url and one AES path: decrypt_length bytes.
inline std::vector<std::uint8_t> open_body(std::string_view envelope,
                                           const hlqvr::envelope_format::fields& f,
                                           const hlqvr::aes128_impl& aes,
                                           base64url_decoder decode) {
  std::vector<std::uint8_t> data(f.decrypt_length + 1);
  decode(envelope.substr(f.body_offset, f.body_size), data.data());
  data.pop_back();
  std::array<std::uint8_t, hlqvr::aes128_block_size> chain{};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    chain[i] = static_cast<std::uint8_t>(envelope[f.iv_offset + chain.size() - 1 - i]);
  }
  std::array<std::uint8_t, hlqvr::aes128_round_keys_size> round_keys{};
  aes.key_expand(hlqvr::aes128_key_view(
                     reinterpret_cast<const std::uint8_t*>(envelope.data() + f.key_offset), 16),
                 round_keys);
  aes.cbc_decrypt(round_keys, chain, data);
  return data;
}

// The same body opened by every pair of paths, which must all agree.
inline std::vector<std::uint8_t> open_body_on_every_path(std::string_view envelope,
                                                         const hlqvr::envelope_format::fields& f) {
  std::vector<std::uint8_t> first;
  bool have_first = false;
  for (const auto* aes : aes_paths()) {
    for (const auto decode : base64url_decoders()) {
      std::vector<std::uint8_t> data = open_body(envelope, f, *aes, decode);
      if (!have_first) {
        first = std::move(data);
        have_first = true;
      } else if (data != first) {
        std::abort();
      }
    }
  }
  return first;
}

}  // namespace fuzz
