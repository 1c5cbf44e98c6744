#include "cli/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

namespace {

// Starts `program` (a path) with `argv` (null-terminated), its standard
// input `in` (or /dev/null when -1) and its standard output and error
// `out` and `err`, no shell involved; the child is killed when the
// expander dies (PR_SET_PDEATHSIG), so that a killed expander leaves no
// program running. Returns the child's id, or -1 when it could not be
// started (a failed exec is reported back through a close-on-exec pipe).
// Between fork and exec the child makes only async-signal-safe calls.
pid_t start_child(const std::string& program, const std::vector<char*>& argv, int in, int out,
                  int err) {
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent died before the death signal was set.
    if (::getppid() != parent) ::_exit(127);
    if (in < 0) in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      const int e = errno;
      (void)!::write(status_pipe[1], &e, sizeof e);
      ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(program.c_str(), argv.data());
    const int e = errno;
    (void)!::write(status_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  if (pid < 0) {
    ::close(status_pipe[0]);
    return -1;
  }
  int e = 0;
  ssize_t n;
  while ((n = ::read(status_pipe[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(status_pipe[0]);
  if (n > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

// Runs `program` with `args`, writing `input` to its standard input and
// reading its standard output and standard error (merged) as it writes
// them; nothing when it cannot be started. No file holds the input, and
// the child ends with the expander: its input is a pipe that the
// expander's end closes, and it is killed when the expander dies.
std::optional<CommandOutput> run_filter(const std::string& program,
                                        const std::vector<std::string>& args,
                                        std::string_view input) {
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::nullopt;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = start_child(program, argv, to_child[0], from_child[1], from_child[1]);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (pid < 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return std::nullopt;
  }
  // Writing and reading by turns, so that neither pipe fills while the
  // other waits.
  ::fcntl(to_child[1], F_SETFL, O_NONBLOCK);
  CommandOutput out;
  size_t sent = 0;
  int writing = to_child[1];
  if (input.empty()) {
    ::close(writing);
    writing = -1;
  }
  char buffer[1 << 16];
  while (true) {
    pollfd fds[2] = {{from_child[0], POLLIN, 0}, {writing, POLLOUT, 0}};
    if (::poll(fds, writing >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (writing >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(writing, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
        ::close(writing);
        writing = -1;
      }
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.text.append(buffer, static_cast<size_t>(n));
    }
  }
  if (writing >= 0) ::close(writing);
  ::close(from_child[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

}  // namespace

std::optional<CommandOutput> run_program(const std::vector<std::string>& argv,
                                         std::string* errors) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::nullopt;
  }
  // A bare name is looked up on PATH first, as the shell would.
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    std::optional<std::string> found = find_on_path(program);
    if (!found) {
      for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
      return std::nullopt;
    }
    program = std::move(*found);
  }
  const pid_t pid = start_child(program, args, -1, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::nullopt;
  }
  // Both pipes are read as they fill, so that neither blocks the program.
  CommandOutput out;
  std::string ignored;
  std::string& err_text = errors != nullptr ? *errors : ignored;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&out.text, &err_text};
  int open_count = 2;
  char buffer[1 << 16];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

std::optional<std::string> rustfmt(const std::string& text, Edition edition, std::FILE* err) {
  std::optional<std::string> program = find_on_path("rustfmt");
  if (!program) {
    write(err, "warning: rustfmt is not on PATH; the output is not formatted\n\n");
    return std::nullopt;
  }
  std::optional<CommandOutput> formatted =
      run_filter(*program, {"--edition", std::string(edition_name(edition))}, text);
  if (!formatted) {
    write(err, "warning: rustfmt could not be run; the output is not formatted\n\n");
    return std::nullopt;
  }
  if (!formatted->succeeded) {
    write(err, "warning: rustfmt failed; the output is not formatted\n" + formatted->text);
    return std::nullopt;
  }
  return std::move(formatted->text);
}

}  // namespace tamblor::cli
