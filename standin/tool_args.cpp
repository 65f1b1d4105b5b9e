/*
 * Turns the words typed after `raz` into one ToolRequest, or into an error with a message for the
 * user. parse_tool_args chooses by the first word between help, a command, the service actions, a
 * refused command and a search, which is what remains when nothing else matches. The command and
 * search parsers pull words through a Cursor, which splits inline values off options, and check
 * numbers and extension lists as they go. The first error, help request or refusal ends the walk.
 * The help texts live here too, and help topics are checked against them.
 */
#include "standin/tool_args.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace raz::standin {
namespace {

// Messages with {} are formatted through fmt::runtime, which checks them when the call runs and
// not at compile time. A placeholder added here needs a matching argument at the call, or
// formatting throws.
constexpr std::string_view kUnknownOption = "unknown option: {}";
constexpr std::string_view kNeedsValue = "{} needs a value";
constexpr std::string_view kNumberRange = "{} takes a whole number from {} to {}";
constexpr std::string_view kUnexpected = "unexpected argument: {}";
// The 2000 is written out and does not follow kMaxQueryChars; change both together.
constexpr std::string_view kQueryTooLong = "a query holds at most 2000 characters";
constexpr std::string_view kNoQuery = "a question or a command is needed (raz --help)";
constexpr std::string_view kOneFolder = "a search takes one positional folder; repeat --path DIRECTORY for more";
constexpr std::string_view kNeedsMatchMode = "{} needs -E (regular expression) or -F (fixed string)";
constexpr std::string_view kBadTypes = "--types takes file extensions separated by commas, for example md,ts,py";
constexpr std::string_view kServiceAction = "raz service takes status, stop or restart";
constexpr std::string_view kUnknownTopic = "no help for {}";

// The words that name commands rather than start a search.
constexpr std::array<std::pair<std::string_view, ToolCommand>, 5> kCommands{{
    {"status", ToolCommand::status},
    {"list", ToolCommand::list},
    {"check", ToolCommand::check},
    {"add", ToolCommand::add},
    {"remove", ToolCommand::remove},
}};
// Commands of the skill that this build answers with a refusal.
constexpr std::array<std::string_view, 8> kNotProvided{"config",       "share",   "download",  "share-history",
                                                       "cancel-share", "install", "uninstall", "api"};
// Options of literal and regular-expression matching.
constexpr std::array<std::string_view, 16> kMatchOptions{"-i",      "-w", "-x", "-v", "-B", "-A",        "-C", "-l",
                                                         "--count", "-o", "-q", "-e", "-f", "--include", "-E", "-F"};

base::Error arg_error(std::string text) { return base::Error(std::move(text)); }

// Builds the answers on which parsing stops early (help, version, refusals). The other fields keep
// their defaults, so options read before that point are dropped.
ToolRequest request(ToolCommand command, std::string topic = {}) {
  ToolRequest r;
  r.command = command;
  r.topic = std::move(topic);
  return r;
}

// The characters of a UTF-8 text (bytes that start no sequence are not
// counted again).
size_t characters(std::string_view s) {
  // UTF-8 continuation bytes have the form 10xxxxxx, which the mask picks out, so the other bytes
  // count. "é" is C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, which gives 1.
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

base::Result<uint64_t> number(std::string_view option, std::string_view text, uint64_t low, uint64_t high) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars skips no spaces and takes no plus sign, nor a minus sign for an unsigned type.
  // Comparing end with the end of the text rejects trailing characters: "5x" reads as 5 but stops
  // at the x. A number too large for uint64_t sets ec and gets the same range message.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < low || v > high)
    return base::fail(arg_error(fmt::format(fmt::runtime(kNumberRange), option, low, high)));
  return v;
}

// Walks the arguments after the command, handing out options and their
// values. "--name=value" and "-m5" give their value inline.
class Cursor {
 public:
  // Keeps a reference to args, so the vector must outlive the cursor. A search starts at 0, the
  // other commands at 1, behind the command word.
  Cursor(const std::vector<std::string_view>& args, size_t from) : args_(args), i_(from) {}
  bool done() const { return i_ >= args_.size(); }
  std::string_view next() {
    // A value that the previous option did not claim must not reach the next one.
    inline_value_.reset();
    std::string_view a = args_[i_++];
    if (a.starts_with("--")) {
      if (auto eq = a.find('='); eq != std::string_view::npos) {
        inline_value_ = a.substr(eq + 1);
        return a.substr(0, eq);
      }
    } else if (a.size() > 2 && a[0] == '-' && (a[1] == 'm' || a[1] == 'B' || a[1] == 'A' || a[1] == 'C')) {
      // These four short options accept a joined value: "-m5" becomes -m with 5. Other short words
      // stay whole, so "-c5" ends as an unknown option.
      inline_value_ = a.substr(2);
      return a.substr(0, 2);
    }
    return a;
  }
  // An inline value comes first and may be empty, as in "--path=". Otherwise the next word is
  // taken whatever it looks like, so "--path --json" reads --json as the folder.
  base::Result<std::string_view> value(std::string_view option) {
    if (inline_value_) return *std::exchange(inline_value_, std::nullopt);
    if (done()) return base::fail(arg_error(fmt::format(fmt::runtime(kNeedsValue), option)));
    return args_[i_++];
  }
  // An option given a value it does not take ("--json=1").
  bool has_inline_value() const { return inline_value_.has_value(); }

