// The Java binding against a fake VM: JNI_OnLoad's results, the method
// table, and the wrapper's order of JNI calls and free() on every path,
// including the failures a real VM will not produce on demand.
//
// Linked with --wrap=malloc,free so the library's frees show in the call log
// and its allocations can be made to fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "jni/natives.h"
#include "support/boundary_texts.h"
#include "support/envelope_oracle.h"

extern "C" {
void* __real_malloc(std::size_t size);
void __real_free(void* p);
}

namespace {

// The fake VM's behaviour, set by each test, and what it saw.
struct fake {
  static inline std::vector<std::string> log;
  static inline bool logging = false;
  static inline jint get_env_result = JNI_OK;
  static inline bool find_class_fails = false;
  static inline jint register_result = 0;
  static inline bool get_chars_fails = false;
  static inline bool new_string_fails = false;
  static inline std::vector<JNINativeMethod> registered;
  static inline std::map<jstring, std::string> strings;  // the VM's strings by handle
  static inline std::string last_new_string;
  static inline int mallocs = 0;      // the library's allocations while logging
  static inline int fail_malloc = 0;  // the one that gives null (1-based; 0: none)

  static void reset() {
    log.clear();
    logging = false;
    get_env_result = JNI_OK;
    find_class_fails = false;
    register_result = 0;
    get_chars_fails = false;
    new_string_fails = false;
    registered.clear();
    strings.clear();
    last_new_string.clear();
    mallocs = 0;
    fail_malloc = 0;
  }
  static void note(const std::string& s) {
    if (logging) {
      log.push_back(s);
    }
  }
};

int class_object = 0;
int string_objects[8] = {};
int made_string = 0;

jint JNICALL get_env(JavaVM* /*vm*/, void** env, jint version);
JNIEnv* the_env();

jint JNICALL get_env(JavaVM* /*vm*/, void** env, jint version) {
  fake::note("GetEnv " + std::to_string(version));
  *env = fake::get_env_result == JNI_OK ? the_env() : nullptr;
  return fake::get_env_result;
}

jclass JNICALL find_class(JNIEnv* /*env*/, const char* name) {
  fake::note(std::string("FindClass ") + name);
  return fake::find_class_fails ? nullptr : reinterpret_cast<jclass>(&class_object);
}

jint JNICALL register_natives(JNIEnv* /*env*/, jclass cls, const JNINativeMethod* methods,
                              jint count) {
  fake::note("RegisterNatives " + std::to_string(count));
  EXPECT_EQ(cls, reinterpret_cast<jclass>(&class_object));
  fake::registered.assign(methods, methods + count);
  return fake::register_result;
}

const char* JNICALL get_chars(JNIEnv* /*env*/, jstring s, jboolean* is_copy) {
  fake::note("GetStringUTFChars");
  EXPECT_EQ(is_copy, nullptr);
  if (fake::get_chars_fails) {
    return nullptr;
  }
  // A fresh exact-size block, so a sanitizer sees a read past the NUL or a
  // use after the release.
  const std::string& value = fake::strings.at(s);
  char* copy = static_cast<char*>(__real_malloc(value.size() + 1));
  std::memcpy(copy, value.c_str(), value.size() + 1);
  return copy;
}

void JNICALL release_chars(JNIEnv* /*env*/, jstring s, const char* chars) {
  fake::note("ReleaseStringUTFChars");
  EXPECT_TRUE(fake::strings.count(s) == 1);
  __real_free(const_cast<char*>(chars));
}

// The UTF-16 units of a string the fake holds as modified UTF-8 (its
// one-, two- and three-byte forms), as a VM holds it.
std::u16string units_of(const std::string& utf) {
  std::u16string units;
  for (std::size_t i = 0; i < utf.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned>(utf.at(i + k)) & 0xFFU; };
    const std::size_t len = b(0) < 0x80 ? 1 : b(0) < 0xE0 ? 2 : 3;
    unsigned u = len == 1 ? b(0) : len == 2 ? b(0) & 0x1FU : b(0) & 0x0FU;
    for (std::size_t k = 1; k < len; ++k) {
      u = (u << 6U) | (b(k) & 0x3FU);
    }
    units += static_cast<char16_t>(u);
    i += len;
  }
  return units;
}

jsize JNICALL get_length(JNIEnv* /*env*/, jstring s) {
  fake::note("GetStringLength");
  return static_cast<jsize>(units_of(fake::strings.at(s)).size());
}

