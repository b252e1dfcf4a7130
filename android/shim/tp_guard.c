// Android's AArch64 code keeps its stack protector's guard in a slot of the
// thread's control block, at TPIDR_EL0 + 0x28, which Android's C library
// fills for every thread. glibc keeps no guard there: that word is the first
// static TLS block's, which for a program without TLS of its own is
// libc.so.6's, and at its offset 0x18 glibc 2.36 keeps the thread's tolower
// table pointer (__ctype_tolower_loc()), which setlocale and uselocale change.
// Android code would pass its checks there only as long as no such change
// falls inside one of its calls.
//
// This library owns the slot instead. Loaded among the first objects
// (LD_PRELOAD, or linked first) into a program without TLS of its own, its
// initial-exec block is the first after glibc's 16-byte control block, so
// its word 3 is TPIDR_EL0 + 0x28. A constructor checks that; where it is so,
// it draws a random, nonzero guard and puts it in the block's initial image,
// which glibc copies for every new thread, and in the running thread's own
// copy. Where it is not, the library stays inert, so that it can be
// preloaded into every program of a run; the forwarding libc.so, which
// needs it and is loaded only with Android code, calls tp_guard_check(),
// which aborts loudly.
#define _GNU_SOURCE
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#if !defined(__aarch64__)
#error "tp_guard.c is for AArch64"
#endif

enum { guard_word = 3, guard_offset = 0x28 };

// Initialised, so that the block is .tdata, with an image in the file.
__attribute__((tls_model("initial-exec"), aligned(16))) static __thread uintptr_t slots[4] = {
    [guard_word] = 1};

static const char* not_owned;  // why the slot is not this library's, or null

static int find_image(struct dl_phdr_info* info, size_t size, void* image) {
  (void)size;
  if (info->dlpi_tls_data != (void*)slots) {
    return 0;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_TLS && info->dlpi_phdr[i].p_filesz >= sizeof slots) {
      *(uintptr_t**)image = (uintptr_t*)(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
      return 1;
    }
  }
  return 0;
}

// The guard this thread's Android code reads, for a program to check that it
// is still the one drawn at start.
__attribute__((visibility("default"))) uintptr_t tp_guard_value(void) {
  return *(const uintptr_t*)((const char*)__builtin_thread_pointer() + guard_offset);
}

// Aborts, saying why, unless the slot at TPIDR_EL0 + 0x28 is this library's.
__attribute__((visibility("default"))) void tp_guard_check(void) {
  if (not_owned != NULL) {
    fprintf(stderr, "tp_guard: %s: Android code would not read its stack guard from here\n",
            not_owned);
    abort();
  }
}

__attribute__((constructor)) static void own_the_guard_slot(void) {
  char* slot = (char*)__builtin_thread_pointer() + guard_offset;
  if (slot != (char*)&slots[guard_word]) {
    not_owned =
        "another object's TLS comes first (load libtp_guard.so first, into a program without TLS)";
    return;
  }
  uintptr_t* image = NULL;
  if (dl_iterate_phdr(find_image, &image) == 0 || image == NULL) {
    not_owned = "libtp_guard.so's TLS image was not found";
    return;
  }
  uintptr_t guard = 0;
  while (guard == 0) {
    arc4random_buf(&guard, sizeof guard);
  }
  // The image is writable: the library is linked with -z norelro, which
  // keeps .tdata out of the part made read-only after relocation.
  image[guard_word] = guard;
  slots[guard_word] = guard;
}
