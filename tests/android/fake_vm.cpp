// Runs an Android build of libhlqvr.so in a Java VM of its own making: a
// JavaVM and JNIEnv whose function tables hold only what the library may
// call (GetEnv; FindClass, RegisterNatives, GetStringLength, GetStringRegion,
// GetStringUTFChars, ReleaseStringUTFChars, NewStringUTF) and, in every other
// slot, a trap that
// names the slot and aborts. It loads the library as a VM does (dlopen, then
// JNI_OnLoad), calls the four natives it registers, and checks what they
// give: the version text, 1, round trips of a table of texts, the envelope
// fixtures, and refusals. Glibc's loader finds the library's libc.so (the
// forwarding one in android/shim) on LD_LIBRARY_PATH.
//
// A plain program with no test framework, so that it builds with any ABI's
// glibc toolchain; the last line it prints is "N passed, N failed", and it
// exits non-zero on any failure.
//
// Usage: fake_vm LIBRARY FIXTURES_DIR

#include <dlfcn.h>
#include <jni.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The slots of the two tables as the library's jni.h lays them out, in order
// (generated from that header by run_fake_vm.sh).
constexpr const char* env_slot_names[] = {
#include "jni_env_slots.inc"
};
constexpr const char* vm_slot_names[] = {
#include "jni_vm_slots.inc"
};
static_assert(std::size(env_slot_names) == sizeof(JNINativeInterface) / sizeof(void*));
static_assert(std::size(vm_slot_names) == sizeof(JNIInvokeInterface) / sizeof(void*));

int passed = 0;
int failed = 0;

void check(bool ok, const std::string& what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

// --- the VM -------------------------------------------------------------------------------

[[noreturn]] void trapped(const char* table, const char* name) {
  std::printf("FAILED: the library called %s, which this VM does not offer (%s slot)\n", name,
              table);
  std::fflush(stdout);
  std::abort();
}

template <std::size_t I>
[[noreturn]] void env_trap() {
  trapped("JNIEnv", env_slot_names[I]);
}
template <std::size_t I>
[[noreturn]] void vm_trap() {
  trapped("JavaVM", vm_slot_names[I]);
}
template <std::size_t... I>
std::array<void*, sizeof...(I)> env_traps(std::index_sequence<I...> /*slots*/) {
  return {reinterpret_cast<void*>(&env_trap<I>)...};
}
template <std::size_t... I>
std::array<void*, sizeof...(I)> vm_traps(std::index_sequence<I...> /*slots*/) {
  return {reinterpret_cast<void*>(&vm_trap<I>)...};
}

constexpr const char* class_d = "com/component/hlqvrutils/lib/D";

// What the VM holds and saw.
struct vm_state {
  std::vector<std::unique_ptr<std::string>> strings;  // a jstring is one of these
  std::map<const char*, jstring> handed_out;          // GetStringUTFChars not yet released
  std::map<jstring, std::vector<jchar>> units;        // each string's UTF-16, once asked for
  std::vector<std::string> calls;                     // GetEnv, FindClass, RegisterNatives
  jint asked_version = 0;
  std::vector<JNINativeMethod> registered;
  std::vector<std::string> registered_names;  // copies: the table is the library's
  std::vector<std::string> registered_signatures;
  int class_d_object = 0;
  int malformed_new_strings = 0;
  int regions_outside = 0;
  int unknown_handles = 0;
};
vm_state vm_state_;

bool is_string(jstring s) {
  for (const auto& p : vm_state_.strings) {
    if (reinterpret_cast<jstring>(p.get()) == s) {
      return true;
    }
  }
  return false;
}

jstring make_string(std::string utf) {
  vm_state_.strings.push_back(std::make_unique<std::string>(std::move(utf)));
  return reinterpret_cast<jstring>(vm_state_.strings.back().get());
}

// Well-formed modified UTF-8, as a VM's checked JNI demands of NewStringUTF:
// one-byte forms but NUL, U+0000 as C0 80, two- and three-byte forms that are
// not overlong (surrogates included), and no four-byte forms.
bool is_modified_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const auto cont = [&](std::size_t k) {
      return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b < 0x80) {
      i += 1;
    } else if ((b & 0xE0) == 0xC0 && cont(1) &&
               (b >= 0xC2 || (b == 0xC0 && static_cast<unsigned char>(s[i + 1]) == 0x80))) {
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2) &&
               (b != 0xE0 || static_cast<unsigned char>(s[i + 1]) >= 0xA0)) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

