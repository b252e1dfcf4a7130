// The tool's command line, parsed with getopt_long, inputs in their order.

#include "cli_options.h"

#include <getopt.h>

#include <charconv>
#include <string_view>

namespace hlqvr::cli {

// The help text, given back as answer::help for -h or --help, either as the first word or among a
// command's options.
const char* const usage_text =
    "Usage: hlqvr seal|open|inspect [OPTIONS] [ITEM...]\n"
    "\n"
    "  seal     seal each text into an envelope\n"
    "  open     open each envelope into its text\n"
    "  inspect  show each envelope's fields and what opening it gives\n"
    "\n"
    "Items are the arguments; '-' stands for the lines of standard input, and\n"
    "--file for the lines of a file. Inputs are taken in the order given; with\n"
    "none, standard input is read. Each item gives one line of output, in input\n"
    "order, as soon as it is done: a line that arrives on a pipe or a terminal\n"
    "is answered before the input ends. An item that fails gives an empty line\n"
    "(a JSON object with \"ok\": false under --json) and a message on standard\n"
    "error naming its file and line. A line longer than the longest envelope\n"
    "(open, inspect) or text (seal) the library takes fails as soon as it\n"
    "passes that length; the rest of it is read past, not kept. An input that\n"
    "cannot be read is reported and the run goes on with the inputs after it.\n"
    "\n"
    "Texts are UTF-8. Sealing hands the text over as a Java VM would (U+0000\n"
    "as C0 80, a supplementary character as its surrogate pair) and opening\n"
    "turns it back, however the envelope was sealed. Whatever a line can\n"
    "carry, opening gives back on a line; a text that would break the line\n"
    "(a line feed or carriage return in it) is an error in plain output (use\n"
    "--json, which escapes it), and so is one with a lone surrogate, which\n"
    "UTF-8 cannot carry (use --raw).\n"
    "\n"
    "Options:\n"
    "  -f, --file=FILE  read items from FILE, one per line ('-': standard input)\n"
    "      --json       write JSON Lines: one object per item\n"
    "      --raw        seal and open the enveloped bytes as they are, written\n"
    "                   as hexadecimal, with no conversion\n"
    "  -j, --jobs=N     work on N threads, 1 to 1024 (default: the CPUs this\n"
    "                   process may use, within its cgroup's CPU quota)\n"
    "  -q, --quiet      no progress line on a terminal\n"
    "  -v, --verbose    say on standard error how many jobs work\n"
    "  -h, --help       show this help\n"
    "  -V, --version    show the version\n"
    "      --           take every argument after it as an item\n"
    "\n"
    "Exit status:\n"
    "  0  every item succeeded\n"
    "  1  an item failed\n"
    "  2  a usage error, an input that could not be read, output that cannot\n"
    "     be written, or memory running out\n";

// HLQVR_VERSION comes from the library header and is joined to the text by string-literal
// concatenation.
const char* const version_text = "hlqvr " HLQVR_VERSION "\n";

namespace {

// Codes for the options that have no short letter; they start at 256 so that none can be mistaken
// for a character getopt_long returns, which makes raw_option 257.
enum long_only : int { json_option = 256, raw_option };

// The number of --jobs: 1 to max_jobs, in decimal digits and nothing else.
bool parse_jobs(std::string_view text, unsigned& jobs) {
  unsigned n = 0;
  // from_chars takes no sign, space or prefix, and it fails on a value beyond unsigned. So "8"
  // sets jobs, while "8x", "+8", "0" or max_jobs + 1 give false and leave jobs as it was.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size() || n < 1 || n > max_jobs) {
    return false;
  }
  jobs = n;
  return true;
}

}  // namespace

