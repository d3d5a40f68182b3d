#pragma once
// What fieldprobe and fieldprobe-sim share in reading their command lines with CLI11: how a
// mistake is told (one line "NAME: sentence" on stderr, exit status 2), how the help is laid
// out, the checks of a value with the sentences a technician reads, and the options both
// programs take.
//
// A value is checked before CLI11 converts it: a check throws UsageError with a sentence that
// names the option ("--port takes a COM number from 1 to 255, not '0'"), and hands CLI11 the
// value written plainly, so that its conversion reads it as the check did ("010" is ten, not
// the octal eight CLI11 would make of it). The checks rewrite the value, so an option takes
// them with ->transform(), not ->check() (which hands them a copy).
//
//   CLI::App app{"Usage: fieldprobe-sim [OPTIONS]\n\n...", "fieldprobe-sim"};
//   process::set_up(app, "fieldprobe-sim 1.0.2\n...");
//   app.add_option("--pace", pace, "send at the pace of a line")
//       ->type_name("BAUD")
//       ->transform(process::whole_number("--pace", 300, 921600, "a baud rate"));
//   process::parse(app, {argv + 1, argv + argc});  // throws UsageError, CLI::CallForHelp, ...

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "platform/process/usage_error.h"

namespace process {

// The help of a program or sub-command: its description (the usage lines and what it does, as
// written), then its options by group with the value each takes, then its footer (examples,
// exit status). A description of several lines keeps its line breaks, indented under the first.
class HelpLayout : public CLI::Formatter {
  public:
    HelpLayout() { column_width(kDescriptionColumn); }
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;
    // The lines of one group of options (every group when `group` is empty), as make_help
    // writes them; without the help flag, for a list of options shown elsewhere.
    enum class HelpFlag { kListed, kLeftOut };
    std::string option_lines(const CLI::App& app, const std::string& group = {},
                             HelpFlag help = HelpFlag::kListed) const;

  private:
    static constexpr std::size_t kDescriptionColumn = 27;
};

// Readies a program's app: -h/--help and --version (which prints `version_text`), the help
// layout, and how a command line is taken: an option given twice keeps its last value (as
// options that set a field have always done), and words that no option takes are collected
// for parse() to name. Sub-commands added afterwards inherit all of it but --version.
void set_up(CLI::App& app, const std::string& version_text);

// Parses the arguments (without the program's name). Throws UsageError for an unknown option
// or word, an option at the end without its value, and what the options' checks refuse;
// CLI::CallForHelp or CLI::CallForVersion when those were asked for (print app.help(), which
// is the help of the sub-command given, or the version text that the exception carries).
void parse(CLI::App& app, std::vector<std::string> args);

// Whether `word` ("--port", "--port=1", "-q") names an option of `app` that takes a value.
bool takes_value(const CLI::App& app, const std::string& word);

// A whole decimal number from `low` to `high`; `what` names it in the sentence ("a COM
// number").
CLI::Validator whole_number(const std::string& option, long long low, long long high,
                            const std::string& what);
// The same check on a word that is no option's value (a positional argument): the number, or
// UsageError.
long long parse_whole_number(const std::string& text, const std::string& option, long long low,
                             long long high, const std::string& what);

// Whether a number of seconds may be the lower bound itself: an interval may be 0, a time-out
// may not.
enum class LowerBound { kIncluded, kExcluded };
// Seconds as a decimal number, from (or above) `low` up to `high`.
CLI::Validator seconds(const std::string& option, double low, LowerBound bound, double high);

// One of a few words, as written ("even", "none").
CLI::Validator one_of(const std::string& option, const std::vector<std::string>& words);

// --parity even|none, the parity of a line. `set` is told whether it is none.
CLI::Option* add_parity(CLI::App& app, std::function<void(bool none)> set,
                        const std::string& description);

}  // namespace process
