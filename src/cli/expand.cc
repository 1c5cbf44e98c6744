#include "cli/expand.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <algorithm>
#include <cctype>

#include "cli/crate_expand.h"
#include "cli/diagnostic_render.h"
#include "cli/expansion_printer.h"
#include "cli/item_attrs.h"
#include "cli/item_walker.h"
#include "cli/manifest.h"
#include "cli/process.h"
#include "cli/source_file.h"
#include "cli/tokens_dump.h"
#include "front/literal_value.h"
#include "front/unicode.h"
#include "lib/invocation_handler.h"
#include "tokens/builder.h"

#ifndef TAMBLOR_VERSION
#define TAMBLOR_VERSION "unknown"
#endif

namespace tamblor::cli {
namespace {

// Handlers inside handlers (a handler in a handler's body) are expanded down
// to this depth.
constexpr int kMaxNesting = 64;

// Files from this size are lexed with up to this many threads.
constexpr size_t kThreadedLexing = size_t{4} << 20;
constexpr size_t kMaxLexingThreads = 8;

constexpr const char* kUsage =
    "usage: tamblor-expand [OPTIONS] FILE\n"
    "       tamblor-expand [OPTIONS] [PACKAGE OPTIONS] [ITEM]\n"
    "       tamblor-expand --check [OPTIONS] FILE|DIR...\n"
    "       tamblor-expand --tokens FILE\n";

constexpr const char* kHelp =
    "tamblor-expand: shows what #[invocation_handler] turns a module's handlers into,\n"
    "and checks them, without building the crate.\n"
    "\n"
    "Usage: tamblor-expand [OPTIONS] FILE      (FILE `-` is standard input)\n"
    "       tamblor-expand --check [OPTIONS] FILE|DIR...\n"
    "       tamblor-expand --tokens FILE       (the token trees of FILE)\n"
    "\n"
    "Prints FILE with every item that carries #[invocation_handler] replaced by the\n"
    "macro's expansion; the rest of the file is printed as written. A handler the\n"
    "macro refuses becomes its compile_error! invocation and its diagnostic is printed\n"
    "on standard error, as the compiler prints it. The file is read as the compiler\n"
    "reads it for its edition, and `cfg` is judged on the compiler's configuration.\n"
    "\n"
    "Options:\n"
    "  --check               expand nothing; print only the diagnostics, of every\n"
    "                        FILE and of every .rs file under each DIR\n"
    "  --edition EDITION     2015, 2018, 2021 or 2024; by default the edition of the\n"
    "                        package in the nearest Cargo.toml (2015 when it names\n"
    "                        none), else 2021\n"
    "  --error-format=FMT    `human` (the default) or `json` (one object per line)\n"
    "  --fmt                 format the output with rustfmt if on PATH\n"
    "  --cfg SPEC            set a configuration option, as rustc's --cfg (`test`,\n"
    "                        'feature=\"x\"'), beside what `rustc --print cfg` prints\n"
    "                        for the toolchain on PATH\n"
    "  --target TRIPLE       judge `cfg` for this target instead of the host\n"
    "  --extern NAME         a crate that paths may start with, beside those the\n"
    "                        package's Cargo.toml names (rustc's NAME=PATH too)\n"
    "  --streams             print the two token streams each handler's macro call\n"
    "                        receives, instead of the expansion\n"
    "  -h, --help            print this help\n"
    "  -V, --version         print the version\n"
    "\n"
    "Package mode: with no FILE, in a cargo package (or with --manifest-path), the\n"
    "crate of one of its targets is expanded as cargo builds it: its modules are\n"
    "read from the target's root file as the compiler finds them, and printed\n"
    "inlined in one text (with --check, checked, each file named). ITEM (a path\n"
    "such as `handlers::greeting`) prints only that item or module.\n"
    "  --manifest-path PATH  the package's Cargo.toml\n"
    "  -p, --package NAME    the package of the workspace to expand\n"
    "  --lib                 the library (the default, else the only binary)\n"
    "  --bin NAME, --example NAME, --test NAME, --bench NAME\n"
    "                        that target\n"
    "  --tests               the crate built as a test: `cfg(test)` holds, tests stay\n"
    "  -F, --features LIST   enable these features (commas or spaces between them)\n"
    "  --all-features        enable every feature\n"
    "  --no-default-features do not enable the `default` feature\n"
    "\n"
    "Exit status: 0 when every handler expands, 1 when the macro refuses one, 2 when\n"
    "an input cannot be used (unreadable, not UTF-8, not lexable, not parsable as\n"
    "items); with several inputs, the highest.\n";

// The diagnostic of a refused handler: the macro's output is then exactly
// `compile_error ! { "message" }`.
std::optional<Diagnostic> refusal(const TokenStream& output) {
  if (output.size() != 3 || !output[0].is_ident("compile_error") || !output[1].is_punct('!') ||
      !output[2].is_group(Delimiter::Brace) || output[2].stream().size() != 1 ||
      !output[2].stream()[0].is_literal()) {
    return std::nullopt;
  }
  Diagnostic d;
  string_literal_value(output[2].stream()[0].text(), d.message);
  const Span start = output[0].span();
  const Span end = output[2].span();
  d.span = end.hi >= start.lo && end.lo >= start.lo ? start.join(end) : start;
  return d;
}

// `output` with its `#[no_mangle]` written `#[unsafe(no_mangle)]`, as the
// 2024 edition asks of code written in it: the macro's own output is read
// as the macro crate's edition, its printed text as the file's.
TokenStream with_unsafe_attributes(const TokenStream& output) {
  TokenStream out;
  out.reserve(output.size() + 4);
  const std::vector<TokenTree> trees = trees_of(output);
  for (size_t i = 0; i < trees.size(); ++i) {
    const TokenTree t = trees[i];
    if (t.is_punct('#') && i + 1 < trees.size() && trees[i + 1].is_group(Delimiter::Bracket) &&
        trees[i + 1].stream().size() == 1 && trees[i + 1].stream()[0].is_ident("no_mangle")) {
      const TokenTree group = trees[i + 1];
      const Span span = group.span();
      TokenBuilder b(out, span);
      b.push(t).open(Delimiter::Bracket, span).ident("unsafe", span);
      b.open(Delimiter::Parenthesis, span).push(group.stream()[0]).close().close();
      ++i;
      continue;
    }
    out.push_back(t);
  }
  return out;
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
  Expander(const SourceFile& file, const ExpandOptions& options, const TokenStream& stream,
           ItemWalker& walker, CfgSource& cfg, const MacroPaths& paths, std::FILE* err)
      : file_(file),
        options_(options),
        stream_(stream),
        walker_(walker),
        cfg_(cfg),
        paths_(paths),
        err_(err) {}

  // The text that stands for `item`, after the macro calls of its first
  // `skip` attributes of ours; empty in check mode.
  std::string expand(const FoundItem& item, int depth, size_t skip = 0);
  void dangling(const DanglingAttrs& d);
  void in_macro(const MacroTokens& m);
  void unknown(const UnknownPath& u);
  void report(const Diagnostic& d);
  bool refused() const { return refused_; }
  std::string& streams() { return streams_; }
  // In a crate, two handlers of one module define `invoke` twice, and two
  // of the crate export the symbol twice.
  void count_modules(ModuleHooks* hooks) { hooks_ = hooks; }

 private:
  const SourceFile& file_;
  const ExpandOptions& options_;
  const TokenStream& stream_;
  ItemWalker& walker_;
  CfgSource& cfg_;
  const MacroPaths& paths_;
  std::FILE* err_;
  bool refused_ = false;
  std::string streams_;
  ModuleHooks* hooks_ = nullptr;
  // The handlers expanded in each module of the file.
  std::map<std::string, int> invokes_;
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
  const std::string_view mention = file_.text().substr(m.mention);
  size_t length = 0;
  while (length < mention.size() &&
         (std::isalnum(static_cast<unsigned char>(mention[length])) || mention[length] == '_')) {
    ++length;
  }
  d.span = file_.span(m.mention, m.mention + static_cast<uint32_t>(length));
  d.secondary.push_back(file_.span(m.lo, m.hi));
  report(d);
}

void Expander::unknown(const UnknownPath& u) {
  Diagnostic d;
  if (!u.error.empty()) {
    // A path that resolves to nothing in the crate: the compiler's error.
    d.message = u.error;
    d.code = u.code;
    d.span = file_.span(u.lo, u.hi);
    report(d);
    return;
  }
  d.level = "warning";
  d.message = "`" + u.path +
              "` is not expanded: the file names no crate, module or import that its path "
              "starts with";
  d.span = file_.span(u.lo, u.hi);
  report(d);
}

std::string Expander::expand(const FoundItem& item, int depth, size_t skip) {
  // The macro never looks into brace groups (from the compiler, the glue
  // hands them over unopened), so it is handed the item as the walk lexed
  // it; the printer lexes again what it copies. The streams show every
  // token, lexed again whole.
  TokenView trees(&stream_, item.begin, item.end);
  Result<TokenStream> whole = TokenStream();
  if (options_.streams) {
    whole = file_.lex_range(item.lo, item.hi);
    if (!whole.ok()) {
      // The whole file lexed; a part of it cannot fail.
      Diagnostic d;
      d.message = whole.error().message;
      d.span = whole.error().start;
      report(d);
      return std::string(file_.text().substr(item.lo, item.hi - item.lo));
    }
    trees = *whole;
  }
  const size_t count = count_outer_attribute_trees(trees);
  AttrAnalysis analysis = analyze_attributes(trees, count, cfg_, paths_);
  MacroInput input = macro_input(analysis, trees, count, skip);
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

  // Each expansion defines `invoke`: a second one in the same module (a
  // second attribute of ours on the item, or another handler) is the
  // compiler's error at the attribute that made it.
  if (hooks_ != nullptr && hooks_->invokes != nullptr && ++*hooks_->invokes == 2) {
    Diagnostic d;
    d.message = "symbol `invoke` is already defined";
    d.span = input.call_site;
    *hooks_->symbol_error = options_.json ? render_json(d, file_) : render_human(d, file_);
  }
  if (skip > 0 || (hooks_ != nullptr && depth == 0 && ++invokes_[item.module] > 1)) {
    Diagnostic d;
    d.code = "E0428";
    d.message = "the name `invoke` is defined multiple times";
    d.span = input.call_site;
    d.notes.push_back("`invoke` must be defined only once in the value namespace of this module");
    report(d);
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
  } else if (item.body != syntax::kNoToken && !stream_.tree(item.body).is_opaque()) {
    // Handlers inside the handler: the compiler expands them in the output,
    // where they keep their own spans.
    WalkResult inner = walker_.walk_body(item.body);
    for (const DanglingAttrs& d : inner.dangling) dangling(d);
    for (const MacroTokens& m : inner.in_macros) in_macro(m);
    for (const UnknownPath& u : inner.unknown) unknown(u);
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
  if (file_.edition() >= Edition::k2024) {
    return print_expansion(with_unsafe_attributes(output), file_, place);
  }
  return print_expansion(output, file_, place);
}

// The system's error `e` as the compiler words it.
std::string os_error(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

// Reads all of `f`; the error text when that fails.
std::optional<std::string> read_all(std::FILE* f, std::string& text) {
  char buffer[1 << 16];
  while (true) {
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(f)) return os_error(errno);
  return std::nullopt;
}

// `text` formatted by rustfmt, or nothing (with a warning on `err`).
std::optional<std::string> rustfmt(const std::string& text, Edition edition, std::FILE* err) {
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
    const std::string command = shell_quoted(*program) + " --edition " +
                                std::string(edition_name(edition)) + " < " + shell_quoted(temp) +
                                " 2>&1";
    if (std::optional<CommandOutput> formatted = run_command(command)) {
      if (formatted->succeeded) {
        result = std::move(formatted->text);
      } else {
        std::string message =
            "warning: rustfmt failed; the output is not formatted\n" + formatted->text;
        std::fwrite(message.data(), 1, message.size(), err);
      }
    }
  }
  std::filesystem::remove(temp);
  return result;
}

void write(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// Reports that the input `name` could not be read, for `failure`.
int unreadable(const ExpandOptions& options, const std::string& name, const std::string& failure,
               std::FILE* err) {
  SourceFile none(name, "");
  Diagnostic d;
  d.message = "couldn't read `" + name + "`: " + failure;
  write(err, options.json ? render_json(d, none) : render_human(d, none));
  return kExitBadInput;
}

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

// The package facts an input is read with: its edition and the crates its
// manifest names; in package mode, how its modules are loaded.
struct InputContext {
  Edition edition = Edition::k2021;
  std::vector<std::string> crates;
  ModuleHooks* hooks = nullptr;
};

InputContext context_for(const ExpandOptions& options, const std::filesystem::path& file) {
  InputContext c;
  std::optional<PackageManifest> manifest = find_package_manifest(file);
  if (manifest) {
    c.edition = manifest->edition;
    c.crates = std::move(manifest->dependencies);
  }
  if (options.edition) c.edition = *options.edition;
  return c;
}

int expand_source(const ExpandOptions& options, SourceFile& file, const InputContext& context,
                  CfgSource& cfg, std::FILE* out, std::FILE* err);

CfgSource cfg_source(const ExpandOptions& options) {
  if (!options.ask_rustc) return CfgSource(options.cfg);
  return CfgSource::from_rustc(options.target, options.extra_cfg);
}

int expand_path(const ExpandOptions& options, CfgSource& cfg, std::FILE* in, std::FILE* out,
                std::FILE* err) {
  const bool from_stdin = options.path == "-";
  const std::string name = from_stdin ? "<stdin>" : options.path;
  std::error_code ec;
  const InputContext context =
      context_for(options, from_stdin ? std::filesystem::current_path(ec) / "<stdin>.rs"
                                      : std::filesystem::path(options.path));
  if (!from_stdin) {
    MappedFile mapped(options.path);
    if (mapped.ok()) {
      SourceFile file = SourceFile::borrowing(name, mapped.text());
      return expand_source(options, file, context, cfg, out, err);
    }
  }
  // Standard input, and what cannot be mapped (a pipe, a directory: reading
  // it gives the error to show).
  std::string text;
  std::FILE* f = from_stdin ? in : std::fopen(options.path.c_str(), "rb");
  std::optional<std::string> failure;
  if (f == nullptr) {
    failure = os_error(errno);
  } else {
    failure = read_all(f, text);
    if (!from_stdin) std::fclose(f);
  }
  if (failure) return unreadable(options, name, *failure, err);
  SourceFile file(name, std::move(text));
  return expand_source(options, file, context, cfg, out, err);
}

// A file or folder to check, or one that could not be listed (`failure`).
struct CheckInput {
  std::string path;
  std::optional<std::string> failure;
};

// Every `.rs` file under `dir` and every folder below it that cannot be
// listed, in a fixed order; hidden folders and cargo's `target` folders hold
// no sources of the package. Symbolic links to folders are not followed.
void rust_files_under(const std::filesystem::path& dir, std::vector<CheckInput>& found) {
  std::vector<std::filesystem::path> pending{dir};
  const size_t first = found.size();
  while (!pending.empty()) {
    const std::filesystem::path folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const std::filesystem::path& path = it->path();
      const std::string leaf = path.filename().string();
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
        if (!leaf.empty() && leaf[0] != '.' && leaf != "target") pending.push_back(path);
      } else if (path.extension() == ".rs") {
        found.push_back(CheckInput{path.string(), std::nullopt});
      }
    }
    if (ec) found.push_back(CheckInput{folder.string(), os_error(ec.value())});
  }
  std::sort(found.begin() + static_cast<std::ptrdiff_t>(first), found.end(),
            [](const CheckInput& a, const CheckInput& b) { return a.path < b.path; });
}

}  // namespace

int expand_file(const ExpandOptions& options, std::FILE* in, std::FILE* out, std::FILE* err) {
  CfgSource cfg = cfg_source(options);
  return expand_path(options, cfg, in, out, err);
}

int expand_text(const ExpandOptions& options, const std::string& name, std::string text,
                std::FILE* out, std::FILE* err) {
  SourceFile file(name, std::move(text));
  InputContext context;
  if (options.edition) context.edition = *options.edition;
  CfgSource cfg = cfg_source(options);
  return expand_source(options, file, context, cfg, out, err);
}

int check_inputs(const ExpandOptions& options, const std::vector<std::string>& inputs,
                 std::FILE* in, std::FILE* err) {
  CfgSource cfg = cfg_source(options);
  int status = kExitOk;
  ExpandOptions one = options;
  one.check = true;
  for (const std::string& input : inputs) {
    std::error_code ec;
    std::vector<CheckInput> files;
    if (input != "-" && std::filesystem::is_directory(input, ec)) {
      rust_files_under(input, files);
    } else {
      files.push_back(CheckInput{input, std::nullopt});
    }
    for (const CheckInput& file : files) {
      if (file.failure) {
        status = std::max(status, unreadable(one, file.path, *file.failure, err));
        continue;
      }
      one.path = file.path;
      status = std::max(status, expand_path(one, cfg, in, nullptr, err));
    }
  }
  return status;
}

namespace {

// The byte offsets, in the lexer's text, where `word` stands in the file:
// anywhere for the macro's own name (a mention in a string or a comment
// keeps its groups too, which costs only memory), as a whole word for an
// alias.
void find_mentions(const SourceFile& file, std::string_view word, bool whole_word,
                   std::vector<uint32_t>& out) {
  const std::string_view text = file.text();
  auto is_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  for (size_t from = 0; from + word.size() <= text.size();) {
    const void* hit = ::memmem(text.data() + from, text.size() - from, word.data(), word.size());
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    from = at + word.size();
    if (whole_word && ((at > 0 && is_word(text[at - 1])) ||
                       (at + word.size() < text.size() && is_word(text[at + word.size()])))) {
      continue;
    }
    out.push_back(file.source_offset(static_cast<uint32_t>(at)));
  }
}

// The file lexed with its brace groups skipped but for those around a
// mention of the macro.
Result<TokenStream> lex_for_walk(const SourceFile& file, const MacroPaths& paths, bool modules,
                                 List<uint32_t>& inner_groups) {
  std::vector<uint32_t> mentions;
  find_mentions(file, "invocation_handler", false, mentions);
  for (const std::string& alias : paths.aliases) find_mentions(file, alias, true, mentions);
  // In a crate, the groups around module declarations too.
  if (modules) find_mentions(file, "mod", true, mentions);
  std::sort(mentions.begin(), mentions.end());
  inner_groups.clear();
  LexOptions options;
  options.opaque_braces = true;
  options.keep_around = mentions.data();
  options.keep_around_count = mentions.size();
  options.inner_attribute_groups = &inner_groups;
  // A large file's brace groups are found by several threads first.
  if (file.size() >= kThreadedLexing) {
    options.threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxLexingThreads);
  }
  return file.lex_range(0, file.size(), options);
}

void report_lex_error(const ExpandOptions& options, const SourceFile& file, const Error& e,
                      std::FILE* err) {
  Diagnostic d;
  d.message = e.message;
  d.span = e.start;
  if (e.end.lo != e.start.lo || e.end.hi != e.start.hi) d.leading_primary = e.end;
  write(err, options.json ? render_json(d, file) : render_human(d, file));
}

int expand_source(const ExpandOptions& options, SourceFile& file, const InputContext& context,
                  CfgSource& cfg, std::FILE* out, std::FILE* err) {
  const std::string& name = file.name();
  if (file.text().size() >= UINT32_MAX) {
    return unreadable(options, name, "the file is 4 GiB or larger", err);
  }
  // ASCII text, as the source's index found it, is valid UTF-8.
  const size_t bad = file.source().ascii() && file.text().substr(0, 3) != "\xEF\xBB\xBF"
                         ? std::string::npos
                         : find_invalid_utf8(file.text());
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
  file.set_edition(context.edition);

  ModuleHooks* const hooks = context.hooks;
  std::string* const sink = hooks != nullptr ? hooks->sink : nullptr;
  auto put = [&](std::string_view piece) {
    if (sink != nullptr) {
      sink->append(piece);
    } else if (out != nullptr) {
      write(out, piece);
    }
  };
  const bool modules = hooks != nullptr;
  MacroPaths paths;
  paths.known.insert(context.crates.begin(), context.crates.end());
  paths.known.insert(options.crates.begin(), options.crates.end());
  if (hooks != nullptr) {
    paths.resolver = hooks->resolver;
    paths.module = hooks->module;
    paths.aliases.insert(hooks->aliases.begin(), hooks->aliases.end());
    paths.aliases.erase("invocation_handler");
  }
  // What the file's modules declare, for the crate's resolver; all of it
  // unknown when the file is not walked through.
  auto give_facts = [&](const std::vector<ScopeEvent>& events, bool whole) {
    if (hooks == nullptr || !hooks->facts) return;
    if (whole) {
      hooks->facts(events);
      return;
    }
    std::vector<ScopeEvent> some = events;
    ScopeEvent opaque;
    opaque.kind = ScopeEvent::Kind::Opaque;
    some.push_back(opaque);
    hooks->facts(some);
  };
  List<uint32_t> inner_groups;
  Result<TokenStream> lexed = lex_for_walk(file, paths, modules, inner_groups);
  if (!lexed.ok()) {
    report_lex_error(options, file, lexed.error(), err);
    return kExitBadInput;
  }
  std::vector<uint32_t> mod_words;
  if (modules) find_mentions(file, "mod", true, mod_words);
  if (file.text().find("invocation_handler") == std::string_view::npos && mod_words.empty()) {
    // Without the macro's name the file holds no handler (an alias is
    // imported by that name): it comes back as it is, whatever it holds.
    if (!options.check && !options.streams) {
      put(file.text());
      if (out != nullptr) std::fflush(out);
    }
    give_facts({}, !may_hold_glob(file.text()));
    return kExitOk;
  }
  // The walk learns the names the file gives the macro and the modules and
  // imports its paths may start with; when it learns new ones, it walks
  // again with them known from the start (lexing again to keep the groups
  // around an alias).
  std::optional<ItemWalker> walker;
  WalkResult found;
  for (int round = 0; round < 4; ++round) {
    walker.emplace(file, *lexed, inner_groups, file.edition(), cfg, paths);
    walker->collect_modules(modules);
    found = walker->walk_file();
    const bool new_aliases = found.names.aliases.size() > paths.aliases.size();
    const bool new_names = !found.unknown.empty() && found.names.known.size() > paths.known.size();
    if (!new_aliases && !new_names) break;
    paths = found.names;
    if (new_aliases) {
      walker.reset();
      lexed = lex_for_walk(file, paths, modules, inner_groups);
      if (!lexed.ok()) {
        report_lex_error(options, file, lexed.error(), err);
        return kExitBadInput;
      }
    }
  }
  paths = found.names;
  give_facts(found.scope, !found.error);
  if (cfg.failed()) {
    Diagnostic d;
    d.message = cfg.note();
    write(err, options.json ? render_json(d, file) : render_human(d, file));
    return kExitBadInput;
  }
  if (found.error) {
    // The compiler stops here too, and expands nothing. Its error is
    // reported as it words it; a fault this reader words its own way is a
    // warning, the compiler's error being the one to read.
    Diagnostic d;
    d.span = found.error->start;
    if (found.error_is_compilers) {
      d.message = found.error->message;
      write(err, options.json ? render_json(d, file) : render_human(d, file));
      return kExitBadInput;
    }
    d.level = "warning";
    d.message = "the file's items cannot be read past here (" + found.error->message +
                "): nothing is expanded";
    write(err, options.json ? render_json(d, file) : render_human(d, file));
    if (!options.check && !options.streams) put(file.text());
    return kExitOk;
  }

  Expander expander(file, options, *lexed, *walker, cfg, paths, err);
  expander.count_modules(hooks);
  // Diagnostics come in the order of the file: those of the walk (attributes
  // with nothing after them, macros' tokens, paths not known) before each
  // item's own.
  size_t next_dangling = 0;
  size_t next_in_macro = 0;
  size_t next_unknown = 0;
  auto report_walk_before = [&](uint32_t offset) {
    while (true) {
      uint32_t best = UINT32_MAX;
      int which = -1;
      if (next_dangling < found.dangling.size() && found.dangling[next_dangling].lo < best) {
        best = found.dangling[next_dangling].lo;
        which = 0;
      }
      if (next_in_macro < found.in_macros.size() && found.in_macros[next_in_macro].lo < best) {
        best = found.in_macros[next_in_macro].lo;
        which = 1;
      }
      if (next_unknown < found.unknown.size() && found.unknown[next_unknown].lo < best) {
        best = found.unknown[next_unknown].lo;
        which = 2;
      }
      if (which < 0 || best >= offset) break;
      if (which == 0) expander.dangling(found.dangling[next_dangling++]);
      if (which == 1) expander.in_macro(found.in_macros[next_in_macro++]);
      if (which == 2) expander.unknown(found.unknown[next_unknown++]);
    }
  };
  const bool print_file = !options.check && !options.streams && (out != nullptr || sink != nullptr);
  std::string buffered;
  auto emit = [&](std::string_view piece) {
    if (options.fmt && sink == nullptr) {
      buffered.append(piece);
    } else {
      put(piece);
    }
  };
  uint32_t done = 0;
  // The handlers and, in a crate, the module declarations, in the file's
  // order; each module's file is expanded where it is declared.
  size_t next_module = 0;
  auto modules_before = [&](uint32_t offset) {
    for (; next_module < found.modules.size() && found.modules[next_module].lo < offset;
         ++next_module) {
      const ModuleDecl& decl = found.modules[next_module];
      report_walk_before(decl.lo);
      std::string text = hooks->load(decl, file);
      if (!print_file) continue;
      emit(file.text().substr(done, decl.lo - done));
      emit(text);
      done = decl.hi;
    }
  };
  for (const FoundItem& item : found.items) {
    modules_before(item.lo);
    report_walk_before(item.lo);
    std::string expansion = expander.expand(item, 0);
    if (!print_file) continue;
    emit(file.text().substr(done, item.lo - done));
    emit(expansion);
    done = item.hi;
  }
  modules_before(UINT32_MAX);
  report_walk_before(UINT32_MAX);
  if (!cfg.note().empty() && !options.target.empty()) {
    Diagnostic d;
    d.level = "warning";
    d.message = cfg.note();
    expander.report(d);
  }
  if (print_file) {
    emit(file.text().substr(done));
    if (options.fmt && sink == nullptr) {
      std::optional<std::string> formatted = rustfmt(buffered, file.edition(), err);
      write(out, formatted ? *formatted : buffered);
    }
  }
  if (options.streams) put(expander.streams());
  if (out != nullptr) std::fflush(out);
  return expander.refused() ? kExitRefused : kExitOk;
}

}  // namespace

