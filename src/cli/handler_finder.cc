#include "cli/handler_finder.h"

#include <array>
#include <string_view>

#include "cli/item_attrs.h"

namespace tamblor::cli {
namespace {

// Strict and reserved keywords: a `!` after one of them is an operator, not
// a macro invocation.
bool is_keyword(std::string_view w) {
  static constexpr std::string_view kKeywords[] = {
      "abstract", "as",    "async",  "await", "become", "box",    "break",    "const",
      "continue", "crate", "do",     "dyn",   "else",   "enum",   "extern",   "false",
      "final",    "fn",    "for",    "gen",   "if",     "impl",   "in",       "let",
      "loop",     "macro", "match",  "mod",   "move",   "mut",    "override", "priv",
      "pub",      "ref",   "return", "self",  "Self",   "static", "struct",   "super",
      "trait",    "true",  "try",    "type",  "typeof", "unsafe", "unsized",  "use",
      "virtual",  "where", "while",  "yield"};
  if (w.size() < 2 || w.size() > 8) return false;
  for (std::string_view k : kKeywords) {
    if (k.size() == w.size() && k[0] == w[0] && k == w) return true;
  }
  return false;
}

// A token as the item classification needs it.
struct Head {
  ScanKind kind = ScanKind::End;
  char ch = 0;
  bool raw = false;
  std::string_view text;

  bool word(std::string_view w) const { return kind == ScanKind::Ident && !raw && text == w; }
  bool punct(char c) const { return kind == ScanKind::Punct && ch == c; }
};

constexpr size_t kHeads = 8;

// The first tokens of an item (at its own level, closing delimiters left
// out); `pub` and its `(...)` are skipped by `start`.
struct Heads {
  std::array<Head, kHeads> t{};
  size_t n = 0;

  const Head& at(size_t i) const {
    static const Head kNone{};
    return i < n ? t[i] : kNone;
  }
  size_t start() const {
    size_t i = 0;
    if (at(0).word("pub")) {
      i = 1;
      if (at(1).kind == ScanKind::Open && at(1).ch == '(') i = 2;
    }
    return i;
  }
};

// Whether the tokens start an item (rather than a field, a statement or an
// expression).
bool starts_item(const Heads& h) {
  size_t i = h.start();
  const Head& w = h.at(i);
  const Head& next = h.at(i + 1);
  auto next_word = [&](std::initializer_list<std::string_view> words) {
    if (next.kind != ScanKind::Ident) return false;
    for (std::string_view x : words) {
      if (next.word(x)) return true;
    }
    return false;
  };
  if (w.kind != ScanKind::Ident) return false;
  if (!w.raw) {
    const std::string_view k = w.text;
    if (k == "fn" || k == "struct" || k == "enum" || k == "trait" || k == "impl" || k == "mod" ||
        k == "type" || k == "use") {
      return true;
    }
    if (k == "static") return next.kind == ScanKind::Ident;
    if (k == "union") return next.kind == ScanKind::Ident;
    if (k == "auto") return next.word("trait");
    if (k == "macro_rules") return next.punct('!');
    if (k == "const") return next.kind == ScanKind::Ident;
    if (k == "unsafe") return next_word({"fn", "impl", "trait", "extern", "mod", "auto"});
    if (k == "async") return next_word({"fn", "unsafe"});
    if (k == "safe") return next_word({"fn", "static"});
    if (k == "default") return next_word({"fn", "const", "type", "unsafe", "async", "impl"});
    if (k == "extern") {
      return next.kind == ScanKind::Literal || next_word({"crate", "fn"}) ||
             (next.kind == ScanKind::Open && next.ch == '{');
    }
    if (is_keyword(k)) return false;
  }
  // A macro invocation: a path, then `!`.
  size_t j = i + 1;
  while (h.at(j).punct(':') && h.at(j + 1).punct(':') && h.at(j + 2).kind == ScanKind::Ident) {
    j += 3;
  }
  return h.at(j).punct('!');
}

// Items that end at their `;` even when a brace group comes first
// (`use a::{b, c};`, `const C: S = S {};`).
bool ends_at_semicolon(const Heads& h) {
  size_t i = h.start();
  const Head& w = h.at(i);
  const Head& next = h.at(i + 1);
  if (w.word("use") || w.word("static") || w.word("type")) return true;
  if (w.word("extern")) return next.word("crate");
  if (w.word("const")) {
    return next.kind == ScanKind::Ident && !next.word("fn") && !next.word("unsafe") &&
           !next.word("async") && !next.word("extern");
  }
  return false;
}

// Whether a brace group after these words holds items: the body of a
// module, an `impl`, a `trait` or an `extern` block.
bool holds_items(const std::array<std::string_view, 3>& words, size_t n) {
  if (n == 0) return false;
  size_t i = 0;
  while (i < n && (words[i] == "pub" || words[i] == "unsafe" || words[i] == "default" ||
                   words[i] == "auto")) {
    ++i;
  }
  if (i >= n) return false;
  return words[i] == "mod" || words[i] == "impl" || words[i] == "trait" || words[i] == "extern";
}

class Finder {
 public:
  Finder(const SourceFile& file, uint32_t begin, uint32_t end, const CfgSet& cfg)
      : file_(file), scanner_(file.text().substr(0, end), begin), cfg_(cfg), end_(end) {
    marks_.reserve(64);
    marks_.push_back(Marks{begin, begin});
  }