JNIEnv* the_env();

jint get_env(JavaVM* /*vm*/, void** env, jint version) {
  vm_state_.calls.emplace_back("GetEnv");
  vm_state_.asked_version = version;
  if (version < JNI_VERSION_1_1 || version > JNI_VERSION_1_6) {
    *env = nullptr;
    return JNI_EVERSION;
  }
  *env = the_env();
  return JNI_OK;
}

jclass find_class(JNIEnv* /*env*/, const char* name) {
  vm_state_.calls.push_back(std::string("FindClass ") + name);
  return std::strcmp(name, class_d) == 0 ? reinterpret_cast<jclass>(&vm_state_.class_d_object)
                                         : nullptr;
}

jint register_natives(JNIEnv* /*env*/, jclass cls, const JNINativeMethod* methods, jint n) {
  vm_state_.calls.push_back("RegisterNatives " + std::to_string(n));
  if (cls != reinterpret_cast<jclass>(&vm_state_.class_d_object) || n < 0) {
    return JNI_ERR;
  }
  for (jint i = 0; i < n; ++i) {
    vm_state_.registered.push_back(methods[i]);
    vm_state_.registered_names.emplace_back(methods[i].name);
    vm_state_.registered_signatures.emplace_back(methods[i].signature);
  }
  return JNI_OK;
}

// The UTF-16 units of a string held as modified UTF-8 (one-, two- and
// three-byte forms), as a VM holds it.
std::vector<jchar> units_of(const std::string& utf) {
  std::vector<jchar> units;
  for (std::size_t i = 0; i < utf.size();) {
    const auto b = [&](std::size_t k) {
      return i + k < utf.size() ? static_cast<unsigned char>(utf[i + k]) & 0xFFU : 0U;
    };
    const std::size_t len = b(0) < 0x80 ? 1 : b(0) < 0xE0 ? 2 : 3;
    unsigned u = len == 1 ? b(0) : len == 2 ? b(0) & 0x1FU : b(0) & 0x0FU;
    for (std::size_t k = 1; k < len; ++k) {
      u = (u << 6U) | (b(k) & 0x3FU);
    }
    units.push_back(static_cast<jchar>(u));
    i += len;
  }
  return units;
}

// A string's units, made once: the library reads a long string a region at a
// time, and the VM keeps every string it made until it ends.
const std::vector<jchar>& units_of_string(jstring s) {
  auto found = vm_state_.units.find(s);
  if (found == vm_state_.units.end()) {
    found = vm_state_.units.emplace(s, units_of(*reinterpret_cast<const std::string*>(s))).first;
  }
  return found->second;
}

jsize get_string_length(JNIEnv* /*env*/, jstring s) {
  if (!is_string(s)) {
    ++vm_state_.unknown_handles;
    return 0;
  }
  return static_cast<jsize>(units_of_string(s).size());
}

// A VM throws StringIndexOutOfBoundsException for a region outside the
// string; here that is counted as a fault of the library.
void get_string_region(JNIEnv* /*env*/, jstring s, jsize start, jsize len, jchar* buf) {
  if (!is_string(s)) {
    ++vm_state_.unknown_handles;
    return;
  }
  const std::vector<jchar>& units = units_of_string(s);
  if (start < 0 || len < 0 || static_cast<std::size_t>(start) > units.size() ||
      static_cast<std::size_t>(len) > units.size() - static_cast<std::size_t>(start)) {
    ++vm_state_.regions_outside;
    return;
  }
  std::memcpy(buf, units.data() + start, static_cast<std::size_t>(len) * sizeof(jchar));
}

const char* get_string_utf_chars(JNIEnv* /*env*/, jstring s, jboolean* is_copy) {
  if (!is_string(s)) {
    ++vm_state_.unknown_handles;
    return nullptr;
  }
  // A fresh block of the exact size, as the VM's copy.
  const std::string& utf = *reinterpret_cast<const std::string*>(s);
  auto* chars = static_cast<char*>(std::malloc(utf.size() + 1));
  std::memcpy(chars, utf.c_str(), utf.size() + 1);
  vm_state_.handed_out[chars] = s;
  if (is_copy != nullptr) {
    *is_copy = JNI_TRUE;
  }
  return chars;
}