// A VM throws on a region outside the string; the library asks for none.
void JNICALL get_region(JNIEnv* /*env*/, jstring s, jsize start, jsize len, jchar* buf) {
  fake::note("GetStringRegion");
  const std::u16string units = units_of(fake::strings.at(s));
  ASSERT_TRUE(start >= 0 && len >= 0 && static_cast<std::size_t>(start) <= units.size() &&
              static_cast<std::size_t>(len) <= units.size() - static_cast<std::size_t>(start))
      << start << "+" << len << " of " << units.size();
  std::copy_n(units.begin() + start, len, buf);
}

jstring JNICALL new_string(JNIEnv* /*env*/, const char* utf) {
  fake::note("NewStringUTF");
  EXPECT_NE(utf, nullptr);
  fake::last_new_string = utf;
  return fake::new_string_fails ? nullptr : reinterpret_cast<jstring>(&made_string);
}

// Only the functions the library may ask of a VM are filled in; a call of any
// other goes through a null pointer and fails the test.
JNIEnv* the_env() {
  static JNINativeInterface_ functions = [] {
    JNINativeInterface_ f{};
    f.FindClass = find_class;
    f.RegisterNatives = register_natives;
    f.GetStringLength = get_length;
    f.GetStringRegion = get_region;
    f.GetStringUTFChars = get_chars;
    f.ReleaseStringUTFChars = release_chars;
    f.NewStringUTF = new_string;
    return f;
  }();
  static JNIEnv env{&functions};
  return &env;
}

JavaVM* the_vm() {
  static JNIInvokeInterface_ functions = [] {
    JNIInvokeInterface_ f{};
    f.GetEnv = get_env;
    return f;
  }();
  static JavaVM vm{&functions};
  return &vm;
}

jstring java_string(int slot, const std::string& value) {
  const auto s = reinterpret_cast<jstring>(&string_objects[slot]);
  fake::strings[s] = value;
  return s;
}

}  // namespace

extern "C" {
void* __wrap_malloc(std::size_t size) {
  if (fake::logging && ++fake::mallocs == fake::fail_malloc) {
    return nullptr;
  }
  return __real_malloc(size);
}

void __wrap_free(void* p) {
  if (p != nullptr) {
    fake::note("free");
  }
  __real_free(p);
}
}

namespace hlqvr {
namespace {

using string_method = jstring (*)(JNIEnv*, jobject, jstring);

class JniBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    ASSERT_EQ(on_load(the_vm()), JNI_VERSION_1_6);
    ASSERT_EQ(fake::registered.size(), 4U);
    fake::log.clear();
  }
  void TearDown() override { fake::logging = false; }

  template <typename F>
  F native(std::size_t i) const {
    return reinterpret_cast<F>(fake::registered[i].fnPtr);
  }

  // Calls _rand (1) or _free (0) through the registered table, with logging.
  jstring call(bool rand, jstring arg) {
    fake::log.clear();
    fake::logging = true;
    const jstring r = native<string_method>(rand ? 2 : 3)(the_env(), nullptr, arg);
    fake::logging = false;
    return r;
  }
};

TEST(JniOnLoad, RegistersTheFourMethodsInOrder) {
  fake::reset();
  fake::logging = true;
  EXPECT_EQ(on_load(the_vm()), JNI_VERSION_1_6);
  fake::logging = false;
  EXPECT_EQ(fake::log,
            (std::vector<std::string>{"GetEnv 65542", "FindClass com/component/hlqvrutils/lib/D",
                                      "RegisterNatives 4"}));
  const std::pair<std::string, std::string> expected[] = {
      {"_malloc", "()Ljava/lang/String;"},
      {"_sprintf", "()I"},
      {"_rand", "(Ljava/lang/String;)Ljava/lang/String;"},
      {"_free", "(Ljava/lang/String;)Ljava/lang/String;"},
  };
  ASSERT_EQ(fake::registered.size(), 4U);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fake::registered[i].name, expected[i].first);
    EXPECT_EQ(fake::registered[i].signature, expected[i].second);
    EXPECT_NE(fake::registered[i].fnPtr, nullptr);
  }
}

