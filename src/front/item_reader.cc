// The item grammar of the compiler's parser, as far as it decides what an
// item is and where it ends. Where the compiler recovers from a fault and
// goes on with the item (misplaced qualifiers, a keyword or a literal as a
// function's name, an unknown visibility restriction), so does this reader:
// the attribute macro is then called on the item as written, and for a
// misplaced qualifier the compiler's error comes with it. Where it gives
// up, this reader fails with the compiler's message.
#include "front/item_reader.h"

#include <algorithm>
#include <utility>

#include "front/lexer.h"
#include "syntax/grammar.h"

namespace tamblor::syntax {

namespace {

// How many punctuation trees from `t` on the compiler's lexer makes one
// token of (3 for `>>=`, 2 for `->`, else 1).
size_t glued_width(const TokenStream& stream, Tok t) {
  std::string run(1, stream.tree(t).punct_char());
  for (Tok k = t; k + 1 < stream.record_count() && stream.tree(k).spacing() == Spacing::Joint &&
                  stream.tree(k + 1).is_punct() && run.size() < 3;
       ++k) {
    run += stream.tree(k + 1).punct_char();
  }
  for (std::string_view g : token_kinds::kGlued) {
    if (run.compare(0, g.size(), g) == 0) return g.size();
  }
  return 1;
}

}  // namespace

std::string describe_token(const TokenStream& stream, Tok t, Edition edition) {
  const TokenTree tree = stream.tree(t);
  if (tree.is_group()) {
    switch (tree.delimiter()) {
      case Delimiter::Parenthesis:
        return "`(`";
      case Delimiter::Bracket:
        return "`[`";
      case Delimiter::Brace:
        return "`{`";
      case Delimiter::None:
        break;
    }
    const TokenView contents = tree.stream();
    return contents.empty() ? "`<eof>`" : describe_token(stream, contents.begin_index(), edition);
  }
  if (tree.is_literal()) return "`" + std::string(tree.text()) + "`";
  if (tree.is_ident()) {
    const std::string_view w = tree.text();
    if (tree.is_raw()) return "`r#" + std::string(w) + "`";
    switch (word_class(w, edition)) {
      case WordClass::Keyword:
        return "keyword `" + std::string(w) + "`";
      case WordClass::Reserved:
        return "reserved keyword `" + std::string(w) + "`";
      case WordClass::Underscore:
        return "reserved identifier `_`";
      case WordClass::Plain:
        break;
    }
    return "`" + std::string(w) + "`";
  }
  const Span span = tree.span();
  if (tree.is_punct('#') && span.hi > span.lo + 1) return "doc comment";
  if (tree.is_punct('\'') && t + 1 < stream.record_count() && stream.tree(t + 1).is_ident()) {
    return "`'" + std::string(stream.tree(t + 1).text()) + "`";
  }
  std::string run;
  for (size_t i = 0, n = glued_width(stream, t); i < n; ++i) run += stream.tree(t + i).punct_char();
  return "`" + run + "`";
}

namespace {

// What the compiler names the next tree, or the end of the trees.
std::string describe_next(const Reader& reader, Edition edition) {
  if (!reader.at_end()) return describe_token(reader.stream(), reader.position(), edition);
  if (reader.group() == kNoToken) return "`<eof>`";
  switch (reader.stream().tree(reader.group()).delimiter()) {
    case Delimiter::Parenthesis:
      return "`)`";
    case Delimiter::Bracket:
      return "`]`";
    case Delimiter::Brace:
      return "`}`";
    case Delimiter::None:
      break;
  }
  return "`<eof>`";
}

// "expected WHAT, found X" at the next tree, or at the closing delimiter
// (the end of the input) when there is none.
Error expected(const Reader& reader, std::string_view what, Edition edition) {
  std::string message = "expected ";
  message += what;
  message += ", found ";
  message += describe_next(reader, edition);
  Span at = reader.span();
  if (reader.at_end() && reader.group() != kNoToken) {
    at = reader.stream().tree(reader.group()).span();
    at.lo = at.hi - 1;
    at.line = at.end_line;
    at.column = at.end_column - 1;
  }
  return Error::at(at, std::move(message));
}

// The tokens the compiler lists in "expected one of ...": each check it makes
// after it last moved on adds one, and moving on clears them.
class ExpectedWords {
 public:
  void add(std::string_view w) {
    for (size_t i = 0; i < n_; ++i) {
      if (words_[i] == w) return;
    }
    if (n_ < kMax) words_[n_++] = w;
  }
  void clear() { n_ = 0; }
  // "`fn`", "one of `a` or `b`", "one of `a`, `b`, or `c`", in the
  // compiler's order (by the quoted text) and without the word `found`,
  // which it leaves out when it is that word.
  std::string text(std::string_view found) const {
    std::string_view sorted[kMax];
    size_t n = 0;
    for (size_t i = 0; i < n_; ++i) {
      if (words_[i] != found) sorted[n++] = words_[i];
    }
    std::sort(sorted, sorted + n, [](std::string_view a, std::string_view b) {
      return std::string(a) + "`" < std::string(b) + "`";
    });
    std::string out = n > 1 ? "one of " : "";
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += n > 2 ? ", " : " ";
      if (i + 1 == n && n > 1) out += "or ";
      out += "`";
      out += sorted[i];
      out += "`";
    }
    return out;
  }

 private:
  static constexpr size_t kMax = 32;
  std::string_view words_[kMax];
  size_t n_ = 0;
};

// The compiler's function qualifiers, in the order it checks them for a
// function's start.
constexpr std::string_view kQualifiers[] = {"pub",    "gen",  "const", "async",
                                            "unsafe", "safe", "extern"};

class ItemParser {
 public:
  ItemParser(Reader& reader, const ItemRules& rules) : r_(reader), rules_(rules) {}

  // Reads into `out`, which the caller makes: an ItemRead is large, and
  // this spares moving it on the way out.
  void run(ItemRead& out);

