// The envelope reader: fields, the body decoded and decrypted a piece at a
// time, the padding cut, the text checked; and the views of it that
// envelope.h declares.

#include "envelope/envelope_read.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "crypto/aes128.h"
#include "encoding/base64url.h"
#include "envelope/body_x86.h"
#include "envelope/envelope.h"
#include "text/modified_utf8.h"

namespace hlqvr {

namespace fmt = envelope_format;

namespace {

// The length of the text up to its first NUL, none of which lies in the first
// nul_free bytes.
std::size_t text_length(const std::uint8_t* data, std::size_t nul_free) {
  return nul_free + std::strlen(reinterpret_cast<const char*>(data + nul_free));
}

struct padding_removed {
  padding_cut cut;
  std::size_t cut_at;  // where the cut put a NUL; len when it cut nothing
};

// Trusts the last byte f: 1..15 cuts f bytes unexamined. 16 cuts a block of
// sixteen 16s found at the end of the string part (up to its first NUL) when
// more than that block is there, so a decrypted run of exactly sixteen 16s is
// kept whole. Any other f cuts nothing and the text runs to its first NUL.
// The first nul_free bytes are known to hold no NUL.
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

// The CBC chain's first value: the IV text, which stands reversed in the
// envelope. With SSE2 it is reversed in a register and stored whole, so the
// cipher's 16-byte load of it takes the stored bytes at once; reversed byte
// by byte, it is built in two halves by chains of shifts and stored in two
// parts, and that load waits until both have reached the cache.
void reversed_iv(const char* iv, std::array<std::uint8_t, aes128_block_size>& chain) {
#if defined(__SSE2__)
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  x = _mm_shuffle_epi32(x, 0x1b);                                // the 32-bit lanes reversed
  x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xb1), 0xb1);   // each lane's halves swapped
  x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));  // each half's bytes swapped
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain.data()), x);
#else
  std::reverse_copy(iv, iv + fmt::text_field_length, chain.begin());
#endif
}

struct decrypted_body {
  std::uint8_t* plain;             // decrypt_length bytes and a NUL; null without memory
  heap_block<std::uint8_t> block;  // holds them when the scratch could not
};

