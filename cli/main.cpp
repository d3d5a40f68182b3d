// fieldprobe: the console's operations from a shell, for scripting, batch work and tests.

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/session.h"
#include "fieldprobe_version.h"
#include "platform/process/command_line.h"
#include "platform/serial/serial.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/text/utf16_win.h"
#endif

namespace {

struct Command {
    const char* name;
    const char* usage;                // its name and arguments, in `fieldprobe --help`
    const char* summary;              // and what it does
    cli::Body (*add)(CLI::App& app);  // null for invoke, which reads its line itself
};

constexpr Command kCommands[] = {
    {"invoke", "invoke CALLBACK ...", "run callbacks of the window by name", nullptr},
    {"read", "read SENSOR QUANTITY", "read a measurement (QUANTITY 'all': every one of SENSOR)",
     cli::add_read},
    {"set-address", "set-address NEW", "program a new Modbus address into the sensor",
     cli::add_set_address},
    {"to-modbus", "to-modbus", "switch the sensor from Ravo to Modbus, then check",
     cli::add_to_modbus},
    {"to-ravo", "to-ravo", "switch the sensor from Modbus to Ravo, then check", cli::add_to_ravo},
    {"ports", "ports", "list the COM ports that open, with their devices", cli::add_ports},
    {"watch", "watch SENSOR QUANTITY", "sample measurements at an interval, as CSV or JSON lines",
     cli::add_watch},
    {"scan", "scan", "find the sensors on a line: every address that answers", cli::add_scan},
    {"registers", "registers read|write", "read or write any register of a Modbus device",
     cli::add_registers},
    {"commission", "commission", "move new sensors one by one to their addresses, with a report",
     cli::add_commission},
};

bool is_help(const std::string& word) {
    return word == "-h" || word == "--help";
}

// The program's app: every sub-command with its options and help. Returns the bodies by name.
std::map<std::string, cli::Body> build(CLI::App& app) {
    process::set_up(app, std::string("fieldprobe ") + kFieldprobeVersion +
                             kFieldprobePlatformSuffix + "\n" + kFieldprobeCopyright);
    std::map<std::string, cli::Body> bodies;
    std::string commands;
    for (const Command& c : kCommands) {
        if (c.add != nullptr) {
            bodies[c.name] = c.add(app);
        } else {
            cli::add_invoke(app);
        }
        // Two spaces at least before the summary: help2man takes a single one for part of
        // the name.
        commands += fmt::format("  {:<21}  {}\n", c.usage, c.summary);
    }
    // After the sub-commands, which would otherwise take these as their own.
    app.get_help_ptr()->description("this text; COMMAND --help tells more of a command");
    app.description(
        "Usage: fieldprobe [OPTIONS] COMMAND [ARGS...]\n"
        "\n"
        "Service tool for field sensors on a serial line (Modbus RTU and Ravo), headless.\n"
        "\n"
        "Commands:\n" +
        commands);
    app.footer(
        "The options of a command may come before its name too. Those of the window's\n"
        "fields, which invoke applies from left to right between its steps (read,\n"
        "set-address, to-modbus and to-ravo take --port, --address, --parity, --timeout\n"
        "and --json of them):\n" +
        process::HelpLayout().option_lines(*app.get_subcommand("invoke"), {},
                                           process::HelpLayout::HelpFlag::kLeftOut) +
        "\n"
        "COM n is a Linux device: see the README (FIELDPROBE_PORTS names a folder of comN\n"
        "links). Exit status: 0 done, 1 the operation failed, 2 usage error.\n");
    return bodies;
}

// Where the command's name is: the first word that is neither an option nor an option's
// value, since a command's options may come before its name ("fieldprobe --port 1 read ...").
// Which options take a value, the sub-commands' own definitions tell.
std::optional<std::size_t> command_word(const CLI::App& app, const std::vector<std::string>& args) {
    const std::vector<const CLI::App*> subs =
        app.get_subcommands([](const CLI::App*) { return true; });
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].size() < 2 || args[i][0] != '-') {
            return i;
        }
        if (std::any_of(subs.begin(), subs.end(),
                        [&](const CLI::App* sub) { return process::takes_value(*sub, args[i]); })) {
            ++i;
        }
    }
    return std::nullopt;
}