parsed parse_command_line(int argc, char** argv) {
  // Only the program name was given, so there is no command to run.
  if (argc < 2) {
    return usage_error{"no command"};
  }
  const std::string_view first = argv[1];
  // Help and version are answered as the first word, before any command; after a command they are
  // taken as options below.
  if (first == "-h" || first == "--help") {
    return answer::help;
  }
  if (first == "-V" || first == "--version") {
    return answer::version;
  }
  options o;
  if (first == "seal") {
    o.cmd = command::seal;
  } else if (first == "open") {
    o.cmd = command::open;
  } else if (first == "inspect") {
    o.cmd = command::inspect;
  } else {
    return usage_error{"unknown command '" + std::string(first) + "'"};
  }

  // getopt_long over the arguments after the command. The leading '-' keeps
  // items where they stand among the options (as code 1), so inputs stay in
  // command-line order; the ':' after it tells a missing value from an
  // unknown option.
  static const option long_options[] = {
      {"file", required_argument, nullptr, 'f'},
      {"jobs", required_argument, nullptr, 'j'},
      {"json", no_argument, nullptr, json_option},
      {"raw", no_argument, nullptr, raw_option},
      {"quiet", no_argument, nullptr, 'q'},
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // getopt_long sees argv shifted by one, so the command word stands where a program name would
  // and is never taken as an item.
  const int count = argc - 1;
  char** const args = argv + 1;
  // With opterr cleared getopt prints nothing itself, and every error comes back here as a
  // usage_error; optind is reset so the scan starts at the first argument after the command.
  opterr = 0;
  optind = 1;
  for (;;) {
    const int c = getopt_long(count, args, "-:f:j:qvhV", long_options, nullptr);
    if (c == -1) {
      break;
    }
    switch (c) {
      case 1:
        // A bare "-" is standard input, an input file named "-" just as --file=- gives; any other
        // argument that is not an option is an item itself.
        o.inputs.push_back(
            {std::string_view(optarg) == "-" ? input::kind::file : input::kind::argument, optarg});
        break;
      case 'f':
        o.inputs.push_back({input::kind::file, optarg});
        break;
      case 'j':
        // A bad --jobs ends the parse at once, and o.jobs keeps its default.
        if (!parse_jobs(optarg, o.jobs)) {
          return usage_error{"--jobs wants a number from 1 to " + std::to_string(max_jobs) +
                             ", not '" + std::string(optarg) + "'"};
        }
        break;
      case json_option:
        o.json = true;
        break;
      case raw_option:
        o.raw = true;
        break;
      case 'q':
        o.quiet = true;
        break;
      case 'v':
        o.verbose = true;
        break;
      // -h or -V among the options wins over everything after it, though an error met before it
      // has already returned.
      case 'h':
        return answer::help;
      case 'V':
        return answer::version;
      // ':' means a missing value. optopt holds the short letter, or 0 for a long option, whose
      // text is then the argument getopt just stepped past: "--file" given last names itself.
      case ':':
        return usage_error{"option '" +
                           (optopt != 0 ? std::string{'-', static_cast<char>(optopt)}
                                        : std::string(args[optind - 1])) +
                           "' wants a value"};
      // Any other code here is an unknown option, named in the same way.
      default:
        return usage_error{"unknown option '" +
                           (optopt != 0 ? std::string{'-', static_cast<char>(optopt)}
                                        : std::string(args[optind - 1])) +
                           "'"};
    }
  }
  // After "--", every argument is an item, even those that look like
  // options; '-' still stands for standard input.
  for (int a = optind; a < count; ++a) {
    // Here optind points just past "--"; with no "--", getopt has used every argument, optind
    // equals count, and nothing is added.
    const std::string_view item = args[a];
    o.inputs.push_back({item == "-" ? input::kind::file : input::kind::argument, args[a]});
  }
  // Checked only after every option is read, so --raw anywhere on the line is refused for inspect.
  if (o.raw && o.cmd == command::inspect) {
    return usage_error{"--raw is for seal and open"};
  }
  // With no input at all, as in "hlqvr open", standard input is read, just as if "-" had been
  // given.
  if (o.inputs.empty()) {
    o.inputs.push_back({input::kind::file, "-"});
  }
  return o;
}

}  // namespace hlqvr::cli
