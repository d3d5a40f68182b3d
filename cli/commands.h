#pragma once
// The sub-commands of `fieldprobe`. Each gets the arguments after its name (with --json
// taken out) and returns the exit code; a UsageError it throws exits with 2.

#include <string>
#include <vector>

namespace cli {

struct CommandArgs {
    std::vector<std::string> args;
    bool json = false;
};

struct Command {
    const char* name;
    const char* synopsis;  // one line for `fieldprobe --help`
    int (*run)(const CommandArgs& args);
    void (*print_help)();  // `fieldprobe NAME --help`
};

int run_invoke(const CommandArgs& args);
void print_invoke_help();

int run_read(const CommandArgs& args);
void print_read_help();
int run_set_address(const CommandArgs& args);
void print_set_address_help();

int run_to_modbus(const CommandArgs& args);
void print_to_modbus_help();
int run_to_ravo(const CommandArgs& args);
void print_to_ravo_help();

int run_ports(const CommandArgs& args);
void print_ports_help();

int run_watch(const CommandArgs& args);
void print_watch_help();
int run_scan(const CommandArgs& args);
void print_scan_help();
int run_commission(const CommandArgs& args);
void print_commission_help();

}  // namespace cli