 private:
  const std::vector<std::string_view>& args_;
  size_t i_;
  std::optional<std::string_view> inline_value_;
};

bool is_option(std::string_view a) { return a.size() > 1 && a[0] == '-'; }
bool is_help(std::string_view a) { return a == "-h" || a == "--help"; }

base::Result<std::vector<std::string>> extensions(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The test is <= so that the item after a trailing comma is still looked at: for "md," the
  // second pass starts at 3, equal to the size, finds an empty item and fails. After the last item
  // start is size + 1, which ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = list.substr(start, comma - start);
    while (item.starts_with('.')) item.remove_prefix(1);
    if (item.empty() || item.find_first_of("/ \t") != std::string_view::npos)
      return base::fail(arg_error(std::string(kBadTypes)));
    out.emplace_back(item);
    start = comma + 1;
  }
  return out;
}

// status, list, check, add and remove: their options and at most one path.
base::Result<ToolRequest> parse_command(ToolCommand command, std::string_view name,
                                        const std::vector<std::string_view>& args) {
  ToolRequest r;
  r.command = command;
  const bool takes_path =
      command == ToolCommand::check || command == ToolCommand::add || command == ToolCommand::remove;
  Cursor c(args, 1);
  bool positional_only = false;
  while (!c.done()) {
    std::string_view a = c.next();
    if (!positional_only && is_option(a)) {
      if (a == "--") {
        positional_only = true;
      } else if (is_help(a)) {
        return request(ToolCommand::help, std::string(name));
      } else if (a == "--json" && !c.has_inline_value()) {
        r.json = true;
      } else if (command == ToolCommand::add && a == "--types") {
        r.types = RAZ_TRY(extensions(RAZ_TRY(c.value(a))));
      } else if (command == ToolCommand::add && a == "--timeout") {
        r.timeout_seconds = RAZ_TRY(number(a, RAZ_TRY(c.value(a)), 1, kMaxTimeoutSeconds));
      } else {
        // Also reached by --json with an inline value, and by --types or --timeout on a command
        // other than add.
        return base::fail(arg_error(fmt::format(fmt::runtime(kUnknownOption), a)));
      }
    } else if (takes_path && r.paths.empty()) {
      r.paths.emplace_back(a);
    } else {
      // status and list end here on their first positional word, the other commands on their
      // second.
      return base::fail(arg_error(fmt::format(fmt::runtime(kUnexpected), a)));
    }
  }
  return r;
}

// Needs no Cursor, as no service action has an option with a value. After the action only a help
// word is accepted, and --json when the action is status.
base::Result<ToolRequest> parse_service(const std::vector<std::string_view>& args) {
  if (args.size() < 2) return base::fail(arg_error(std::string(kServiceAction)));
  ToolRequest r;
  std::string_view action = args[1];
  if (is_help(action)) return request(ToolCommand::help, "service");
  if (action == "status") r.command = ToolCommand::service_status;
  else if (action == "stop") r.command = ToolCommand::service_stop;
  else if (action == "restart") r.command = ToolCommand::service_restart;
  else return base::fail(arg_error(std::string(kServiceAction)));
  for (size_t i = 2; i < args.size(); ++i) {
    if (is_help(args[i])) return request(ToolCommand::help, "service");
    if (args[i] == "--json" && r.command == ToolCommand::service_status) r.json = true;
    else return base::fail(arg_error(fmt::format(fmt::runtime(kUnexpected), args[i])));
  }
  return r;
}