// The decrypted body of an envelope whose fields were located, before the
// padding is cut. With a scan, the text's modified UTF-8 is checked as the
// body is decrypted, up to the last block (which the padding may cut).
decrypted_body decrypt_body(std::string_view envelope, const fmt::fields& f,
                            const code_paths& paths, modified_utf8_scan* scan,
                            std::span<std::uint8_t> scratch) {
  decrypted_body result{scratch.data(), {}};
  if (f.decrypt_length >= scratch.size()) {
    result.block = heap_malloc<std::uint8_t>(f.decrypt_length + 1);
    result.plain = result.block.get();
  }
  if (result.plain == nullptr) {
    return result;
  }
  const aes128_impl& aes = *paths.aes;
  std::array<std::uint8_t, aes128_block_size> chain;  // NOLINT(*-member-init): written whole
  reversed_iv(envelope.data() + f.iv_offset, chain);
  // Written whole by key_expand, so not zeroed first: zeroing is a string
  // store, about a tenth of a short envelope's open.
  std::array<std::uint8_t, aes128_round_keys_size> round_keys;  // NOLINT(*-member-init)
  aes.key_expand(std::span<const std::uint8_t, fmt::text_field_length>(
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
  std::uint8_t* const out = result.plain;
  std::size_t decoded = 0;
  std::size_t decrypted = 0;
  // On the one pass, each piece is decoded and decrypted together up to its
  // last whole group, or to a group with a character the pass does not
  // accept; the rest of the piece goes the separate way. Each piece starts
  // with everything decoded also decrypted.
  for (std::size_t pos = 0; pos < body.size(); pos += piece_chars) {
    std::string_view piece(body.data() + pos, std::min(piece_chars, body.size() - pos));
    const std::size_t start = decoded;
    body_x86_result pass{0, false};
    if (paths.one_pass) {
      pass = decode_decrypt_x86(piece, out + decoded, round_keys, chain);
      decoded += base64url_decoded_length(pass.chars);
      decrypted = decoded;
      piece.remove_prefix(pass.chars);
    }
    const std::size_t n = paths.base64url->decode(piece, out + decoded);
    decoded += n;
    if (n != base64url_decoded_length(piece.size())) {
      break;
    }
    const std::size_t whole = decoded - (decoded % aes128_block_size);
    aes.cbc_decrypt(round_keys, chain, std::span<std::uint8_t>(out + decrypted, whole - decrypted));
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
  // A body cut short by a byte the decoder refused: zeros for the rest, and
  // the rest decrypted. A whole body is decrypted already, and its NUL
  // written by the decoder.
  if (decrypted != f.decrypt_length) {
    std::memset(out + decoded, 0, f.decrypt_length + 1 - decoded);
    aes.cbc_decrypt(round_keys, chain,
                    std::span<std::uint8_t>(out + decrypted, f.decrypt_length - decrypted));
  }
  return result;
}

}  // namespace

envelope_reading read_envelope(std::string_view envelope, const code_paths& paths, text_check check,
                               std::span<std::uint8_t> scratch) {
  // The reading is made where the reader stops, and that of an opened text
  // from its parts at the end: a reading made first and filled in along the
  // way is zeroed whole first (a string store), dear on a short envelope's
  // path.
  if (!fmt::is_envelope(envelope)) {
    return {};
  }
  const auto placed = fmt::place_fields(envelope);
  if (!placed || !fmt::within_limits(*placed)) {
    envelope_reading r;
    r.stop = placed ? read_stop::outside_limits : read_stop::fields_outside;
    r.fields = placed.value_or(fmt::fields{});
    return r;
  }
  const fmt::fields& f = *placed;
  modified_utf8_scan scan;
  const bool check_vm_form = check == text_check::vm_form_in_the_same_pass;
  decrypted_body body = decrypt_body(envelope, f, paths, check_vm_form ? &scan : nullptr, scratch);
  if (body.plain == nullptr) {
    envelope_reading r;
    r.stop = read_stop::out_of_memory;
    r.fields = f;
    return r;
  }
  std::uint8_t* const plain = body.plain;
  const std::uint8_t last_byte = plain[f.decrypt_length - 1];
  const padding_removed removed = remove_padding(plain, f.decrypt_length, scan.checked);
  std::size_t size = 0;
  if (check != text_check::none) {
    size = removed.cut_at <= scan.checked ? removed.cut_at : text_length(plain, scan.checked);
  }
  bool well_formed = false;
  if (check_vm_form) {
    if (size < scan.checked) {
      scan = {};  // the cut fell inside the part checked: check the text again
    }
    scan_modified_utf8(scan, reinterpret_cast<const char*>(plain), size, true);
    well_formed = scan.checked == size;
  }
  return {
      .stop = read_stop::opened,
      .fields = f,
      .text = reinterpret_cast<const char*>(plain),
      .block = heap_block<char>(reinterpret_cast<char*>(body.block.release())),
      .size = size,
      .last_byte = last_byte,
      .padding = removed.cut,
      .vm_length = well_formed ? std::optional(scan.length) : std::nullopt,
      .ascii = well_formed && scan.ascii,
  };
}

utf8_measure utf8_measure_of(const envelope_reading& r) {
  // An all-ASCII text, the common case, is its own UTF-8 (the reading notes
  // ASCII only for a well-formed text). Otherwise the conversion's walk
  // measures it; where the check in the same pass refused a sequence, the
  // walk stops at the first fault, which may be a lone surrogate before it.
  if (r.ascii) {
    return {r.size, utf8_error::none};
  }
  const utf8_measure m = utf8_of_modified_utf8_length(std::string_view(r.text, r.size));
  if (!r.vm_length && m.error == utf8_error::none) {
    // The check refused what the walk let pass: the refusal stands.
    return {0, utf8_error::not_well_formed};
  }
  return m;
}

char* envelope_decode(std::string_view envelope, const code_paths& paths) {
  return read_envelope(envelope, paths, text_check::none).block.release();
}

char* envelope_decode(const char* envelope) {
  return envelope_decode(std::string_view(envelope), chosen_code_paths());
}

opened_text envelope_open(std::string_view envelope, const code_paths& paths,
                          std::span<std::uint8_t> scratch) {
  envelope_reading r =
      read_envelope(envelope, paths, text_check::vm_form_in_the_same_pass, scratch);
  // The length taken member by member: the optional copied whole is one
  // 16-byte load of what the reader stores in two parts, a load that waits
  // until both stores have reached the cache.
  opened_text opened{r.text, std::move(r.block), r.size, std::nullopt};
  if (r.vm_length) {
    opened.vm_length = *r.vm_length;
  }
  return opened;
}

}  // namespace hlqvr