 private:
  // Whether the tree `n` ahead is the plain (not raw) identifier `w`. The
  // grammar asks this of the same few trees many times: their texts are
  // read once a position, each when first asked for, and the check of a
  // read one is inline (most fail on the length).
  [[gnu::always_inline]] bool word(size_t n, std::string_view w) const {
    if (n >= kCached) return r_.peek_word(w.data(), w.size(), n);
    const std::string_view have =
        cached_at_ == r_.position() && (cached_ & (1u << n)) != 0 ? words_[n] : read_word(n);
    if (have.size() != w.size()) return false;
    // Keywords are short: a loop beats a call of memcmp.
    for (size_t i = 0; i < w.size(); ++i) {
      if (have[i] != w[i]) return false;
    }
    return true;
  }
  // Reads the word `n` ahead into the cache.
  [[gnu::noinline]] std::string_view read_word(size_t n) const {
    if (cached_at_ != r_.position()) {
      cached_at_ = r_.position();
      cached_ = 0;
    }
    cached_ |= 1u << n;
    const Tok t = r_.ahead(n);
    const TokenTree tree = r_.stream().tree(t == kNoToken ? 0 : t);
    words_[n] =
        t != kNoToken && tree.is_ident() && !tree.is_raw() ? tree.text() : std::string_view();
    return words_[n];
  }
  // A word in the compiler's list of function qualifiers.
  // The keyword `w` at `n`; on the compiler's second look also written in
  // another case (`Fn`, `PUB`), which is its error where it takes the word.
  bool kw(size_t n, std::string_view w) const {
    if (word(n, w)) return true;
    if (!any_case_ || !r_.peek_ident(n) || r_.peek(n).is_raw()) return false;
    const std::string_view have = r_.peek(n).text();
    if (have.size() != w.size()) return false;
    for (size_t i = 0; i < w.size(); ++i) {
      const char c =
          have[i] >= 'A' && have[i] <= 'Z' ? static_cast<char>(have[i] - 'A' + 'a') : have[i];
      if (c != w[i]) return false;
    }
    return true;
  }
  // The compiler's error for the keyword `w` at `n` written in another case.
  void case_error(size_t n, std::string_view w) {
    if (word(n, w) || recovered_) return;
    recovered_ = Error::at(r_.peek(n).span(),
                           "keyword `" + std::string(w) + "` is written in the wrong case");
  }
  bool qualifier(size_t n, bool with_pub, bool any_case = true) const {
    auto is = [&](std::string_view w) { return any_case ? kw(n, w) : word(n, w); };
    return (with_pub && is("pub")) || is("gen") || is("const") || is("async") || is("unsafe") ||
           is("safe") || is("extern");
  }
  bool word_at(Tok t, std::string_view w) const {
    const TokenTree tree = r_.stream().tree(t);
    return tree.is_ident() && !tree.is_raw() && tree.text() == w;
  }
  bool string_literal(size_t n) const {
    if (!r_.peek_literal(n)) return false;
    const LiteralKind k = r_.peek(n).literal_kind();
    return k == LiteralKind::Str || k == LiteralKind::StrRaw;
  }
  bool reserved(size_t n) const {
    return r_.peek_ident(n) && !r_.peek(n).is_raw() &&
           word_class(r_.peek(n).text(), rules_.edition) != WordClass::Plain;
  }
  bool unsafe_foreign_mod() const {
    return word(0, "unsafe") && word(1, "extern") &&
           (r_.peek_group(Delimiter::Brace, 2) ||
            (string_literal(2) && r_.peek_group(Delimiter::Brace, 3)));
  }
  // Whether a function starts here. The compiler looks twice: a second
  // qualifier counts only when reserved in the edition (`async unsafe`, not
  // 2015's `const async: T`), unless nothing else can start there, when it
  // looks again without asking that (`async safe fn`).
  bool fn_front_matter(bool with_pub, bool second_look) const;
  // Where the compiler reads a function's qualifiers as an expression's
  // path: a block's statement that starts with a word of no keyword.
  bool statement_path() const;
  bool trait_front_matter() const;
  bool impl_front_matter() const;
  bool generics_follow() const;
  // Whether a path starts here: a segment, or `::` and one.
  bool path_start() const {
    const size_t n = r_.peek_punct("::") ? 2 : 0;
    if (!r_.peek_ident(n)) return false;
    const TokenTree t = r_.peek(n);
    if (t.is_raw()) return true;
    const std::string_view w = t.text();
    return word_class(w, rules_.edition) == WordClass::Plain || w == "crate" || w == "self" ||
           w == "super" || w == "Self";
  }

  // Where a function's qualifiers start: after what visibility, whether
  // after `default`, on the compiler's second look.
  struct FnStart {
    bool with_pub = true;
    bool no_visibility = false;
    bool bare_pub = false;
    bool second_look = false;
  };
  // The compiler's second look at an item's start, after every other item
  // has been ruled out: a function's start without asking that a second
  // qualifier be reserved, and every keyword in any case. Whether it finds
  // an item; after it, keywords are taken in any case.
  bool second_look(bool with_pub);
  // A static's start: `static` not starting a closure, `unsafe static`,
  // `safe static`.
  bool static_front() const {
    return (kw(0, "static") && !r_.peek_punct("|", 1) && !kw(1, "move") && !kw(1, "use")) ||
           ((kw(0, "unsafe") || kw(0, "safe")) && kw(1, "static"));
  }
  Result<bool> second_look_item(const FnStart& start);
  // The function's qualifiers and `fn`.
  Result<bool> fn_front(const FnStart& start);
  // What the compiler checked for when it found the function's start, up
  // to its first qualifier.
  ExpectedWords start_checks(const FnStart& start) const;
  Result<bool> fn_item(const FnStart& start);
  Result<bool> struct_item(bool tuple_allowed);
  Result<bool> enum_item();
  Result<bool> trait_item();
  Result<bool> impl_item();
  Result<bool> mod_item();
  Result<bool> foreign_mod();
  Result<bool> static_item();
  Result<bool> const_item();
  Result<bool> macro_rules_item();
  Result<bool> macro_item();
  Result<bool> macro_call();
  Result<bool> up_to_semicolon();
  Result<bool> item_name();
  // The item's name and its generic parameters, if any.
  Result<bool> name_and_generics();
  // A `where` clause, if one comes next.
  Result<bool> where_clause();
  // A static's or a constant's `: Type`, if any, then the start of its
  // value after `=`, if any.
  Result<bool> type_and_value();
  Result<bool> brace_body(std::string_view expected_before);
  // The compiler's guess at the keyword left out before a name that `(`,
  // `<` or `{` follows (`pub foo() {}`, `const foo() {}`, `pub pub(crate)
  // fn`): its error, and the name's own before it when the name is a
  // keyword; none where it makes no guess. `pub_kw`: a `pub` just before,
  // where the error then starts; after `const`, only `(` makes one.
  Opt<Error> missing_keyword(Tok pub_kw, bool after_const);
  // Whether a parameter list starts with `self` in one of its forms (the
  // compiler's guess of a method), with its error for `*self`.
  bool self_parameter(Tok params);
  // Whether the tree `n` ahead of `r` is the punctuation `c` as a token of
  // its own (`<`, not `<=`).
  static bool lone_punct(const Reader& r, char c, size_t n) {
    return r.has(n) && r.peek(n).is_punct(c) && glued_width(r.stream(), r.ahead(n)) == 1;
  }
  Error not_an_item(Tok vis_begin, Tok vis_end, Tok default_kw) const;

