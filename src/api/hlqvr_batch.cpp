// The C API's batches and lines: many items sealed or opened into one block
// of results, the line-end rule, and the line that reports a failed item.
//
// A batch writes each result straight into its place in the block: the block
// is sized once, before any item is worked, from what each item can take at
// most (an envelope's text is shorter than the envelope; a text's envelope is
// at most hlqvr_longest_envelope of its VM form), so an item costs no heap
// block of its own unless its text changes form.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "api/api_statuses.h"
#include "common/heap.h"
#include "dispatch/code_paths.h"
#include "envelope/envelope_encode_with.h"
#include "envelope/envelope_format.h"
#include "envelope/envelope_read.h"
#include "envelope/random_source.h"
#include "hlqvr/hlqvr.h"
#include "text/utf8.h"

namespace {

namespace fmt = hlqvr::envelope_format;
using hlqvr::api::holds_nul;

constexpr unsigned known_flags = HLQVR_RAW | HLQVR_LINES;
constexpr std::size_t per_envelope = hlqvr::random_values_per_envelope;

// a + b, or false where a size_t cannot hold it.
bool add_to(std::size_t& a, std::size_t b) {
  if (b > SIZE_MAX - a) {
    return false;
  }
  a += b;
  return true;
}

// The items of a batch, one after another, each without its line end when
// they are lines.
class item_walk {
 public:
  item_walk(const char* items, const std::size_t* lengths, bool lines)
      : at_(items), lengths_(lengths), lines_(lines) {}

  std::string_view item(std::size_t i) {
    const std::size_t length = lengths_[i];
    const char* start = at_;
    at_ += length;
    return {start, lines_ ? hlqvr_line_length(start, length) : length};
  }

 private:
  const char* at_;
  const std::size_t* lengths_;
  bool lines_;
};

// Random values for a batch's envelopes, drawn a few envelopes' worth at a
// time: one call into the platform's source, which costs about as much as
// all the rest of a short envelope's work, serves several envelopes.
class random_pool {
 public:
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): values_ is drawn before it is read
  explicit random_pool(std::size_t envelopes) : left_(envelopes) {}

  // The next envelope's values, or none when the source gave none.
  std::optional<std::span<const std::uint32_t, per_envelope>> next() {
    if (used_ == drawn_) {
      used_ = 0;
      drawn_ = std::min(left_, envelopes_a_fill);
      if (!hlqvr::platform_random_fill(std::span(values_.data(), drawn_ * per_envelope))) {
        drawn_ = 0;
        --left_;
        return std::nullopt;
      }
    }
    --left_;
    return std::span<const std::uint32_t, per_envelope>(values_.data() + (used_++ * per_envelope),
                                                        per_envelope);
  }

 private:
  static constexpr std::size_t envelopes_a_fill = 16;  // 7.5 KiB of values
  std::array<std::uint32_t, envelopes_a_fill * per_envelope> values_;
  std::size_t left_;
  std::size_t drawn_ = 0;
  std::size_t used_ = 0;
};

std::size_t envelope_room(std::size_t vm_length) {
  return fmt::envelope_length(fmt::filler_count_max, vm_length);
}

// Seals a measured text into out, which has room for its longest envelope
// and a NUL.
hlqvr_status seal_into(std::string_view text, std::size_t vm_length, random_pool& random, char* out,
                       std::size_t& written) {
  // The same length means the same bytes: every conversion lengthens.
  std::string_view vm_form = text;
  hlqvr::heap_block<char> converted;
  if (vm_length != text.size()) {
    converted = hlqvr::heap_malloc<char>(vm_length);
    if (!converted) {
      return HLQVR_OUT_OF_MEMORY;
    }
    hlqvr::modified_utf8_of_utf8(text, converted.get());
    vm_form = std::string_view(converted.get(), vm_length);
  }
  const auto values = random.next();
  // A random source that gives nothing is answered as hlqvr_seal answers it.
  if (!values) {
    return HLQVR_OUT_OF_MEMORY;
  }
  written = hlqvr::envelope_encode_into(vm_form, *values, hlqvr::chosen_code_paths(), out);
  return HLQVR_OK;
}

