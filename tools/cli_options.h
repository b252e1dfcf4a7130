// The hlqvr tool's command line: the command, the options as getopt_long
// reads them, and the inputs in the order given.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace hlqvr::cli {

enum class command { seal, open, inspect };

// The most jobs --jobs takes.
inline constexpr unsigned max_jobs = 1024;

// One input, in command-line order: an item given as an argument, or the
// lines of a file ("-" for standard input).
struct input {
  enum class kind { argument, file } what;
  std::string value;  // the item, or the file's name
};

struct options {
  command cmd = command::seal;
  bool json = false;
  bool raw = false;
  bool quiet = false;
  bool verbose = false;
  unsigned jobs = 0;  // 0: the CPUs this process may use
  std::vector<input> inputs;
};

// What the command line asks for beyond a run.
enum class answer { help, version };

// A usage error: one line, without the program's name.
struct usage_error {
  std::string message;
};

using parsed = std::variant<options, answer, usage_error>;

parsed parse_command_line(int argc, char** argv);

extern const char* const usage_text;
extern const char* const version_text;

}  // namespace hlqvr::cli
