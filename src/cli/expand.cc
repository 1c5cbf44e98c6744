#include "cli/expand.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/diagnostic_render.h"
#include "cli/expansion_printer.h"
#include "cli/handler_finder.h"
#include "cli/item_attrs.h"
#include "cli/source_file.h"
#include "cli/source_scanner.h"
#include "cli/tokens_dump.h"
#include "lib/invocation_handler.h"
#include "tokens/unicode.h"

#ifndef TAMBLOR_VERSION
#define TAMBLOR_VERSION "unknown"
#endif

namespace tamblor::cli {
namespace {

// Handlers inside handlers (a handler in a handler's body) are expanded down
// to this depth.
constexpr int kMaxNesting = 64;

constexpr const char* kUsage =
    "usage: tamblor-expand [OPTIONS] FILE\n"
    "       tamblor-expand --tokens FILE\n";

constexpr const char* kHelp =
    "tamblor-expand: shows what #[invocation_handler] turns a module's handlers into,\n"
    "and checks them, without building the crate.\n"
    "\n"
    "Usage: tamblor-expand [OPTIONS] FILE      (FILE `-` is standard input)\n"
    "       tamblor-expand --tokens FILE       (the token trees of FILE)\n"
    "\n"
    "Prints FILE with every item that carries #[invocation_handler] (under any path\n"
    "ending in it) replaced by the macro's expansion; the rest of the file is printed\n"
    "as written. A handler the macro refuses becomes its compile_error! invocation and\n"
    "its diagnostic is printed on standard error, as the compiler prints it.\n"
    "\n"
    "Options:\n"
    "  --check               expand nothing; print only the diagnostics\n"
    "  --error-format=FMT    `human` (the default) or `json` (one object per line)\n"
    "  --fmt                 format the output with rustfmt (edition 2021) if on PATH\n"
    "  --cfg SPEC            set a configuration option, as rustc's --cfg (`test`,\n"
    "                        'feature=\"x\"'); the host's target options and\n"
    "                        debug_assertions are set already\n"
    "  --streams             print the two token streams each handler's macro call\n"
    "                        receives, instead of the expansion\n"
    "  -h, --help            print this help\n"
    "  -V, --version         print the version\n"
    "\n"
    "Exit status: 0 when every handler expands, 1 when the macro refuses one, 2 when\n"
    "the input cannot be used (unreadable, not UTF-8, not lexable).\n";

// The value of a string literal's source text.
std::string literal_value(std::string_view text) {
  std::string out;
  if (text.size() < 2 || text.front() != '"') return std::string(text);
  std::string_view body = text.substr(1, text.rfind('"') - 1);
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\' || i + 1 == body.size()) {
      out += c;
      continue;
    }
    char e = body[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'x':
        if (i + 2 < body.size()) {
          out += static_cast<char>(std::stoi(std::string(body.substr(i + 1, 2)), nullptr, 16));
          i += 2;
        }
        break;
      case 'u': {
        size_t close = body.find('}', i);
        if (i + 1 < body.size() && body[i + 1] == '{' && close != std::string_view::npos) {
          std::string digits;
          for (char d : body.substr(i + 2, close - i - 2)) {
            if (d != '_') digits += d;
          }
          append_utf8(out, static_cast<char32_t>(std::stoul(digits, nullptr, 16)));
          i = close;
        }
        break;
      }
      case '\n':
        // A line continuation skips the whitespace after it.
        while (i + 1 < body.size() && (body[i + 1] == ' ' || body[i + 1] == '\t' ||
                                       body[i + 1] == '\n' || body[i + 1] == '\r')) {
          ++i;
        }
        break;
      default:
        out += e;
        break;
    }
  }
  return out;
}