  FindResult run() {
    ScanToken t;
    while (scanner_.next(t)) {
      if (quiet() && routine(t)) continue;
      if (tracking_ && t.level > tracker_.level) {
        // Inside the tracked item's groups: only its end moves on.
        tracker_.last_hi = t.hi;
        after(t);
        continue;
      }
      on_token(t);
    }
    if (scanner_.fault()) {
      result_.fault = scanner_.fault();
      return std::move(result_);
    }
    t.kind = ScanKind::End;
    t.level = 0;
    t.lo = t.hi = end_;
    on_token(t);
    return std::move(result_);
  }

 private:
  enum class Verdict { Ignore, Disabled, Handler };

  // No attribute, run of attributes, tracked item or macro body is open:
  // most tokens then only move the levels on.
  bool quiet() const {
    return !tracking_ && !opaque_ && attr_state_ == AttrState::None && !run_.active;
  }
  // Handles `t` when it is such a token (what `on_token` would do, faster).
  [[gnu::always_inline]] bool routine(const ScanToken& t) {
    switch (t.kind) {
      case ScanKind::Ident:
      case ScanKind::Literal:
      case ScanKind::Lifetime:
      case ScanKind::Close:
        break;
      case ScanKind::Punct:
        if (t.ch == '#') return false;
        break;
      case ScanKind::Open:
        if (opens_macro_body()) return false;
        break;
      default:
        return false;
    }
    after(t);
    return true;
  }

  enum class AttrState { None, Hash, HashBang, Outer, Inner };

  // Of each open group (and of the top level): where it opens, and where
  // the statement or item being read in it started.
  struct Marks {
    uint32_t open;
    uint32_t start;
  };
  // A run of outer attributes at one level.
  struct Run {
    bool active = false;
    uint32_t level = 0;
    uint32_t lo = 0;
    uint32_t last_lo = 0;
    uint32_t last_hi = 0;
    bool candidate = false;
    bool cfg = false;
  };
  // The attribute being read.
  struct Attr {
    uint32_t lo = 0;
    uint32_t level = 0;
    int path_state = 0;  // 0 start, 1 after a segment, 2 after `:`, 3 after `::`, -1 done
    int segments = 0;
    std::string_view first;
    std::string_view last;
    bool mentions_ours = false;
  };
  // The extent of an item whose tokens are not searched.
  struct Tracker {
    Verdict mode = Verdict::Ignore;
    uint32_t level = 0;
    uint32_t lo = 0;
    uint32_t item_lo = 0;
    uint32_t last_hi = 0;
    bool brace = false;
    Heads heads;
  };

  std::string_view text_of(const ScanToken& t) const {
    std::string_view s = file_.text().substr(t.lo, t.hi - t.lo);
    if (t.raw) s.remove_prefix(2);
    return s;
  }

