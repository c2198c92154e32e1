/*
 * Sorts the words of a subcommand into positional arguments and options, checking each option
 * against the list the command declares. Everything is parsed in the constructor, which raises
 * UsageError at the first bad word; the other methods look up what it stored.
 */
#include "CommandLine.h"

#include <utility>

#include "UsageError.h"

namespace VexlorCli {

CommandLine::CommandLine(std::string command, const std::vector<std::string>& words,
                         const std::vector<Option>& options)
    : command_(std::move(command)) {
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" is positional, as is an empty word. Anything else with a leading dash, "-5"
        // included, is an option unless "--" came before.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            positionals_.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            help_ = true;
            continue;
        }
        const size_t equals = word.find('=');
        // Without "=", equals is npos and substr yields the whole word.
        const std::string name = word.substr(0, equals);
        const Option* option = find(name, options);
        if (option == nullptr) throw UsageError(command_, "unknown option " + name);
        if (!option->takesValue) {
            if (equals != std::string::npos)
                throw UsageError(command_, "option " + name + " takes no value");
            // The empty entry is what makes has() true for a flag.
            values_[name] = "";
        } else if (equals != std::string::npos) {
            values_[name] = word.substr(equals + 1);
        } else if (i + 1 < words.size()) {
            // Takes the next word even if it starts with a dash, and skips it in the loop.
            values_[name] = words[++i];
        } else {
            throw UsageError(command_, "option " + name + " needs a value");
        }
        // After "--set a --set b", values_ holds "b" and allValues_ holds both.
        if (option->takesValue) allValues_[name].push_back(values_[name]);
    }
}

std::vector<std::string> CommandLine::values(const std::string& name) const {
    const auto found = allValues_.find(name);
    return found == allValues_.end() ? std::vector<std::string>() : found->second;
}

const CommandLine::Option* CommandLine::find(const std::string& name,
                                             const std::vector<Option>& options) const {
    for (const Option& option : options)
        if (option.name == name) return &option;
    return nullptr;
}

std::optional<std::string> CommandLine::value(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void CommandLine::requirePositionals(size_t min, size_t max, const std::string& names) const {
    if (positionals_.size() < min) throw UsageError(command_, "expects " + names);
    if (positionals_.size() > max)
        throw UsageError(command_, "unexpected argument " + positionals_[max]);
}

}  // namespace VexlorCli
