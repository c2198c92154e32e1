/*
 * Keeps the subcommand's name beside the message that what() returns.
 */
#include "UsageError.h"

#include <utility>

namespace VexlorCli {

UsageError::UsageError(std::string command, const std::string& message)
    : std::runtime_error(message), command_(std::move(command)) {}

}  // namespace VexlorCli
