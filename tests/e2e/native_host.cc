// A native host for modules built with #[invocation_handler]: runs the case
// table against MODULE_DIR/lib<module>.so and reports each case.
//
//   native_host CASES.json MODULE_DIR [LABEL]
//
// The calls follow the module's memory convention, as examples/host/host.cc
// does. Each stretch of a case's calls runs in a child process that loads
// the module afresh: `invoke` has the Rust ABI, so a panic in it cannot be
// caught by the host and ends the process. A call that must fail is the last
// of its stretch; the child is expected to die, and the calls after it run in
// a new child. Exit status 0 when every case passed.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The subset of JSON the case table uses: integers only.
struct Json {
  enum class Kind { kNull, kBool, kInteger, kString, kArray, kObject };
  // A value starts as null and only the field for its kind is filled in. The others keep their
  // defaults, so reading, say, `string` from a number gives an empty string.
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t integer = 0;
  std::string string;
  std::vector<Json> array;
  std::vector<std::string> keys;  // an object's members: keys[i] names values[i]
  std::vector<Json> values;

  // The member named `key`, or null when absent or not an object.
  const Json* find(std::string_view key) const {
    // With duplicate keys the first one wins. The pointer refers into this object and lasts only
    // as long as it is neither changed nor destroyed.
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &values[i];
    }
    return nullptr;
  }
};

// A recursive-descent reader with a nesting limit, so that no input can
// exhaust the stack.
class JsonReader {
 public:
  // Only a view is kept, so the text must outlive the reader. The values read own copies of their
  // strings and do not depend on it.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The one value that makes up the text; nullopt with `error()` set when the
  // text is not such a value.
  std::optional<Json> read_document() {
    Json value;
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    if (pos_ != text_.size()) {
      fail("text after the value");
      return std::nullopt;
    }
    return value;
  }

  const std::string& error() const { return error_; }

 private:
  // The outermost value has depth 0 and depth 64 is still accepted, so 65 arrays may be nested and
  // the 66th is refused.
  static constexpr int kMaxDepth = 64;

  // Records the first error; returns false so that callers can return it.
  bool fail(const std::string& message) {
    // The first error is the one nearest the cause. Callers further out may fail as well while
    // unwinding, and must not replace its text or position.
    if (error_.empty()) error_ = message + " at byte " + std::to_string(pos_);
    return false;
  }

