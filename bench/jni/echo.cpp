// A bare JNI echo for the benchmarks: the boundary cost of the wrapper
// contract alone (GetStringUTFChars, NewStringUTF, ReleaseStringUTFChars),
// as a native method Echo.echo(String) of its own small library.

#include <jni.h>

namespace {

jstring echo(JNIEnv* env, jclass /*cls*/, jstring s) noexcept {
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (chars == nullptr) {
    return nullptr;
  }
  const jstring copy = env->NewStringUTF(chars);
  env->ReleaseStringUTFChars(s, chars);
  return copy;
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
  static char name[] = "echo";
  static char signature[] = "(Ljava/lang/String;)Ljava/lang/String;";
  const JNINativeMethod method = {name, signature, reinterpret_cast<void*>(echo)};
  return env->RegisterNatives(cls, &method, 1) < 0 ? JNI_ERR : JNI_VERSION_1_6;
}