int run(CLI::App& app, const std::vector<std::string>& args) {
    const std::map<std::string, cli::Body> bodies = build(app);
    const std::optional<std::size_t> at = command_word(app, args);
    const auto before = args.begin() + static_cast<long>(at.value_or(args.size()));
    for (auto word = args.begin(); word != before; ++word) {
        if (is_help(*word) || *word == "--version") {
            process::parse(app, {*word});  // throws CLI::CallForHelp or CLI::CallForVersion
        }
    }
    if (!at) {
        throw cli::UsageError{"no command given (try 'fieldprobe --help')"};
    }
    const std::string& name = args[*at];
    if (name == "invoke") {
        if (std::any_of(before, args.end(), is_help)) {
            std::fputs(app.get_subcommand("invoke")->help().c_str(), stdout);
            return cli::kExitOk;
        }
        return cli::run_invoke(args);
    }
    if (bodies.count(name) == 0) {
        throw cli::UsageError{"unknown command '" + name + "' (try 'fieldprobe --help')"};
    }
    // The command's name first, so that CLI11 reads every option as the command's own.
    std::vector<std::string> ordered = {name};
    ordered.insert(ordered.end(), args.begin(), before);
    ordered.insert(ordered.end(), before + 1, args.end());
    process::parse(app, ordered);
    return bodies.at(name)();
}

// The program with the words after its name, in UTF-8 as everything inside the program is.
int run_program(const std::vector<std::string>& args) {
    // Windows has no SIGPIPE: there a write to a pipe whose reader has gone fails rather than
    // ending the program, which is what the line below makes of it here.
#ifndef _WIN32
    // A reader that goes away (watch | head -1) must not kill the program while it holds a
    // port: the terminal's exclusive mode would outlive it and bar every later open until the
    // device is plugged again. A write to the pipe fails with EPIPE instead, and the command
    // ends as its output ends.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    serial::KeepConnections keep_connections;  // one connection to a device server per command
    CLI::App app{"", "fieldprobe"};
    try {
        return run(app, args);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return cli::kExitOk;
    } catch (const CLI::CallForVersion& e) {
        std::fputs(e.what(), stdout);
        return cli::kExitOk;
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "fieldprobe: %s\n", e.message.c_str());
        return cli::kExitUsage;
    }
}

}  // namespace

#ifdef _WIN32
// Windows hands main() its arguments in the ANSI code page, where a file name with a character
// outside it arrives as '?'; wmain (linked with -municode) has them in UTF-16, whole. Taken
// from the C library rather than from CommandLineToArgvW, whose shell32 costs every start
// about 40 ms of loading under wine.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(text::utf16_to_utf8(argv[i]));
    }
    // The C library leaves stdout unbuffered unless it is a file, and the text goes out a byte
    // per system call: about 7 ms for the help's first lines under wine. Buffered as on Linux
    // when stdout is a pipe; the commands that print as they go (watch, commission) flush each
    // row themselves.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 14);
    // What the program prints is UTF-8 ("21.00 °C"); a console shows it as such only in
    // code page 65001, and most start in an OEM one. The console's own setting is given back at
    // the end, as the window outlives the program. A pipe or a file gets the same bytes either
    // way.
    const UINT console_code_page = ::GetConsoleOutputCP();
    ::SetConsoleOutputCP(CP_UTF8);
    const int status = run_program(args);
    if (console_code_page != 0) {
        ::SetConsoleOutputCP(console_code_page);
    }
    return status;
}
#else
int main(int argc, char** argv) {
    return run_program({argv + 1, argv + argc});
}
#endif