  Reader& r_;
  const ItemRules& rules_;
  ItemExtent item_;
  Tok last_attribute_ = kNoToken;
  // The fault is worded as the compiler words it.
  bool compiler_worded_ = false;
  Opt<Error> recovered_;
  std::string recovered_code_;
  // On the compiler's second look, keywords are taken in any case.
  bool any_case_ = false;
  static constexpr size_t kCached = 4;
  mutable Tok cached_at_ = kNoToken;
  // Which of words_ are read for cached_at_, a bit each.
  mutable uint32_t cached_ = 0;
  mutable std::string_view words_[kCached];
};

bool ItemParser::fn_front_matter(bool with_pub, bool second_look) const {
  if (kw(0, "fn")) return true;
  if (qualifier(0, with_pub)) {
    if (kw(1, "fn")) return true;
    // Two qualifiers are enough (`async unsafe`), but not `unsafe extern {`,
    // an `async gen` block, nor `const unsafe trait`.
    const bool async_gen_block = word(0, "async") && word(1, "gen") &&
                                 (r_.peek_group(Delimiter::Brace, 2) ||
                                  (word(2, "move") && r_.peek_group(Delimiter::Brace, 3)));
    if (qualifier(1, with_pub) && (second_look || reserved(1)) && !unsafe_foreign_mod() &&
        !async_gen_block && !word(2, "auto") && !word(2, "trait") && !word(2, "impl")) {
      return true;
    }
  }
  // `extern "C" fn`, and `extern "C" unsafe fn`, which the compiler reads
  // with an error.
  return kw(0, "extern") && r_.peek_literal(1) &&
         (kw(2, "fn") || (qualifier(2, true, false) && kw(3, "fn")));
}

bool ItemParser::statement_path() const {
  if (rules_.place != ItemPlace::Statement || !r_.peek_ident()) return false;
  if (r_.peek(0).is_raw()) return true;
  // `async fn` is an item all the same.
  return word_class(r_.peek(0).text(), rules_.edition) == WordClass::Plain &&
         !(word(0, "async") && word(1, "fn"));
}

bool ItemParser::trait_front_matter() const {
  return (word(0, "auto") && word(1, "trait")) ||
         (word(0, "unsafe") && (word(1, "trait") || word(1, "auto"))) ||
         (word(0, "const") && (word(1, "trait") || (word(1, "auto") && word(2, "trait")) ||
                               (word(1, "unsafe") && (word(2, "trait") || word(2, "auto")))));
}

bool ItemParser::impl_front_matter() const {
  for (size_t i = 0; i < 3; ++i) {
    if (word(i, "impl")) return true;
    if (!word(i, "const") && !word(i, "unsafe")) return false;
  }
  return false;
}

// After `impl`, `<` starts generic parameters unless it starts a qualified
// path (`impl <T>::A`): the compiler's rule.
bool ItemParser::generics_follow() const {
  if (!r_.peek_punct("<")) return false;
  if (r_.peek_punct(">", 1) || r_.peek_punct("#", 1) || word(1, "const")) return true;
  size_t n = 1;
  if (r_.peek_lifetime(n)) {
    n += r_.lifetime_width(n);
  } else if (r_.peek_ident(n)) {
    ++n;
  } else {
    return false;
  }
  return r_.peek_punct(">", n) || r_.peek_punct(",", n) || r_.peek_colon(n) ||
         (r_.peek_punct("=", n) && !r_.peek_punct("==", n)) || r_.peek_punct("?", n);
}

Result<bool> ItemParser::up_to_semicolon() {
  while (!r_.at_end()) {
    if (r_.peek_punct(";")) {
      r_.next();
      return true;
    }
    r_.next();
  }
  return expected(r_, "`;`", rules_.edition);
}

// A name: an identifier, or (as the compiler recovers) a keyword, which is
// its error, or a literal in its place.
Result<bool> ItemParser::item_name() {
  if (reserved(0) && !recovered_) recovered_ = expected(r_, "identifier", rules_.edition);
  if (r_.peek_ident() || r_.peek_literal()) {
    item_.name = r_.next();
    return true;
  }
  return expected(r_, "identifier", rules_.edition);
}

Result<bool> ItemParser::name_and_generics() {
  Result<bool> name = item_name();
  if (!name) return name;
  Result<NodeId> generics = parse_generics(r_);
  if (!generics) return std::move(generics).error();
  return true;
}

Result<bool> ItemParser::where_clause() {
  if (!word(0, "where")) return true;
  Result<NodeId> where = parse_where_clause(r_);
  if (!where) return std::move(where).error();
  return true;
}

Result<bool> ItemParser::type_and_value() {
  if (r_.peek_colon()) {
    r_.next();
    Result<NodeId> ty = parse_type(r_);
    if (!ty) return std::move(ty).error();
  }
  if (r_.peek_punct("=") && !r_.peek_punct("==")) {
    r_.next();
    item_.value = r_.position();
  }
  return true;
}

Result<bool> ItemParser::brace_body(std::string_view expected_before) {
  if (!r_.peek_group(Delimiter::Brace)) return expected(r_, expected_before, rules_.edition);
  item_.body = r_.next();
  return true;
}

// The compiler reads the qualifiers in one order: `const`, `async` and from
// 2024 on `gen` (or `async gen`), `unsafe` or `safe`, `extern` with its ABI,
// then `fn`. A `const`, `async`, `unsafe` or `safe` out of that order just
// before `fn` is its error, and it reads the function on; anything else
// there ends its reading of the file.
Result<bool> ItemParser::fn_front(const FnStart& start) {
  const bool gen = rules_.edition >= Edition::k2024;
  // The last qualifier read, which says what the compiler checked for
  // after it: nothing read yet, `const`, `async`, `gen` (or `async gen`),
  // `unsafe` or `safe`, `extern`.
  enum class Last { None, Const, Async, Gen, Safety, Extern } last = Last::None;
  auto eat = [&](std::string_view w, Last now) {
    if (!kw(0, w)) return false;
    case_error(0, w);
    r_.next();
    last = now;
    return true;
  };
  eat("const", Last::Const);
  Tok async_kw = kNoToken;
  if (eat("async", Last::Async)) {
    async_kw = r_.position() - 1;
    if (gen) eat("gen", Last::Gen);
  } else if (gen) {
    eat("gen", Last::Gen);
  }
  if (!eat("unsafe", Last::Safety)) eat("safe", Last::Safety);
  if (eat("extern", Last::Extern) && r_.peek_literal()) {
    if (!string_literal(0) && !recovered_) recovered_ = r_.error("non-string ABI literal");
    r_.next();
  }
  // Which the compiler reports once it has read the ABI.
  if (async_kw != kNoToken && rules_.edition == Edition::k2015 && !recovered_) {
    recovered_ =
        Error::at(r_.stream().tree(async_kw).span(), "`async fn` is not permitted in Rust 2015");
    recovered_code_ = "E0670";
  }
  if (eat("fn", Last::None)) return true;
  ExpectedWords ex;
  switch (last) {
    case Last::None:
      ex = start_checks(start);
      ex.add("const");
      [[fallthrough]];
    case Last::Const:
      ex.add("async");
      [[fallthrough]];
    case Last::Async:
      if (gen) ex.add("gen");
      [[fallthrough]];
    case Last::Gen:
      ex.add("unsafe");
      ex.add("safe");
      [[fallthrough]];
    case Last::Safety:
      ex.add("extern");
      [[fallthrough]];
    case Last::Extern:
      ex.add("fn");
  }
  const std::string found = r_.at_end() || !r_.peek_ident() || r_.peek(0).is_raw()
                                ? std::string()
                                : std::string(r_.peek(0).text());
  Error e = expected(r_, ex.text(found), rules_.edition);
  if ((word(0, "const") || word(0, "async") || word(0, "unsafe") || word(0, "safe")) &&
      kw(1, "fn")) {
    if (!recovered_) recovered_ = std::move(e);
    r_.next();
    r_.next();
    return true;
  }
  compiler_worded_ = true;
  return e;
}

ExpectedWords ItemParser::start_checks(const FnStart& start) const {
  ExpectedWords before;
  if (start.with_pub) {
    if (start.no_visibility) {
      before.add("#");
      before.add("pub");
    } else if (start.bare_pub) {
      before.add("(");
    }
    before.add("default");
    before.add("final");
  }
  before.add("use");
  before.add("fn");
  for (std::string_view q : kQualifiers) {
    if (q == "pub" && !start.with_pub) continue;
    before.add(q);
    if (word(0, q)) break;
  }
  if (start.second_look) {
    // And what else may start an item.
    for (std::string_view w : {"auto", "enum", "impl", "macro_rules", "macro", "mod", "static",
                               "struct", "trait", "type"}) {
      before.add(w);
    }
  }
  return before;
}

Result<bool> ItemParser::fn_item(const FnStart& start) {
  item_.kind = ItemKind::Fn;
  if (Result<bool> front = fn_front(start); !front) return front;
  if (Result<bool> head = name_and_generics(); !head) return head;
  if (!r_.peek_group(Delimiter::Parenthesis)) {
    return expected(r_, "one of `(` or `<`", rules_.edition);
  }
  r_.next();
  Result<NodeId> output = parse_return_type(r_, true);
  if (!output) return std::move(output).error();
  if (Result<bool> where = where_clause(); !where) return where;
  if (r_.peek_block()) {
    item_.body = r_.next();
    return true;
  }
  if (r_.peek_punct(";")) {
    r_.next();
    return true;
  }
  return expected(r_, "one of `->`, `where`, or `{`", rules_.edition);
}

Result<bool> ItemParser::struct_item(bool tuple_allowed) {
  r_.next();
  if (Result<bool> head = name_and_generics(); !head) return head;
  if (tuple_allowed && r_.peek_group(Delimiter::Parenthesis)) {
    item_.body = r_.next();
    if (Result<bool> where = where_clause(); !where) return where;
    if (!r_.peek_punct(";")) return expected(r_, "`;`", rules_.edition);
    r_.next();
    return true;
  }
  if (Result<bool> where = where_clause(); !where) return where;
  if (tuple_allowed && r_.peek_punct(";")) {
    r_.next();
    return true;
  }
  return brace_body(tuple_allowed ? "`where`, `{`, `(`, or `;` after struct name"
                                  : "`where` or `{` after union name");
}

Result<bool> ItemParser::enum_item() {
  item_.kind = ItemKind::Enum;
  r_.next();
  if (Result<bool> head = name_and_generics(); !head) return head;
  if (Result<bool> where = where_clause(); !where) return where;
  return brace_body("one of `<`, `where`, or `{`");
}

Result<bool> ItemParser::trait_item() {
  item_.kind = ItemKind::Trait;
  while (word(0, "const") || word(0, "unsafe") || word(0, "auto")) r_.next();
  r_.next();  // `trait`
  if (Result<bool> head = name_and_generics(); !head) return head;
  if (r_.peek_punct("=") && !r_.peek_punct("==")) {
    item_.kind = ItemKind::TraitAlias;
    return up_to_semicolon();
  }
  if (r_.peek_colon()) {
    r_.next();
    Result<Tok> bounds = parse_bounds(r_, true, true);
    if (!bounds) return std::move(bounds).error();
  }
  if (Result<bool> where = where_clause(); !where) return where;
  return brace_body("`{`");
}

Result<bool> ItemParser::impl_item() {
  item_.kind = ItemKind::Impl;
  while (word(0, "const") || word(0, "unsafe")) r_.next();
  r_.next();  // `impl`
  if (generics_follow()) {
    Result<NodeId> generics = parse_generics(r_);
    if (!generics) return std::move(generics).error();
  }
  if (word(0, "const")) r_.next();
  // `impl !Trait for T`.
  if (r_.peek_punct("!") && !r_.peek_punct("!=") && r_.has(1) &&
      !r_.peek_group(Delimiter::Brace, 1)) {
    r_.next();
  }
  Result<NodeId> first = parse_type(r_);
  if (!first) return std::move(first).error();
  if (word(0, "for")) {
    r_.next();
    if (r_.peek_punct("..")) {
      r_.next();
      r_.next();
    } else {
      Result<NodeId> second = parse_type(r_);
      if (!second) return std::move(second).error();
    }
  }
  if (Result<bool> where = where_clause(); !where) return where;
  return brace_body("`{`");
}

Result<bool> ItemParser::mod_item() {
  item_.kind = ItemKind::Mod;
  if (word(0, "unsafe")) r_.next();
  r_.next();  // `mod`
  Result<bool> name = item_name();
  if (!name) return name;
  if (r_.peek_punct(";")) {
    r_.next();
    return true;
  }
  return brace_body("one of `;` or `{`");
}

Result<bool> ItemParser::foreign_mod() {
  item_.kind = ItemKind::ForeignMod;
  const bool plain = !word(0, "unsafe");
  if (!plain) r_.next();
  r_.next();  // `extern`
  // Without an ABI, `extern crate` was what else could come.
  std::string_view what = plain ? "one of `crate` or `{`" : "`{`";
  if (r_.peek_literal()) {
    if (!string_literal(0) && !recovered_) recovered_ = r_.error("non-string ABI literal");
    r_.next();
    what = "`{`";
  }
  if (!r_.peek_group(Delimiter::Brace)) compiler_worded_ = true;
  return brace_body(what);
}

Result<bool> ItemParser::static_item() {
  item_.kind = ItemKind::Static;
  if (kw(0, "unsafe") || kw(0, "safe")) r_.next();
  r_.next();  // `static`
  if (word(0, "mut")) r_.next();
  Result<bool> name = item_name();
  if (!name) return name;
  if (Result<bool> typed = type_and_value(); !typed) return typed;
  const Tok before = r_.position();
  Result<bool> semi = up_to_semicolon();
  if (!semi) return semi;
  if (item_.value != kNoToken) {
    item_.value_end = r_.position() - 1;
  } else if (r_.position() != before + 1) {
    return Error::at(r_.stream().tree(before).span(), "expected `;`");
  }
  return true;
}

Result<bool> ItemParser::const_item() {
  item_.kind = ItemKind::Const;
  r_.next();  // `const`
  if (Opt<Error> guess = missing_keyword(kNoToken, true)) {
    compiler_worded_ = true;
    return std::move(*guess);
  }
  if (word(0, "_")) {
    r_.next();
  } else {
    Result<bool> name = item_name();
    if (!name) return name;
  }
  if (!r_.peek_colon() && !r_.peek_punct(";") && !r_.peek_punct("<") &&
      !(r_.peek_punct("=") && !r_.peek_punct("==")) && !word(0, "where")) {
    return expected(r_, "one of `:`, `;`, `<`, `=`, or `where`", rules_.edition);
  }
  Result<NodeId> generics = parse_generics(r_);
  if (!generics) return std::move(generics).error();
  if (Result<bool> typed = type_and_value(); !typed) return typed;
  Result<bool> semi = up_to_semicolon();
  if (!semi) return semi;
  if (item_.value != kNoToken) item_.value_end = r_.position() - 1;
  return true;
}

Result<bool> ItemParser::macro_rules_item() {
  item_.kind = ItemKind::MacroRules;
  r_.next();  // `macro_rules`
  r_.next();  // `!`
  Result<bool> name = item_name();
  if (!name) return name;
  if (!r_.has() || !r_.peek().is_group())
    return expected(r_, "one of `(`, `[`, or `{`", rules_.edition);
  item_.body = r_.next();
  if (!r_.stream().tree(item_.body).is_group(Delimiter::Brace)) return up_to_semicolon();
  return true;
}

Result<bool> ItemParser::macro_item() {
  item_.kind = ItemKind::Macro;
  r_.next();  // `macro`
  Result<bool> name = item_name();
  if (!name) return name;
  if (r_.peek_group(Delimiter::Parenthesis)) r_.next();
  return brace_body("one of `(` or `{`");
}

Result<bool> ItemParser::macro_call() {
  item_.kind = ItemKind::MacroCall;
  const size_t n = peek_macro_call(r_, rules_.edition);
  for (size_t i = 0; i < n; ++i) r_.next();
  item_.body = r_.next();
  if (r_.stream().tree(item_.body).is_group(Delimiter::Brace)) return true;
  if (r_.peek_punct(";")) {
    r_.next();
    return true;
  }
  return Error::at(r_.stream().tree(item_.body).span(),
                   "macros that expand to items must be delimited with braces or followed by a "
                   "semicolon");
}

// Whether each of the first tokens of `view` is a `:`, as the compiler's
// lookahead sees them: a group as its delimiters with its tokens between, a
// doc comment as one token, joint punctuation as the token it makes.
void first_tokens(const TokenStream& in, TokenView view, bool (&colon)[3], size_t& count) {
  for (auto it = view.begin(); it != view.end() && count < 3;) {
    const TokenTree t = *it;
    if (t.is_group()) {
      colon[count++] = false;
      first_tokens(in, t.stream(), colon, count);
      if (count < 3) colon[count++] = false;
      ++it;
      continue;
    }
    size_t width = 1;
    colon[count] = false;
    if (t.is_punct('#') && t.span().hi > t.span().lo + 1) {
      auto bang = it;
      ++bang;
      width = bang != view.end() && (*bang).is_punct('!') ? 3 : 2;
    } else if (t.is_punct()) {
      width = glued_width(in, it.index());
      colon[count] = t.is_punct(':') && width == 1;
    }
    ++count;
    for (size_t i = 0; i < width && it != view.end(); ++i) ++it;
  }
}

bool ItemParser::second_look(bool with_pub) {
  any_case_ = true;
  if ((kw(0, "use") && !r_.peek_punct("|", 1) && !kw(1, "move")) ||
      fn_front_matter(with_pub, true) || kw(0, "extern") || static_front() || kw(0, "trait") ||
      (kw(0, "const") && !r_.peek_group(Delimiter::Brace, 1)) || kw(0, "mod") || kw(0, "type") ||
      kw(0, "enum") || kw(0, "struct") || kw(0, "macro")) {
    return true;
  }
  any_case_ = false;
  return false;
}

Result<bool> ItemParser::second_look_item(const FnStart& start) {
  // In the compiler's order of its checks.
  if (kw(0, "use") && !r_.peek_punct("|", 1) && !kw(1, "move")) {
    case_error(0, "use");
    item_.kind = ItemKind::Use;
    return up_to_semicolon();
  }
  if (fn_front_matter(start.with_pub, true)) return fn_item(start);
  if (kw(0, "extern")) {
    case_error(0, "extern");
    if (kw(1, "crate")) {
      case_error(1, "crate");
      item_.kind = ItemKind::ExternCrate;
      return up_to_semicolon();
    }
    return foreign_mod();
  }
  if (static_front()) {
    if (!kw(0, "static")) {
      case_error(0, kw(0, "unsafe") ? "unsafe" : "safe");
      case_error(1, "static");
    } else {
      case_error(0, "static");
    }
    return static_item();
  }
  if (kw(0, "trait") || kw(0, "mod")) {
    // Taken here, but then asked for in the right case.
    if (word(0, "trait")) return trait_item();
    if (word(0, "mod")) return mod_item();
    compiler_worded_ = true;
    const std::string found(r_.peek().text());
    return expected(r_, start_checks(start).text(found), rules_.edition);
  }
  if (kw(0, "const")) {
    case_error(0, "const");
    return const_item();
  }
  if (kw(0, "type")) {
    case_error(0, "type");
    item_.kind = ItemKind::TypeAlias;
    return up_to_semicolon();
  }
  if (kw(0, "enum")) {
    case_error(0, "enum");
    return enum_item();
  }
  if (kw(0, "struct")) {
    case_error(0, "struct");
    item_.kind = ItemKind::Struct;
    return struct_item(true);
  }
  case_error(0, "macro");
  return macro_item();
}

Opt<Error> ItemParser::missing_keyword(Tok pub_kw, bool after_const) {
  const bool paren = r_.peek_group(Delimiter::Parenthesis, 1);
  if (!r_.peek_ident() || (after_const && !paren) ||
      !(paren || r_.peek_group(Delimiter::Brace, 1) || lone_punct(r_, '<', 1))) {
    return {};
  }
  const TokenStream& s = r_.stream();
  if (reserved(0) && !recovered_) recovered_ = expected(r_, "identifier", rules_.edition);
  Reader r = r_.fork();
  const Tok name = r.next();
  // Generic parameters are stepped over up to a `>` of its own.
  const bool generics = lone_punct(r, '<', 0);
  if (generics) {
    r.next();
    while (r.has() && !lone_punct(r, '>', 0)) {
      const size_t n = r.peek().is_punct() ? glued_width(s, r.position()) : 1;
      for (size_t i = 0; i < n; ++i) r.next();
    }
    if (r.has()) r.next();
  }
  const char* what = "missing `fn` or `struct` for function or struct definition";
  if (r.peek_group(Delimiter::Brace)) {
    // The compiler looks at the first three tokens inside: none, or a `:`
    // second or third (`a: u8`, `pub a: u8`), or else.
    // A group the lexer skipped is lexed again.
    TokenView inside = r.peek().stream();
    const TokenStream* in = &s;
    Result<TokenStream> again = TokenStream();
    if (r.peek().is_opaque() && s.source() != nullptr) {
      LexOptions options;
      options.edition = rules_.edition;
      const Span span = r.peek().byte_span();
      again = lex(*s.source(), span.lo, span.hi, options);
      if (again.ok() && again->size() == 1) {
        inside = (*again)[0].stream();
        in = &*again;
      }
    }
    bool colon[3] = {false, false, false};
    size_t count = 0;
    first_tokens(*in, inside, colon, count);
    what = count == 0             ? "missing `enum` or `struct` for enum or struct definition"
           : colon[1] || colon[2] ? "missing `struct` for struct definition"
                                  : "missing `enum` for enum definition";
  } else if (r.peek_group(Delimiter::Parenthesis)) {
    const bool method = self_parameter(r.next());
    if (r.peek_punct("->") || r.peek_group(Delimiter::Brace)) {
      what = method ? "missing `fn` for method definition" : "missing `fn` for function definition";
    } else if (pub_kw != kNoToken && r.peek_punct(";")) {
      what = "missing `struct` for struct definition";
    }
  } else if (!generics) {
    return {};
  }
  const Span at = s.tree(name).span();
  return Error{what, pub_kw != kNoToken ? s.tree(pub_kw).span() : at, at};
}

bool ItemParser::self_parameter(Tok params) {
  Reader p = r_.enter_group_at(params);
  while (p.peek_punct("#") && p.peek_group(Delimiter::Bracket, 1)) {
    p.next();
    p.next();
  }
  auto is = [&](size_t n, std::string_view w) { return p.peek_word(w.data(), w.size(), n); };
  auto self = [&](size_t n) { return is(n, "self") && !p.peek_punct("::", n + 1); };
  auto mut_self = [&](size_t n) { return is(n, "mut") && self(n + 1); };
  if (lone_punct(p, '&', 0)) {
    const size_t n = p.peek_lifetime(1) ? 1 + p.lifetime_width(1) : 1;
    return self(n) || mut_self(n) ||
           (is(n, "pin") && ((is(n + 1, "const") && self(n + 2)) || mut_self(n + 1)));
  }
  if (lone_punct(p, '*', 0)) {
    // `*self`, `*const self`, `*mut self`: an error, and a method.
    const size_t n = self(1) ? 1 : (is(1, "mut") || is(1, "const")) && self(2) ? 2 : 0;
    if (n == 0) return false;
    if (!recovered_) {
      recovered_ = Error::at(p.peek(n).span(), "cannot pass `self` by raw pointer");
    }
    return true;
  }
  return self(0) || mut_self(0);
}

Error ItemParser::not_an_item(Tok vis_begin, Tok vis_end, Tok default_kw) const {
  const TokenStream& s = r_.stream();
  if (vis_begin != vis_end) {
    // As the compiler prints a visibility: `pub(crate)`, `pub(in a::b)`.
    std::string text = "pub";
    if (vis_end > vis_begin + 1 && s.tree(vis_begin + 1).is_group()) {
      text += "(";
      bool word_before = false;
      for (TokenTree inner : s.tree(vis_begin + 1).stream()) {
        if (inner.is_punct()) {
          text += inner.punct_char();
          word_before = false;
          continue;
        }
        if (word_before) text += " ";
        text += inner.is_ident() ? inner.ident_string() : std::string(inner.text());
        word_before = true;
      }
      text += ")";
    }
    Span span = s.tree(vis_begin).span();
    span = span.join(s.tree(vis_end - 1).span());
    return Error::at(span, "visibility `" + text + "` is not followed by an item");
  }
  if (default_kw != kNoToken) {
    return Error::at(s.tree(default_kw).span(),
                     "`" + std::string(s.tree(default_kw).text()) + "` is not followed by an item");
  }
  if (item_.attribute_count > 0) {
    const TokenTree hash = s.tree(last_attribute_);
    const Span span = hash.span().join(s.tree(last_attribute_ + 1).span());
    if (rules_.place == ItemPlace::Statement) {
      return Error::at(span, "expected statement after outer attribute");
    }
    const bool doc = hash.span().hi > hash.span().lo + 1;
    return Error::at(span,
                     doc ? "expected item after doc comment" : "expected item after attributes");
  }
  if (rules_.place == ItemPlace::Impl || rules_.place == ItemPlace::Trait ||
      rules_.place == ItemPlace::Foreign) {
    return r_.error("non-item in item list");
  }
  return expected(r_, "item", rules_.edition);
}

void ItemParser::run(ItemRead& out) {
  item_.begin = r_.position();
  while (r_.peek_punct("#") && r_.peek_group(Delimiter::Bracket, 1)) {
    last_attribute_ = r_.position();
    r_.next();
    r_.next();
    ++item_.attribute_count;
  }
  item_.after_attributes = r_.position();
  const bool module = rules_.place == ItemPlace::Module;
  const bool statement = rules_.place == ItemPlace::Statement;
  auto fail = [&](Error e, bool compiler_wording = false) {
    out.item = item_;
    out.recovered = std::move(recovered_);
    out.recovered_code = std::move(recovered_code_);
    out.error = std::move(e);
    out.compiler_wording = compiler_wording;
  };
  if (r_.at_end()) {
    out.item = item_;
    if (item_.attribute_count > 0) {
      out.error = not_an_item(kNoToken, kNoToken, kNoToken);
      out.compiler_wording = true;
    }
    return;
  }
  const Tok vis_begin = r_.position();
  Result<NodeId> vis = parse_visibility(r_);
  if (!vis) return fail(std::move(vis).error());
  // `pub(foo)`: the compiler refuses the restriction and reads on.
  if (r_.position() == vis_begin + 1 && r_.peek_group(Delimiter::Parenthesis)) r_.next();
  const Tok vis_end = r_.position();
  // `default` or `final`, which the compiler reads where an item starts.
  Tok default_kw = kNoToken;
  // (A block's statement that starts with the word is an expression.)
  if ((word(0, "default") && r_.peek_ident(1) && !r_.peek(1).is_raw() && !word(1, "as") &&
       !(statement && vis_begin == vis_end)) ||
      word(0, "final")) {
    default_kw = r_.next();
  }
  const bool with_pub = default_kw == kNoToken;
  const bool bare_pub = vis_end == vis_begin + 1 && word_at(vis_begin, "pub");
  const FnStart fn_start{with_pub, vis_begin == vis_end, bare_pub, false};
  const bool statement_path_start = vis_begin == vis_end && statement_path();
  Result<bool> read = false;
  if (word(0, "use") && !r_.peek_punct("|", 1) && !word(1, "move")) {
    item_.kind = ItemKind::Use;
    read = up_to_semicolon();
  } else if (!statement_path_start && fn_front_matter(with_pub, false)) {
    read = fn_item(fn_start);
  } else if (word(0, "extern")) {
    if (word(1, "crate")) {
      item_.kind = ItemKind::ExternCrate;
      read = up_to_semicolon();
    } else {
      read = foreign_mod();
    }
  } else if (unsafe_foreign_mod()) {
    read = foreign_mod();
  } else if ((word(0, "static") && !r_.peek_punct("|", 1) && !word(1, "move")) ||
             ((word(0, "unsafe") || word(0, "safe")) && word(1, "static"))) {
    read = static_item();
  } else if (word(0, "trait") || trait_front_matter()) {
    read = trait_item();
  } else if (impl_front_matter()) {
    read = impl_item();
  } else if (word(0, "const") && r_.peek_group(Delimiter::Brace, 1)) {
    if (!module) return fail(expected(r_, "item", rules_.edition));
    item_.kind = ItemKind::ConstBlock;
    r_.next();
    item_.body = r_.next();
  } else if (word(0, "const")) {
    read = const_item();
  } else if (word(0, "mod") || (word(0, "unsafe") && word(1, "mod"))) {
    read = mod_item();
  } else if (word(0, "type")) {
    item_.kind = ItemKind::TypeAlias;
    read = up_to_semicolon();
  } else if (word(0, "enum")) {
    read = enum_item();
  } else if (word(0, "struct")) {
    item_.kind = ItemKind::Struct;
    read = struct_item(true);
  } else if (word(0, "union") && r_.peek_ident(1)) {
    item_.kind = ItemKind::Union;
    read = struct_item(false);
  } else if (word(0, "macro") && r_.peek_ident(1)) {
    read = macro_item();
  } else if (word(0, "macro_rules") && r_.peek_punct("!", 1) && !r_.peek_punct("!=", 1) &&
             r_.peek_ident(2)) {
    read = macro_rules_item();
  } else if (bare_pub && r_.peek_ident() && !r_.peek_punct("!", 1) && !r_.peek_punct("::", 1)) {
    // After a plain `pub`, no macro call nor another look: the compiler's
    // guess at a keyword left out, or no item.
    if (Opt<Error> guess = missing_keyword(default_kw == kNoToken ? vis_begin : kNoToken, false)) {
      return fail(std::move(*guess), true);
    }
    return fail(not_an_item(vis_begin, vis_end, default_kw), !statement);
  } else if (!statement_path_start && !bare_pub && r_.peek_ident() && !r_.peek_punct("!", 1) &&
             !r_.peek_punct("::", 1) && second_look(with_pub)) {
    // The second look, after every other item has been ruled out.
    FnStart again = fn_start;
    again.second_look = true;
    read = second_look_item(again);
  } else if (!statement && peek_macro_call(r_, rules_.edition) > 0) {
    read = macro_call();
  } else if (!statement && !bare_pub && path_start()) {
    // Only a macro call may start with a path here, unless the compiler
    // guesses that a keyword was left out.
    if (r_.peek_ident() && !r_.peek_punct("!", 1) && !r_.peek_punct("::", 1)) {
      if (Opt<Error> guess = missing_keyword(kNoToken, false)) return fail(std::move(*guess), true);
    }
    Reader path = r_.fork();
    if (path.peek_punct("::")) {
      path.next();
      path.next();
    }
    path.next();
    while (path.peek_punct("::") && path.peek_ident(2)) {
      path.next();
      path.next();
      path.next();
    }
    if (path.peek_punct("!") && !path.peek_punct("!=")) {
      path.next();
      return fail(expected(path, "one of `(`, `[`, or `{`", rules_.edition));
    }
    return fail(expected(path, "one of `!` or `::`", rules_.edition), true);
  } else {
    // Among statements, what is no item is a statement.
    return fail(not_an_item(vis_begin, vis_end, default_kw), !statement);
  }
  if (!read) {
    // The one fault inside an item that the compiler words as here: a
    // `const` item's name followed by what no `const` item has.
    const bool worded =
        compiler_worded_ || (item_.kind == ItemKind::Const &&
                             read.error().message.rfind("expected one of `:`, `;`", 0) == 0);
    return fail(std::move(read).error(), worded);
  }
  item_.end = r_.position();
  // Only functions, constants, type aliases and impls take `default` or
  // `final`; on any other item it is an error once the item is read.
  if (default_kw != kNoToken && !recovered_) {
    const char* what = nullptr;
    switch (item_.kind) {
      case ItemKind::Fn:
      case ItemKind::Const:
      case ItemKind::TypeAlias:
      case ItemKind::Impl:
        break;
      case ItemKind::Use:
        what = "a `use` import";
        break;
      case ItemKind::ExternCrate:
        what = "an extern crate";
        break;
      case ItemKind::Mod:
        what = "a module";
        break;
      case ItemKind::ForeignMod:
        what = "an extern block";
        break;
      case ItemKind::Static:
        what = "a static item";
        break;
      case ItemKind::ConstBlock:
        what = "a const block";
        break;
      case ItemKind::Struct:
        what = "a struct";
        break;
      case ItemKind::Enum:
        what = "an enum";
        break;
      case ItemKind::Union:
        what = "a union";
        break;
      case ItemKind::Trait:
        what = "a trait";
        break;
      case ItemKind::TraitAlias:
        what = "a trait alias";
        break;
      case ItemKind::MacroRules:
      case ItemKind::Macro:
        what = "a macro definition";
        break;
      case ItemKind::MacroCall:
        what = "an item macro invocation";
        break;
    }
    if (what != nullptr) {
      recovered_ = Error::at(r_.stream().tree(default_kw).span(),
                             std::string(what) + " cannot be `" +
                                 std::string(r_.stream().tree(default_kw).text()) + "`");
    }
  }
  out.found = true;
  out.item = item_;
  out.recovered = std::move(recovered_);
  out.recovered_code = std::move(recovered_code_);
}

}  // namespace

ItemRead read_item(Reader& reader, const ItemRules& rules) {
  ItemRead out;
  ItemParser(reader, rules).run(out);
  return out;
}

size_t peek_macro_call(const Reader& reader, Edition edition) {
  auto segment = [&](size_t n) {
    if (!reader.peek_ident(n)) return false;
    const TokenTree t = reader.peek(n);
    if (t.is_raw()) return true;
    const std::string_view w = t.text();
    return word_class(w, edition) == WordClass::Plain || w == "crate" || w == "self" ||
           w == "super" || w == "Self";
  };
  size_t n = 0;
  if (reader.peek_punct("::")) n = 2;
  if (!segment(n)) return 0;
  ++n;
  while (reader.peek_punct("::", n) && segment(n + 2)) n += 3;
  if (!reader.peek_punct("!", n) || reader.peek_punct("!=", n)) return 0;
  if (!reader.has(n + 1) || !reader.peek(n + 1).is_group() ||
      reader.peek(n + 1).delimiter() == Delimiter::None) {
    return 0;
  }
  return n + 1;
}

}  // namespace tamblor::syntax
