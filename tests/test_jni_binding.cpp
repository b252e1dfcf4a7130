// The Java binding against a fake VM: JNI_OnLoad's results, the method
// table, and the wrapper's order of JNI calls and free() on every path,
// including the failures a real VM will not produce on demand.
//
// Linked with --wrap=malloc,free so the library's frees show in the call log
// and its allocations can be made to fail.

#include <gtest/gtest.h>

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

// The log without the frees the core makes of its own blocks while it runs,
// which all come before the wrapper's next JNI call.
std::vector<std::string> wrapper_calls() {
  std::vector<std::string> calls;
  bool core_done = false;
  for (const auto& c : fake::log) {
    core_done = core_done || c == "NewStringUTF" || c == "ReleaseStringUTFChars";
    if (c != "free" || core_done) {
      calls.push_back(c);
    }
  }
  return calls;
}

// The wrapper's calls, in order, on every path; the last "free" is the
// core's result. _free opens a text of up to 4 KiB less a block on its stack,
// and a longer one in a heap block.
TEST_F(JniBinding, WrapperOrderOnEveryPath) {
  const std::string hello = test::seal("hello");
  const std::string longer = test::seal(std::string(4080, 'L'));  // a decrypt length of 4096
  const std::vector<std::string> made = {"GetStringUTFChars", "NewStringUTF",
                                         "ReleaseStringUTFChars", "free"};
  const std::vector<std::string> on_stack = {"GetStringUTFChars", "NewStringUTF",
                                             "ReleaseStringUTFChars"};
  const std::vector<std::string> none = {"GetStringUTFChars", "ReleaseStringUTFChars"};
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
      {"_free of a short text", false, hello, false, false, true, on_stack},
      {"_free of a text past the stack's room", false, longer, false, false, true, made},
      {"_rand of an empty text: the core gives none", true, "", false, false, false, none},
      {"_free of a non-envelope", false, "not an envelope", false, false, false, none},
      {"NewStringUTF gives null", false, hello, false, true, false, on_stack},
      {"NewStringUTF gives null, a long text", false, longer, false, true, false, made},
      {"GetStringUTFChars gives null", true, "hello", true, false, false, {"GetStringUTFChars"}},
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
// is given back. A text with four-byte sequences is rewritten in a block of
// its own, after the decrypted body's block where the stack has no room for
// that. With none failing, the native makes exactly that many.
TEST_F(JniBinding, AllocationFailuresGiveNull) {
  const std::string four_bytes = "\xf0\x9f\x98\x80 text";
  const std::string long_four_bytes = std::string(4080, 'L') + four_bytes;
  const std::vector<std::string> none = {"GetStringUTFChars", "ReleaseStringUTFChars"};
  const std::vector<std::string> body_freed = {"GetStringUTFChars", "ReleaseStringUTFChars",
                                               "free"};
  struct row {
    const char* what;
    bool rand;
    std::string arg;
    int fail;
    int allocations;
    std::vector<std::string> calls;
  };
  const row rows[] = {
      {"_rand: the envelope's block", true, "hello", 1, 1, none},
      {"_free of a four-byte text: the rewrite's block", false, test::seal(four_bytes), 1, 1, none},
      {"_free of a long text: the decrypted body's block", false, test::seal(long_four_bytes), 1, 2,
       none},
      {"_free of a long four-byte text: the rewrite's block", false, test::seal(long_four_bytes), 2,
       2, body_freed},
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
    const jstring got = call(false, java_string(0, test::seal(r.plain)));
    EXPECT_EQ(got != nullptr, r.handed.has_value());
    EXPECT_EQ(fake::last_new_string, r.handed.value_or("(none)"));
    EXPECT_EQ(fake::log.back(), "ReleaseStringUTFChars")
        << "a short text needs no block, and any rewrite is freed before the bytes are released";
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