  Head head_of(const ScanToken& t) const {
    Head h;
    h.kind = t.kind;
    h.ch = t.ch;
    h.raw = t.raw;
    if (t.kind == ScanKind::Ident) h.text = text_of(t);
    return h;
  }

  void on_token(const ScanToken& t) {
    if (tracking_ && track(t)) {
      after(t);
      return;
    }
    if (opaque_) {
      if (t.kind == ScanKind::Close && t.level == opaque_level_) {
        opaque_ = false;
        std::string_view group = file_.text().substr(opaque_lo_, t.hi - opaque_lo_);
        size_t at = group.find("invocation_handler");
        if (at != std::string_view::npos) {
          result_.in_macros.push_back(
              MacroTokens{opaque_lo_, t.hi, opaque_lo_ + static_cast<uint32_t>(at)});
        }
      }
      after(t);
      return;
    }
    switch (attr_state_) {
      case AttrState::Hash:
        if (t.kind == ScanKind::Open && t.ch == '[') {
          begin_attr(AttrState::Outer);
          after(t);
          return;
        }
        if (t.kind == ScanKind::Punct && t.ch == '!') {
          attr_state_ = AttrState::HashBang;
          after(t);
          return;
        }
        attr_state_ = AttrState::None;
        plain(hash_);
        on_token(t);
        return;
      case AttrState::HashBang:
        if (t.kind == ScanKind::Open && t.ch == '[') {
          begin_attr(AttrState::Inner);
          after(t);
          return;
        }
        attr_state_ = AttrState::None;
        plain(hash_);
        on_token(t);
        return;
      case AttrState::Outer:
      case AttrState::Inner:
        if (t.kind == ScanKind::Close && t.level == attr_.level) {
          end_attr(t.hi);
        } else {
          attr_token(t);
        }
        after(t);
        return;
      case AttrState::None:
        break;
    }
    switch (t.kind) {
      case ScanKind::Punct:
        if (t.ch == '#') {
          attr_state_ = AttrState::Hash;
          hash_ = t;
          after(t);
          return;
        }
        break;
      case ScanKind::OuterDoc:
        add_to_run(t.lo, t.hi, t.level, false, false);
        after(t);
        return;
      case ScanKind::InnerDoc:
        run_.active = false;
        after(t);
        return;
      case ScanKind::Close:
      case ScanKind::End:
        if (run_.active && (t.kind == ScanKind::End || run_.level == t.level + 1)) {
          run_without_item();
        }
        after(t);
        return;
      default:
        break;
    }
    plain(t);
    after(t);
  }

  // A token that is neither an attribute nor a doc comment.
  void plain(const ScanToken& t) {
    if (tracking_) {
      track(t);
      return;
    }
    if (run_.active && run_.level == t.level) {
      item_start(t);
      if (tracking_) {
        track(t);
        return;
      }
    }
    if (t.kind == ScanKind::Open && opens_macro_body()) {
      opaque_ = true;
      opaque_level_ = t.level;
      opaque_lo_ = t.lo;
    }
  }

  // The tokens before an opening delimiter make it a macro invocation's.
  bool opens_macro_body() const {
    // `name!(`: the last token is a `!` right after an identifier.
    if (bang_index_ + 1 == index_ && bang_after_ident_) {
      std::string_view name = file_.text().substr(bang_ident_lo_, bang_ident_hi_ - bang_ident_lo_);
      return name.substr(0, 2) == "r#" || !is_keyword(name);
    }
    // `macro_rules! name {`.
    return ident_index_ + 1 == index_ && bang_index_ + 2 == index_ && bang_after_ident_ &&
           file_.text().substr(bang_ident_lo_, bang_ident_hi_ - bang_ident_lo_) == "macro_rules";
  }