base::Result<ToolRequest> parse_search(const std::vector<std::string_view>& args) {
  ToolRequest r;
  r.command = ToolCommand::search;
  std::optional<std::string_view> query;
  std::optional<std::string> folder;
  Cursor c(args, 0);
  bool positional_only = false;
  while (!c.done()) {
    std::string_view a = c.next();
    if (!positional_only && is_option(a)) {
      if (a == "--") {
        positional_only = true;
      } else if (is_help(a)) {
        return request(ToolCommand::help, "search");
      } else if (a == "-V" || a == "--version") {
        return request(ToolCommand::version);
      } else if (a == "--path") {
        r.paths.emplace_back(RAZ_TRY(c.value(a)));
      } else if (a == "--exclude") {
        r.exclude.emplace_back(RAZ_TRY(c.value(a)));
      } else if (a == "-m" || a == "--max-results") {
        r.max_results = RAZ_TRY(number(a, RAZ_TRY(c.value(a)), 1, kMaxResults));
      } else if (a == "--timeout") {
        r.timeout_seconds = RAZ_TRY(number(a, RAZ_TRY(c.value(a)), 1, kMaxTimeoutSeconds));
      } else if ((a == "-c" || a == "--content") && !c.has_inline_value()) {
        r.content = true;
      } else if (a == "--json" && !c.has_inline_value()) {
        r.json = true;
      } else if (a == "-E" || a == "-F") {
        // A request and not an error, so the tool answers with its refusal and exit code 1 instead
        // of usage lines and 2.
        return request(ToolCommand::not_provided, std::string(a));
      } else if (std::find(kMatchOptions.begin(), kMatchOptions.end(), a) != kMatchOptions.end()) {
        return base::fail(arg_error(fmt::format(fmt::runtime(kNeedsMatchMode), a)));
      } else {
        return base::fail(arg_error(fmt::format(fmt::runtime(kUnknownOption), a)));
      }
    } else if (!query) {
      query = a;
    } else if (!folder) {
      folder = std::string(a);
    } else {
      return base::fail(arg_error(std::string(kOneFolder)));
    }
  }
  // Tested after the loop because options may come before the question. A question of blanks alone
  // counts as missing.
  if (!query || query->find_first_not_of(" \t\r\n") == std::string_view::npos)
    return base::fail(arg_error(std::string(kNoQuery)));
  // Counts characters, not bytes: 2000 two-byte letters fill 4000 bytes and still pass.
  if (characters(*query) > kMaxQueryChars) return base::fail(arg_error(std::string(kQueryTooLong)));
  r.query = std::string(*query);
  // The positional folder goes behind the --path ones: "raz tides docs --path src" gives src,
  // docs. The order shows in the output, where the first folder is reported as the scope.
  if (folder) r.paths.push_back(std::move(*folder));
  return r;
}

// The first empty line divides the usage lines from the rest, and run_tool cuts the text there
// when it explains an argument error. An empty line among the usage lines would shorten that
// message.
constexpr std::string_view kHelp =
    "usage: raz QUESTION [DIRECTORY] [-m N] [-c] [--json] [--path DIRECTORY]... [--exclude GLOB]...\n"
    "           [--timeout SECONDS]\n"
    "       raz status [--json]\n"
    "       raz list [--json]\n"
    "       raz check [DIRECTORY] [--json]\n"
    "       raz add [PATH] [--types EXT,...] [--timeout SECONDS] [--json]\n"
    "       raz remove [PATH] [--json]\n"
    "       raz service status [--json] | stop | restart\n"
    "       raz help [COMMAND] | --help | --version | --build-info\n"
    "\n"
    "Searches the folders registered in RAZ through the RAZ service, which is\n"
    "started when none runs. The data directory is RAZ_DATA_DIR (or\n"
    "RAZ_DESKTOP_DATA_DIR), else the one the desktop application uses.\n"
    "To search for a command word literally, put it after --: raz -- status.\n"
    "Exit codes: 0 done, 1 execution error, 2 invalid arguments; raz check: 0 the\n"
    "folder is ready, 1 a condition is not met, 2 an error.\n"
    "Not provided by this build: config, share, download, share-history,\n"
    "cancel-share, install, uninstall, api, and matching with -E or -F.\n";