// The diagnostic of a refused handler: the macro's output is then exactly
// `compile_error ! { "message" }`.
std::optional<Diagnostic> refusal(const TokenStream& output) {
  if (output.size() != 3 || !output[0].is_ident("compile_error") || !output[1].is_punct('!') ||
      !output[2].is_group(Delimiter::Brace) || output[2].stream().size() != 1 ||
      !output[2].stream()[0].is_literal()) {
    return std::nullopt;
  }
  Diagnostic d;
  d.message = literal_value(output[2].stream()[0].text());
  const Span start = output[0].span();
  const Span end = output[2].span();
  d.span = end.hi >= start.lo && end.lo >= start.lo ? start.join(end) : start;
  return d;
}

std::string span_range(const Span& s) { return std::to_string(s.lo) + ".." + std::to_string(s.hi); }

// The dump of the probe macro in tools/stream_probe: one line per tree.
void dump_trees(std::string& out, TokenView stream) {
  struct Frame {
    TokenView::iterator next;
    TokenView::iterator end;
    size_t depth;
  };
  std::vector<Frame> stack{{stream.begin(), stream.end(), 1}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.end) {
      stack.pop_back();
      continue;
    }
    const TokenTree t = *f.next;
    ++f.next;
    const size_t depth = f.depth;
    out.append(2 * depth, ' ');
    if (t.is_group()) {
      static constexpr const char* kNames[] = {"()", "[]", "{}", "none"};
      out += "group ";
      out += kNames[static_cast<int>(t.delimiter())];
      out += " " + span_range(t.span()) + "\n";
      const TokenView contents = t.stream();
      stack.push_back(Frame{contents.begin(), contents.end(), depth + 1});
    } else if (t.is_ident()) {
      out += "ident " + t.ident_string() + " " + span_range(t.span()) + "\n";
    } else if (t.is_punct()) {
      out += "punct ";
      out += t.punct_char();
      out += t.spacing() == Spacing::Joint ? " joint " : " alone ";
      out += span_range(t.span()) + "\n";
    } else {
      out += "literal ";
      out += t.text();
      out += " " + span_range(t.span()) + "\n";
    }
  }
}

class Expander {
 public:
  Expander(const SourceFile& file, const ExpandOptions& options, std::FILE* err)
      : file_(file), options_(options), err_(err) {}

  // The text that stands for `item`, after the macro calls of its first
  // `skip` attributes of ours; empty in check mode.
  std::string expand(const FoundItem& item, int depth, size_t skip = 0);
  void dangling(const DanglingAttrs& d);
  void in_macro(const MacroTokens& m);
  void report(const Diagnostic& d);
  bool refused() const { return refused_; }
  std::string& streams() { return streams_; }

 private:
  const SourceFile& file_;
  const ExpandOptions& options_;
  std::FILE* err_;
  bool refused_ = false;
  std::string streams_;
};

void Expander::report(const Diagnostic& d) {
  if (d.level == "error") refused_ = true;
  std::string text = options_.json ? render_json(d, file_) : render_human(d, file_);
  std::fwrite(text.data(), 1, text.size(), err_);
}

void Expander::dangling(const DanglingAttrs& d) {
  Diagnostic diagnostic;
  diagnostic.message =
      d.in_block ? "expected statement after outer attribute" : "expected item after attributes";
  diagnostic.span = file_.span(d.lo, d.hi);
  report(diagnostic);
}

void Expander::in_macro(const MacroTokens& m) {
  Diagnostic d;
  d.level = "warning";
  d.message =
      "`invocation_handler` in a macro's tokens is not expanded: the compiler expands it once "
      "the macro has made its items";
  d.span = file_.span(m.mention, m.mention + 18);
  d.secondary.push_back(file_.span(m.lo, m.hi));
  report(d);
}

