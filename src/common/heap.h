// Ownership of malloc/calloc blocks inside a function, so that no path can
// leak one. A block that leaves the function is released with release().
#pragma once

#include <cstdlib>
#include <memory>

namespace hlqvr {

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};

template <typename T>
using heap_block = std::unique_ptr<T[], free_deleter>;

template <typename T>
heap_block<T> heap_malloc(std::size_t count) {
  return heap_block<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
}

template <typename T>
heap_block<T> heap_calloc(std::size_t count) {
  return heap_block<T>(static_cast<T*>(std::calloc(count, sizeof(T))));
}

}  // namespace hlqvr
