// The window program's command line: an optional input to open at start
// (a folder or an image file, as a file manager's "Open With" passes it),
// --help and --version.
#pragma once

#include <string>
#include <vector>

namespace velmora {

struct StartCommand {
  enum class Action { Run, Help, Version, UsageError };
  Action action = Action::Run;
  std::string input;                 // the path to open at start; "" for none
  std::vector<std::string> ignored;  // further paths, which are not opened
  std::string error;                 // what is wrong, for UsageError
};

// Reads the arguments after the program name. "--" ends the options; any
// other argument beginning with "-" (besides "-" itself) that is not --help,
// -h or --version is a usage error. The first path is the input.
StartCommand parse_start_command(const std::vector<std::string>& args);

// The text --help prints.
std::string start_usage_text();

// The line --version prints.
std::string start_version_text();

}  // namespace velmora