std::string Expander::expand(const FoundItem& item, int depth, size_t skip) {
  // The macro never looks into brace groups (from the compiler, the glue
  // hands them over unopened), so they are lexed without keeping their
  // contents; the printer lexes again what it copies. The streams show every
  // token.
  Result<TokenStream> trees = file_.lex_range(item.lo, item.hi, !options_.streams);
  if (!trees.ok()) {
    // The whole file lexed; a part of it cannot fail.
    Diagnostic d;
    d.message = trees.error().message;
    d.span = trees.error().start;
    report(d);
    return std::string(file_.text().substr(item.lo, item.hi - item.lo));
  }
  const size_t count = count_outer_attribute_trees(*trees);
  AttrAnalysis analysis = analyze_attributes(*trees, count, options_.cfg);
  MacroInput input = macro_input(analysis, *trees, count, skip);
  if (input.key_value) {
    Diagnostic d;
    d.message = "key-value macro attributes are not supported";
    d.span = input.call_site;
    report(d);
  }
  if (options_.streams) {
    streams_ += "call_site " + span_range(input.call_site) + "\nattr\n";
    dump_trees(streams_, input.attr);
    streams_ += "item\n";
    dump_trees(streams_, input.item);
    streams_ += "end\n";
  }

  TokenStream output = invocation_handler(input.attr, input.item, input.call_site);

  if (std::optional<Diagnostic> d = refusal(output)) {
    if (d->span && d->span->lo == input.call_site.lo && d->span->hi == input.call_site.hi) {
      d->notes.push_back("this error originates in the attribute macro `" + input.path +
                         "` (in Nightly builds, run with -Z macro-backtrace for more info)");
    }
    report(*d);
    // The item is gone; the compiler sees only the compile-error invocation.
    return "compile_error ! { " + std::string(output[2].stream()[0].text()) + " }";
  }

  PrintPlace place;
  place.start = item.lo;
  place.indent = indentation_at(file_, item.lo);
  const uint32_t eol = file_.line_end(item.lo);
  if (eol < file_.size() && file_.text()[eol] == '\r') place.newline = "\r\n";
  if (skip + 1 < analysis.ours_count) {
    // Another attribute of ours stays on the re-emitted handler: the compiler
    // expands it next, in place of the handler.
    if (depth >= kMaxNesting) {
      Diagnostic d;
      d.message = "more than " + std::to_string(kMaxNesting) +
                  " `invocation_handler` attributes on one item are not expanded";
      d.span = input.call_site;
      report(d);
    } else {
      place.nested.push_back(Replacement{item.lo, item.hi, expand(item, depth + 1, skip + 1)});
    }
  } else {
    // Handlers inside the handler: the compiler expands them in the output,
    // where they keep their own spans.
    std::string_view body = file_.text().substr(item.item_lo, item.hi - item.item_lo);
    FindResult inner;
    if (body.find("invocation_handler") != std::string_view::npos) {
      inner = find_handler_items(file_, item.item_lo, item.hi, options_.cfg);
    }
    for (const DanglingAttrs& d : inner.dangling) dangling(d);
    for (const MacroTokens& m : inner.in_macros) in_macro(m);
    for (const FoundItem& nested : inner.items) {
      if (depth >= kMaxNesting) {
        Diagnostic d;
        d.message = "`invocation_handler` items nested more than " + std::to_string(kMaxNesting) +
                    " deep are not expanded";
        d.span = file_.span(nested.lo, nested.item_lo);
        report(d);
        break;
      }
      std::string text = expand(nested, depth + 1);
      place.nested.push_back(Replacement{nested.lo, nested.hi, std::move(text)});
    }
  }
  if (options_.check || options_.streams) return {};
  return print_expansion(output, file_, place);
}

// Reads all of `f`; the error text when that fails.
std::optional<std::string> read_all(std::FILE* f, std::string& text) {
  char buffer[1 << 16];
  while (true) {
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(f)) {
    int e = errno;
    return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view dirs(path);
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

// `text` formatted by rustfmt, or nothing (with a warning on `err`).
std::optional<std::string> rustfmt(const std::string& text, std::FILE* err) {
  std::optional<std::string> program = find_on_path("rustfmt");
  if (!program) {
    std::fputs("warning: rustfmt is not on PATH; the output is not formatted\n\n", err);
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
    std::string command = "'" + *program + "' --edition 2021 < '" + temp + "' 2>&1";
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
      std::string formatted;
      read_all(p, formatted);
      if (::pclose(p) == 0) {
        result = std::move(formatted);
      } else {
        std::string message = "warning: rustfmt failed; the output is not formatted\n" + formatted;
        std::fwrite(message.data(), 1, message.size(), err);
      }
    }
  }
  std::filesystem::remove(temp);
  return result;
}

void write(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// A regular file mapped into memory: no copy of a large file is made.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<size_t>(st.st_size);
      if (size_ == 0) {
        data_ = "";
      } else {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
          data_ = static_cast<const char*>(p);
          mapped_ = true;
        }
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (mapped_) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return data_ != nullptr; }
  std::string_view text() const { return std::string_view(data_, size_); }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

int expand_source(const ExpandOptions& options, const SourceFile& file, std::FILE* out,
                  std::FILE* err);

}  // namespace