  void skip_space() {
    while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) != nullptr) ++pos_;
  }

  // Whitespace is skipped even when `c` is not found, so a failed call can still move the
  // position. That is harmless between tokens, but makes this unfit for use inside a string.
  bool consume(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool consume_word(std::string_view word) {
    // Unlike `consume`, this skips no whitespace and moves only on a match, which lets
    // `read_string` use it to demand a second escape directly after the first.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool read_value(Json& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    skip_space();
    if (pos_ == text_.size()) return fail("unexpected end of input");
    // Taken before the word is consumed, because afterwards the position is past it; the boolean
    // below is decided from this first letter.
    char c = text_[pos_];
    if (c == '{') return read_object(out, depth);
    if (c == '[') return read_array(out, depth);
    if (c == '"') {
      out.kind = Json::Kind::kString;
      return read_string(out.string);
    }
    if (consume_word("true") || consume_word("false")) {
      out.kind = Json::Kind::kBool;
      out.boolean = c == 't';
      return true;
    }
    // Nothing is stored: `out` is freshly made by the caller and is already null.
    if (consume_word("null")) return true;
    // Takes an optional minus sign and digits. A number that does not fit in 64 bits fails here
    // too, with the same message as text that is no value at all.
    auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), out.integer);
    if (ec != std::errc()) return fail("expected a value");
    pos_ = static_cast<size_t>(end - text_.data());
    // For `1.5` the conversion stops after the 1. Checking the next character gives a clear
    // message instead of a complaint about a missing comma or trailing text.
    if (pos_ < text_.size() && std::strchr(".eE", text_[pos_]) != nullptr) {
      return fail("only integers are supported");
    }
    out.kind = Json::Kind::kInteger;
    return true;
  }

  bool read_array(Json& out, int depth) {
    out.kind = Json::Kind::kArray;
    ++pos_;
    if (consume(']')) return true;
    do {
      // The element is added first and filled in place. After a trailing comma, as in `[1,]`,
      // `read_value` meets the bracket and fails, so such a list is refused.
      out.array.emplace_back();
      if (!read_value(out.array.back(), depth + 1)) return false;
    } while (consume(','));
    return consume(']') || fail("expected ',' or ']'");
  }

  bool read_object(Json& out, int depth) {
    out.kind = Json::Kind::kObject;
    ++pos_;
    if (consume('}')) return true;
    do {
      skip_space();
      std::string key;
      if (pos_ == text_.size() || text_[pos_] != '"') return fail("expected a key");
      if (!read_string(key)) return false;
      if (!consume(':')) return fail("expected ':'");
      // Key and value are appended as a pair, keeping the two lists aligned by index as `find`
      // requires.
      out.keys.push_back(std::move(key));
      out.values.emplace_back();
      if (!read_value(out.values.back(), depth + 1)) return false;
    } while (consume(','));
    return consume('}') || fail("expected ',' or '}'");
  }

  bool read_hex4(uint32_t& out) {
    if (pos_ + 4 > text_.size()) return false;
    auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, out, 16);
    // The conversion must use all four characters: `12G4` stops after two and is refused. The
    // position moves only on success.
    if (ec != std::errc() || end != text_.data() + pos_ + 4) return false;
    pos_ += 4;
    return true;
  }

  // Encodes one code point in one to four bytes. U+00E9 takes the second branch: 0xc0 | 3 gives
  // 0xc3 and 0x80 | 0x29 gives 0xa9.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  bool read_string(std::string& out) {
    // The caller has already checked that the position is at a quote. Characters are appended to
    // `out`, so it must come in empty.
    ++pos_;  // the opening quote
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the very last byte leaves the loop and is reported as an unterminated
      // string.
      if (pos_ == text_.size()) break;
      char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!read_hex4(cp)) return fail("bad \\u escape");
          // A first surrogate half is only valid with a second half directly after it. For D83D
          // DE00 the sum is 0x10000 + 0xf400 + 0x200, which is U+1F600.
          if (cp >= 0xd800 && cp < 0xdc00) {
            uint32_t low = 0;
            if (!consume_word("\\u") || !read_hex4(low) || low < 0xdc00 || low >= 0xe000) {
              return fail("unpaired surrogate");
            }
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
};

// Appends the bytes that a request or response spec describes (see the
// table's "about"); false with `error` set for a malformed spec.
bool append_bytes(const Json& spec, std::string& out, std::string& error) {
  // A list is the concatenation of its parts, at any nesting. On failure `out` may already hold
  // the parts before the bad one, so callers must discard it.
  if (spec.kind == Json::Kind::kArray) {
    for (const Json& part : spec.array) {
      if (!append_bytes(part, out, error)) return false;
    }
    return true;
  }
  if (spec.kind == Json::Kind::kString) {
    out += spec.string;
    return true;
  }
  std::string bytes;
  const Json* hex = spec.find("hex");
  const Json* repeat = spec.find("repeat");
  const Json* sequence = spec.find("sequence");
  // A hex string of odd length does not enter this branch; unless another form also fits, it ends
  // as an unknown spec.
  if (hex != nullptr && hex->kind == Json::Kind::kString && hex->string.size() % 2 == 0) {
    for (size_t i = 0; i < hex->string.size(); i += 2) {
      unsigned value = 0;
      const char* first = hex->string.data() + i;
      auto [end, ec] = std::from_chars(first, first + 2, value, 16);
      // Both characters must be digits: `4g` converts the 4 but stops short of the end, and is
      // refused.
      if (ec != std::errc() || end != first + 2) {
        error = "bad hex digits";
        return false;
      }
      bytes += static_cast<char>(value);
    }
  } else if (const Json* times = spec.find("times");
             repeat != nullptr && repeat->kind == Json::Kind::kString && times != nullptr &&
             times->kind == Json::Kind::kInteger && times->integer >= 0) {
    bytes.reserve(repeat->string.size() * static_cast<size_t>(times->integer));
    for (int64_t i = 0; i < times->integer; ++i) bytes += repeat->string;
  } else if (sequence != nullptr && sequence->kind == Json::Kind::kInteger &&
             sequence->integer >= 0) {
    bytes.resize(static_cast<size_t>(sequence->integer));
    // The values run from 0 to 250 and start over, so byte 251 is 0 and byte 256 is 5. Blocks 256
    // bytes apart therefore differ, and a misplaced block shows up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  } else {
    error = "unknown bytes spec";
    return false;
  }
  // Only the bytes of this one spec are turned round, which is why they are built in a local
  // string and not directly in `out`, where earlier parts may already stand.
  if (const Json* reversed = spec.find("reversed"); reversed != nullptr && reversed->boolean) {
    bytes.assign(bytes.rbegin(), bytes.rend());
  }
  out += bytes;
  return true;
}

