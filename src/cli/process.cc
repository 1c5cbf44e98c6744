#include "cli/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/output.h"

namespace tamblor::cli {

std::optional<std::string> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view dirs(path);
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(program);
    std::error_code ec;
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
  out.succeeded = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

std::optional<std::string> rustfmt(const std::string& text, Edition edition, std::FILE* err) {
  std::optional<std::string> program = find_on_path("rustfmt");
  if (!program) {
    write(err, "warning: rustfmt is not on PATH; the output is not formatted\n\n");
    return std::nullopt;
  }
  std::string name = (std::filesystem::temp_directory_path() / "tamblor-expand-XXXXXX").string();
  std::vector<char> templ(name.begin(), name.end());
  templ.push_back('\0');
  int fd = ::mkstemp(templ.data());
  if (fd < 0) return std::nullopt;
  std::string temp(templ.data());
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  std::optional<std::string> result;
  if (written) {
    const std::string command = shell_quoted(*program) + " --edition " +
                                std::string(edition_name(edition)) + " < " + shell_quoted(temp) +
                                " 2>&1";
    if (std::optional<CommandOutput> formatted = run_command(command)) {
      if (formatted->succeeded) {
        result = std::move(formatted->text);
      } else {
        write(err, "warning: rustfmt failed; the output is not formatted\n" + formatted->text);
      }
    }
  }
  std::filesystem::remove(temp);
  return result;
}

}  // namespace tamblor::cli
