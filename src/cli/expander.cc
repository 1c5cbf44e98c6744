#include "cli/expander.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/diagnostic_render.h"
#include "cli/expansion_printer.h"
#include "cli/item_attrs.h"
#include "cli/item_walker.h"
#include "cli/lex_report.h"
#include "cli/output.h"
#include "cli/process.h"
#include "cli/source_lexing.h"
#include "cli/tokens_dump.h"
#include "front/unicode.h"
#include "lib/invocation_handler.h"
#include "tokens/builder.h"
#include "tokens/source_text.h"

namespace tamblor::cli {
namespace {

// Handlers inside handlers (a handler in a handler's body) are expanded down
// to this depth.
constexpr int kMaxNesting = 64;

// Files from this size are lexed with up to this many threads.
constexpr size_t kThreadedLexing = size_t{4} << 20;
constexpr size_t kMaxLexingThreads = 16;
// A file of this many times kThreadedLexing bytes or more is expanded in
// pieces of kThreadedLexing bytes, each lexed by several threads.
constexpr size_t kThreadedPiecesFrom = 12;

// The diagnostic of the error `e` that refused a handler: it spans from
// its start to its end.
Diagnostic refusal(const MacroError& e) {
  Diagnostic d;
  d.message = e.message;
  d.span = e.end.hi >= e.start.lo && e.end.lo >= e.start.lo ? e.start.join(e.end) : e.start;
  return d;
}

// The compile-error invocation that the compiler sees in place of a
// refused handler.
std::string compile_error_text(const MacroError& e) {
  TokenStream message;
  message.push_string_literal(e.message, e.end);
  return "compile_error ! { " + std::string(message[0].text()) + " }";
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

class Expander {
 public:
  Expander(const std::string& name, const SourceText& file, Edition edition,
           const ExpandOptions& options, const TokenStream& stream, ItemWalker& walker,
           CfgSource& cfg, const MacroPaths& paths, std::FILE* err)
      : name_(name),
        file_(file),
        edition_(edition),
        options_(options),
        stream_(stream),
        walker_(walker),
        cfg_(cfg),
        paths_(paths),
        err_(err) {}

  // The text that stands for `item`, after the macro calls of its first
  // `skip` attributes of ours; empty in check mode.
  // `stacked` is the item's attributes, as the call for its first
  // attribute of ours analysed them.
  std::string expand(const FoundItem& item, int depth, size_t skip = 0,
                     const AttrAnalysis* stacked = nullptr);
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
  const std::string& name_;
  const SourceText& file_;
  Edition edition_;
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
  write(err_, render(d, name_, file_, options_.json, options_.color));
}

void Expander::dangling(const DanglingAttrs& d) {
  Diagnostic diagnostic;
  diagnostic.message =
      d.in_block ? "expected statement after outer attribute" : "expected item after attributes";
  diagnostic.span = file_.original_span(d.lo, d.hi);
  report(diagnostic);
}

void Expander::in_macro(const MacroTokens& m) {
  Diagnostic d;
  d.level = "warning";
  d.message =
      "`invocation_handler` in a macro's tokens is not expanded: the compiler expands it once "
      "the macro has made its items";
  const std::string_view mention = file_.original().substr(m.mention);
  size_t length = 0;
  while (length < mention.size() &&
         (std::isalnum(static_cast<unsigned char>(mention[length])) || mention[length] == '_')) {
    ++length;
  }
  d.span = file_.original_span(m.mention, m.mention + static_cast<uint32_t>(length));
  d.secondary.push_back(file_.original_span(m.lo, m.hi));
  report(d);
}

void Expander::unknown(const UnknownPath& u) {
  Diagnostic d;
  if (!u.error.empty()) {
    // What the compiler refuses: a path that resolves to nothing in the
    // crate, or an attribute of ours where none may stand.
    d.message = u.error;
    d.code = u.code;
    d.span = file_.original_span(u.lo, u.hi);
    report(d);
    return;
  }
  d.level = "warning";
  d.message = "`" + u.path +
              "` is not expanded: the file names no crate, module or import that its path "
              "starts with";
  d.span = file_.original_span(u.lo, u.hi);
  report(d);
}

std::string Expander::expand(const FoundItem& item, int depth, size_t skip,
                             const AttrAnalysis* stacked) {
  // The macro never looks into brace groups (from the compiler, the glue
  // hands them over unopened), so it is handed the item as the walk lexed
  // it; the printer lexes again what it copies. The streams show every
  // token, lexed again whole.
  TokenView trees(&stream_, item.begin, item.end);
  Result<TokenStream> whole = TokenStream();
  if (options_.streams) {
    whole = lex_file_range(file_, edition_, item.lo, item.hi);
    if (!whole.ok()) {
      // The whole file lexed; a part of it cannot fail.
      Diagnostic d;
      d.message = whole.error().message;
      d.span = whole.error().start;
      report(d);
      return std::string(file_.original().substr(item.lo, item.hi - item.lo));
    }
    trees = *whole;
  }
  // The attributes are the same for each of an item's attributes of ours:
  // they are analysed once, by the call for the first.
  const size_t count = stacked != nullptr ? stacked->count : count_outer_attribute_trees(trees);
  std::optional<AttrAnalysis> own;
  if (stacked == nullptr) own = analyze_attributes(trees, count, cfg_, paths_);
  const AttrAnalysis& analysis = stacked != nullptr ? *stacked : *own;
  // When the next attribute of ours is expanded in place of the item, this
  // call's output is printed only where that expansion stands for the whole
  // item: the macro is handed the item without its attributes, which it
  // steps over unread, so that each of many stacked attributes costs the
  // same whatever their number (see macro_input).
  const bool passed_on = skip + 1 < analysis.ours_count && depth < kMaxNesting && !options_.streams;
  std::optional<MacroInput> input = macro_input(analysis, trees, count, skip, !passed_on);
  if (input->key_value) {
    Diagnostic d;
    d.message = "key-value macro attributes are not supported";
    d.span = input->call_site;
    report(d);
  }
  if (options_.streams) dump_macro_call(streams_, input->call_site, input->attr, input->item());

  std::optional<Result<TokenStream>> expanded =
      invocation_handler_result(input->attr, input->item(), input->call_site);
  if (!expanded->ok()) {
    Diagnostic d = refusal(expanded->error());
    if (d.span && d.span->lo == input->call_site.lo && d.span->hi == input->call_site.hi) {
      d.macro_call = Diagnostic::MacroCall{input->call_site, input->path};
    }
    report(d);
    // The item is gone; the compiler sees only the compile-error invocation.
    return compile_error_text(expanded->error());
  }
  const bool print = !options_.check && !options_.streams;

  // Each expansion defines `invoke`: a second one in the same module (a
  // second attribute of ours on the item, or another handler) is the
  // compiler's error at the attribute that made it.
  if (hooks_ != nullptr && hooks_->invokes != nullptr && ++*hooks_->invokes == 2) {
    Diagnostic d;
    d.message = "symbol `invoke` is already defined";
    d.span = file_.original_span(input->call_site.lo, input->call_site.hi);
    *hooks_->symbol_error = render(d, name_, file_, options_.json, options_.color);
  }
  if (skip > 0 || (hooks_ != nullptr && depth == 0 && ++invokes_[item.module] > 1)) {
    Diagnostic d;
    d.code = "E0428";
    d.message = "the name `invoke` is defined multiple times";
    d.span = file_.original_span(input->call_site.lo, input->call_site.hi);
    d.notes.push_back("`invoke` must be defined only once in the value namespace of this module");
    report(d);
  }

  PrintPlace place;
  place.start = item.lo;
  place.indent = indentation_at(file_, item.lo);
  const uint32_t eol = file_.line_end(item.lo);
  if (eol < file_.original().size() && file_.original()[eol] == '\r') place.newline = "\r\n";
  if (skip + 1 < analysis.ours_count) {
    // Another attribute of ours stays on the re-emitted handler: the compiler
    // expands it next, in place of the handler. A call's output that holds
    // the rest of the item's attributes is dropped while the next ones are
    // expanded, and made again to be printed, so that memory stays that of
    // one call however many attributes are stacked.
    input.reset();
    if (!passed_on) expanded.reset();
    if (depth >= kMaxNesting) {
      Diagnostic d;
      d.message = "more than " + std::to_string(kMaxNesting) +
                  " `invocation_handler` attributes on one item are not expanded";
      d.span = macro_input(analysis, trees, count, skip).call_site;
      report(d);
    } else {
      std::string next = expand(item, depth + 1, skip + 1, &analysis);
      if (print) place.nested.push_back(Replacement{item.lo, item.hi, std::move(next)});
    }
    if (!print) return {};
    if (!passed_on) {
      input = macro_input(analysis, trees, count, skip);
      expanded = invocation_handler_result(input->attr, input->item(), input->call_site);
      input.reset();
    }
  } else if (item.body != syntax::kNoToken && !stream_.tree(item.body).is_opaque()) {
    // Handlers inside the handler: the compiler expands them in the output,
    // where they keep their own spans.
    input.reset();
    WalkResult inner = walker_.walk_body(item.body);
    for (const DanglingAttrs& d : inner.dangling) dangling(d);
    for (const MacroTokens& m : inner.in_macros) in_macro(m);
    for (const UnknownPath& u : inner.unknown) unknown(u);
    for (const FoundItem& nested : inner.items) {
      if (depth >= kMaxNesting) {
        Diagnostic d;
        d.message = "`invocation_handler` items nested more than " + std::to_string(kMaxNesting) +
                    " deep are not expanded";
        d.span = file_.original_span(nested.lo, nested.item_lo);
        report(d);
        break;
      }
      std::string text = expand(nested, depth + 1);
      if (print) place.nested.push_back(Replacement{nested.lo, nested.hi, std::move(text)});
    }
  }
  if (!print) return {};
  auto printed = [&]() {
    if (edition_ >= Edition::k2024) {
      return print_expansion(with_unsafe_attributes(**expanded), file_, edition_, place);
    }
    return print_expansion(**expanded, file_, edition_, place);
  };
  if (passed_on && place.nested.size() == 1) {
    // The next expansion stands for the whole item. Where the output prints
    // nothing around it, which a stand-in for its text shows (the printer
    // only appends a replacement's text, and decides nothing by it), that
    // expansion is this one's text: handed on, not copied once per
    // attribute of ours.
    static constexpr std::string_view kStandIn = "\x01";
    std::string next = std::move(place.nested[0].text);
    place.nested[0].text = kStandIn;
    if (printed() == kStandIn) return next;
    place.nested[0].text = std::move(next);
  }
  return printed();
}

// The byte offsets, in the lexer's text, where `word` stands in the file:
// anywhere for the macro's own name (inside a longer identifier too), as a
// whole word for an alias. The lexer keeps no group for those that fall in
// a comment or a literal.
void find_mentions(const SourceText& file, std::string_view word, bool whole_word,
                   std::vector<uint32_t>& out) {
  const std::string_view text = file.original();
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
    out.push_back(file.text_offset(static_cast<uint32_t>(at)));
  }
}

// The offsets, in the lexer's text and ascending, of the mentions of the
// macro that the walk keeps the brace groups around; in a crate, of every
// `mod` too (for the module declarations); and of every configuration name
// that stable refuses, which the compiler reports wherever it configures
// (`*gated` tells whether there is one).
std::vector<uint32_t> walk_mentions(const SourceText& file, const MacroPaths& paths, bool modules,
                                    bool* gated = nullptr) {
  std::vector<uint32_t> mentions;
  find_mentions(file, "invocation_handler", false, mentions);
  for (const std::string& alias : paths.aliases) find_mentions(file, alias, true, mentions);
  if (modules) find_mentions(file, "mod", true, mentions);
  const std::vector<size_t> gated_names = gated_cfg_mentions(file.original());
  for (const size_t at : gated_names)
    mentions.push_back(file.text_offset(static_cast<uint32_t>(at)));
  if (gated != nullptr) *gated = !gated_names.empty();
  std::sort(mentions.begin(), mentions.end());
  return mentions;
}

// The bytes [lo, hi) of the file (at token boundaries) lexed with their
// brace groups skipped but for those around one of `mentions`
// (walk_mentions).
Result<TokenStream> lex_range_for_walk(const SourceText& file, Edition edition,
                                       const std::vector<uint32_t>& mentions, uint32_t lo,
                                       uint32_t hi, List<uint32_t>& inner_groups) {
  const auto first = std::lower_bound(mentions.begin(), mentions.end(), file.text_offset(lo));
  const auto last = std::lower_bound(first, mentions.end(), file.text_offset(hi));
  inner_groups.clear();
  LexOptions options;
  options.opaque_braces = true;
  options.keep_around = mentions.data() + (first - mentions.begin());
  options.keep_around_count = static_cast<size_t>(last - first);
  options.inner_attribute_groups = &inner_groups;
  // A large text's brace groups are found by several threads first.
  if (hi - lo >= kThreadedLexing) {
    options.threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxLexingThreads);
  }
  return lex_file_range(file, edition, lo, hi, options);
}

// The file lexed with its brace groups skipped but for those around a
// mention of the macro.
Result<TokenStream> lex_for_walk(const SourceText& file, Edition edition, const MacroPaths& paths,
                                 bool modules, List<uint32_t>& inner_groups,
                                 bool* gated = nullptr) {
  return lex_range_for_walk(file, edition, walk_mentions(file, paths, modules, gated), 0,
                            static_cast<uint32_t>(file.original().size()), inner_groups);
}

// The length of the sequence that is not UTF-8 at the start of `text`: a
// lead byte and the continuation bytes that still fit it.
size_t invalid_sequence_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
  size_t taken = 1;
  while (taken < length && taken < text.size() &&
         (static_cast<unsigned char>(text[taken]) & 0xC0) == 0x80) {
    ++taken;
  }
  return taken;
}