  // Whether the group that holds level `level` holds items: the top level,
  // or the body of a module, an `impl`, a `trait` or an `extern` block
  // (judged by the words of the statement before its brace).
  bool level_holds_items(uint32_t level) const {
    if (level == 0) return true;
    const Marks& group = marks_[level];
    const uint32_t from = marks_[level - 1].start;
    if (file_.text()[group.open] != '{' || from > group.open) return false;
    SourceScanner words_scanner(file_.text().substr(0, group.open), from);
    words_scanner.set_lenient_delimiters();
    std::array<std::string_view, 3> words;
    size_t n = 0;
    ScanToken w;
    while (n < words.size() && words_scanner.next(w)) {
      if (w.level == 0 && w.kind == ScanKind::Ident) words[n++] = text_of(w);
    }
    return holds_items(words, n);
  }

  void begin_attr(AttrState state) {
    attr_state_ = state;
    attr_ = Attr{};
    attr_.lo = hash_.lo;
    attr_.level = hash_.level;
  }

  void attr_token(const ScanToken& t) {
    if (t.kind == ScanKind::Ident && text_of(t) == "invocation_handler") {
      attr_.mentions_ours = true;
    }
    if (attr_.path_state < 0) return;
    if (t.level != attr_.level + 1) {
      attr_.path_state = -1;
      return;
    }
    const bool ident = t.kind == ScanKind::Ident;
    const bool colon = t.kind == ScanKind::Punct && t.ch == ':';
    switch (attr_.path_state) {
      case 0:
      case 3:
        if (ident) {
          if (attr_.segments++ == 0) attr_.first = text_of(t);
          attr_.last = text_of(t);
          attr_.path_state = 1;
        } else if (colon && attr_.path_state == 0) {
          attr_.path_state = 2;
        } else {
          attr_.path_state = -1;
        }
        break;
      case 1:
        attr_.path_state = colon ? 2 : -1;
        break;
      case 2:
        attr_.path_state = colon ? 3 : -1;
        break;
      default:
        break;
    }
  }

  void end_attr(uint32_t hi) {
    AttrState state = attr_state_;
    attr_state_ = AttrState::None;
    if (state == AttrState::Inner) {
      // Inner attributes belong to the enclosing item.
      run_.active = false;
      return;
    }
    const bool single = attr_.segments == 1;
    const bool ours = attr_.segments > 0 && attr_.last == "invocation_handler";
    const bool is_cfg_attr = single && attr_.first == "cfg_attr";
    const bool is_cfg = (single && attr_.first == "cfg") || is_cfg_attr;
    add_to_run(attr_.lo, hi, attr_.level, ours || (is_cfg_attr && attr_.mentions_ours), is_cfg);
  }

  void add_to_run(uint32_t lo, uint32_t hi, uint32_t level, bool candidate, bool cfg) {
    if (!run_.active || run_.level != level) {
      run_ = Run{};
      run_.active = true;
      run_.level = level;
      run_.lo = lo;
    }
    run_.last_lo = lo;
    run_.last_hi = hi;
    run_.candidate = run_.candidate || candidate;
    run_.cfg = run_.cfg || cfg;
  }

  Verdict judge(uint32_t lo, uint32_t hi) const {
    Result<TokenStream> tokens = file_.lex_range(lo, hi);
    if (!tokens.ok()) return Verdict::Ignore;
    size_t n = count_outer_attribute_trees(*tokens);
    AttrAnalysis analysis = analyze_attributes(*tokens, n, cfg_);
    if (analysis.disabled) return Verdict::Disabled;
    return analysis.first_ours ? Verdict::Handler : Verdict::Ignore;
  }

  void item_start(const ScanToken& t) {
    Run run = run_;
    run_.active = false;
    if (!run.candidate && !run.cfg) return;
    // Without cfg or cfg_attr the attributes need no closer look.
    Verdict verdict = run.cfg ? judge(run.lo, t.lo) : Verdict::Handler;
    if (verdict == Verdict::Ignore) return;
    tracking_ = true;
    tracker_ = Tracker{};
    tracker_.mode = verdict;
    tracker_.level = t.level;
    tracker_.lo = run.lo;
    tracker_.item_lo = t.lo;
    tracker_.last_hi = t.lo;
  }

