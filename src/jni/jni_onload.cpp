// The library's only exported symbol.

#include "jni/natives.h"

extern "C" JNIEXPORT HLQVR_JNI_ENTRY jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  return hlqvr::on_load(vm);
}