std::string format_with_rustfmt(const std::string& text, Edition edition, std::FILE* err) {
  std::optional<std::string> formatted = rustfmt(text, edition, err);
  return formatted ? std::move(*formatted) : text;
}

int expand_module(const ExpandOptions& options, SourceFile& file, Edition edition,
                  std::vector<std::string> crates, CfgSource& cfg, ModuleHooks& hooks,
                  std::FILE* err) {
  InputContext context;
  context.edition = edition;
  context.crates = std::move(crates);
  context.hooks = &hooks;
  return expand_source(options, file, context, cfg, nullptr, err);
}

int run_expand(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  ExpandOptions options;
  options.ask_rustc = true;
  std::vector<std::string> inputs;
  std::optional<std::string> tokens_path;
  CrateRequest crate;
  bool package_options = false;
  auto usage_error = [&](const std::string& message) {
    std::string text = "error: " + message + "\n\n" + kUsage + "Try `tamblor-expand --help`.\n";
    write(err, text);
    return kExitBadInput;
  };
  // The value of an option written `--name VALUE` or `--name=VALUE`.
  auto value_of = [&](std::string_view arg, std::string_view option, int& i,
                      std::string_view& value) {
    if (arg == option) {
      if (i + 1 == argc) return false;
      value = argv[++i];
      return true;
    }
    value = arg.substr(option.size() + 1);
    return true;
  };
  auto is_option = [](std::string_view arg, std::string_view option) {
    return arg == option || (arg.size() > option.size() && arg.substr(0, option.size()) == option &&
                             arg[option.size()] == '=');
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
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
    } else if (is_option(arg, "--error-format")) {
      if (!value_of(arg, "--error-format", i, value)) {
        return usage_error("`--error-format` needs a value");
      }
      if (value == "json") {
        options.json = true;
      } else if (value == "human") {
        options.json = false;
      } else {
        return usage_error("unknown error format `" + std::string(value) +
                           "` (expected `human` or `json`)");
      }
    } else if (is_option(arg, "--edition")) {
      if (!value_of(arg, "--edition", i, value)) return usage_error("`--edition` needs a value");
      Edition edition;
      if (!parse_edition(value, edition)) {
        return usage_error("unknown edition `" + std::string(value) +
                           "` (expected 2015, 2018, 2021 or 2024)");
      }
      options.edition = edition;
    } else if (is_option(arg, "--target")) {
      if (!value_of(arg, "--target", i, value) || value.empty()) {
        return usage_error("`--target` needs a value");
      }
      options.target = std::string(value);
    } else if (is_option(arg, "--cfg")) {
      if (!value_of(arg, "--cfg", i, value)) return usage_error("`--cfg` needs a value");
      if (!options.cfg.add_spec(value) || !options.extra_cfg.add_spec(value)) {
        return usage_error("invalid `--cfg` argument: `" + std::string(value) +
                           "` (expected `NAME` or `NAME=\"VALUE\"`)");
      }
    } else if (is_option(arg, "--extern")) {
      if (!value_of(arg, "--extern", i, value) || value.empty()) {
        return usage_error("`--extern` needs a value");
      }
      // `NAME` or rustc's `NAME=PATH`: a crate that paths may start with.
      options.crates.emplace_back(value.substr(0, value.find('=')));
    } else if (is_option(arg, "--manifest-path")) {
      if (!value_of(arg, "--manifest-path", i, value) || value.empty()) {
        return usage_error("`--manifest-path` needs a value");
      }
      crate.manifest_path = std::string(value);
      package_options = true;
    } else if (arg == "-p" || is_option(arg, "--package")) {
      if (arg == "-p") {
        if (i + 1 == argc) return usage_error("`-p` needs a value");
        value = argv[++i];
      } else if (!value_of(arg, "--package", i, value)) {
        return usage_error("`--package` needs a value");
      }
      crate.package = std::string(value);
      package_options = true;
    } else if (arg == "--lib") {
      crate.kind = "lib";
      package_options = true;
    } else if (arg == "--tests") {
      crate.tests = true;
      package_options = true;
    } else if (is_option(arg, "--bin") || is_option(arg, "--test") || is_option(arg, "--example") ||
               is_option(arg, "--bench")) {
      const std::string_view option = arg.substr(0, arg.find('='));
      if (!value_of(arg, option, i, value) || value.empty()) {
        return usage_error("`" + std::string(option) + "` needs a target name");
      }
      crate.kind = std::string(option.substr(2));
      crate.name = std::string(value);
      package_options = true;
    } else if (arg == "-F" || is_option(arg, "--features")) {
      if (arg == "-F") {
        if (i + 1 == argc) return usage_error("`-F` needs a value");
        value = argv[++i];
      } else if (!value_of(arg, "--features", i, value)) {
        return usage_error("`--features` needs a value");
      }
      crate.features.features.emplace_back(value);
      package_options = true;
    } else if (arg == "--all-features") {
      crate.features.all = true;
      package_options = true;
    } else if (arg == "--no-default-features") {
      crate.features.no_default = true;
      package_options = true;
    } else if (arg == "--tokens") {
      if (i + 1 == argc) return usage_error("`--tokens` needs a file");
      tokens_path = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option `" + std::string(arg) + "`");
    } else {
      inputs.emplace_back(arg);
    }
  }
  if (tokens_path) {
    if (!inputs.empty()) return usage_error("`--tokens` takes one file and no other input");
    return run_tokens_dump(*tokens_path, out, err);
  }
  // In package mode, an argument that names no file and reads as a path is
  // the item to print.
  if (inputs.size() == 1 && inputs[0] != "-" && inputs[0].find('.') == std::string::npos &&
      inputs[0].find('/') == std::string::npos) {
    std::error_code ec;
    const std::string& arg = inputs[0];
    bool path_like = !arg.empty();
    for (size_t k = 0; k < arg.size() && path_like; ++k) {
      const char c = arg[k];
      path_like = std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
                  (c == ':' && k + 1 < arg.size() && arg[k + 1] == ':') ||
                  (c == ':' && k > 0 && arg[k - 1] == ':');
    }
    if (path_like && !std::filesystem::exists(arg, ec)) {
      crate.item = arg;
      inputs.clear();
      package_options = true;
    }
  }
  if (package_options && !inputs.empty()) {
    return usage_error("package options and input files cannot be given together");
  }
  if (inputs.empty()) {
    if (!crate.item.empty() && options.check) {
      return usage_error("`--check` prints no item (leave out ITEM)");
    }
    std::error_code ec;
    if (!package_options && !find_manifest(std::filesystem::current_path(ec))) {
      // Neither a file nor a package to expand.
      return usage_error("no input file");
    }
    return expand_crate(options, crate, out, err);
  }
  if (options.check) return check_inputs(options, inputs, in, err);
  if (inputs.size() > 1) return usage_error("more than one input file (`--check` takes several)");
  options.path = inputs[0];
  return expand_file(options, in, out, err);
}

}  // namespace tamblor::cli