std::string describe(const std::string& bytes) {
  // Keeps failure lines short: long data is given by size alone, plain ASCII in quotes, and
  // anything else in hex, so "a" and a newline become `hex 610a`. Empty data counts as printable
  // and shows as a pair of quotes.
  if (bytes.size() > 48) return std::to_string(bytes.size()) + " bytes";
  bool printable = true;
  for (unsigned char c : bytes) printable = printable && c >= 0x20 && c < 0x7f;
  if (printable) return '"' + bytes + '"';
  std::string hex = "hex ";
  for (unsigned char c : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string difference(const std::string& got, const std::string& want) {
  // Stops at the first differing byte or at the end of the shorter string: "ab" against "abc"
  // reports byte 2.
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "got " + describe(got) + ", want " + describe(want) + " (first difference at byte " +
         std::to_string(i) + ")";
}

using AllocateFn = uint8_t* (*)(size_t);
using DeallocateFn = void (*)(uint8_t*, size_t);
using InvokeFn = uint8_t* (*)(uint8_t*, size_t);
using InitCallsFn = uint32_t (*)();

// Entry points looked up in the loaded library. A null pointer means that the library does not
// export the name.
struct Module {
  AllocateFn allocate = nullptr;
  DeallocateFn deallocate = nullptr;
  InvokeFn invoke = nullptr;
  InitCallsFn init_calls = nullptr;  // only modules with an init function
};

// The function type is deduced from the field passed in, so the field's declared type alone
// decides how the symbol is called. Nothing checks it against the module's real signature.
template <class F>
void lookup(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
}

std::string call(const Module& m, const std::string& request) {
  // An empty request is still allocated and passed on, with length 0; only the copy is skipped.
  uint8_t* in = m.allocate(request.size());
  if (!request.empty()) std::memcpy(in, request.data(), request.size());
  uint8_t* out = m.invoke(in, request.size());  // takes ownership of `in`
  // The response block starts with its length as four bytes in the host's byte order, followed by
  // the data. Copying them out avoids relying on the block being aligned for a 32-bit read.
  uint32_t len;
  std::memcpy(&len, out, 4);
  std::string response(reinterpret_cast<const char*>(out + 4), len);
  // The size given back covers the length prefix as well: a 3-byte response frees 7 bytes. The
  // length is widened before the addition so that it cannot wrap at 32 bits. The response was
  // copied above, as the block is gone after this.
  m.deallocate(out, size_t{len} + 4);
  return response;
}

struct Call {
  std::string request;
  std::string response;
  // When this is set, `response` stays empty and is not looked at.
  std::optional<std::string> trap;  // the panic text expected, when it must fail
};

struct Case {
  std::string name;
  std::string module;
  std::vector<Call> calls;
  // Empty when the case makes no claim about the init count, in which case the module need not
  // export `init_calls`.
  std::optional<int64_t> init_calls;
};

// Reads the table's cases; false with `error` set when it is malformed.
bool read_cases(const Json& table, std::vector<Case>& cases, std::string& error) {
  const Json* list = table.find("cases");
  if (list == nullptr || list->kind != Json::Kind::kArray) {
    error = "no \"cases\" list";
    return false;
  }
  for (const Json& c : list->array) {
    const Json* name = c.find("name");
    const Json* module = c.find("module");
    const Json* calls = c.find("calls");
    if (name == nullptr || module == nullptr || calls == nullptr ||
        calls->kind != Json::Kind::kArray) {
      error = "a case needs \"name\", \"module\" and \"calls\"";
      return false;
    }
    Case out;
    out.name = name->string;
    out.module = module->string;
    if (const Json* n = c.find("init_calls")) out.init_calls = n->integer;
    for (const Json& spec : calls->array) {
      Call call;
      const Json* request = spec.find("request");
      const Json* response = spec.find("response");
      const Json* trap = spec.find("trap");
      // The two null tests are equal when both members are present or both are missing, so exactly
      // one of them is required.
      if (request == nullptr || (response == nullptr) == (trap == nullptr)) {
        error = out.name + ": a call needs \"request\" and one of \"response\" or \"trap\"";
        return false;
      }
      if (!append_bytes(*request, call.request, error) ||
          (response != nullptr && !append_bytes(*response, call.response, error))) {
        // The message from `append_bytes` does not say where it arose, so the case's name is put
        // in front.
        error = out.name + ": " + error;
        return false;
      }
      if (trap != nullptr) call.trap = trap->string;
      out.calls.push_back(std::move(call));
    }
    cases.push_back(std::move(out));
  }
  return true;
}

// In the child: loads the module and runs calls [first, last); checks the
// init count when `check_init`. Never returns. Exit status 0 when every call
// gave its response; a call that must fail is expected to end the process
// before its exit.
[[noreturn]] void run_stretch(const std::string& path, const Case& c, size_t first, size_t last,
                              bool check_init) {
  // RTLD_NOW resolves every function at load time, so an undefined one is reported by `dlerror`
  // here and does not end the process in the middle of a call.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    // `_exit` is used throughout the child because a plain `exit` would run exit handlers and
    // flush stdio buffers inherited from the parent.
    _exit(1);
  }
  Module m;
  lookup(lib, "allocate", m.allocate);
  lookup(lib, "deallocate", m.deallocate);
  lookup(lib, "invoke", m.invoke);
  lookup(lib, "init_calls", m.init_calls);
  if (m.allocate == nullptr || m.deallocate == nullptr || m.invoke == nullptr) {
    std::fprintf(stderr, "%s lacks allocate, deallocate or invoke\n", path.c_str());
    _exit(1);
  }
  for (size_t i = first; i < last; ++i) {
    const Call& spec = c.calls[i];
    std::string got = call(m, spec.request);
    if (spec.trap) {
      // Reached only when the call returned after all. The number counts from 1 over the whole
      // case, not over this stretch, so it matches the table.
      std::fprintf(stderr, "call %zu: expected the call to fail, got %s\n", i + 1,
                   describe(got).c_str());
      _exit(1);
    }
    if (got != spec.response) {
      std::fprintf(stderr, "call %zu: %s\n", i + 1, difference(got, spec.response).c_str());
      _exit(1);
    }
  }
  if (check_init && c.init_calls) {
    if (m.init_calls == nullptr) {
      std::fprintf(stderr, "%s lacks init_calls\n", path.c_str());
      _exit(1);
    }
    // Asked after the calls, so that an init function run by any of them in this process is
    // counted.
    uint32_t n = m.init_calls();
    if (n != *c.init_calls) {
      std::fprintf(stderr, "init ran %u time(s), want %lld\n", n,
                   static_cast<long long>(*c.init_calls));
      _exit(1);
    }
  }
  _exit(0);
}

// `status` is the raw value from `waitpid`, to be read with the W* macros; it is not an exit code.
struct Outcome {
  int status = 0;
  std::string stderr_text;
};

// Runs one stretch in a child process and collects its stderr.
std::optional<Outcome> run_child(const std::string& path, const Case& c, size_t first, size_t last,
                                 bool check_init) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  // Flushed before the fork because the child gets a copy of any text still buffered, which could
  // then be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(fds[0]);
    // Both the host's own messages and the panic text that Rust writes to stderr go to the parent
    // through the pipe.
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    run_stretch(path, c, first, last, check_init);
  }
  // The parent must give up its write end, or the read loop would wait forever for an end of file
  // that its own descriptor holds back.
  close(fds[1]);
  Outcome out;
  char buffer[4096];
  // The pipe is drained before waiting for the child. In the other order, a child with more output
  // than the pipe holds would block on writing while the parent waited for it to exit.
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.stderr_text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  // A signal may interrupt the wait; without the retry the status would be lost and the child left
  // unreaped.
  while (waitpid(pid, &out.status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return out;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGABRT:
      return "SIGABRT";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGBUS:
      return "SIGBUS";
    default:
      return "signal " + std::to_string(signal);
  }
}