// Opens an envelope into room, which is longer than the envelope: the reader
// decrypts there, and the text stays there.
hlqvr_status open_into(std::string_view envelope, bool raw, std::span<std::uint8_t> room,
                       std::size_t& written) {
  if (holds_nul(envelope)) {
    return HLQVR_NOT_AN_ENVELOPE;
  }
  const hlqvr::envelope_reading r = hlqvr::read_envelope(
      envelope, hlqvr::chosen_code_paths(),
      raw ? hlqvr::text_check::length : hlqvr::text_check::vm_form_in_the_same_pass, room);
  if (r.stop != hlqvr::read_stop::opened) {
    return hlqvr::api::reading_status(r.stop);
  }
  char* out = reinterpret_cast<char*>(room.data());
  std::size_t length = r.size;
  if (!raw) {
    const hlqvr::utf8_measure m = hlqvr::utf8_measure_of(r);
    if (m.error != hlqvr::utf8_error::none) {
      return hlqvr::api::text_status_of(m.error);
    }
    // The same length means the same bytes: every conversion shortens.
    if (m.length != r.size) {
      const hlqvr::heap_block<char> utf8 = hlqvr::heap_malloc<char>(m.length);
      if (!utf8) {
        return HLQVR_OUT_OF_MEMORY;
      }
      hlqvr::utf8_of_modified_utf8(std::string_view(r.text, r.size), utf8.get());
      std::memcpy(out, utf8.get(), m.length);
      written = m.length;
      return HLQVR_OK;
    }
    length = m.length;
  }
  if (r.text != out) {
    std::memmove(out, r.text, length);
  }
  written = length;
  return HLQVR_OK;
}

// Sealing: every text measured first, each one's VM length kept in its
// offset until its envelope is written.
hlqvr_status seal_batch(const char* items, const std::size_t* lengths, std::size_t count,
                        unsigned flags, char** results, std::size_t* offsets,
                        hlqvr_status* statuses) {
  const bool raw = (flags & HLQVR_RAW) != 0;
  item_walk measuring(items, lengths, (flags & HLQVR_LINES) != 0);
  std::size_t size = 1;
  std::size_t envelopes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t vm_length = 0;
    statuses[i] = hlqvr::api::measure_text(measuring.item(i), raw, vm_length);
    offsets[i] = vm_length;
    if (statuses[i] != HLQVR_OK) {
      continue;
    }
    ++envelopes;
    if (!add_to(size, envelope_room(vm_length))) {
      return HLQVR_OUT_OF_MEMORY;
    }
  }
  hlqvr::heap_block<char> block = hlqvr::heap_malloc<char>(size);
  if (!block) {
    return HLQVR_OUT_OF_MEMORY;
  }
  item_walk sealing(items, lengths, (flags & HLQVR_LINES) != 0);
  random_pool random(envelopes);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view text = sealing.item(i);
    const std::size_t vm_length = offsets[i];
    offsets[i] = at;
    if (statuses[i] == HLQVR_OK) {
      std::size_t written = 0;
      statuses[i] = seal_into(text, vm_length, random, block.get() + at, written);
      at += written;
    }
  }
  offsets[count] = at;
  block[at] = '\0';
  *results = block.release();
  return HLQVR_OK;
}

hlqvr_status open_batch(const char* items, const std::size_t* lengths, std::size_t count,
                        unsigned flags, char** results, std::size_t* offsets,
                        hlqvr_status* statuses) {
  // Each text and the reader's NUL fit in its envelope's length: the block
  // always has room for the item at hand and all after it.
  std::size_t size = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (!add_to(size, lengths[i])) {
      return HLQVR_OUT_OF_MEMORY;
    }
  }
  hlqvr::heap_block<char> block = hlqvr::heap_malloc<char>(size);
  if (!block) {
    return HLQVR_OUT_OF_MEMORY;
  }
  const bool raw = (flags & HLQVR_RAW) != 0;
  item_walk opening(items, lengths, (flags & HLQVR_LINES) != 0);
  auto* const room = reinterpret_cast<std::uint8_t*>(block.get());
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    offsets[i] = at;
    std::size_t written = 0;
    statuses[i] = open_into(opening.item(i), raw, std::span(room + at, size - at), written);
    at += written;
  }
  offsets[count] = at;
  block[at] = '\0';
  *results = block.release();
  return HLQVR_OK;
}