struct Topic {
  std::string_view name;
  std::string_view text;
};
// The ranges and defaults in these texts are typed by hand and must follow the limits in the
// header, such as kMaxResults and kDefaultTimeoutSeconds. A command without an entry here has no
// help topic.
constexpr std::array<Topic, 7> kTopics{{
    {"search",
     "usage: raz QUESTION [DIRECTORY] [options]\n"
     "Finds passages that answer QUESTION in one folder (the working folder when\n"
     "none is given) or in every --path DIRECTORY.\n"
     "  -m, --max-results N   at most N results, 1 to 100 (default 10)\n"
     "  -c, --content         print the content of each result\n"
     "  --json                print {protocol_version, scope, scopes, results, truncated}\n"
     "  --exclude GLOB        leave out matching base names or relative paths\n"
     "  --timeout SECONDS     give up after this long, 1 to 86400 (default 600)\n"},
    {"status", "usage: raz status [--json]\nThe tool, its service and the knowledge base.\n"},
    {"list", "usage: raz list [--json]\nThe registered folders with their status and file counts.\n"},
    {"check",
     "usage: raz check [DIRECTORY] [--json]\n"
     "Coverage (included, partial, excluded or none) and readiness of a folder.\n"
     "Exit codes: 0 the folder is ready, 1 a condition is not met, 2 an error.\n"},
    {"add",
     "usage: raz add [PATH] [--types EXT,...] [--timeout SECONDS] [--json]\n"
     "Registers a folder (the working folder when none is given) and waits up to\n"
     "--timeout seconds (default 600) for its first indexing.\n"},
    {"remove", "usage: raz remove [PATH] [--json]\nUnregisters a folder; its files stay where they are.\n"},
    {"service",
     "usage: raz service status [--json] | stop | restart\n"
     "status: whether the service runs (exit 0) or not (exit 1); stop: stops it;\n"
     "restart: stops it and starts it again.\n"},
}};

}  // namespace

// An empty result means that the topic has no text. parse_tool_args and run_tool both rely on
// that, so no entry may have an empty text.
std::string tool_help(std::string_view topic) {
  if (topic.empty() || topic == "help") return std::string(kHelp);
  for (const auto& t : kTopics)
    if (t.name == topic) return std::string(t.text);
  return {};
}

// A word names a command only in first place: "raz status" reports, while "raz --json status"
// searches for the word status. The result holds its own strings and does not depend on args
// afterwards.
base::Result<ToolRequest> parse_tool_args(const std::vector<std::string_view>& args) {
  if (args.empty()) return base::fail(arg_error(std::string(kNoQuery)));
  std::string_view first = args[0];
  if (args.size() == 1 && (first == "-V" || first == "--version")) return request(ToolCommand::version);
  // With more words behind it, a help option falls through to parse_search and gives the search
  // help, not the general one.
  if (is_help(first) && args.size() == 1) return request(ToolCommand::help);
  if (first == "help") {
    if (args.size() > 2) return base::fail(arg_error(fmt::format(fmt::runtime(kUnexpected), args[2])));
    ToolRequest r = request(ToolCommand::help);
    if (args.size() == 2) {
      r.topic = std::string(args[1]);
      // A refused command has no text but is let through, so that run_tool can call it not
      // provided rather than unknown.
      if (tool_help(r.topic).empty() &&
          std::find(kNotProvided.begin(), kNotProvided.end(), args[1]) == kNotProvided.end())
        return base::fail(arg_error(fmt::format(fmt::runtime(kUnknownTopic), args[1])));
    }
    return r;
  }
  if (first == "service") return parse_service(args);
  for (const auto& [name, command] : kCommands)
    if (first == name) return parse_command(command, name, args);
  if (std::find(kNotProvided.begin(), kNotProvided.end(), first) != kNotProvided.end())
    return request(ToolCommand::not_provided, std::string(first));
  return parse_search(args);
}

}  // namespace raz::standin