// Puts up to `count` lines on one line for the report: "a", "b", "c" and "d" with a count of 3
// give `a / b / c`.
std::string first_lines(const std::string& text, int count) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; count > 0 && std::getline(in, line); --count) {
    if (!out.empty()) out += " / ";
    out += line;
  }
  return out;
}

// Runs one case; fills `problems` (empty when it passed) and `notes`.
void run_case(const std::string& module_dir, const Case& c, std::vector<std::string>& problems,
              std::vector<std::string>& notes) {
  const std::string path = module_dir + "/lib" + c.module + ".so";
  size_t first = 0;
  for (;;) {
    // The stretch is the half-open range [first, last). With calls good, trap, good, the first
    // child runs [0, 2) and the second runs [2, 3).
    size_t last = first;
    while (last < c.calls.size() && !c.calls[last].trap) ++last;
    const bool ends_in_failure = last < c.calls.size();
    if (ends_in_failure) ++last;  // the failing call ends the stretch
    // The init count can only be asked of a process that survives its calls, and it is asked once,
    // in the stretch that reaches the end of the case.
    const bool check_init = last == c.calls.size() && !ends_in_failure;
    std::optional<Outcome> outcome = run_child(path, c, first, last, check_init);
    if (!outcome) {
      problems.push_back("cannot start a child process");
      return;
    }
    const int status = outcome->status;
    const std::string& err = outcome->stderr_text;
    if (ends_in_failure) {
      // `last` is one past the failing call, so it is also that call's number counted from 1.
      const std::string& text = *c.calls[last - 1].trap;
      // A child that exits by itself either got an answer from the failing call or stopped at an
      // earlier call of the stretch with a wrong response. The stderr lines added here tell which.
      if (!WIFSIGNALED(status)) {
        problems.push_back("call " + std::to_string(last) +
                           ": the process did not die: " + first_lines(err, 3));
      } else if (err.find(text) == std::string::npos) {
        // Death by signal is not enough: the expected text must appear in stderr, so that an
        // unrelated crash does not pass for the panic.
        problems.push_back("call " + std::to_string(last) + ": died without the panic \"" + text +
                           "\": " + first_lines(err, 3));
      } else {
        notes.push_back("call " + std::to_string(last) + " ended the process with " +
                        signal_name(WTERMSIG(status)) + " after the panic");
      }
    } else if (WIFSIGNALED(status)) {
      problems.push_back("died with " + signal_name(WTERMSIG(status)) + ": " + first_lines(err, 3));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      problems.push_back(first_lines(err, 3));
    }
    // After a failed last call, a fresh instance still answers for the init
    // count.
    if (!problems.empty() || (last == c.calls.size() && (!ends_in_failure || !c.init_calls))) {
      return;
    }
    first = last;
  }
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

}  // namespace