  void run_without_item() {
    Run run = run_;
    run_.active = false;
    if (!run.candidate || judge(run.lo, run.last_hi) != Verdict::Handler) return;
    result_.dangling.push_back(
        DanglingAttrs{run.last_lo, run.last_hi, !level_holds_items(run.level)});
  }

  // Feeds the tracked item; false when `t` is past the item's end and still
  // to be looked at.
  bool track(const ScanToken& t) {
    Tracker& tr = tracker_;
    if (t.kind == ScanKind::End || (t.kind == ScanKind::Close && t.level + 1 == tr.level)) {
      finish(tr.last_hi, false);
      return false;
    }
    if (t.level == tr.level) {
      if (t.kind != ScanKind::Close && tr.heads.n < kHeads) tr.heads.t[tr.heads.n++] = head_of(t);
      if (t.kind == ScanKind::Punct && t.ch == ';') {
        finish(t.hi, true);
        return true;
      }
      if (t.kind == ScanKind::Punct && t.ch == ',' && tr.mode == Verdict::Disabled &&
          !starts_item(tr.heads)) {
        // A field or an argument ends before its comma.
        finish(tr.last_hi, true);
        return false;
      }
      if (t.kind == ScanKind::Open && t.ch == '{' && !ends_at_semicolon(tr.heads)) tr.brace = true;
      if (t.kind == ScanKind::Close && t.ch == '}' && tr.brace) {
        finish(t.hi, true);
        return true;
      }
    }
    tr.last_hi = t.hi;
    return true;
  }

  void finish(uint32_t hi, bool complete) {
    tracking_ = false;
    if (tracker_.mode == Verdict::Handler && starts_item(tracker_.heads)) {
      result_.items.push_back(FoundItem{tracker_.lo, tracker_.item_lo, hi, complete});
    }
  }

  // Keeps the levels and what the last tokens were up to date.
  [[gnu::always_inline]] void after(const ScanToken& t) {
    switch (t.kind) {
      case ScanKind::Open:
        if (marks_.size() != t.level + 1) marks_.resize(t.level + 1);
        marks_.push_back(Marks{t.lo, t.hi});
        break;
      case ScanKind::Close:
        if (marks_.size() > t.level + 1) marks_.resize(t.level + 1);
        if (t.ch == '}') marks_[t.level].start = t.hi;
        break;
      case ScanKind::Punct:
        if (t.ch == ';' || t.ch == ',') {
          marks_[t.level].start = t.hi;
        } else if (t.ch == '!') {
          bang_index_ = index_;
          bang_after_ident_ = ident_index_ + 1 == index_;
          bang_ident_lo_ = ident_lo_;
          bang_ident_hi_ = ident_hi_;
        }
        break;
      case ScanKind::Ident:
        ident_index_ = index_;
        ident_lo_ = t.lo;
        ident_hi_ = t.hi;
        break;
      default:
        break;
    }
    ++index_;
  }

  const SourceFile& file_;
  SourceScanner scanner_;
  const CfgSet& cfg_;
  uint32_t end_;
  FindResult result_;

  std::vector<Marks> marks_;
  // Position of each token in the text; the last identifier and the last
  // `!` (and whether an identifier came right before it), for telling a
  // macro invocation's delimiters.
  uint64_t index_ = 2;
  uint64_t ident_index_ = 0;
  uint32_t ident_lo_ = 0;
  uint32_t ident_hi_ = 0;
  uint64_t bang_index_ = 0;
  bool bang_after_ident_ = false;
  uint32_t bang_ident_lo_ = 0;
  uint32_t bang_ident_hi_ = 0;
  AttrState attr_state_ = AttrState::None;
  ScanToken hash_;
  Attr attr_;
  Run run_;
  bool opaque_ = false;
  uint32_t opaque_level_ = 0;
  uint32_t opaque_lo_ = 0;
  bool tracking_ = false;
  Tracker tracker_;
};

}  // namespace

FindResult find_handler_items(const SourceFile& file, uint32_t begin, uint32_t end,
                              const CfgSet& cfg) {
  return Finder(file, begin, end, cfg).run();
}

}  // namespace tamblor::cli
