// Seals a text into an envelope, or opens one: `hlqvr_envelope seal TEXT`,
// `hlqvr_envelope open ENVELOPE`. Prints the result, or exits 1 for none.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "envelope/envelope.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "seal") != 0 && std::strcmp(argv[1], "open") != 0)) {
    std::fprintf(stderr, "usage: %s seal TEXT | open ENVELOPE\n", argv[0]);
    return 2;
  }
  const bool seal = std::strcmp(argv[1], "seal") == 0;
  char* out = seal ? hlqvr::envelope_encode(argv[2]) : hlqvr::envelope_decode(argv[2]);
  if (out == nullptr) {
    std::fprintf(stderr, "%s: no result\n", seal ? "seal" : "open");
    return 1;
  }
  std::puts(out);
  std::free(out);
  return 0;
}