// `text` with each sequence that is not UTF-8 (a lead byte and the
// continuation bytes that still fit it) replaced by U+FFFD, as the compiler
// shows such a line.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t bad = find_invalid_utf8(text.substr(i));
    if (bad == std::string::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, bad));
    i += bad;
    out.append("\xEF\xBF\xBD");
    i += invalid_sequence_length(text.substr(i));
  }
  return out;
}

// Reports the first byte of `file` that is not UTF-8, as the compiler does,
// when there is one; whether there was. The compiler points at the byte, on
// its line shown with the bytes that are not UTF-8 replaced.
bool reported_invalid_utf8(const ExpandOptions& options, const std::string& name,
                           const SourceText& file, std::FILE* err) {
  // ASCII text, as the source's index found it, is valid UTF-8.
  const std::string_view original = file.original();
  const size_t bad = file.ascii() ? std::string::npos : find_invalid_utf8(original);
  if (bad == std::string::npos) return false;
  // The text up to the end of the byte's line, its offsets unchanged (all
  // before the byte is UTF-8).
  size_t end = original.find('\n', bad);
  if (end == std::string_view::npos) end = original.size();
  const SourceRef shown(SourceText::create(
      std::string(original.substr(0, bad)) + lossy_utf8(original.substr(bad, end - bad)), 0));
  Diagnostic d;
  d.message = "couldn't read `" + name + "`: stream did not contain valid UTF-8";
  const auto at = static_cast<uint32_t>(bad);
  d.span = shown->original_span(at, at);
  // The bytes the compiler names: the sequence that one U+FFFD replaces.
  const std::string_view bytes =
      original.substr(bad, invalid_sequence_length(original.substr(bad)));
  if (bytes.size() == 1) {
    d.label =
        "byte `" + std::to_string(static_cast<unsigned char>(bytes[0])) + "` is not valid utf-8";
  } else {
    std::string list;
    for (char c : bytes) {
      list += (list.empty() ? "" : ", ") + std::to_string(static_cast<unsigned char>(c));
    }
    d.label = "bytes `[" + list + "]` are not valid utf-8";
  }
  write(err, render(d, name, *shown.get(), options.json, options.color));
  return true;
}

