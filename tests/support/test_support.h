// Helpers shared by the tests: hex, published vector files, OpenSSL as an
// independent oracle.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace hlqvr::test {

using bytes = std::vector<std::uint8_t>;

inline bytes from_hex(const std::string& hex) {
  if (hex.size() % 2 != 0) {
    throw std::invalid_argument("odd hex length: " + hex);
  }
  bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string to_hex(const bytes& b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (const std::uint8_t v : b) {
    s += digits[v >> 4U];
    s += digits[v & 15U];
  }
  return s;
}

inline std::string vector_path(const std::string& name) {
  return std::string(HLQVR_VECTOR_DIR) + "/" + name;
}

// One case of a NIST .rsp file (or a section of nist-examples.txt): its
// "NAME = value" fields, and the [SECTION] it stands in.
struct rsp_case {
  std::string section;
  std::map<std::string, std::string> fields;
  std::string name;  // file, section and COUNT, for failure messages
};

// Reads CAVP .rsp files and nist-examples.txt: '#' comments, [SECTION] lines,
// blank-line separated cases, CRLF or LF. A case ends at a blank line or a
// new section.
inline std::vector<rsp_case> read_rsp(const std::string& file) {
  std::ifstream in(vector_path(file));
  if (!in) {
    throw std::runtime_error("cannot open " + vector_path(file));
  }
  std::vector<rsp_case> cases;
  rsp_case current;
  std::string section;
  auto flush = [&] {
    if (!current.fields.empty()) {
      current.section = section;
      current.name = file + " [" + section + "] COUNT " +
                     (current.fields.count("COUNT") != 0 ? current.fields["COUNT"] : "-");
      cases.push_back(current);
    }
    current = rsp_case{};
  };
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') {
      continue;
    }
    if (line[0] == '[') {
      flush();
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const auto eq = line.find(" = ");
    if (eq != std::string::npos) {
      current.fields[line.substr(0, eq)] = line.substr(eq + 3);
    }
  }
  flush();
  return cases;
}

// AES-128-CBC without padding by OpenSSL, the oracle no one here wrote.
inline bytes openssl_cbc(bool encrypt, const bytes& key, const bytes& iv, const bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes out(in.size() + 16);
  int n = 0;
  int tail = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// A seeded generator whose seed a failing test prints, so a run can be repeated.
inline std::mt19937 seeded_rng(unsigned seed) { return std::mt19937(seed); }

inline bytes random_bytes(std::mt19937& rng, std::size_t n) {
  bytes b(n);
  for (auto& v : b) {
    v = static_cast<std::uint8_t>(rng());
  }
  return b;
}

}  // namespace hlqvr::test