// Exit status 2 means that no case was run, because of bad arguments or an unreadable or malformed
// table; 1 means that at least one case failed.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s CASES.json MODULE_DIR [LABEL]\n", argv[0]);
    return 2;
  }
  const std::string label = argc == 4 ? argv[3] : "native";
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  JsonReader reader(text);
  std::optional<Json> table = reader.read_document();
  std::vector<Case> cases;
  std::string error = table ? "" : reader.error();
  // `read_cases` runs only when the text was parsed, so `error` holds either the reader's message
  // or the one set for a malformed table.
  if (!table || !read_cases(*table, cases, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 2;
  }
  int failed = 0;
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    std::vector<std::string> notes;
    // A failing case does not stop the others; each gets its own line, with its problems indented
    // below.
    run_case(argv[2], c, problems, notes);
    std::string note_text = notes.empty() ? "" : " [" + join(notes, "; ") + "]";
    std::printf("%s %s: %s%s\n", problems.empty() ? "ok" : "FAILED", label.c_str(), c.name.c_str(),
                note_text.c_str());
    for (const std::string& p : problems) std::printf("    %s\n", p.c_str());
    if (!problems.empty()) ++failed;
  }
  if (failed != 0) {
    std::printf("%s: %d case(s) failed\n", label.c_str(), failed);
  } else {
    std::printf("%s: every case passed\n", label.c_str());
  }
  return failed == 0 ? 0 : 1;
}
