#ifndef VEXLOR_TOOLS_VEXLOR_COMMANDLINE_H
#define VEXLOR_TOOLS_VEXLOR_COMMANDLINE_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace VexlorCli {

// The words of one subcommand: options ("--name", "--name value", "--name=value")
// among positional arguments, "--" ending the options. Only declared options are
// accepted; --help and -h are always.
class CommandLine {
public:
    struct Option {
        std::string name;  // with its dashes, e.g. "--device"
        bool takesValue;
    };

    // Raises UsageError for an undeclared option or a missing value.
    CommandLine(std::string command, const std::vector<std::string>& words,
                const std::vector<Option>& options);

    const std::string& command() const noexcept { return command_; }
    bool wantsHelp() const noexcept { return help_; }
    bool has(const std::string& name) const { return values_.count(name) != 0; }
    // The last value given for the option.
    std::optional<std::string> value(const std::string& name) const;
    // Every value given for the option, in order.
    std::vector<std::string> values(const std::string& name) const;
    const std::vector<std::string>& positionals() const noexcept { return positionals_; }

    // Raises UsageError unless there are between min and max positional arguments;
    // `names` describes them in the message, e.g. "FILE HOST BLOCK".
    void requirePositionals(size_t min, size_t max, const std::string& names) const;

private:
    const Option* find(const std::string& name, const std::vector<Option>& options) const;

    std::string command_;
    bool help_ = false;
    std::map<std::string, std::string> values_;
    std::map<std::string, std::vector<std::string>> allValues_;
    std::vector<std::string> positionals_;
};

}  // namespace VexlorCli

#endif