void report_lex_error(const ExpandOptions& options, const std::string& name, const SourceText& file,
                      Edition edition, const Error& e, std::FILE* err) {
  write(err,
        render(lex_error_diagnostic(file, edition, e), name, file, options.json, options.color));
}

// The diagnostics of a walk (attributes with nothing after them, macros'
// tokens, paths not known), reported in the file's order among the items'.
class WalkReports {
 public:
  explicit WalkReports(const WalkResult& found) : found_(found) {}

  // Reports, through `expander`, those that start before `offset`.
  void before(uint32_t offset, Expander& expander) {
    while (true) {
      uint32_t best = UINT32_MAX;
      int which = -1;
      if (next_dangling_ < found_.dangling.size() && found_.dangling[next_dangling_].lo < best) {
        best = found_.dangling[next_dangling_].lo;
        which = 0;
      }
      if (next_in_macro_ < found_.in_macros.size() && found_.in_macros[next_in_macro_].lo < best) {
        best = found_.in_macros[next_in_macro_].lo;
        which = 1;
      }
      if (next_unknown_ < found_.unknown.size() && found_.unknown[next_unknown_].lo < best) {
        best = found_.unknown[next_unknown_].lo;
        which = 2;
      }
      if (which < 0 || best >= offset) break;
      if (which == 0) expander.dangling(found_.dangling[next_dangling_++]);
      if (which == 1) expander.in_macro(found_.in_macros[next_in_macro_++]);
      if (which == 2) expander.unknown(found_.unknown[next_unknown_++]);
    }
  }

