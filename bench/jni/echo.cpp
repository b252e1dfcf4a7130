// Yardsticks for the JVM benchmark, as native methods of class Echo in a
// small library of their own:
//  - echo(s): the wrapper contract's boundary alone (GetStringUTFChars,
//    NewStringUTF, ReleaseStringUTFChars on the same string);
//  - openFloor(envelope, n): what _free cannot avoid, the envelope's bytes
//    taken and a fresh string of the text's n bytes made; the bytes come from
//    GetStringUTFChars, as _free took them before it read regions itself, so
//    that its figures compare with earlier ones;
//  - openFloorRegion(envelope, n): the same with the cheapest way to take an
//    ASCII string's bytes: its length from GetStringLength, its units 512 at
//    a time from GetStringRegion into the stack, narrowed into a block on the
//    stack (on the heap past 2048 bytes), with no check of the units;
//  - sealFloor(text, n): what _rand cannot avoid, the text's bytes taken, one
//    arc4random_buf(472) (an envelope's random draw), OpenSSL's AES-128-CBC
//    encryption of the text with its padding, and a fresh string of the
//    envelope's n characters made.

#include <jni.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// A fresh NUL-terminated heap block of n bytes, as a core's result is.
char* fresh_text(jint n) {
  auto* block = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
  if (block != nullptr) {
    std::memset(block, 'x', static_cast<std::size_t>(n));
    block[n] = '\0';
  }
  return block;
}

jstring make(JNIEnv* env, char* block) {
  const jstring s = block == nullptr ? nullptr : env->NewStringUTF(block);
  std::free(block);
  return s;
}

jstring echo(JNIEnv* env, jclass /*cls*/, jstring s) noexcept {
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (chars == nullptr) {
    return nullptr;
  }
  const jstring copy = env->NewStringUTF(chars);
  env->ReleaseStringUTFChars(s, chars);
  return copy;
}

jstring open_floor(JNIEnv* env, jclass /*cls*/, jstring envelope, jint text_len) noexcept {
  const char* chars = env->GetStringUTFChars(envelope, nullptr);
  if (chars == nullptr) {
    return nullptr;
  }
  const jstring text = make(env, fresh_text(text_len));
  env->ReleaseStringUTFChars(envelope, chars);
  return text;
}

// Units read a region at a time, and the bytes narrowed onto the stack up to
// this many; the same sizes as _free's.
constexpr jsize region_units = 512;
constexpr std::size_t stack_bytes = 2048;

// Keeps the compiler from dropping stores into a block nothing reads.
void keep(const char* block) { asm volatile("" : : "r"(block) : "memory"); }

jstring open_floor_region(JNIEnv* env, jclass /*cls*/, jstring envelope, jint text_len) noexcept {
  const jsize length = env->GetStringLength(envelope);
  std::array<char, stack_bytes> on_stack;  // NOLINT: written before it is read
  char* bytes = on_stack.data();
  char* on_heap = nullptr;
  if (static_cast<std::size_t>(length) > on_stack.size()) {
    on_heap = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
    if (on_heap == nullptr) {
      return nullptr;
    }
    bytes = on_heap;
  }
  std::array<jchar, region_units> units;  // NOLINT: written by the VM before it is read
  for (jsize start = 0; start < length; start += region_units) {
    const jsize n = std::min(region_units, length - start);
    env->GetStringRegion(envelope, start, n, units.data());
    for (jsize i = 0; i < n; ++i) {
      bytes[start + i] = static_cast<char>(units[static_cast<std::size_t>(i)]);
    }
  }
  keep(bytes);
  const jstring text = make(env, fresh_text(text_len));
  std::free(on_heap);
  return text;
}

jstring seal_floor(JNIEnv* env, jclass /*cls*/, jstring text, jint envelope_len) noexcept {
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) {
    return nullptr;
  }
  std::array<unsigned char, 472> random{};
  arc4random_buf(random.data(), random.size());
  const int len = static_cast<int>(std::strlen(chars));
  auto* cipher = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(len) + 16));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int tail = 0;
  if (cipher != nullptr && ctx != nullptr) {
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, random.data(), random.data() + 16);
    EVP_EncryptUpdate(ctx, cipher, &n, reinterpret_cast<const unsigned char*>(chars), len);
    EVP_EncryptFinal_ex(ctx, cipher + n, &tail);
  }
  EVP_CIPHER_CTX_free(ctx);
  std::free(cipher);
  const jstring envelope = make(env, fresh_text(envelope_len));
  env->ReleaseStringUTFChars(text, chars);
  return envelope;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    return JNI_ERR;
  }
  jclass cls = env->FindClass("com/component/hlqvrutils/bench/Echo");
  if (cls == nullptr) {
    return JNI_ERR;
  }
  static char echo_name[] = "echo";
  static char echo_signature[] = "(Ljava/lang/String;)Ljava/lang/String;";
  static char open_name[] = "openFloor";
  static char open_region_name[] = "openFloorRegion";
  static char seal_name[] = "sealFloor";
  static char floor_signature[] = "(Ljava/lang/String;I)Ljava/lang/String;";
  const std::array<JNINativeMethod, 4> methods = {{
      {echo_name, echo_signature, reinterpret_cast<void*>(echo)},
      {open_name, floor_signature, reinterpret_cast<void*>(open_floor)},
      {open_region_name, floor_signature, reinterpret_cast<void*>(open_floor_region)},
      {seal_name, floor_signature, reinterpret_cast<void*>(seal_floor)},
  }};
  return env->RegisterNatives(cls, methods.data(), static_cast<jint>(methods.size())) < 0
             ? JNI_ERR
             : JNI_VERSION_1_6;
}