// What a batch leaves behind when it works no item.
hlqvr_status refuse(hlqvr_status s, std::size_t count, std::size_t* offsets,
                    hlqvr_status* statuses) {
  for (std::size_t i = 0; i < count; ++i) {
    if (statuses != nullptr) {
      statuses[i] = s;
    }
    if (offsets != nullptr) {
      offsets[i] = 0;
    }
  }
  if (offsets != nullptr) {
    offsets[count] = 0;
  }
  return s;
}

}  // namespace

extern "C" {

size_t hlqvr_line_length(const char* line, size_t length) {
  if (line == nullptr) {
    return 0;
  }
  if (length > 0 && line[length - 1] == '\n') {
    --length;
  }
  if (length > 0 && line[length - 1] == '\r') {
    --length;
  }
  return length;
}

size_t hlqvr_split_lines(const char* data, size_t length, int ended, size_t* lengths, size_t most,
                         size_t* used) {
  std::size_t n = 0;
  std::size_t start = 0;
  if (data != nullptr && lengths != nullptr) {
    while (n < most && start < length) {
      const void* nl = std::memchr(data + start, '\n', length - start);
      if (nl == nullptr && ended == 0) {
        break;
      }
      const std::size_t end =
          nl == nullptr ? length
                        : static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
      lengths[n++] = end - start;
      start = end;
    }
  }
  if (used != nullptr) {
    *used = start;
  }
  return n;
}

hlqvr_status hlqvr_batch(hlqvr_operation operation, const char* items, const size_t* lengths,
                         size_t count, unsigned flags, char** results, size_t* offsets,
                         hlqvr_status* statuses) {
  if (results != nullptr) {
    *results = nullptr;
  }
  const bool listed = count == 0 || (lengths != nullptr && statuses != nullptr);
  if (results == nullptr || offsets == nullptr || !listed || (flags & ~known_flags) != 0 ||
      (operation != HLQVR_SEAL_ITEMS && operation != HLQVR_OPEN_ITEMS)) {
    return refuse(HLQVR_INVALID_ARGUMENT, count, offsets, statuses);
  }
  if (items == nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
      if (lengths[i] != 0) {
        return refuse(HLQVR_INVALID_ARGUMENT, count, offsets, statuses);
      }
    }
  }
  const hlqvr_status s = operation == HLQVR_SEAL_ITEMS
                             ? seal_batch(items, lengths, count, flags, results, offsets, statuses)
                             : open_batch(items, lengths, count, flags, results, offsets, statuses);
  return s == HLQVR_OK ? s : refuse(s, count, offsets, statuses);
}

size_t hlqvr_error_line(const char* source, size_t line, const char* message, char* out,
                        size_t size) {
  // The line number's digits, written from the end (no library call: the
  // core links no C++ runtime).
  std::array<char, std::numeric_limits<std::size_t>::digits10 + 1> digits{};
  std::size_t first = digits.size();
  do {
    digits[--first] = static_cast<char>('0' + (line % 10));
    line /= 10;
  } while (line != 0);
  const std::string_view pieces[] = {
      "hlqvr: ",
      source != nullptr ? std::string_view(source) : std::string_view("argument "),
      source != nullptr ? ":" : "",
      std::string_view(digits.data() + first, digits.size() - first),
      ": ",
      message != nullptr ? std::string_view(message) : std::string_view(""),
      "\n",
  };
  // As snprintf writes: as much as fits before a NUL, and the whole length.
  std::size_t length = 0;
  for (const std::string_view piece : pieces) {
    if (length + 1 < size) {
      std::memcpy(out + length, piece.data(), std::min(piece.size(), size - 1 - length));
    }
    length += piece.size();
  }
  if (size > 0) {
    out[std::min(length, size - 1)] = '\0';
  }
  return length;
}

}  // extern "C"