 private:
  const WalkResult& found_;
  size_t next_dangling_ = 0;
  size_t next_in_macro_ = 0;
  size_t next_unknown_ = 0;
};

// A piece of the file that is walked apart from the rest: whole items,
// the bytes [lo, hi).
struct Piece {
  uint32_t lo = 0;
  uint32_t hi = 0;
  // The names the walk knew at its start.
  std::shared_ptr<const MacroPaths> names;
  // Its handlers, in the file's order: where each starts, where its
  // attributes end and where it ends (file offsets), and its body group,
  // counted from its first tree (kNoToken when it has none).
  struct Handler {
    uint32_t lo = 0;
    uint32_t item_lo = 0;
    uint32_t hi = 0;
    syntax::Tok body = syntax::kNoToken;
  };
  std::vector<Handler> items;
  // Each handler is an item of the file's top level and the piece declares
  // no name: a handler lexed alone has the trees it has in the piece, and
  // is expanded as the piece's walk found it, without a walk of its own.
  bool alone = false;
  // Else, while the memory allows, the piece's stream (and the lexer's list
  // of its skipped groups with inner attributes) and its handlers, as its
  // walk found them, kept from the walk for the expansion.
  struct Walked {
    TokenStream stream;
    List<uint32_t> inner_groups;
    std::vector<FoundItem> items;
  };
  std::unique_ptr<Walked> kept;
};

