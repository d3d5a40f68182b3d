#include "platform/process/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace process {
namespace {

// "-q, --quiet" or "--port N": the names as typed, then the value the option takes.
std::string names_of(const CLI::Option& option) {
    std::string names;
    for (const std::string& s : option.get_snames()) {
        names += (names.empty() ? "-" : ", -") + s;
    }
    for (const std::string& l : option.get_lnames()) {
        names += (names.empty() ? "--" : ", --") + l;
    }
    if (option.get_items_expected_min() > 0 && !option.get_type_name().empty()) {
        names += " " + option.get_type_name();
    }
    return names;
}

// A bound for a sentence: 86400, not 86400.000000.
std::string bound_text(double value) {
    return value == std::floor(value) ? fmt::format("{:.0f}", value) : fmt::format("{}", value);
}

// "csv or jsonl", "a, b or c".
std::string alternatives(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    }
    return text;
}

// An option's name as typed, without a value given with '='.
std::string option_name(const std::string& word) {
    return word.substr(0, word.find('='));
}

// The words that no option or positional took, in `app` and the sub-command given.
void refuse_leftovers(const CLI::App& app, const std::string& command) {
    const std::string hint = " (try '" + command + " --help')";
    for (const std::string& word : app.remaining()) {
        // A negative number is a word, as CLI11 takes it.
        const bool option = word.size() > 1 && word[0] == '-' &&
                            std::isdigit(static_cast<unsigned char>(word[1])) == 0;
        throw UsageError{(option ? "unknown option '" : "unknown word '") + word + "'" + hint};
    }
    for (const CLI::App* sub : app.get_subcommands()) {
        refuse_leftovers(*sub, command + " " + sub->get_name());
    }
}

}  // namespace

std::string HelpLayout::make_help(const CLI::App* app, std::string /*name*/,
                                  CLI::AppFormatMode /*mode*/) const {
    std::string out = app->get_description();
    // The groups in the order of their options, the one of -h and --version last.
    std::vector<std::string> groups;
    const auto add_group = [&groups](const CLI::Option* o) {
        if (o->nonpositional() && !o->get_group().empty() &&
            std::find(groups.begin(), groups.end(), o->get_group()) == groups.end()) {
            groups.push_back(o->get_group());
        }
    };
    for (const CLI::Option* o : app->get_options()) {
        if (o != app->get_help_ptr() && !o->check_lname("version")) {
            add_group(o);
        }
    }
    for (const CLI::Option* o : app->get_options()) {
        add_group(o);
    }
    for (const std::string& group : groups) {
        out += "\n" + group + ":\n" + option_lines(*app, group);
    }
    if (!app->get_footer().empty()) {
        out += "\n" + app->get_footer();
    }
    return out;
}

std::string HelpLayout::option_lines(const CLI::App& app, const std::string& group,
                                     HelpFlag help) const {
    const std::size_t column = get_column_width();
    std::string out;
    for (const CLI::Option* o : app.get_options()) {
        if (!o->nonpositional() || o->get_group().empty() ||
            (!group.empty() && o->get_group() != group) ||
            (help == HelpFlag::kLeftOut && o == app.get_help_ptr())) {
            continue;
        }
        std::string line = "  " + names_of(*o);
        // The description starts in its column, or under it when the names are too long.
        line += line.size() + 2 <= column ? std::string(column - line.size(), ' ')
                                          : "\n" + std::string(column, ' ');
        for (const char c : o->get_description()) {
            line += c;
            if (c == '\n') {
                line += std::string(column, ' ');
            }
        }
        out += line + "\n";
    }
    return out;
}

void set_up(CLI::App& app, const std::string& version_text) {
    app.formatter(std::make_shared<HelpLayout>());
    app.set_help_flag("-h,--help", "this text");
    app.set_version_flag("--version", version_text, "print the version and exit");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // parse() names what is left over, as we word it.
    app.allow_extras();
    // A word that names another sub-command is an argument there (a quantity called "scan"
    // would otherwise start a second command).
    app.require_subcommand(0, 1);
}

bool takes_value(const CLI::App& app, const std::string& word) {
    if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string::npos) {
        return false;
    }
    const CLI::Option* option = app.get_option_no_throw(option_name(word));
    return option != nullptr && option->nonpositional() && option->get_items_expected_min() > 0;
}

void parse(CLI::App& app, std::vector<std::string> args) {
    // CLI11 takes the word after an option as its value whatever it looks like, so the only
    // value that can be missing is the last word's.
    if (!args.empty()) {
        const CLI::App* reader = &app;
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            reader = sub->get_name() == args.front() ? sub : reader;
        }
        if (takes_value(*reader, args.back())) {
            throw UsageError{"option " + args.back() + " needs a value"};
        }
    }
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::Success&) {
        throw;  // help or version, asked for
    } catch (const CLI::ParseError& e) {
        throw UsageError{e.what()};
    }
    refuse_leftovers(app, app.get_name());
}

long long parse_whole_number(const std::string& text, const std::string& option, long long low,
                             long long high, const std::string& what) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE) {
        throw UsageError{option + " must be a whole number, not '" + text + "'"};
    }
    if (value < low || value > high) {
        throw UsageError{
            fmt::format("{} takes {} from {} to {}, not '{}'", option, what, low, high, text)};
    }
    return value;
}

CLI::Validator whole_number(const std::string& option, long long low, long long high,
                            const std::string& what) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            text = std::to_string(parse_whole_number(text, option, low, high, what));
            return {};
        },
        "");
}

CLI::Validator seconds(const std::string& option, double low, LowerBound bound, double high) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            const bool above_low = bound == LowerBound::kIncluded ? value >= low : value > low;
            if (text.empty() || *end != '\0' || !std::isfinite(value) || !above_low ||
                value > high) {
                throw UsageError{fmt::format("{} takes seconds {} {} up to {}, not '{}'", option,
                                             bound == LowerBound::kIncluded ? "from" : "above",
                                             bound_text(low), bound_text(high), text)};
            }
            text = fmt::format("{}", value);
            return {};
        },
        "");
}

CLI::Validator one_of(const std::string& option, const std::vector<std::string>& words) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            if (std::find(words.begin(), words.end(), text) == words.end()) {
                throw UsageError{option + " takes " + alternatives(words) + ", not '" + text + "'"};
            }
            return {};
        },
        "");
}

CLI::Option* add_parity(CLI::App& app, std::function<void(bool none)> set,
                        const std::string& description) {
    return app
        .add_option_function<std::string>(
            "--parity", [set = std::move(set)](const std::string& p) { set(p == "none"); },
            description)
        ->type_name("even|none")
        ->transform(one_of("--parity", {"even", "none"}));
}

}  // namespace process