void release_string_utf_chars(JNIEnv* /*env*/, jstring s, const char* chars) {
  const auto it = vm_state_.handed_out.find(chars);
  if (it == vm_state_.handed_out.end() || it->second != s) {
    ++vm_state_.unknown_handles;
    return;
  }
  vm_state_.handed_out.erase(it);
  std::free(const_cast<char*>(chars));
}

jstring new_string_utf(JNIEnv* /*env*/, const char* utf) {
  if (utf == nullptr) {
    return nullptr;
  }
  if (!is_modified_utf8(utf)) {
    ++vm_state_.malformed_new_strings;
    return nullptr;
  }
  return make_string(utf);
}

JNIEnv* the_env() {
  static const JNINativeInterface functions = [] {
    JNINativeInterface f;
    const auto traps = env_traps(std::make_index_sequence<std::size(env_slot_names)>());
    std::memcpy(&f, traps.data(), sizeof f);
    f.FindClass = find_class;
    f.RegisterNatives = register_natives;
    f.GetStringLength = get_string_length;
    f.GetStringRegion = get_string_region;
    f.GetStringUTFChars = get_string_utf_chars;
    f.ReleaseStringUTFChars = release_string_utf_chars;
    f.NewStringUTF = new_string_utf;
    return f;
  }();
  static JNIEnv env{&functions};
  return &env;
}

JavaVM* the_vm() {
  static const JNIInvokeInterface functions = [] {
    JNIInvokeInterface f;
    const auto traps = vm_traps(std::make_index_sequence<std::size(vm_slot_names)>());
    std::memcpy(&f, traps.data(), sizeof f);
    f.GetEnv = get_env;
    return f;
  }();
  static JavaVM vm{&functions};
  return &vm;
}

// --- the natives --------------------------------------------------------------------------

using string_getter = jstring (*)(JNIEnv*, jclass);
using int_getter = jint (*)(JNIEnv*, jclass);
using string_method = jstring (*)(JNIEnv*, jclass, jstring);

struct natives {
  string_getter version = nullptr;
  int_getter one = nullptr;
  string_method seal = nullptr;
  string_method open = nullptr;
};

// The Java string's bytes, or "(null)" for none.
std::string text_of(jstring s) {
  if (s == nullptr) {
    return "(null)";
  }
  if (!is_string(s)) {
    ++vm_state_.unknown_handles;
    return "(not a string of this VM)";
  }
  return *reinterpret_cast<const std::string*>(s);
}

jclass d_class() { return reinterpret_cast<jclass>(&vm_state_.class_d_object); }

std::string call(string_method m, const std::string* arg) {
  return text_of(m(the_env(), d_class(), arg == nullptr ? nullptr : make_string(*arg)));
}

std::string shown(const std::string& s) {
  std::string out;
  for (const char c : s.substr(0, 80)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return s.size() > 80 ? out + "... (" + std::to_string(s.size()) + " bytes)" : out;
}

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// QVR$, the filler count (4-7), 1, the filler and the IV text (alphanumeric),
// the unpadded base64url body of the text's bytes padded to whole blocks,
// and the 16-character key text.
bool has_envelope_shape(const std::string& e, std::size_t text_bytes) {
  if (e.size() < 6 || e.compare(0, 4, "QVR$") != 0 || e[4] < '4' || e[4] > '7' || e[5] != '1') {
    return false;
  }
  const auto filler = static_cast<std::size_t>(e[4] - '0');
  const std::size_t padded = (text_bytes / 16 + 1) * 16;
  const std::size_t body = (padded * 4 + 2) / 3;
  if (e.size() != 6 + filler + 16 + body + 16) {
    return false;
  }
  for (std::size_t i = 6; i < e.size(); ++i) {
    const bool in_body = i >= 6 + filler + 16 && i < e.size() - 16;
    if (!is_alnum(e[i]) && !(in_body && (e[i] == '-' || e[i] == '_'))) {
      return false;
    }
  }
  return true;
}

// A text in UTF-8 (as the fixtures hold it) in modified UTF-8, as a VM hands
// it over: U+0000 as C0 80, a supplementary character as its surrogate pair.
std::string modified_utf8_of(const std::string& utf8) {
  std::string out;
  const auto three = [&out](std::uint32_t u) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b == 0) {
      out += "\xC0\x80";
      i += 1;
    } else if (b >= 0xF0 && i + 3 < utf8.size()) {
      std::uint32_t u = b & 0x07U;
      for (std::size_t k = 1; k < 4; ++k) {
        u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3FU);
      }
      u -= 0x10000;
      three(0xD800 | (u >> 10));
      three(0xDC00 | (u & 0x3FF));
      i += 4;
    } else {
      out += utf8[i];
      i += 1;
    }
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    check(false, "cannot read " + path);
    return lines;
  }
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