int expand_file(const ExpandOptions& options, std::FILE* in, std::FILE* out, std::FILE* err) {
  const bool from_stdin = options.path == "-";
  const std::string name = from_stdin ? "<stdin>" : options.path;
  if (!from_stdin) {
    MappedFile mapped(options.path);
    if (mapped.ok()) {
      return expand_source(options, SourceFile::borrowing(name, mapped.text()), out, err);
    }
  }
  // Standard input, and what cannot be mapped (a pipe, a directory: reading
  // it gives the error to show).
  std::string text;
  std::FILE* f = from_stdin ? in : std::fopen(options.path.c_str(), "rb");
  std::optional<std::string> failure;
  if (f == nullptr) {
    int e = errno;
    failure = std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
  } else {
    failure = read_all(f, text);
    if (!from_stdin) std::fclose(f);
  }
  if (failure) {
    SourceFile none(name, "");
    Diagnostic d;
    d.message = "couldn't read `" + name + "`: " + *failure;
    write(err, options.json ? render_json(d, none) : render_human(d, none));
    return kExitBadInput;
  }
  return expand_source(options, SourceFile(name, std::move(text)), out, err);
}

int expand_text(const ExpandOptions& options, const std::string& name, std::string text,
                std::FILE* out, std::FILE* err) {
  return expand_source(options, SourceFile(name, std::move(text)), out, err);
}

namespace {

int expand_source(const ExpandOptions& options, const SourceFile& file, std::FILE* out,
                  std::FILE* err) {
  const std::string& name = file.name();
  if (file.text().size() >= UINT32_MAX) {
    Diagnostic d;
    d.message = "couldn't read `" + name + "`: the file is 4 GiB or larger";
    SourceFile none(name, "");
    write(err, options.json ? render_json(d, none) : render_human(d, none));
    return kExitBadInput;
  }
  const size_t bad = find_invalid_utf8(file.text());
  if (bad != std::string::npos) {
    Diagnostic d;
    d.message = "couldn't read `" + name + "`: stream did not contain valid UTF-8";
    d.notes.push_back("invalid utf-8 at byte `" + std::to_string(bad) + "`");
    LineColumn at = file.locate(static_cast<uint32_t>(bad));
    std::string shown;
    if (options.json) {
      shown = render_json(d, file);
    } else {
      shown = render_human(d, file);
      // The position, without the line, which cannot be shown.
      shown.insert(shown.find('\n') + 1, " --> " + name + ":" + std::to_string(at.line) + ":" +
                                             std::to_string(at.column) + "\n");
    }
    write(err, shown);
    return kExitBadInput;
  }

  FindResult found = find_handler_items(file, 0, file.size(), options.cfg);
  if (found.fault) {
    const SourceScanner::Fault& fault = *found.fault;
    Diagnostic d;
    Result<TokenStream> lexed = file.lex_range(fault.lex_from, fault.lex_until);
    if (!lexed.ok()) {
      d.message = lexed.error().message;
      d.span = lexed.error().start;
    } else {
      d.message = fault.message;
      d.span = file.span(fault.offset, fault.offset + 1);
    }
    write(err, options.json ? render_json(d, file) : render_human(d, file));
    return kExitBadInput;
  }

  Expander expander(file, options, err);
  // Diagnostics come in the order of the file: those of the scan (attributes
  // with nothing after them, macros' tokens) before each item's own.
  size_t next_dangling = 0;
  size_t next_in_macro = 0;
  auto report_scan_before = [&](uint32_t offset) {
    while (true) {
      const bool d =
          next_dangling < found.dangling.size() && found.dangling[next_dangling].lo < offset;
      const bool m =
          next_in_macro < found.in_macros.size() && found.in_macros[next_in_macro].lo < offset;
      if (!d && !m) break;
      if (d && (!m || found.dangling[next_dangling].lo < found.in_macros[next_in_macro].lo)) {
        expander.dangling(found.dangling[next_dangling++]);
      } else {
        expander.in_macro(found.in_macros[next_in_macro++]);
      }
    }
  };
  const bool print_file = !options.check && !options.streams;
  std::string buffered;
  auto emit = [&](std::string_view piece) {
    if (options.fmt) {
      buffered.append(piece);
    } else {
      write(out, piece);
    }
  };
  uint32_t done = 0;
  for (const FoundItem& item : found.items) {
    report_scan_before(item.lo);
    std::string expansion = expander.expand(item, 0);
    if (!print_file) continue;
    emit(file.text().substr(done, item.lo - done));
    emit(expansion);
    done = item.hi;
  }
  report_scan_before(file.size() + 1);
  if (print_file) {
    emit(file.text().substr(done));
    if (options.fmt) {
      std::optional<std::string> formatted = rustfmt(buffered, err);
      write(out, formatted ? *formatted : buffered);
    }
  }
  if (options.streams) write(out, expander.streams());
  std::fflush(out);
  return expander.refused() ? kExitRefused : kExitOk;
}

}  // namespace