// Where a piece of the file may end, from `from` on: before an outer
// attribute, or a line that starts with a word or a comment, that follows a
// `}` or a `;` (whitespace between); the end of the text when nowhere. A
// guess, which the piece's lexing and walk confirm.
uint32_t next_cut(std::string_view text, size_t from) {
  auto after_item_end = [&](size_t p) {
    while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t' || text[p - 1] == '\n' ||
                     text[p - 1] == '\r')) {
      --p;
    }
    return p > 0 && (text[p - 1] == '}' || text[p - 1] == ';');
  };
  constexpr size_t npos = std::string_view::npos;
  from = std::max<size_t>(from, 1);
  if (from >= text.size()) return static_cast<uint32_t>(text.size());
  size_t hash = text.find('#', from);
  size_t newline = text.find('\n', from - 1);
  while (hash != npos || newline != npos) {
    size_t p = 0;
    if (newline != npos && (hash == npos || newline < hash)) {
      p = newline + 1;
      newline = text.find('\n', p);
      if (p >= text.size()) continue;
      const char c = text[p];
      if (!((c >= 'a' && c <= 'z') || c == '/')) continue;
    } else {
      p = hash;
      hash = text.find('#', p + 1);
      if (p + 1 >= text.size() || text[p + 1] != '[') continue;
    }
    if (after_item_end(p)) return static_cast<uint32_t>(p);
  }
  return static_cast<uint32_t>(text.size());
}

// Whether the last tree of `stream`'s top level may end an item: a brace
// group or a `;`.
bool ends_an_item(const TokenStream& stream) {
  if (stream.record_count() == 0) return false;
  uint32_t last = 0;
  for (uint32_t t = 0; t < stream.record_count(); t = stream.tree(t).end_index()) last = t;
  const TokenTree tree = stream.tree(last);
  return tree.is_group(Delimiter::Brace) || tree.is_punct(';');
}

// Whether each of `items` is trees of `stream`'s top level.
bool at_top_level(const TokenStream& stream, const std::vector<FoundItem>& items) {
  uint32_t t = 0;
  for (const FoundItem& item : items) {
    while (t < item.begin) t = stream.tree(t).end_index();
    if (t != item.begin) return false;
    while (t < item.end) t = stream.tree(t).end_index();
    if (t != item.end) return false;
  }
  return true;
}