void check_loading(jint result) {
  check(result == JNI_VERSION_1_6,
        "JNI_OnLoad gives JNI_VERSION_1_6, not " + std::to_string(result));
  check(
      vm_state_.asked_version == JNI_VERSION_1_6,
      "JNI_OnLoad asks GetEnv for JNI_VERSION_1_6, not " + std::to_string(vm_state_.asked_version));
  const std::vector<std::string> calls = {"GetEnv", std::string("FindClass ") + class_d,
                                          "RegisterNatives 4"};
  check(vm_state_.calls == calls, "JNI_OnLoad calls GetEnv, FindClass D, RegisterNatives 4");
  const std::pair<const char*, const char*> methods[] = {
      {"_malloc", "()Ljava/lang/String;"},
      {"_sprintf", "()I"},
      {"_rand", "(Ljava/lang/String;)Ljava/lang/String;"},
      {"_free", "(Ljava/lang/String;)Ljava/lang/String;"},
  };
  for (std::size_t i = 0; i < std::size(methods); ++i) {
    check(i < vm_state_.registered.size() && vm_state_.registered_names[i] == methods[i].first &&
              vm_state_.registered_signatures[i] == methods[i].second &&
              vm_state_.registered[i].fnPtr != nullptr,
          std::string("method ") + std::to_string(i) + " registered as " + methods[i].first +
              methods[i].second);
  }
}

void check_round_trips(const natives& n) {
  std::string mebibyte(1 << 20, ' ');
  for (std::size_t i = 0; i < mebibyte.size(); ++i) {
    mebibyte[i] = static_cast<char>(' ' + i % 95);
  }
  const std::string texts[] = {
      "a",
      "hello",
      "fifteen bytes..",
      "sixteen bytes...",
      "seventeen bytes..",
      "h\xC3\xA9llo w\xC3\xB6rld",  // two-byte forms
      "\xE2\x82\xAC"
      "5 and \xC2\xA5"
      "10 \xE2\x88\x9A",      // three-byte forms
      "nul \xC0\x80 inside",  // U+0000
      "\xC0\x80",
      "\xED\xA0\xBD\xED\xB8\x80",  // U+1F600 as a surrogate pair
      "a\xED\xAF\xBF\xED\xBF\xBF"
      "b \xED\xA0\x80\xED\xB0\x80",  // U+10FFFF, U+10000
      "lone \xED\xA0\x80 high, lone \xED\xB0\x80 low",
      std::string(4079, 'x'),  // the longest text opened in the native's stack
      std::string(4080, 'x'),  // the shortest opened in a heap block
      std::string(2000, 'y') + "\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80" + std::string(3000, 'z'),
      mebibyte,
  };
  for (const std::string& text : texts) {
    const std::string envelope = call(n.seal, &text);
    check(has_envelope_shape(envelope, text.size()),
          "_rand(" + shown(text) + ") is an envelope of its bytes: " + shown(envelope));
    check(call(n.open, &envelope) == text, "_free(_rand(" + shown(text) + ")) gives it back");
    // Two filler bytes as one unit, U+00E9: the string is not ASCII, and opens
    // by its modified UTF-8.
    const std::string not_ascii = envelope.substr(0, 6) + "\xC3\xA9" + envelope.substr(8);
    check(call(n.open, &not_ascii) == text,
          "_free opens _rand(" + shown(text) + ") with a filler not ASCII");
  }
  const std::string same = "same";
  check(call(n.seal, &same) != call(n.seal, &same), "two envelopes of one text differ");
  const std::string empty;
  check(call(n.seal, &empty) == "(null)", "_rand(\"\") is null");
  check(call(n.seal, nullptr) == "(null)", "_rand(null) is null");
  check(call(n.open, nullptr) == "(null)", "_free(null) is null");
}

