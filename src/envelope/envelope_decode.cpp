#include <algorithm>
#include <array>
#include <cstring>

#include "common/heap.h"
#include "crypto/aes128.h"
#include "encoding/base64url.h"
#include "envelope/body_x86.h"
#include "envelope/envelope.h"
#include "envelope/envelope_format.h"
#include "envelope/envelope_steps.h"

namespace hlqvr {

namespace fmt = envelope_format;

namespace {

// The length of the text up to its first NUL, none of which lies in the first
// nul_free bytes.
std::size_t text_length(const std::uint8_t* data, std::size_t nul_free) {
  return nul_free + std::strlen(reinterpret_cast<const char*>(data + nul_free));
}

}  // namespace

// Trusts the last byte f: 1..15 cuts f bytes unexamined. 16 cuts a block of
// sixteen 16s found at the end of the string part (up to its first NUL) when
// more than that block is there, so a decrypted run of exactly sixteen 16s is
// kept whole. Any other f cuts nothing and the text runs to its first NUL.
padding_removed remove_padding(std::uint8_t* data, std::size_t len, std::size_t nul_free) {
  constexpr std::uint8_t whole_block = 16;
  const std::uint8_t f = data[len - 1];
  if (f >= 1 && f < whole_block) {
    const std::size_t cut = len - f;
    data[cut] = 0;
    return {padding_cut::fill, cut};
  }
  if (f != whole_block) {
    return {padding_cut::none, len};
  }
  const std::size_t s = text_length(data, nul_free);
  if (s > whole_block && std::all_of(data + s - whole_block, data + s,
                                     [](std::uint8_t b) { return b == whole_block; })) {
    data[s - whole_block] = 0;
    return {padding_cut::block, s - whole_block};
  }
  return {padding_cut::kept_block, len};
}

heap_block<std::uint8_t> decrypt_body(std::string_view envelope, const fmt::fields& f,
                                      modified_utf8_scan* scan) {
  heap_block<std::uint8_t> plain = heap_malloc<std::uint8_t>(f.decrypt_length + 1);
  if (!plain) {
    return plain;
  }
  // The IV text stands reversed in the envelope.
  std::array<std::uint8_t, aes128_block_size> chain{};
  const char* iv = envelope.data() + f.iv_offset;
  std::reverse_copy(iv, iv + fmt::text_field_length, chain.begin());
  std::array<std::uint8_t, aes128_round_keys_size> round_keys{};
  aes128_key_expand(std::span<const std::uint8_t, fmt::text_field_length>(
                        reinterpret_cast<const std::uint8_t*>(envelope.data() + f.key_offset),
                        fmt::text_field_length),
                    round_keys);

  // Decoded and decrypted a piece at a time, each piece decrypted while it is
  // still in the cache: 16 KiB of characters are 12 KiB of bytes, whole
  // base64url groups and whole blocks, so the pieces decode exactly as the
  // body would in one call. Decoding stops at the body's end, or for good at
  // the first byte it does not accept; the bytes after the decoded ones are
  // zeros, which are decrypted like the rest.
  constexpr std::size_t piece_chars = std::size_t{1} << 14;
  constexpr std::size_t piece_bytes = base64url_decoded_length(piece_chars);
  static_assert(piece_bytes % aes128_block_size == 0 && piece_chars % 4 == 0);
  const std::string_view body(envelope.data() + f.body_offset, f.body_size);
  std::uint8_t* const out = plain.get();
  std::size_t decoded = 0;
  std::size_t decrypted = 0;
  // Where the processor has AVX-512 and VAES, each piece is decoded and
  // decrypted in one pass up to its last whole group, or to a group with a
  // character the pass does not accept; the rest of the piece goes the
  // separate way. Each piece starts with everything decoded also decrypted.
  const bool one_pass = body_x86_supported();
  for (std::size_t pos = 0; pos < body.size(); pos += piece_chars) {
    std::string_view piece(body.data() + pos, std::min(piece_chars, body.size() - pos));
    const std::size_t start = decoded;
    body_x86_result pass{0, false};
    if (one_pass) {
      pass = decode_decrypt_x86(piece, out + decoded, round_keys, chain);
      decoded += base64url_decoded_length(pass.chars);
      decrypted = decoded;
      piece.remove_prefix(pass.chars);
    }
    const std::size_t n = base64url_decode(piece, out + decoded);
    decoded += n;
    if (n != base64url_decoded_length(piece.size())) {
      break;
    }
    const std::size_t whole = decoded - (decoded % aes128_block_size);
    aes128_cbc_decrypt(round_keys, chain,
                       std::span<std::uint8_t>(out + decrypted, whole - decrypted));
    decrypted = whole;
    if (scan != nullptr && decrypted > aes128_block_size) {
      const std::size_t limit = decrypted - aes128_block_size;
      if (pass.ascii) {
        scan_modified_utf8_known_ascii(
            *scan, reinterpret_cast<const char*>(out), start,
            std::min(start + base64url_decoded_length(pass.chars), limit));
      }
      scan_modified_utf8(*scan, reinterpret_cast<const char*>(out), limit);
    }
  }
  std::memset(out + decoded, 0, f.decrypt_length + 1 - decoded);
  aes128_cbc_decrypt(round_keys, chain,
                     std::span<std::uint8_t>(out + decrypted, f.decrypt_length - decrypted));
  return plain;
}

char* envelope_decode(std::string_view envelope) {
  const auto f = fmt::locate_fields(envelope);
  if (!f) {
    return nullptr;
  }
  heap_block<std::uint8_t> decoded = decrypt_body(envelope, *f);
  if (!decoded) {
    return nullptr;
  }
  remove_padding(decoded.get(), f->decrypt_length);
  return reinterpret_cast<char*>(decoded.release());
}

opened_text envelope_open(std::string_view envelope) {
  const auto f = fmt::locate_fields(envelope);
  if (!f) {
    return {};
  }
  modified_utf8_scan scan;
  heap_block<std::uint8_t> plain = decrypt_body(envelope, *f, &scan);
  if (!plain) {
    return {};
  }
  const std::size_t cut_at = remove_padding(plain.get(), f->decrypt_length, scan.checked).cut_at;
  const std::size_t n = cut_at <= scan.checked ? cut_at : text_length(plain.get(), scan.checked);
  if (n < scan.checked) {
    scan = {};  // the cut fell inside the part checked: check the text again
  }
  scan_modified_utf8(scan, reinterpret_cast<const char*>(plain.get()), n, true);
  std::optional<std::size_t> vm_length;
  if (scan.checked == n) {
    vm_length = scan.length;
  }
  return {heap_block<char>(reinterpret_cast<char*>(plain.release())), n, vm_length};
}

char* envelope_decode(const char* envelope) { return envelope_decode(std::string_view(envelope)); }

}  // namespace hlqvr
