// Which code the library runs for each primitive: the AES-128 implementation,
// the base64url coding, and whether an envelope's body is decoded and
// decrypted in one pass. The processor is read once and every choice made
// together; the codec takes the choice as an argument, so that tests,
// fuzzers and benchmarks can run it on any combination the processor runs.
// Nothing in the library reads a choice from anywhere else.
#pragma once

#include <span>

#include "crypto/aes128.h"
#include "encoding/base64url.h"

namespace hlqvr {

struct code_paths {
  const aes128_impl* aes;
  const base64url_impl* base64url;
  // Bodies decoded and decrypted together, a group of 256 characters at a
  // time, with AVX-512 and VAES (and AES-NI as `aes`).
  bool one_pass;
};

// Every combination this processor runs, the library's choice first.
std::span<const code_paths> runnable_code_paths();

// The library's choice: the fastest of each, the hardware where there is one.
const code_paths& chosen_code_paths();

}  // namespace hlqvr