int run_expand(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  ExpandOptions options;
  std::optional<std::string> path;
  std::optional<std::string> tokens_path;
  auto usage_error = [&](const std::string& message) {
    std::string text = "error: " + message + "\n\n" + kUsage + "Try `tamblor-expand --help`.\n";
    write(err, text);
    return kExitBadInput;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      write(out, kHelp);
      return kExitOk;
    }
    if (arg == "-V" || arg == "--version") {
      write(out, std::string("tamblor-expand ") + TAMBLOR_VERSION + "\n");
      return kExitOk;
    }
    if (arg == "--check") {
      options.check = true;
    } else if (arg == "--fmt") {
      options.fmt = true;
    } else if (arg == "--streams") {
      options.streams = true;
    } else if (arg == "--error-format" || arg.substr(0, 15) == "--error-format=") {
      std::string_view value;
      if (arg == "--error-format") {
        if (i + 1 == argc) return usage_error("`--error-format` needs a value");
        value = argv[++i];
      } else {
        value = arg.substr(15);
      }
      if (value == "json") {
        options.json = true;
      } else if (value == "human") {
        options.json = false;
      } else {
        return usage_error("unknown error format `" + std::string(value) +
                           "` (expected `human` or `json`)");
      }
    } else if (arg == "--cfg" || arg.substr(0, 6) == "--cfg=") {
      std::string_view spec;
      if (arg == "--cfg") {
        if (i + 1 == argc) return usage_error("`--cfg` needs a value");
        spec = argv[++i];
      } else {
        spec = arg.substr(6);
      }
      if (!options.cfg.add_spec(spec)) {
        return usage_error("invalid `--cfg` argument: `" + std::string(spec) +
                           "` (expected `NAME` or `NAME=\"VALUE\"`)");
      }
    } else if (arg == "--tokens") {
      if (i + 1 == argc) return usage_error("`--tokens` needs a file");
      tokens_path = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option `" + std::string(arg) + "`");
    } else if (path) {
      return usage_error("more than one input file");
    } else {
      path = std::string(arg);
    }
  }
  if (tokens_path) {
    if (path) return usage_error("`--tokens` takes one file and no other input");
    return run_tokens_dump(*tokens_path, out, err);
  }
  if (!path) return usage_error("no input file");
  options.path = *path;
  return expand_file(options, in, out, err);
}

}  // namespace tamblor::cli