TEST(JniOnLoad, FailuresReturnJniErrAndStop) {
  struct row {
    const char* what;
    jint get_env;
    bool find_class_fails;
    jint register_result;
    std::size_t calls;
  };
  const row rows[] = {
      {"GetEnv not JNI_OK", JNI_EVERSION, false, 0, 1},
      {"FindClass null", JNI_OK, true, 0, 2},
      {"RegisterNatives negative", JNI_OK, false, -1, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fake::reset();
    fake::get_env_result = r.get_env;
    fake::find_class_fails = r.find_class_fails;
    fake::register_result = r.register_result;
    fake::logging = true;
    EXPECT_EQ(on_load(the_vm()), JNI_ERR);
    EXPECT_EQ(fake::log.size(), r.calls);
  }
}

TEST_F(JniBinding, VersionTextAndOne) {
  using string_getter = jstring (*)(JNIEnv*, jobject);
  using int_getter = jint (*)(JNIEnv*, jobject);
  EXPECT_EQ(native<string_getter>(0)(the_env(), nullptr), reinterpret_cast<jstring>(&made_string));
  EXPECT_EQ(fake::last_new_string, "QVR Library Version: 1 (2023-03-15)");
  fake::new_string_fails = true;
  EXPECT_EQ(native<string_getter>(0)(the_env(), nullptr), nullptr);
  fake::logging = true;
  EXPECT_EQ(native<int_getter>(1)(the_env(), nullptr), 1);
  EXPECT_TRUE(fake::log.empty()) << "_sprintf makes no JNI call";
}

// The log without the frees the core makes of its own blocks while it runs
// on the VM's modified UTF-8, which all come between GetStringUTFChars and
// the wrapper's next JNI call, and with each run of GetStringRegion calls (one
// a region of the string) shown as one.
std::vector<std::string> wrapper_calls() {
  std::vector<std::string> calls;
  bool core_running = false;
  for (const auto& c : fake::log) {
    if (c == "free") {
      if (!core_running) {
        calls.push_back(c);
      }
      continue;
    }
    core_running = c == "GetStringUTFChars";
    if (c != "GetStringRegion" || calls.empty() || calls.back() != c) {
      calls.push_back(c);
    }
  }
  return calls;
}

// The wrapper's calls, in order, on every path; the last "free" is the
// core's result. _rand takes the text's modified UTF-8 from the VM. _free
// reads an ASCII envelope's units itself, into its stack up to 2048 of them
// and into a heap block past that (freed last), opens a text of up to 4 KiB
// less a block on its stack and a longer one in a heap block, and takes any
// other string's modified UTF-8 from the VM, after giving back that block.
TEST_F(JniBinding, WrapperOrderOnEveryPath) {
  const std::string hello = test::seal("hello");
  const std::string longer = test::seal(std::string(4080, 'L'));  // a decrypt length of 4096
  const std::string not_ascii = test::seal("hello", "0123456789abcdef", "ZYXWVUTSRQPONMLK",
                                           "\xc3\xa9"
                                           "ab");
  const std::string long_not_ascii =
      test::seal(std::string(4080, 'L'), "0123456789abcdef", "ZYXWVUTSRQPONMLK",
                 "\xc0\x80"
                 "ab");
  const std::vector<std::string> made = {"GetStringUTFChars", "NewStringUTF",
                                         "ReleaseStringUTFChars", "free"};
  const std::vector<std::string> none = {"GetStringUTFChars", "ReleaseStringUTFChars"};
  const std::vector<std::string> read = {"GetStringLength", "GetStringRegion", "NewStringUTF"};
  const std::vector<std::string> read_long = {"GetStringLength", "GetStringRegion", "NewStringUTF",
                                              "free", "free"};
  const std::vector<std::string> from_vm = {"GetStringLength", "GetStringRegion",
                                            "GetStringUTFChars", "NewStringUTF",
                                            "ReleaseStringUTFChars"};
  struct row {
    const char* what;
    bool rand;
    std::string arg;
    bool get_chars_fails;
    bool new_string_fails;
    bool result;
    std::vector<std::string> calls;
  };
  const row rows[] = {
      {"_rand of a text", true, "hello", false, false, true, made},
      {"_free of a short text", false, hello, false, false, true, read},
      {"_free of a text past the stack's room", false, longer, false, false, true, read_long},
      {"_rand of an empty text: the core gives none", true, "", false, false, false, none},
      {"_free of a non-envelope",
       false,
       "not an envelope",
       false,
       false,
       false,
       {"GetStringLength", "GetStringRegion"}},
      {"_free of an empty string", false, "", false, false, false, {"GetStringLength"}},
      {"NewStringUTF gives null", false, hello, false, true, false, read},
      {"NewStringUTF gives null, a long text", false, longer, false, true, false, read_long},
      {"GetStringUTFChars gives null", true, "hello", true, false, false, {"GetStringUTFChars"}},
      {"_free of an envelope not ASCII", false, not_ascii, false, false, true, from_vm},
      {"_free of a long envelope not ASCII",
       false,
       long_not_ascii,
       false,
       false,
       true,
       {"GetStringLength", "GetStringRegion", "free", "GetStringUTFChars", "NewStringUTF",
        "ReleaseStringUTFChars", "free"}},
      {"_free of a non-envelope not ASCII",
       false,
       "\xc3\xa9",
       false,
       false,
       false,
       {"GetStringLength", "GetStringRegion", "GetStringUTFChars", "ReleaseStringUTFChars"}},
      {"GetStringUTFChars gives null to _free",
       false,
       not_ascii,
       true,
       false,
       false,
       {"GetStringLength", "GetStringRegion", "GetStringUTFChars"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fake::get_chars_fails = r.get_chars_fails;
    fake::new_string_fails = r.new_string_fails;
    const jstring got = call(r.rand, java_string(0, r.arg));
    EXPECT_EQ(got != nullptr, r.result);
    EXPECT_EQ(wrapper_calls(), r.calls);
  }
  EXPECT_EQ(call(true, nullptr), nullptr);
  EXPECT_TRUE(fake::log.empty()) << "no JNI call on a null string";
  EXPECT_EQ(call(false, nullptr), nullptr);
  EXPECT_TRUE(fake::log.empty());
}

// Each block the natives need, not had: null, never a crash, and what was had
// is given back. A long envelope's units are narrowed into a block of their
// own, before the decrypted body's; a text with four-byte sequences is
// rewritten in a block of its own, after those where the stack has no room
// for them. With none failing, the native makes exactly that many.
TEST_F(JniBinding, AllocationFailuresGiveNull) {
  const std::string four_bytes = "\xf0\x9f\x98\x80 text";
  const std::string long_four_bytes = std::string(4080, 'L') + four_bytes;
  const std::string long_not_ascii =
      test::seal(std::string(4080, 'L'), "0123456789abcdef", "ZYXWVUTSRQPONMLK",
                 "\xc0\x80"
                 "ab");
  const std::vector<std::string> read = {"GetStringLength", "GetStringRegion"};
  struct row {
    const char* what;
    bool rand;
    std::string arg;
    int fail;
    int allocations;
    std::vector<std::string> calls;
  };
  const row rows[] = {
      {"_rand: the envelope's block",
       true,
       "hello",
       1,
       1,
       {"GetStringUTFChars", "ReleaseStringUTFChars"}},
      {"_free of a four-byte text: the rewrite's block", false, test::seal(four_bytes), 1, 1, read},
      {"_free of a long text: the envelope's block",
       false,
       test::seal(long_four_bytes),
       1,
       3,
       {"GetStringLength"}},
      {"_free of a long text: the decrypted body's block",
       false,
       test::seal(long_four_bytes),
       2,
       3,
       {"GetStringLength", "GetStringRegion", "free"}},
      {"_free of a long four-byte text: the rewrite's block",
       false,
       test::seal(long_four_bytes),
       3,
       3,
       {"GetStringLength", "GetStringRegion", "free", "free"}},
      {"_free of a long envelope not ASCII: the decrypted body's block",
       false,
       long_not_ascii,
       2,
       2,
       {"GetStringLength", "GetStringRegion", "free", "GetStringUTFChars",
        "ReleaseStringUTFChars"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fake::mallocs = 0;
    fake::fail_malloc = r.fail;
    fake::last_new_string = "(none)";
    EXPECT_EQ(call(r.rand, java_string(0, r.arg)), nullptr);
    EXPECT_EQ(wrapper_calls(), r.calls);
    EXPECT_EQ(fake::last_new_string, "(none)");
    fake::mallocs = 0;
    fake::fail_malloc = 0;
    EXPECT_NE(call(r.rand, java_string(0, r.arg)), nullptr);
    EXPECT_EQ(fake::mallocs, r.allocations);
  }
  // The stack's room for an envelope's units ends at 2048 of them.
  for (const std::size_t units : {2048U, 2049U}) {
    fake::mallocs = 0;
    EXPECT_EQ(call(false, java_string(0, std::string(units, 'A'))), nullptr);
    EXPECT_EQ(fake::mallocs, units > 2048 ? 1 : 0) << units;
  }
}

// _free opens a string with a unit outside U+0001..U+007F from the VM's
// modified UTF-8, where that unit takes two or three bytes: fillers of four
// bytes in fewer units open, and an envelope with one unit moved out of ASCII
// (in the first region of 512 units it reads, the last, or either side of a
// boundary between regions) is a byte longer, and does not open.
TEST_F(JniBinding, FreeOpensStringsNotAsciiByTheirModifiedUtf8) {
  const std::string key = "0123456789abcdef";
  const std::string iv = "ZYXWVUTSRQPONMLK";
  const auto opened = [this](const std::string& envelope) {
    fake::last_new_string = "(none)";
    return call(false, java_string(0, envelope)) == nullptr ? "(none)" : fake::last_new_string;
  };
  for (const std::string& text : {std::string("hello"), std::string(3000, 'L')}) {
    for (const char* filler : {"\xc3\xa9"
                               "ab",
                               "\xc0\x80"
                               "ab",
                               "\xe2\x82\xac"
                               "a",
                               "a\x7f\x01z"}) {
      SCOPED_TRACE(test::to_hex(test::as_bytes(filler)));
      EXPECT_EQ(opened(test::seal(text, key, iv, filler)), text);
    }
    const std::string envelope = test::seal(text, key, iv);
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{511}, std::size_t{512}, std::size_t{513}, std::size_t{2047},
          std::size_t{2048}, envelope.size() - 1}) {
      if (at >= envelope.size()) {
        continue;
      }
      SCOPED_TRACE("unit " + std::to_string(at) + " of " + std::to_string(envelope.size()));
      // The unit 0x100 above the ASCII one, in its two bytes.
      const unsigned moved = static_cast<unsigned char>(envelope[at]) + 0x100U;
      const std::string two_bytes = {static_cast<char>(0xC0U | (moved >> 6U)),
                                     static_cast<char>(0x80U | (moved & 0x3FU))};
      EXPECT_EQ(opened(envelope.substr(0, at) + two_bytes + envelope.substr(at + 1)), "(none)");
      EXPECT_EQ(opened(envelope.substr(0, at) + "\xc0\x80" + envelope.substr(at + 1)), "(none)");
    }
  }
}

// What _free hands the VM: well-formed modified UTF-8 as it is, four-byte
// UTF-8 as surrogate pairs, and nothing at all for other bytes.
TEST_F(JniBinding, FreeHandsTheVmOnlyModifiedUtf8) {
  struct row {
    std::string plain;
    std::optional<std::string> handed;
  };
  const row rows[] = {
      {"plain ASCII", "plain ASCII"},
      {"nul \xc0\x80 and \xc3\xa9", "nul \xc0\x80 and \xc3\xa9"},
      {"lone \xed\xa0\x80 surrogate", "lone \xed\xa0\x80 surrogate"},
      {"\xf0\x9f\x98\x80", "\xed\xa0\xbd\xed\xb8\x80"},  // U+1F600
      {"a\xf4\x8f\xbf\xbf"
       "b",
       "a\xed\xaf\xbf\xed\xbf\xbf"
       "b"},                                             // U+10FFFF
      {"\xf0\x90\x80\x80", "\xed\xa0\x80\xed\xb0\x80"},  // U+10000
      {"\x80", std::nullopt},
      {"ab\xc3", std::nullopt},
      {"\xe2\x82", std::nullopt},
      {"\xff", std::nullopt},
      {"\xf8\x80\x80\x80\x80", std::nullopt},
      {"a\x80"
       "b",
       std::nullopt},
      {"\xc1\xbf", std::nullopt},
      {"\xe0\x80\x80", std::nullopt},
      {"\xf4\x90\x80\x80", std::nullopt},
      {"\xf0\x9f\x98", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(test::to_hex(test::as_bytes(r.plain)));
    fake::last_new_string = "(none)";
    fake::mallocs = 0;
    const jstring got = call(false, java_string(0, test::seal(r.plain)));
    EXPECT_EQ(got != nullptr, r.handed.has_value());
    EXPECT_EQ(fake::last_new_string, r.handed.value_or("(none)"));
    EXPECT_EQ(fake::mallocs, r.handed && *r.handed != r.plain ? 1 : 0)
        << "a short envelope and its text need no block but a rewrite's";
  }
}

// A device's four-byte sequences among every boundary of the sequence
// lengths, handed to the VM as surrogate pairs: the rewrite's block is sized
// and filled at the offsets each earlier pair moved. On the stack, and after
// 4 KiB of ASCII, where the decrypted body is on the heap.
TEST_F(JniBinding, FreeRewritesEveryBoundaryAmongSupplementaryCharacters) {
  for (const test::text_forms& t : test::boundaries_among_supplementary()) {
    for (const std::size_t ascii : {0U, 4096U}) {
      SCOPED_TRACE(t.what + " after " + std::to_string(ascii) + " ASCII bytes");
      const std::string before(ascii, 'x');
      fake::last_new_string = "(none)";
      EXPECT_NE(call(false, java_string(0, test::seal(before + t.device_form))), nullptr);
      EXPECT_EQ(fake::last_new_string, before + t.vm_form);
    }
  }
}

}  // namespace
}  // namespace hlqvr
