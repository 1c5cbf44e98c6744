/*
 * Parses the command line, settles the colour of diagnostics, then hands over to the one action
 * asked for and returns its exit status.
 */
#include "cli/expand.h"

#include <unistd.h>

#include "cli/crate_expand.h"
#include "cli/output.h"
#include "cli/tokens_dump.h"

namespace tamblor::cli {

int run_expand(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  CommandLine command = parse_command_line(argc, argv);
  // Diagnostics go to `err`, so that stream is tested for a terminal, not `out`; this comes before
  // the switch because the actions read the result from the options.
  command.options.color = resolve_colour(command.color, ::isatty(::fileno(err)) == 1);
  switch (command.action) {
    case CommandLine::Action::kHelp:
      write(out, help_text());
      return kExitOk;
    case CommandLine::Action::kVersion:
      write(out, version_text());
      return kExitOk;
    case CommandLine::Action::kUsageError:
      write(err, usage_error_text(command.error));
      return kExitBadInput;
    case CommandLine::Action::kTokens:
      return run_tokens_dump(command.tokens_path, out, err,
                             command.options.edition.value_or(Edition::k2021));
    case CommandLine::Action::kCheck:
      // `out` is not passed on, since a check produces only diagnostics.
      return check_inputs(command.options, command.inputs, in, err);
    case CommandLine::Action::kCrate:
      return expand_crate(command.options, command.crate, out, err);
    case CommandLine::Action::kExpand:
      break;
  }
  return expand_file(command.options, in, out, err);
}

}  // namespace tamblor::cli
