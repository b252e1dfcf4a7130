// A libc.so for running Android libraries on a glibc host: it exports the
// names Android's C library gives them, at Android's version LIBC, each
// forwarding to glibc's function of the same meaning. Every name is bound
// with .symver as a non-default version (name@LIBC), so the references of
// this file's own code to malloc, memmove and the rest still bind to glibc's
// definitions; a library that asks for malloc@LIBC gets the one here.
//
// Only what the Android builds of libhlqvr ask for is here (readelf
// --dyn-syms on each ABI's library lists it): a library that comes to need
// more fails to load with the missing name, and the name is added here.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>

#define SHIM_EXPORT __attribute__((visibility("default"), used))
#define LIBC_NAME(impl, name) __asm__(".symver " #impl ", " #name "@LIBC")

// glibc's entry points that the public headers do not declare.
int __cxa_atexit(void (*func)(void*), void* arg, void* dso_handle);
void __cxa_finalize(void* dso_handle);
void __stack_chk_fail(void) __attribute__((noreturn));
void* __memmove_chk(void* dst, const void* src, size_t n, size_t dst_size);

SHIM_EXPORT void* shim_malloc(size_t n) { return malloc(n); }
LIBC_NAME(shim_malloc, malloc);

SHIM_EXPORT void shim_free(void* p) { free(p); }
LIBC_NAME(shim_free, free);

SHIM_EXPORT void* shim_memcpy(void* dst, const void* src, size_t n) { return memcpy(dst, src, n); }
LIBC_NAME(shim_memcpy, memcpy);

SHIM_EXPORT void* shim_memmove(void* dst, const void* src, size_t n) {
  return memmove(dst, src, n);
}
LIBC_NAME(shim_memmove, memmove);

SHIM_EXPORT void* shim_memset(void* dst, int c, size_t n) { return memset(dst, c, n); }
LIBC_NAME(shim_memset, memset);

SHIM_EXPORT size_t shim_strlen(const char* s) { return strlen(s); }
LIBC_NAME(shim_strlen, strlen);

// glibc 2.36 and later have arc4random_buf too, from getrandom.
SHIM_EXPORT void shim_arc4random_buf(void* buf, size_t n) { arc4random_buf(buf, n); }
LIBC_NAME(shim_arc4random_buf, arc4random_buf);

SHIM_EXPORT unsigned long shim_getauxval(unsigned long type) { return getauxval(type); }
LIBC_NAME(shim_getauxval, getauxval);

SHIM_EXPORT void* shim_memmove_chk(void* dst, const void* src, size_t n, size_t dst_size) {
  return __memmove_chk(dst, src, n, dst_size);
}
LIBC_NAME(shim_memmove_chk, __memmove_chk);

SHIM_EXPORT __attribute__((noreturn)) void shim_stack_chk_fail(void) { __stack_chk_fail(); }
LIBC_NAME(shim_stack_chk_fail, __stack_chk_fail);

// crtbegin_so's registration of the library's destructors, and their run
// when it is unloaded.
SHIM_EXPORT int shim_cxa_atexit(void (*func)(void*), void* arg, void* dso_handle) {
  return __cxa_atexit(func, arg, dso_handle);
}
LIBC_NAME(shim_cxa_atexit, __cxa_atexit);

SHIM_EXPORT void shim_cxa_finalize(void* dso_handle) { __cxa_finalize(dso_handle); }
LIBC_NAME(shim_cxa_finalize, __cxa_finalize);

#if defined(__aarch64__)
// AArch64 code reads its guard at TPIDR_EL0 + 0x28, which libtp_guard.so
// (tp_guard.c, which this library needs) owns when it was loaded first; this
// library is loaded only with Android code, so it insists.
void tp_guard_check(void);

__attribute__((constructor)) static void check_guard_slot(void) { tp_guard_check(); }
#endif

#if defined(__arm__)
// ARMv7 code reads its stack protector's guard from this global, which
// Android's C library fills with random bytes before any library runs; here
// a constructor does, and the libraries that need this one run after it.
SHIM_EXPORT uintptr_t shim_stack_chk_guard;
LIBC_NAME(shim_stack_chk_guard, __stack_chk_guard);

__attribute__((constructor)) static void fill_stack_chk_guard(void) {
  uintptr_t guard = 0;
  while (guard == 0) {
    arc4random_buf(&guard, sizeof guard);
  }
  shim_stack_chk_guard = guard;
}

// The run-time ABI's memory helpers, which clang calls for ARM EABI targets
// and Android's C library exports without a version. glibc's libc.so.6
// exports them too, with the same contract, and where it is in the global
// scope (it is in every program) it answers the unversioned references
// first; these serve a loader that looks here. Note the order of the
// arguments of __aeabi_memset, and that this file is compiled with
// -fno-builtin, so that the calls below stay calls of glibc's functions and
// do not become calls of these.
#define AEABI_COPY(name, libc_fn) \
  SHIM_EXPORT void name(void* dst, const void* src, size_t n) { libc_fn(dst, src, n); }
AEABI_COPY(__aeabi_memcpy, memcpy)
AEABI_COPY(__aeabi_memcpy4, memcpy)
AEABI_COPY(__aeabi_memcpy8, memcpy)
AEABI_COPY(__aeabi_memmove, memmove)
AEABI_COPY(__aeabi_memmove4, memmove)
AEABI_COPY(__aeabi_memmove8, memmove)

#define AEABI_SET(name) \
  SHIM_EXPORT void name(void* dst, size_t n, int c) { memset(dst, c, n); }
AEABI_SET(__aeabi_memset)
AEABI_SET(__aeabi_memset4)
AEABI_SET(__aeabi_memset8)

#define AEABI_CLEAR(name) \
  SHIM_EXPORT void name(void* dst, size_t n) { memset(dst, 0, n); }
AEABI_CLEAR(__aeabi_memclr)
AEABI_CLEAR(__aeabi_memclr4)
AEABI_CLEAR(__aeabi_memclr8)
#endif
