// Yardsticks for the JVM benchmark, as native methods of class Echo in a
// small library of their own:
//  - echo(s): the wrapper contract's boundary alone (GetStringUTFChars,
//    NewStringUTF, ReleaseStringUTFChars on the same string);
//  - openFloor(envelope, n): what _free cannot avoid, the envelope's bytes
//    taken and a fresh string of the text's n bytes made;
//  - sealFloor(text, n): what _rand cannot avoid, the text's bytes taken, one
//    arc4random_buf(472) (an envelope's random draw), OpenSSL's AES-128-CBC
//    encryption of the text with its padding, and a fresh string of the
//    envelope's n characters made.

#include <jni.h>
#include <openssl/evp.h>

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
  static char seal_name[] = "sealFloor";
  static char floor_signature[] = "(Ljava/lang/String;I)Ljava/lang/String;";
  const std::array<JNINativeMethod, 3> methods = {{
      {echo_name, echo_signature, reinterpret_cast<void*>(echo)},
      {open_name, floor_signature, reinterpret_cast<void*>(open_floor)},
      {seal_name, floor_signature, reinterpret_cast<void*>(seal_floor)},
  }};
  return env->RegisterNatives(cls, methods.data(), static_cast<jint>(methods.size())) < 0
             ? JNI_ERR
             : JNI_VERSION_1_6;
}