void check_fixtures(const natives& n, const std::string& dir) {
  const std::vector<std::string> texts = lines_of(dir + "/texts.txt");
  check(!texts.empty(), "texts.txt has lines");
  for (const char* sealed_by : {"hotspot.txt", "device.txt", "tool.txt"}) {
    const std::vector<std::string> envelopes = lines_of(dir + "/" + sealed_by);
    check(envelopes.size() == texts.size(), std::string(sealed_by) + " has a line per text");
    for (std::size_t i = 0; i < envelopes.size() && i < texts.size(); ++i) {
      check(call(n.open, &envelopes[i]) == modified_utf8_of(texts[i]),
            std::string(sealed_by) + " line " + std::to_string(i + 1) + " opens to its text");
    }
  }
  std::vector<std::string> refused = lines_of(dir + "/damaged.txt");
  check(!refused.empty(), "damaged.txt has lines");
  for (const char* not_one : {"", "QVR$41",
                              "QVR$\xC2\x80"
                              "1AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    refused.emplace_back(not_one);
  }
  for (const std::string& line : refused) {
    check(call(n.open, &line) == "(null)", "_free(" + shown(line) + ") is null");
  }
}

}  // namespace

// The stack guard's slot, from android/shim/tp_guard.c, which AArch64 builds
// of this program are linked with first.
extern "C" std::uintptr_t tp_guard_value() __attribute__((weak));

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake_vm LIBRARY FIXTURES_DIR\n");
    return 2;
  }
#if defined(__aarch64__)
  const std::uintptr_t guard = tp_guard_value != nullptr ? tp_guard_value() : 0;
  check(guard != 0, "TPIDR_EL0 + 0x28 holds libtp_guard's nonzero guard");
#endif
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::printf("FAILED: %s\n0 passed, 1 failed\n", dlerror());
    return 1;
  }
#if defined(__arm__)
  // ARMv7 code reads its guard from the C library's global, which the shim
  // must have filled before the library ran.
  void* shim = dlopen("libc.so", RTLD_NOW | RTLD_NOLOAD);
  const auto* arm_guard =
      shim == nullptr
          ? nullptr
          : static_cast<const std::uintptr_t*>(dlvsym(shim, "__stack_chk_guard", "LIBC"));
  check(arm_guard != nullptr && *arm_guard != 0, "__stack_chk_guard@LIBC is filled");
#endif
  using on_load_fn = jint (*)(JavaVM*, void*);
  const auto on_load = reinterpret_cast<on_load_fn>(dlsym(lib, "JNI_OnLoad"));
  check(on_load != nullptr, "the library exports JNI_OnLoad");
  if (on_load != nullptr) {
    check_loading(on_load(the_vm(), nullptr));
  }
  if (vm_state_.registered.size() == 4) {
    natives n;
    n.version = reinterpret_cast<string_getter>(vm_state_.registered[0].fnPtr);
    n.one = reinterpret_cast<int_getter>(vm_state_.registered[1].fnPtr);
    n.seal = reinterpret_cast<string_method>(vm_state_.registered[2].fnPtr);
    n.open = reinterpret_cast<string_method>(vm_state_.registered[3].fnPtr);
    check(text_of(n.version(the_env(), d_class())) == "QVR Library Version: 1 (2023-03-15)",
          "_malloc gives the version text");
    check(n.one(the_env(), d_class()) == 1, "_sprintf gives 1");
    check_round_trips(n);
    check_fixtures(n, argv[2]);
  }
  check(vm_state_.handed_out.empty(), "every GetStringUTFChars is released");
  check(vm_state_.malformed_new_strings == 0, "NewStringUTF is only given modified UTF-8");
  check(vm_state_.regions_outside == 0, "GetStringRegion is only asked for units in the string");
  check(vm_state_.unknown_handles == 0, "only this VM's strings and chars are handed back");
#if defined(__aarch64__)
  check(tp_guard_value != nullptr && tp_guard_value() == guard,
        "the guard at TPIDR_EL0 + 0x28 is unchanged");
#endif
  check(dlclose(lib) == 0, "the library unloads");
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
