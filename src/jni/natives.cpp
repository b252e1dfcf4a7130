// The four natives and JNI_OnLoad's registration: Java strings in and out
// of the codec, each held and released in a fixed order.

#include "jni/natives.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/heap.h"
#include "envelope/envelope.h"
#include "text/modified_utf8.h"

namespace hlqvr {
namespace {

// The bytes of a Java string in modified UTF-8, held from GetStringUTFChars
// until this guard ends, when ReleaseStringUTFChars gives them back.
class utf_chars {
 public:
  utf_chars(JNIEnv* env, jstring s)
      : env_(env),
        string_(s),
        chars_(s == nullptr ? nullptr : env->GetStringUTFChars(s, nullptr)) {}
  ~utf_chars() {
    if (chars_ != nullptr) {
      env_->ReleaseStringUTFChars(string_, chars_);
    }
  }
  utf_chars(const utf_chars&) = delete;
  utf_chars& operator=(const utf_chars&) = delete;
  utf_chars(utf_chars&&) = delete;
  utf_chars& operator=(utf_chars&&) = delete;

  [[nodiscard]] const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_;
};

// A Java string of an envelope: ASCII, modified UTF-8 as it stands.
jstring new_java_string_of_envelope(JNIEnv* env, const heap_block<char>& envelope) {
  return envelope ? env->NewStringUTF(envelope.get()) : nullptr;
}

// A Java string of an opened envelope's text, or null when there is none or
// its bytes are not well-formed modified UTF-8 (a damaged or hand-made
// envelope can decrypt to anything, and a VM may abort on such bytes or
// garble them). Four-byte sequences are handed over as surrogate pairs.
jstring new_java_string_of_text(JNIEnv* env, const opened_text& opened) {
  if (opened.text == nullptr || !opened.vm_length) {
    return nullptr;
  }
  if (*opened.vm_length == opened.size) {
    return env->NewStringUTF(opened.text);
  }
  const heap_block<char> rewritten = heap_malloc<char>(*opened.vm_length + 1);
  if (!rewritten) {
    return nullptr;
  }
  rewrite_as_modified_utf8({opened.text, opened.size}, rewritten.get());
  return env->NewStringUTF(rewritten.get());
}

// Hands a Java string to a codec core and its result back: the bytes are
// taken, the core runs, the Java result is made, then the bytes are released
// and the core's result freed, in that order, on every path.
template <typename Result, typename Core>
jstring through_core(JNIEnv* env, jstring s, Core core,
                     jstring (*make_result)(JNIEnv*, const Result&)) {
  Result result;                  // freed last
  const utf_chars chars(env, s);  // released before the result is freed
  if (chars.get() == nullptr) {
    return nullptr;
  }
  result = core(std::string_view(chars.get()));
  return make_result(env, result);
}

heap_block<char> seal_core(std::string_view text) {
  return heap_block<char>(envelope_encode(text));
}

// Texts whose decrypted body fits here (up to 4 KiB less a block) are opened
// on the native's stack, and only the Java string is made on the heap.
inline constexpr std::size_t open_scratch_size = 4096;

// An envelope's string is read a region of this many UTF-16 units at a time
// into the native's stack; envelopes of up to envelope_stack_size units are
// narrowed into the stack too, longer ones into a heap block of their length.
inline constexpr jsize region_units = 512;
inline constexpr std::size_t envelope_stack_size = 2048;

// Narrows n UTF-16 units to bytes; false when one is outside U+0001..U+007F.
// Those units are their own bytes in modified UTF-8; any other, U+0000
// included, is written there in two or three bytes. A unit u is in that
// range exactly when u | (u - 1), wrapping at 16 bits, is under 0x80; the
// one running OR is what lets the compiler vectorise the loop.
bool narrow_ascii(const jchar* units, std::size_t n, char* out) {
  jchar outside = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const jchar u = units[i];
    outside |= static_cast<jchar>(u | static_cast<jchar>(u - 1U));
    out[i] = static_cast<char>(u);
  }
  return (outside & 0xFF80U) == 0;
}

// Reads the string's `length` units into out, as bytes; false at the first
// region holding a unit that is not ASCII. The VM makes no copy of its own
// and counts no modified UTF-8 length, as GetStringUTFChars does.
bool read_ascii(JNIEnv* env, jstring s, jsize length, char* out) {
  std::array<jchar, region_units> units;  // NOLINT: written by the VM before it is read
  for (jsize start = 0; start < length; start += region_units) {
    const jsize n = std::min(region_units, length - start);
    env->GetStringRegion(s, start, n, units.data());
    if (!narrow_ascii(units.data(), static_cast<std::size_t>(n), out + start)) {
      return false;
    }
  }
  return true;
}

// The natives behind the table, named for what they do; the Java names are
// the class's and stand only in the table.
HLQVR_JNI_ENTRY jstring version_text_string(JNIEnv* env, jobject /*class_or_object*/) noexcept {
  return env->NewStringUTF(version_text);
}

HLQVR_JNI_ENTRY jint always_one(JNIEnv* /*env*/, jobject /*class_or_object*/) noexcept { return 1; }

HLQVR_JNI_ENTRY jstring seal_text(JNIEnv* env, jobject /*class_or_object*/, jstring text) noexcept {
  return through_core(env, text, seal_core, new_java_string_of_envelope);
}

HLQVR_JNI_ENTRY jstring open_envelope(JNIEnv* env, jobject /*class_or_object*/,
                                      jstring envelope) noexcept {
  std::array<std::uint8_t, open_scratch_size> scratch;  // NOLINT: written before it is read
  const auto open_core = [&scratch](std::string_view e) {
    return envelope_open(e, chosen_code_paths(), scratch);
  };
  if (envelope == nullptr) {
    return nullptr;
  }
  // An envelope is ASCII, the same bytes in modified UTF-8 as in its string's
  // units; a string with any other unit is opened from the VM's modified
  // UTF-8, which the narrowing cannot give.
  const jsize length = env->GetStringLength(envelope);
  std::array<char, envelope_stack_size> on_stack;  // NOLINT: written before it is read
  heap_block<char> on_heap;
  char* bytes = on_stack.data();
  if (static_cast<std::size_t>(length) > on_stack.size()) {
    on_heap = heap_malloc<char>(static_cast<std::size_t>(length));
    if (!on_heap) {
      return nullptr;
    }
    bytes = on_heap.get();
  }
  if (!read_ascii(env, envelope, length, bytes)) {
    on_heap.reset();
    return through_core(env, envelope, open_core, new_java_string_of_text);
  }
  const opened_text opened = open_core(std::string_view(bytes, static_cast<std::size_t>(length)));
  return new_java_string_of_text(env, opened);
}

}  // namespace