// Whether the walk learned no name: names only grow.
bool same_names(const MacroPaths& a, const MacroPaths& b) {
  return a.aliases.size() == b.aliases.size() && a.known.size() == b.known.size();
}

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// expand_source's work for a large file outside a crate, done a piece at a
// time (InputContext::piece_bytes) so that the tokens of the whole file are
// never held at once. First each piece is lexed and walked in turn,
// knowing the names that those before it declared; its diagnostics and
// where its handlers are kept. Then the handlers are expanded, in order,
// and the output written as it is made: each handler lexed again alone
// (Piece::alone), or with the rest of its piece and walked again, unless
// the piece's stream was kept (only a piece whose handlers cannot be taken
// alone, while the streams kept are smaller than the file). Nothing is
// written, and nullopt returned, when
// the file is to be expanded whole: when it has no place to be cut, when a
// piece cannot be lexed or walked up to the end of the file (the whole
// file's lexing or walk then reports the fault), when its inner attributes
// remove it, or when the walk learns names that make the whole file's walk
// go again.
std::optional<int> expand_in_pieces(const ExpandOptions& options, const std::string& name,
                                    const SourceText& file, Edition edition,
                                    const MacroPaths& paths, size_t piece_bytes, CfgSource& cfg,
                                    std::FILE* out, std::FILE* err) {
  const std::string_view text = file.original();
  const auto size = static_cast<uint32_t>(text.size());
  if (next_cut(text, piece_bytes) >= size) return std::nullopt;
  // Without the macro's name, the file is only lexed (see expand_source).
  const bool walk = text.find("invocation_handler") != std::string_view::npos;
  // A configuration name that stable refuses is judged by the whole
  // file's walk, which walks the groups around it.
  bool gated = false;
  const std::vector<uint32_t> mentions = walk_mentions(file, paths, false, &gated);
  if (gated) return std::nullopt;
  WalkResult found;
  std::vector<Piece> pieces;
  auto names = std::make_shared<const MacroPaths>(paths);
  size_t kept_bytes = 0;
  // A piece lexed: where it ends, its stream and the lexer's list of its
  // skipped groups with inner attributes.
  struct Lexed {
    uint32_t hi = 0;
    Result<TokenStream> stream = TokenStream();
    List<uint32_t> inner_groups;
  };
  auto lex_piece = [&file, &mentions, text, edition](uint32_t lo, size_t want) {
    Lexed l;
    l.hi = next_cut(text, lo + want);
    l.stream = lex_range_for_walk(file, edition, mentions, lo, l.hi, l.inner_groups);
    return l;
  };
  // While a piece is walked, the next one is lexed by another thread (its
  // lexing is dropped when the walk takes a longer piece instead).
  std::future<Lexed> ahead;
  uint32_t ahead_lo = 0;
  for (uint32_t lo = 0; lo < size;) {
    // A piece that does not end where an item does, or that the lexer or
    // the walk refuses, is taken twice as long, up to the file's end.
    Piece piece;
    piece.lo = lo;
    WalkResult walked;
    for (size_t want = piece_bytes;; want *= 2) {
      Lexed l;
      if (ahead.valid() && ahead_lo == lo && want == piece_bytes) {
        l = ahead.get();
      } else {
        l = lex_piece(lo, want);
      }
      const uint32_t hi = l.hi;
      Result<TokenStream>& lexed = l.stream;
      List<uint32_t>& inner_groups = l.inner_groups;
      // Inner attributes start only the file: the walk takes those that
      // start a piece as the file's, where the file's walk refuses them.
      if (lexed.ok() && (hi == size || ends_an_item(*lexed)) &&
          (lo == 0 || count_inner_attribute_trees(*lexed) == 0)) {
        if (!walk) {
          piece.hi = hi;
          break;
        }
        if (lo == 0 && count_inner_attribute_trees(*lexed) > 0 && inner_cfg_is_false(*lexed, cfg)) {
          return std::nullopt;
        }
        if (hi < size) {
          try {
            ahead = std::async(std::launch::async, lex_piece, hi, piece_bytes);
            ahead_lo = hi;
          } catch (const std::system_error&) {
            // No thread to be had: the next piece is lexed here.
          }
        }
        ItemWalker walker(file, *lexed, inner_groups, edition, cfg, *names);
        walked = walker.walk_file();
        if (!walked.error) {
          piece.hi = hi;
          piece.names = names;
          piece.alone = same_names(walked.names, *names) && at_top_level(*lexed, walked.items);
          for (const FoundItem& item : walked.items) {
            const syntax::Tok body =
                item.body == syntax::kNoToken ? syntax::kNoToken : item.body - item.begin;
            piece.items.push_back(Piece::Handler{item.lo, item.item_lo, item.hi, body});
          }
          const size_t bytes = size_t{lexed->record_count()} * sizeof(TokenRecord);
          if (!piece.alone && !piece.items.empty() && kept_bytes + bytes <= size) {
            kept_bytes += bytes;
            piece.kept = std::make_unique<Piece::Walked>(
                Piece::Walked{std::move(*lexed), std::move(inner_groups), walked.items});
          }
          break;
        }
      }
      if (hi == size) return std::nullopt;
    }
    lo = piece.hi;
    if (!walk) continue;
    append(found.dangling, walked.dangling);
    append(found.in_macros, walked.in_macros);
    append(found.unknown, walked.unknown);
    if (!same_names(walked.names, *names)) {
      names = std::make_shared<const MacroPaths>(std::move(walked.names));
    }
    if (!piece.items.empty()) pieces.push_back(std::move(piece));
  }
  if (!walk) {
    if (!options.check && !options.streams && out != nullptr) write(out, text);
    if (out != nullptr) flush(out);
    return kExitOk;
  }
  // What would make the whole file's walk go again: an alias of the macro,
  // or a name that a path not known starts with.
  if (names->aliases.size() > paths.aliases.size() ||
      (!found.unknown.empty() && names->known.size() > paths.known.size()) || cfg.failed()) {
    return std::nullopt;
  }

  // The names the file declares, all of them known to the expansions.
  const MacroPaths& all_names = *names;
  const bool print = !options.check && !options.streams && out != nullptr;
  std::string buffered;
  auto emit = [&](std::string_view piece) {
    if (options.fmt) {
      buffered.append(piece);
    } else {
      write(out, piece);
    }
  };
  const TokenStream none;
  const List<uint32_t> no_groups;
  ItemWalker idle(file, none, no_groups, edition, cfg, all_names);
  // Reports what the walk found, and the configuration's note.
  Expander reporter(name, file, edition, options, none, idle, cfg, all_names, err);
  WalkReports walk_reports(found);
  bool refused = false;
  std::string streams;
  uint32_t done = 0;
  // Expands the handlers `items` of `stream` from the `skip`-th on.
  auto expand_found = [&](const TokenStream& stream, const List<uint32_t>& groups,
                          const std::vector<FoundItem>& items, size_t skip) {
    // The expansion walks a handler's body knowing all the file's names.
    ItemWalker expanding(file, stream, groups, edition, cfg, all_names);
    for (size_t i = skip; i < items.size(); ++i) {
      const FoundItem& item = items[i];
      walk_reports.before(item.hi, reporter);
      Expander expander(name, file, edition, options, stream, expanding, cfg, all_names, err);
      std::string expansion = expander.expand(item, 0);
      refused = refused || expander.refused();
      streams += expander.streams();
      if (!print) continue;
      emit(text.substr(done, item.lo - done));
      emit(expansion);
      done = item.hi;
    }
  };
  // Lexes the bytes [lo, hi) of a piece, walks them knowing `start` and
  // expands the handlers found from the `skip`-th on. False, having done
  // nothing, when the lexing fails (its error then in `failure`).
  std::optional<Error> failure;
  auto expand_range = [&](uint32_t lo, uint32_t hi, const MacroPaths& start, size_t skip) {
    List<uint32_t> groups;
    Result<TokenStream> lexed = lex_range_for_walk(file, edition, mentions, lo, hi, groups);
    if (!lexed.ok()) {
      failure = std::move(lexed.error());
      return false;
    }
    ItemWalker walker(file, *lexed, groups, edition, cfg, start);
    expand_found(*lexed, groups, walker.walk_file().items, skip);
    return true;
  };
  // Lexes the handler `h` of an `alone` piece and expands it. False, having
  // done nothing, when its trees are not what the piece's walk saw.
  auto expand_alone = [&](const Piece::Handler& h) {
    List<uint32_t> groups;
    Result<TokenStream> lexed = lex_range_for_walk(file, edition, mentions, h.lo, h.hi, groups);
    if (!lexed.ok() || lexed->record_count() == 0 ||
        (h.body != syntax::kNoToken &&
         (h.body >= lexed->record_count() || !lexed->tree(h.body).is_group()))) {
      return false;
    }
    std::vector<FoundItem> items(1);
    FoundItem& item = items[0];
    item.lo = h.lo;
    item.item_lo = h.item_lo;
    item.hi = h.hi;
    item.begin = 0;
    item.end = lexed->record_count();
    item.body = h.body;
    expand_found(*lexed, groups, items, 0);
    return true;
  };
  for (Piece& piece : pieces) {
    if (piece.kept) {
      expand_found(piece.kept->stream, piece.kept->inner_groups, piece.kept->items, 0);
      piece.kept.reset();
      continue;
    }
    size_t handled = 0;
    if (piece.alone) {
      while (handled < piece.items.size() && expand_alone(piece.items[handled])) ++handled;
    }
    if (handled < piece.items.size() && !expand_range(piece.lo, piece.hi, *piece.names, handled)) {
      // The piece lexed before, and lexes the same again: this is not met.
      report_lex_error(options, name, file, edition, *failure, err);
      if (out != nullptr) flush(out);
      return kExitBadInput;
    }
  }
  walk_reports.before(UINT32_MAX, reporter);
  if (!cfg.note().empty() && !options.target.empty()) {
    Diagnostic d;
    d.level = "warning";
    d.message = cfg.note();
    reporter.report(d);
  }
  if (print) {
    emit(text.substr(done));
    if (options.fmt) {
      std::optional<std::string> formatted = rustfmt(buffered, edition, err);
      write(out, formatted ? *formatted : buffered);
    }
  }
  if (options.streams && out != nullptr) write(out, streams);
  if (out != nullptr) flush(out);
  return refused || reporter.refused() ? kExitRefused : kExitOk;
}

}  // namespace

