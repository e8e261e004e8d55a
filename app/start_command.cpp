/*
 * Sorts the program's arguments into an action and an input path, and supplies the texts for help
 * and version. Parsing prints nothing and opens nothing; the caller acts on the returned
 * StartCommand.
 */
#include "app/start_command.h"

#include "settings/program_info.h"

namespace velmora {

// The first of --help and --version wins, since each applies only while the action is still Run.
// An unknown option overrides both and returns at once, leaving out any paths collected so far. A
// lone "-" is too short to be an option and counts as a path.
StartCommand parse_start_command(const std::vector<std::string>& args) {
  StartCommand command;
  bool options_end = false;
  std::vector<std::string> paths;
  for (const std::string& arg : args) {
    if (!options_end && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        // Later arguments are paths even with a leading dash, so "-- -x.png" opens "-x.png".
        options_end = true;
      } else if (arg == "--help" || arg == "-h") {
        if (command.action == StartCommand::Action::Run)
          command.action = StartCommand::Action::Help;
      } else if (arg == "--version") {
        if (command.action == StartCommand::Action::Run)
          command.action = StartCommand::Action::Version;
      } else {
        command.action = StartCommand::Action::UsageError;
        command.error = "unknown option: " + arg;
        return command;
      }
      continue;
    }
    paths.push_back(arg);
  }
  if (!paths.empty()) {
    command.input = paths.front();
    command.ignored.assign(paths.begin() + 1, paths.end());
  }
  return command;
}

std::string start_usage_text() {
  return "Usage: velmora-image-converter [PATH]\n"
         "\n"
         "Opens the Velmora Image Converter window. PATH, when given, is opened as\n"
         "the input: a folder is scanned (Folder mode), an image file is chosen\n"
         "(Single File mode). Only the first PATH is opened.\n"
         "\n"
         "      --help     show this help and exit\n"
         "      --version  show the version and exit\n";
}

std::string start_version_text() {
  return std::string("velmora-image-converter (") + SOFTWARE_NAME + ") " + VERSION + "\n";
}

}  // namespace velmora