// A constant aggregate, laid down by the compiler in read-only data: no code
// runs at load to build it. The JDK's jni.h declares the strings char*; the VM
// only reads them.
// NOLINTBEGIN(cppcoreguidelines-pro-type-const-cast)
const std::array<JNINativeMethod, 4> native_methods = {{
    {const_cast<char*>("_malloc"), const_cast<char*>("()Ljava/lang/String;"),
     reinterpret_cast<void*>(version_text_string)},
    {const_cast<char*>("_sprintf"), const_cast<char*>("()I"), reinterpret_cast<void*>(always_one)},
    {const_cast<char*>("_rand"), const_cast<char*>("(Ljava/lang/String;)Ljava/lang/String;"),
     reinterpret_cast<void*>(seal_text)},
    {const_cast<char*>("_free"), const_cast<char*>("(Ljava/lang/String;)Ljava/lang/String;"),
     reinterpret_cast<void*>(open_envelope)},
}};
// NOLINTEND(cppcoreguidelines-pro-type-const-cast)

jint on_load(JavaVM* vm) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    return JNI_ERR;
  }
  // A failed FindClass or RegisterNatives leaves the VM's exception pending,
  // which the VM raises when loading fails.
  jclass d = env->FindClass(java_class_name);
  if (d == nullptr) {
    return JNI_ERR;
  }
  if (env->RegisterNatives(d, native_methods.data(), static_cast<jint>(native_methods.size())) <
      0) {
    return JNI_ERR;
  }
  return JNI_VERSION_1_6;
}

}  // namespace hlqvr