int report_unreadable(const ExpandOptions& options, const std::string& name,
                      const std::string& failure, std::FILE* err) {
  const SourceRef none(SourceText::create(std::string(), 0));
  Diagnostic d;
  d.message = "couldn't read `" + name + "`: " + failure;
  write(err, render(d, name, *none.get(), options.json, options.color));
  return kExitBadInput;
}

int expand_source(const ExpandOptions& options, const std::string& name, std::string_view text,
                  const InputContext& context, CfgSource& cfg, std::FILE* out, std::FILE* err) {
  if (text.size() >= UINT32_MAX) {
    return report_unreadable(options, name, "the file is 4 GiB or larger", err);
  }
  const SourceRef source(SourceText::borrow(text, 0));
  const SourceText& file = *source.get();
  if (reported_invalid_utf8(options, name, file, err)) return kExitBadInput;
  const Edition edition = context.edition;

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
  // A crate for a nightly compiler names its unstable features at its root.
  paths.unstable = hooks != nullptr ? hooks->unstable
                                    : file.original().find("#![feature(") != std::string_view::npos;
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
  // A very large file is taken in pieces large enough for several threads
  // to lex each: little memory beside the file's own, and as fast as the
  // whole file lexed by threads.
  size_t piece_bytes = context.piece_bytes;
  if (file.original().size() >= kThreadedPiecesFrom * kThreadedLexing) {
    piece_bytes = std::max(piece_bytes, kThreadedLexing);
  }
  if (!modules && piece_bytes > 0 && file.original().size() >= 2 * piece_bytes) {
    if (const std::optional<int> status =
            expand_in_pieces(options, name, file, edition, paths, piece_bytes, cfg, out, err)) {
      return *status;
    }
  }
  List<uint32_t> inner_groups;
  bool gated = false;
  Result<TokenStream> lexed = lex_for_walk(file, edition, paths, modules, inner_groups, &gated);
  if (!lexed.ok()) {
    report_lex_error(options, name, file, edition, lexed.error(), err);
    return kExitBadInput;
  }
  std::vector<uint32_t> mod_words;
  if (modules) find_mentions(file, "mod", true, mod_words);
  if (file.original().find("invocation_handler") == std::string_view::npos && mod_words.empty() &&
      !(modules && gated)) {
    // Without the macro's name the file holds no handler (an alias is
    // imported by that name): it comes back as it is, whatever it holds.
    // (In a crate, whose root says which features it enables, a
    // configuration name that the compiler refuses is still its error.)
    if (!options.check && !options.streams) {
      put(file.original());
      if (out != nullptr) flush(out);
    }
    give_facts({}, !may_hold_glob(file.original()));
    return kExitOk;
  }
  // The walk learns the names the file gives the macro and the modules and
  // imports its paths may start with; when it learns new ones, it walks
  // again with them known from the start (lexing again to keep the groups
  // around an alias).
  std::optional<ItemWalker> walker;
  WalkResult found;
  for (int round = 0; round < 4; ++round) {
    walker.emplace(file, *lexed, inner_groups, edition, cfg, paths);
    walker->collect_modules(modules);
    walker->walk_gated_names(gated);
    found = walker->walk_file();
    const bool new_aliases = found.names.aliases.size() > paths.aliases.size();
    const bool new_names = !found.unknown.empty() && found.names.known.size() > paths.known.size();
    if (!new_aliases && !new_names) break;
    paths = found.names;
    if (new_aliases) {
      walker.reset();
      lexed = lex_for_walk(file, edition, paths, modules, inner_groups);
      if (!lexed.ok()) {
        report_lex_error(options, name, file, edition, lexed.error(), err);
        return kExitBadInput;
      }
    }
  }
  paths = found.names;
  give_facts(found.scope, !found.error);
  if (cfg.failed()) {
    Diagnostic d;
    d.message = cfg.note();
    write(err, render(d, name, file, options.json, options.color));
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
      write(err, render(d, name, file, options.json, options.color));
      return kExitBadInput;
    }
    d.level = "warning";
    d.message = "the file's items cannot be read past here (" + found.error->message +
                "): nothing is expanded";
    write(err, render(d, name, file, options.json, options.color));
    if (!options.check && !options.streams) put(file.original());
    return kExitOk;
  }

  Expander expander(name, file, edition, options, *lexed, *walker, cfg, paths, err);
  expander.count_modules(hooks);
  // Diagnostics come in the order of the file: those of the walk (attributes
  // with nothing after them, macros' tokens, paths not known) before each
  // item's own.
  WalkReports walk_reports(found);
  auto report_walk_before = [&](uint32_t offset) { walk_reports.before(offset, expander); };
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
      // What the walk found in the declaration comes before its file's.
      report_walk_before(decl.hi);
      std::string text = hooks->load(decl, name, file);
      if (!print_file) continue;
      emit(file.original().substr(done, decl.lo - done));
      emit(text);
      done = decl.hi;
    }
  };
  for (const FoundItem& item : found.items) {
    modules_before(item.lo);
    // What the walk found in a handler (the compiler's parse errors) comes
    // before the macro's own.
    report_walk_before(item.hi);
    std::string expansion = expander.expand(item, 0);
    if (!print_file) continue;
    emit(file.original().substr(done, item.lo - done));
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
    emit(file.original().substr(done));
    if (options.fmt && sink == nullptr) {
      std::optional<std::string> formatted = rustfmt(buffered, edition, err);
      write(out, formatted ? *formatted : buffered);
    }
  }
  if (options.streams) put(expander.streams());
  if (out != nullptr) flush(out);
  return expander.refused() ? kExitRefused : kExitOk;
}

int expand_text(const ExpandOptions& options, const std::string& name, std::string text,
                std::FILE* out, std::FILE* err) {
  InputContext context;
  if (options.edition) context.edition = *options.edition;
  CfgSource cfg = cfg_source(options);
  return expand_source(options, name, text, context, cfg, out, err);
}

}  // namespace tamblor::cli
