// The writers of a code point in UTF-8 and in the VM's form.

#include "text/sequence.h"

namespace hlqvr::text {

namespace {

char* put(char* out, std::uint32_t byte) {
  *out++ = static_cast<char>(byte);
  return out;
}

}  // namespace

char* put_utf8(std::uint32_t cp, char* out) {
  if (cp < 0x80U) {
    return put(out, cp);
  }
  if (cp < 0x800U) {
    out = put(out, 0xc0U | (cp >> 6U));
    return put(out, 0x80U | (cp & 0x3fU));
  }
  if (cp < 0x10000U) {
    out = put(out, 0xe0U | (cp >> 12U));
    out = put(out, 0x80U | ((cp >> 6U) & 0x3fU));
    return put(out, 0x80U | (cp & 0x3fU));
  }
  out = put(out, 0xf0U | (cp >> 18U));
  out = put(out, 0x80U | ((cp >> 12U) & 0x3fU));
  out = put(out, 0x80U | ((cp >> 6U) & 0x3fU));
  return put(out, 0x80U | (cp & 0x3fU));
}

char* put_vm_form(std::uint32_t cp, char* out) {
  if (cp == 0) {
    return put(put(out, 0xc0U), 0x80U);
  }
  if (cp < 0x10000U) {
    return put_utf8(cp, out);
  }
  // U+10000..U+10FFFF as its UTF-16 surrogate pair, each half in three bytes.
  const std::uint32_t v = cp - 0x10000U;
  out = put_utf8(0xd800U | (v >> 10U), out);
  return put_utf8(0xdc00U | (v & 0x3ffU), out);
}

}  // namespace hlqvr::text
