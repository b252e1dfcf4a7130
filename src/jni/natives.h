// The library's face to the Java VM: JNI_OnLoad registers the four native
// methods of com.component.hlqvrutils.lib.D from the table below.
#pragma once

#include <jni.h>

#include <array>

// Older Android runtimes call native code on 32-bit x86 with the stack only
// 4-byte aligned; entry points realign it for the SSE code below them.
#if defined(__i386__)
#define HLQVR_JNI_ENTRY __attribute__((force_align_arg_pointer))
#else
#define HLQVR_JNI_ENTRY
#endif

namespace hlqvr {

inline constexpr const char* java_class_name = "com/component/hlqvrutils/lib/D";
inline constexpr const char* version_text = "QVR Library Version: 1 (2023-03-15)";

// _malloc, _sprintf, _rand, _free, in that order.
extern const std::array<JNINativeMethod, 4> native_methods;

// What JNI_OnLoad does, for a VM handed in by the caller.
jint on_load(JavaVM* vm);

}  // namespace hlqvr
