// The check of the VM's form, piece by piece, and the rewrite of four-byte
// sequences as surrogate pairs.

#include "text/modified_utf8.h"

#include <algorithm>

#include "text/sequence.h"

namespace hlqvr {

void scan_modified_utf8(modified_utf8_scan& scan, const char* bytes, std::size_t limit,
                        bool text_ends_at_limit) {
  constexpr std::size_t longest = 4;
  std::size_t i = scan.checked;
  std::size_t out = scan.length;
  while (scan.stopped == modified_utf8_scan::stop::none && i < limit) {
    const std::size_t run = text::ascii_run(bytes + i, limit - i);
    i += run;
    out += run;
    if (i == limit) {
      break;
    }
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead == 0) {
      scan.stopped = modified_utf8_scan::stop::nul;
      break;
    }
    // Four bytes are required even when the lead byte starts a shorter sequence, so any non-ASCII
    // byte within the last three before the limit waits for a later call. For example, with three
    // bytes left and lead C3, the loop stops and checked stays at i.
    if (limit - i < longest && !text_ends_at_limit) {
      break;  // the sequence may need bytes not yet known
    }
    const text::sequence s =
        text::decode_sequence(bytes + i, std::min(longest, limit - i), text::nul_form::vm);
    if (s.length == 0) {
      scan.stopped = modified_utf8_scan::stop::refused;
      break;
    }
    // A four-byte sequence becomes two three-byte surrogate halves, so 4 input bytes count as 6.
    // For example, F0 9F 98 80 becomes ED A0 BD ED B8 80.
    out += s.length == 4 ? 6 : s.length;
    i += s.length;
    scan.ascii = false;
  }
  // This saves the scan position so that the next call resumes exactly here.
  scan.checked = i;
  scan.length = out;
}

void scan_modified_utf8_known_ascii(modified_utf8_scan& scan, const char* bytes, std::size_t from,
                                    std::size_t to) {
  if (from >= to) {
    return;
  }
  // Without text_ends_at_limit, a non-ASCII sequence close to `from` leaves checked short of it,
  // and counting is then skipped.
  scan_modified_utf8(scan, bytes, from);
  if (scan.checked == from && scan.stopped == modified_utf8_scan::stop::none) {
    scan.length += to - from;
    scan.checked = to;
  }
}

void rewrite_as_modified_utf8(std::string_view text, char* out) {
  for (std::size_t i = 0; i < text.size();) {
    const text::sequence s =
        text::decode_sequence(text.data() + i, text.size() - i, text::nul_form::vm);
    if (s.length == 0) {
      break;  // not reached for a text that passed modified_utf8_length
    }
    // Only four-byte sequences are re-encoded; all others, including C0 80, are copied unchanged.
    if (s.length == 4) {
      out = text::put_vm_form(s.code_point, out);
    } else {
      out = std::copy_n(text.data() + i, s.length, out);
    }
    i += s.length;
  }
  *out = '\0';
}

}  // namespace hlqvr
