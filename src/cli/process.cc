/*
 * Looks programs up in the folders of PATH, quotes words for the shell, and runs a command through
 * popen while gathering its standard output.
 */
#include "cli/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tamblor::cli {

std::optional<std::string> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view dirs(path);
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // The last folder has no colon after it; emptying `dirs` then ends the loop.
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(program);
    std::error_code ec;
    // Execute permission on a folder means it can be entered, so access alone would accept a
    // folder with the program's name.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ec)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::string shell_quoted(std::string_view s) {
  // Inside single quotes every character stands for itself; a quote is
  // written as: end the quotes, an escaped quote, quotes again.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // `it's` comes out as `'it'\''s'`.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::optional<CommandOutput> run_command(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  CommandOutput out;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.text.append(buffer, n);
  const int status = ::pclose(p);
  // A command ended by a signal fails the WIFEXITED test. The text read so far is returned
  // whatever the status.
  out.succeeded = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

}  // namespace tamblor::cli
