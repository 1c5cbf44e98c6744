#include "cli/item_walker.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "cli/source_lexing.h"
#include "front/item_reader.h"
#include "syntax/reader.h"
#include "tokens/literal.h"

namespace tamblor::cli {

using syntax::ItemExtent;
using syntax::ItemKind;
using syntax::ItemPlace;
using syntax::ItemRead;
using syntax::ItemRules;
using syntax::kNoToken;
using syntax::Reader;
using syntax::Tok;

namespace {

// Use trees nest in braces; deeper ones than this declare nothing here.
constexpr int kMaxUseDepth = 64;

bool is_path_sep(const std::vector<TokenTree>& s, size_t i) {
  return i + 1 < s.size() && s[i].is_punct(':') && s[i].spacing() == Spacing::Joint &&
         s[i + 1].is_punct(':');
}

// The names that the use tree `trees` (what follows `use`, without the `;`)
// brings into scope: each leaf's last segment or its `as` name; and the
// names it gives the macro, which are aliases.
void add_use_names(TokenView trees, std::string_view prefix_last, MacroPaths& names, int depth) {
  if (depth > kMaxUseDepth) return;
  const std::vector<TokenTree> s = trees_of(trees);
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && !s[i].is_punct(',')) continue;
    // One tree [start, i): `a::b`, `a::b as c`, `a::{...}`, `a::*`, `self`.
    std::string_view last = prefix_last;
    size_t k = start;
    if (is_path_sep(s, k)) k += 2;
    while (k < i) {
      const TokenTree t = s[k];
      if (t.is_ident() && !t.is_ident("as")) {
        last = t.text();
        ++k;
        if (is_path_sep(s, k)) {
          k += 2;
          continue;
        }
        break;
      }
      if (t.is_group(Delimiter::Brace)) {
        add_use_names(t.stream(), last, names, depth + 1);
        last = {};
        ++k;
        break;
      }
      // `*`: a glob names nothing here.
      last = {};
      break;
    }
    if (k + 1 < i && s[k].is_ident("as") && s[k + 1].is_ident()) {
      const std::string_view alias = s[k + 1].text();
      if (alias != "_") {
        if (last == "invocation_handler" || names.aliases.count(last) > 0) {
          names.aliases.insert(std::string(alias));
        }
        names.known.insert(std::string(alias));
      }
    } else if (!last.empty() && last != "self" && last != "*") {
      names.known.insert(std::string(last));
    }
    start = i + 1;
  }
}

std::string unraw(const TokenTree& t) {
  std::string name = t.ident_string();
  if (name.rfind("r#", 0) == 0) name.erase(0, 2);
  return name;
}

// The imports of the use tree `s` [lo, hi), under the path `path`.
void add_imports(const SourceText& file, Edition edition, const std::vector<TokenTree>& s,
                 size_t lo, size_t hi, std::vector<std::string> path,
                 std::vector<std::pair<uint32_t, uint32_t>> spans, bool rooted,
                 std::vector<Import>& out, int depth) {
  if (depth > kMaxUseDepth) return;
  size_t k = lo;
  if (k < hi && is_path_sep(s, k)) {
    if (path.empty()) rooted = true;
    k += 2;
  }
  while (k < hi) {
    const TokenTree t = s[k];
    if (t.is_ident() && !t.is_ident("as")) {
      path.push_back(unraw(t));
      spans.emplace_back(t.byte_span().lo, t.byte_span().hi);
      ++k;
      if (k + 1 < hi && is_path_sep(s, k)) {
        k += 2;
        continue;
      }
      break;
    }
    if (t.is_group(Delimiter::Brace)) {
      // A group the lexer skipped is lexed again.
      Result<TokenStream> again = TokenStream();
      TokenView contents = t.stream();
      if (t.is_opaque()) {
        const Span span = t.byte_span();
        again = lex_file_range(file, edition, span.lo, span.hi);
        if (!again.ok() || again->size() != 1) return;
        contents = (*again)[0].stream();
      }
      const std::vector<TokenTree> inner = trees_of(contents);
      size_t start = 0;
      for (size_t i = 0; i <= inner.size(); ++i) {
        if (i < inner.size() && !inner[i].is_punct(',')) continue;
        if (i > start) {
          add_imports(file, edition, inner, start, i, path, spans, rooted, out, depth + 1);
        }
        start = i + 1;
      }
      return;
    }
    if (t.is_punct('*')) {
      Import g;
      g.spans = std::move(spans);
      g.path = std::move(path);
      g.rooted = rooted;
      g.glob = true;
      out.push_back(std::move(g));
    }
    return;
  }
  if (path.empty()) return;
  Import i;
  i.rooted = rooted;
  if (path.back() == "self") {
    // `a::{self}`: the module `a` itself.
    path.pop_back();
    spans.pop_back();
    if (path.empty()) return;
  }
  i.spans = std::move(spans);
  i.name = path.back();
  if (k + 1 < hi && s[k].is_ident("as") && s[k + 1].is_ident()) i.name = unraw(s[k + 1]);
  i.path = std::move(path);
  if (i.name != "_") out.push_back(std::move(i));
}

// The value of the first `#[path = "..."]` among the attributes of `a`.
std::optional<std::string> path_attribute(const AttrAnalysis& a) {
  for (const ResolvedAttr& attr : a.attrs) {
    const TokenView tokens = a.tokens_of(attr);
    if (tokens.size() < 2 || !tokens[1].is_group(Delimiter::Bracket)) continue;
    const std::vector<TokenTree> c = trees_of(tokens[1].stream());
    if (c.empty() || !c[0].is_ident() || c[0].text() != "path") continue;
    std::string value;
    if (c.size() == 3 && c[1].is_punct('=') && c[2].is_literal() &&
        string_literal_value(c[2].text(), value)) {
      return value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Whether `t` may start an item: what follows the attributes then fails
// as an item, with the compiler's parse error, rather than being a
// statement.
bool starts_like_item(const TokenTree& t) {
  static constexpr std::string_view kWords[] = {
      "fn",    "pub",    "struct",  "enum",   "mod",   "use",  "impl",  "trait",
      "const", "static", "unsafe",  "extern", "async", "type", "union", "macro_rules",
      "crate", "safe",   "default", "auto",   "macro", "gen"};
  if (!t.is_ident() || t.is_raw()) return false;
  for (std::string_view w : kWords) {
    if (t.text() == w) return true;
  }
  return false;
}

// The kinds of item whose body's inner attributes belong to the item.
bool has_inner_attributes(ItemKind kind) {
  switch (kind) {
    case ItemKind::Mod:
    case ItemKind::ForeignMod:
    case ItemKind::Fn:
    case ItemKind::ConstBlock:
    case ItemKind::Trait:
    case ItemKind::Impl:
      return true;
    default:
      return false;
  }
}

}  // namespace

class ItemWalker::Walk {
 public:
  // `nesting`: how deep inside other items, statements and groups the walk
  // starts.
  explicit Walk(const ItemWalker& w, uint32_t nesting = 0)
      : w_(w), context_(end_span(w), &tree_), nesting_(nesting) {
    tree_.tokens = &w.stream_;
    result_.names = w.paths_;
  }

  Reader file_reader() { return Reader(w_.stream_, context_.call_site, context_); }

  WalkResult take() { return std::move(result_); }

  // The file's first `count` trees, its inner attributes.
  void inner_attributes(Tok count) {
    refused_attributes(0, count, true, "inner macro attributes are unstable", "E0658", true);
  }

  // The items of a module, an impl, a trait or an extern block.
  void items(Reader& r, ItemPlace place);
  // The statements of a block (with `items` false, trees that may only hold
  // blocks: an expression).
  void statements(Reader& r, bool items);
  void items_at_level(Reader& r, ItemPlace place, bool entered);
  void statements_at_level(Reader& r, bool items, bool entered);
  // A brace group met among statements: a block, whose inner attributes
  // may remove it.
  void block(Tok group);
  // A group met in an expression.
  void group(Tok group);
  // Whether walking the group `g` (parentheses or brackets) may find
  // something: a brace group that the lexer kept inside it (around a
  // mention of the macro, or a module's), a mention of the macro, which a
  // macro call's tokens may hold, or a nesting too deep to walk. Its
  // statements are an expression's: only those matter in it.
  bool may_hold_something(Tok g) const;
  // Whether the text of the tree `t` holds a name of the macro, anywhere.
  bool mentions_macro(Tok t) const;

 private:
  // Where an error at the end of the file points. Its line and column are
  // found only when such an error is reported (see fail): they take the
  // file's line table, which a file without errors may never need.
  static Span end_span(const ItemWalker& w) {
    Span s;
    s.lo = s.hi = static_cast<uint32_t>(w.file_.original().size());
    return s;
  }
  Span located(const Span& s) const {
    return s.line == 0 && !s.placeholder ? w_.file_.original_span(s.lo, s.hi) : s;
  }
  const TokenStream& s() const { return w_.stream_; }
  ItemRules rules(ItemPlace place) const { return ItemRules{w_.edition_, place}; }
  void scratch() {
    tree_.nodes.clear();
    context_.unread.reset();
  }
  void fail(Error e, bool compilers) {
    // The compiler's first error is then the first it read on past.
    if (compilers && first_recovered_) e = *first_recovered_;
    if (!result_.error) {
      e.start = located(e.start);
      e.end = located(e.end);
      result_.error = std::move(e);
      result_.error_is_compilers = compilers;
    }
    stopped_ = true;
  }
  void item(const ItemExtent& it);
  // The parts of item() that do not recurse, apart so that each level of
  // the walk's recursion keeps a small frame (in a sanitizer's build most).
  struct ItemAttrs {
    bool disabled = false;
    bool ours = false;
    std::optional<std::string> module_path;
  };
  [[gnu::noinline]] ItemAttrs item_attributes(const ItemExtent& it);
  [[gnu::noinline]] void handler_item(const ItemExtent& it);
  [[gnu::noinline]] void module_declaration(const ItemExtent& it,
                                            std::optional<std::string> module_path);
  [[gnu::noinline]] void skipped_module(const ItemExtent& it);
  // The items of a module, impl, trait or extern block, and the statements
  // of a function's body: the walk's recursion.
  void nested_items(const ItemExtent& it, std::optional<std::string>& module_path);
  void body_statements(const ItemExtent& it);
  // The keys of the module walked, saved while an inline module's items are.
  struct SavedModule {
    std::string key;
    std::string module;
  };
  [[gnu::noinline]] SavedModule enter_inline_module(const ItemExtent& it,
                                                    std::optional<std::string> module_path);
  [[gnu::noinline]] void leave_inline_module(SavedModule saved);
  // Whether some outer attribute of the item may matter: a `cfg`, a
  // `cfg_attr`, or a name of ours.
  bool attributes_matter(const ItemExtent& it) const;
  // Whether the inner attributes of the brace group `body` remove what it
  // belongs to.
  bool removed_by_inner_cfg(Tok body);
  void macro_tokens(Tok group);
  // Attributes of ours where the compiler refuses them: `trees` [begin,
  // end) are outer (or, with `inner`, inner) attributes.
  // The message is `message`, followed by the path in backticks when
  // `with_path`.
  // Refuses the attributes of ours among the inner attributes of the body
  // of `it`, as the compiler does (E0658).
  void body_inner_attributes(const ItemExtent& it) {
    if (!has_inner_attributes(it.kind) || it.body == kNoToken ||
        !s().tree(it.body).is_group(Delimiter::Brace) || s().tree(it.body).is_opaque()) {
      return;
    }
    const TokenView contents = s().tree(it.body).stream();
    const size_t n = count_inner_attribute_trees(contents);
    if (n > 0) {
      refused_attributes(contents.begin_index(), contents.begin_index() + static_cast<Tok>(n), true,
                         "inner macro attributes are unstable", "E0658", true);
    }
  }
  void refused_attributes(Tok begin, Tok end, bool inner, const std::string& message,
                          const char* code, bool at_path, bool with_path = false);
  // The blocks in an item's signature and in its fields (array lengths,
  // const generic arguments, discriminants).
  void signature_blocks(const ItemExtent& it);
  // `variants`: the body is an enum's.
  void field_blocks(Tok body, bool variants);
  // A function's parameter list: what `cfg` leaves of it, its attributes
  // of ours refused, the blocks in its types.
  void parameters(Tok list);
  // What the trees from `t` (to `end`, the end of the level) are after an
  // attribute: a statement (`let`, or an expression with its `;`), an
  // expression (block-like, or the block's tail), or a match arm.
  enum class Statement { Let, Expression, Arm };
  Statement statement_kind(Tok t, Tok end) const;
  void declare(const ItemExtent& it);
  // The compiler's error for each configuration name it refuses on stable.
  void gated_cfgs(const AttrAnalysis& a) {
    for (const TokenTree& g : a.gated) gated_cfg(g);
  }
  // `cfg!(...)`, which the compiler judges as it expands it.
  void gated_cfg_macro(Tok g) {
    if (s().tree(g).is_opaque()) return;
    if (std::optional<TokenTree> name = gated_cfg_in(s().tree(g).stream())) gated_cfg(*name);
  }
  void gated_cfg(const TokenTree& name) {
    if (result_.names.unstable) return;
    const Span span = name.byte_span();
    result_.unknown.push_back(UnknownPath{
        span.lo, span.hi, std::string(),
        "`cfg(" + std::string(name.text()) + ")` is experimental and subject to change", "E0658"});
  }
  // A fault the compiler reports and reads on past: its error, and the walk
  // goes on.
  void recovered(const ItemRead& read) {
    if (!read.recovered) return;
    if (!first_recovered_) first_recovered_ = *read.recovered;
    const Span at = located(read.recovered->start);
    result_.unknown.push_back(
        UnknownPath{at.lo, at.hi, std::string(), read.recovered->message, read.recovered_code});
  }
  // The facts of the item for the crate's resolver.
  void scope_facts(const ItemExtent& it);
  void dangling(const ItemExtent& it, bool in_block);
  FoundItem found(const ItemExtent& it) const;
  // The file offsets of a tree.
  uint32_t lo_of(Tok t) const { return s().tree(t).byte_span().lo; }
  uint32_t hi_of(Tok t) const { return s().tree(t).byte_span().hi; }

  // Counts a level of items or statements inside another while it lives;
  // false (the walk stopped) past kMaxNesting levels.
  bool enter(Reader& r);
  void leave() { --nesting_; }

  // Each level of nesting takes a few frames of the stack; the compiler's
  // own parser fails somewhat deeper than this (near 3,000 modules).
  static constexpr uint32_t kMaxNesting = 2048;

  const ItemWalker& w_;
  syntax::SyntaxTree tree_;
  syntax::ParseContext context_;
  WalkResult result_;
  bool stopped_ = false;
  // The first fault the compiler reads on past, for a fault it stops at.
  Opt<Error> first_recovered_;
  uint32_t nesting_ = 0;
  // The inline modules the walk is in, and how many blocks deep.
  std::vector<InlineModule> modules_;
  // Their path (`a::b`), as scope events name it.
  std::string inline_key_;
  uint32_t blocks_ = 0;
};

bool ItemWalker::Walk::enter(Reader& r) {
  ++nesting_;
  if (nesting_ <= kMaxNesting) return true;
  const Span at = r.at_end() ? context_.call_site : s().tree(r.position()).byte_span();
  fail(Error::at(at, "items, statements and groups are nested more than " +
                         std::to_string(kMaxNesting) + " deep"),
       false);
  return false;
}

bool ItemWalker::Walk::attributes_matter(const ItemExtent& it) const {
  for (Tok t = it.begin; t < it.after_attributes;) {
    const Tok group = t + 1;
    const TokenView contents = s().tree(group).stream();
    for (Tok k = contents.begin_index(); k < contents.end_index(); k = s().tree(k).end_index()) {
      const TokenTree c = s().tree(k);
      if (!c.is_ident()) continue;
      const std::string_view text = c.text();
      if ((k == contents.begin_index() &&
           (text == "cfg" || text == "cfg_attr" || text == "test" || text == "bench" ||
            (text == "path" && it.kind == ItemKind::Mod && w_.collect_modules_))) ||
          result_.names.names_macro(text)) {
        return true;
      }
    }
    t = s().tree(group).end_index();
  }
  return false;
}

bool ItemWalker::Walk::removed_by_inner_cfg(Tok body) {
  const TokenTree group = s().tree(body);
  if (!group.is_opaque()) return inner_cfg_is_false(group.stream(), w_.cfg_);
  const List<uint32_t>& listed = w_.inner_attribute_groups_;
  if (!std::binary_search(listed.begin(), listed.end(), body)) return false;
  // A skipped group that starts with inner attributes: lexed again to read
  // them.
  const Span span = group.byte_span();
  LexOptions options;
  options.opaque_braces = true;
  Result<TokenStream> again =
      lex_file_range(w_.file_, w_.edition_, span.lo + 1, span.hi - 1, options);
  return again && inner_cfg_is_false(*again, w_.cfg_);
}

void ItemWalker::Walk::refused_attributes(Tok begin, Tok end, bool inner,
                                          const std::string& message, const char* code,
                                          bool at_path, bool with_path) {
  for (Tok t = begin; t < end;) {
    if (!s().tree(t).is_punct('#')) {
      t = s().tree(t).end_index();
      continue;
    }
    Tok group = t + 1;
    if (inner && group < end && s().tree(group).is_punct('!')) ++group;
    if (group >= end || !s().tree(group).is_group(Delimiter::Bracket)) {
      t = group;
      continue;
    }
    bool mentions = false;
    for (TokenTree c : s().tree(group).stream()) {
      if (c.is_ident() && result_.names.names_macro(c.text())) mentions = true;
    }
    if (mentions) {
      // Judged as an outer attribute: `#` and the bracket group.
      TokenStream attr;
      attr.push_back(s().tree(t));
      attr.push_back(s().tree(group));
      const AttrAnalysis a = analyze_attributes(attr, 2, w_.cfg_, result_.names);
      if (a.first_ours) {
        const TokenView contents = s().tree(group).stream();
        const Span path = (*contents.begin()).byte_span();
        const Span whole = s().tree(t).byte_span().join(s().tree(group).byte_span());
        UnknownPath u;
        u.lo = at_path ? path.lo : whole.lo;
        u.hi = at_path ? path.hi : whole.hi;
        u.path = a.path_of(a.attrs[*a.first_ours]);
        u.error = with_path ? message + "`" + u.path + "`" : message;
        u.code = code;
        result_.unknown.push_back(std::move(u));
      }
    }
    t = s().tree(group).end_index();
  }
}

ItemWalker::Walk::Statement ItemWalker::Walk::statement_kind(Tok t, Tok end) const {
  const TokenTree first = s().tree(t);
  if (first.is_ident("let")) return Statement::Let;
  // A macro call (`m! { ... }`, `a::m!(...)`) is a statement of its own.
  for (Tok k = t; k < end && (s().tree(k).is_ident() || s().tree(k).is_punct(':'));) {
    ++k;
    if (k + 1 < end && s().tree(k).is_punct('!') && s().tree(k + 1).is_group()) {
      return Statement::Let;
    }
  }
  for (Tok k = t; k < end; k = s().tree(k).end_index()) {
    const TokenTree tree = s().tree(k);
    if (tree.is_punct('=') && tree.spacing() == Spacing::Joint && k + 1 < end &&
        s().tree(k + 1).is_punct('>')) {
      return Statement::Arm;
    }
    if (tree.is_punct(';')) break;
    if (tree.is_punct(',')) return Statement::Arm;
  }
  const bool block_like = first.is_group(Delimiter::Brace) || first.is_ident("if") ||
                          first.is_ident("match") || first.is_ident("loop") ||
                          first.is_ident("while") || first.is_ident("for");
  if (block_like) return Statement::Expression;
  for (Tok k = t; k < end; k = s().tree(k).end_index()) {
    if (s().tree(k).is_punct(';')) return Statement::Let;
  }
  return Statement::Expression;
}

void ItemWalker::Walk::parameters(Tok list) {
  // Nothing in them can be ours, nor a configuration name to report.
  if (!may_hold_something(list)) return;
  const TokenView params = s().tree(list).stream();
  const Tok end = params.end_index();
  for (Tok t = params.begin_index(); t < end;) {
    // A parameter's attributes: a false `cfg` removes it (up to its comma)
    // before the compiler looks at the others, and one of ours is refused.
    Tok after = t;
    size_t count = 0;
    while (after + 1 < end && s().tree(after).is_punct('#') &&
           s().tree(after + 1).is_group(Delimiter::Bracket)) {
      after = s().tree(after + 1).end_index();
      count += 2;
    }
    bool removed = false;
    if (count > 0) {
      const AttrAnalysis a =
          analyze_attributes(TokenView(&s(), t, after), count, w_.cfg_, result_.names);
      gated_cfgs(a);
      removed = a.disabled;
      for (const ResolvedAttr& attr : a.attrs) {
        if (removed || !attr.ours) continue;
        // At the attribute's path, which a `cfg_attr` may have made.
        const TokenView tokens = a.tokens_of(attr);
        const Span path =
            (*tokens.owner()->tree(tokens.begin_index() + 1).stream().begin()).byte_span();
        const std::string name = a.path_of(attr);
        result_.unknown.push_back(UnknownPath{
            path.lo, path.hi, name,
            "expected non-macro attribute, found attribute macro `" + name + "`", std::string()});
      }
    }
    for (t = after; t < end && !s().tree(t).is_punct(','); t = s().tree(t).end_index()) {
      if (!removed && s().tree(t).is_group()) group(t);
    }
    if (t < end) ++t;  // the comma
  }
}

void ItemWalker::Walk::field_blocks(Tok body, bool variants) {
  const TokenTree b = s().tree(body);
  if (b.is_opaque()) return;
  const TokenView contents = b.stream();
  bool after_eq = false;
  bool at_start = true;
  for (Tok t = contents.begin_index(); t < contents.end_index(); t = s().tree(t).end_index()) {
    const TokenTree tree = s().tree(t);
    if (at_start && tree.is_punct('#') && t + 1 < contents.end_index() &&
        s().tree(t + 1).is_group(Delimiter::Bracket)) {
      // A field's or a variant's attributes: a false `cfg` removes it, up
      // to its comma.
      Tok after = t;
      size_t count = 0;
      while (after + 1 < contents.end_index() && s().tree(after).is_punct('#') &&
             s().tree(after + 1).is_group(Delimiter::Bracket)) {
        after = s().tree(after + 1).end_index();
        count += 2;
      }
      const AttrAnalysis a =
          analyze_attributes(TokenView(&s(), t, after), count, w_.cfg_, result_.names);
      gated_cfgs(a);
      if (a.disabled) {
        while (after < contents.end_index() && !s().tree(after).is_punct(',')) {
          after = s().tree(after).end_index();
        }
        if (after >= contents.end_index()) return;
        t = after;  // the comma; the loop steps past it
        continue;
      }
      t = after;
      if (t >= contents.end_index()) return;
    }
    at_start = false;
    const TokenTree current = s().tree(t);
    if (current.is_punct(',')) {
      at_start = true;
      after_eq = false;
      continue;
    }
    if (current.is_group(Delimiter::Brace)) {
      // A discriminant's block, or a struct-like variant's fields.
      if (after_eq) {
        if (!current.is_opaque()) block(t);
      } else {
        field_blocks(t, false);
      }
    } else if (variants && !after_eq && current.is_group(Delimiter::Parenthesis)) {
      // A tuple variant's fields.
      field_blocks(t, false);
    } else if (current.is_group()) {
      group(t);
    }
    after_eq = current.is_punct('=');
  }
}

void ItemWalker::Walk::signature_blocks(const ItemExtent& it) {
  switch (it.kind) {
    case ItemKind::Use:
    case ItemKind::ExternCrate:
    case ItemKind::MacroCall:
    case ItemKind::MacroRules:
    case ItemKind::Macro:
    case ItemKind::Mod:
    case ItemKind::ForeignMod:
      return;
    default:
      break;
  }
  const bool fields =
      it.kind == ItemKind::Struct || it.kind == ItemKind::Enum || it.kind == ItemKind::Union;
  // A function's parameters: the first parenthesis group after its name.
  bool params = it.kind == ItemKind::Fn;
  for (Tok t = it.after_attributes; t < it.end; t = s().tree(t).end_index()) {
    if (t == it.body && !fields) break;
    if (it.value != kNoToken && t >= it.value && t < it.value_end) continue;
    const TokenTree tree = s().tree(t);
    if (params && t > it.name && tree.is_group(Delimiter::Parenthesis)) {
      params = false;
      parameters(t);
      continue;
    }
    if (!tree.is_group() || tree.is_opaque()) continue;
    if (t == it.body) {
      field_blocks(t, it.kind == ItemKind::Enum);
    } else if (tree.is_group(Delimiter::Brace)) {
      // A const generic argument's block (`Foo<{ N }>`).
      block(t);
    } else {
      group(t);
    }
  }
}

void ItemWalker::Walk::macro_tokens(Tok group) {
  const Span span = s().tree(group).byte_span();
  const std::string_view text = w_.file_.original().substr(span.lo, span.hi - span.lo);
  size_t at = text.find("invocation_handler");
  for (const std::string& alias : result_.names.aliases) {
    at = std::min(at, text.find(alias));
  }
  if (at != std::string_view::npos) {
    result_.in_macros.push_back(MacroTokens{span.lo, span.hi, span.lo + static_cast<uint32_t>(at)});
  }
}

void ItemWalker::Walk::scope_facts(const ItemExtent& it) {
  ScopeEvent e;
  e.module = inline_key_;
  if (it.kind == ItemKind::Use) {
    Tok t = it.after_attributes;
    while (t < it.end && !s().tree(t).is_ident("use")) t = s().tree(t).end_index();
    if (t + 1 >= it.end) return;
    std::vector<Import> imports;
    const std::vector<TokenTree> trees = trees_of(TokenView(&s(), t + 1, it.end - 1));
    add_imports(w_.file_, w_.edition_, trees, 0, trees.size(), {}, {}, false, imports, 0);
    e.kind = ScopeEvent::Kind::Import;
    const MacroPaths& names = result_.names;
    for (Import& i : imports) {
      // An import of the macro that resolves to nothing is the compiler's
      // error.
      if (names.resolver != nullptr && !i.glob && !i.path.empty() &&
          names.names_macro(i.path.back())) {
        const MacroPaths::Judgement j = names.resolver->resolve_import(names.module, i);
        if (j.verdict == MacroPaths::Verdict::Unresolved && j.segment < i.spans.size()) {
          // From the path's start to the segment not found.
          result_.unknown.push_back(UnknownPath{i.spans[0].first, i.spans[j.segment].second,
                                                std::string(), j.error, "E0432"});
        }
      }
      e.import = std::move(i);
      result_.scope.push_back(e);
    }
    return;
  }
  if (it.kind == ItemKind::ExternCrate) {
    // [pub] extern crate NAME [as ALIAS];
    std::vector<std::string> words;
    for (Tok t = it.after_attributes; t < it.end; t = s().tree(t).end_index()) {
      if (s().tree(t).is_ident()) words.push_back(unraw(s().tree(t)));
    }
    const auto crate = std::find(words.begin(), words.end(), "crate");
    if (crate == words.end() || crate + 1 == words.end()) return;
    e.kind = ScopeEvent::Kind::Import;
    e.import.extern_crate = true;
    e.import.path = {*(crate + 1)};
    e.import.name = *(crate + 1);
    if (crate + 3 < words.end() && *(crate + 2) == "as") e.import.name = *(crate + 3);
    for (Tok t = it.begin; t < it.after_attributes; t = s().tree(t + 1).end_index()) {
      const TokenView contents = s().tree(t + 1).stream();
      if (contents.size() > 0 && (*contents.begin()).is_ident("macro_use")) {
        e.import.macro_use = true;
      }
    }
    result_.scope.push_back(std::move(e));
    return;
  }
  if (it.name != kNoToken && s().tree(it.name).is_ident()) {
    e.kind = it.kind == ItemKind::Mod ? ScopeEvent::Kind::Module : ScopeEvent::Kind::Item;
    e.name = unraw(s().tree(it.name));
    result_.scope.push_back(std::move(e));
  }
}

void ItemWalker::Walk::declare(const ItemExtent& it) {
  MacroPaths& names = result_.names;
  if (w_.collect_modules_) scope_facts(it);
  switch (it.kind) {
    case ItemKind::Mod:
      if (it.name != kNoToken && s().tree(it.name).is_ident()) {
        names.known.insert(std::string(s().tree(it.name).text()));
      }
      break;
    case ItemKind::ExternCrate: {
      // `extern crate a;`, `extern crate a as b;`
      Tok t = it.after_attributes;
      std::string_view name;
      for (; t < it.end; t = s().tree(t).end_index()) {
        const TokenTree tree = s().tree(t);
        if (tree.is_ident() && !tree.is_ident("extern") && !tree.is_ident("crate") &&
            !tree.is_ident("as") && !tree.is_ident("pub")) {
          name = tree.text();
        }
      }
      if (!name.empty() && name != "_") names.known.insert(std::string(name));
      break;
    }
    case ItemKind::Use: {
      Tok t = it.after_attributes;
      while (t < it.end && !s().tree(t).is_ident("use")) t = s().tree(t).end_index();
      if (t + 1 < it.end) add_use_names(TokenView(&s(), t + 1, it.end - 1), {}, names, 0);
      break;
    }
    default:
      break;
  }
}

FoundItem ItemWalker::Walk::found(const ItemExtent& it) const {
  FoundItem f;
  f.begin = it.begin;
  f.end = it.end;
  f.body = it.body;
  f.module = result_.names.module;
  f.lo = lo_of(it.begin);
  f.item_lo = lo_of(it.after_attributes);
  Tok last = it.after_attributes;
  for (Tok t = it.after_attributes; t < it.end; t = s().tree(t).end_index()) last = t;
  f.hi = hi_of(last);
  return f;
}

void ItemWalker::Walk::dangling(const ItemExtent& it, bool in_block) {
  // The attributes' last one; reported when one of them is ours.
  Tok last = it.begin;
  bool ours = false;
  for (Tok t = it.begin; t < it.after_attributes; t = s().tree(t + 1).end_index()) {
    last = t;
    const TokenView contents = s().tree(t + 1).stream();
    for (TokenTree c : contents) {
      if (c.is_ident() && result_.names.names_macro(c.text())) ours = true;
    }
  }
  if (!ours) return;
  AttrAnalysis a = analyze_attributes(TokenView(&s(), it.begin, it.after_attributes),
                                      2 * it.attribute_count, w_.cfg_, result_.names);
  if (!a.first_ours) return;
  result_.dangling.push_back(DanglingAttrs{lo_of(last), hi_of(last + 1), in_block});
}

ItemWalker::Walk::ItemAttrs ItemWalker::Walk::item_attributes(const ItemExtent& it) {
  ItemAttrs out;
  const TokenView trees(&s(), it.begin, it.end);
  const AttrAnalysis a = analyze_attributes(trees, 2 * it.attribute_count, w_.cfg_, result_.names);
  gated_cfgs(a);
  if (a.disabled) {
    out.disabled = true;
    return out;
  }
  out.ours = a.first_ours.has_value();
  if (it.kind == ItemKind::Mod && w_.collect_modules_) out.module_path = path_attribute(a);
  if (!out.ours) {
    for (const ResolvedAttr& attr : a.attrs) {
      if (attr.unknown) {
        const Span call_site = a.call_site_of(attr);
        result_.unknown.push_back(
            UnknownPath{call_site.lo, call_site.hi, a.path_of(attr), std::string(), std::string()});
      }
      if (attr.unresolved != ResolvedAttr::kNone) {
        // The compiler expands nothing for it: the item stays as it is.
        const UnresolvedAttr& u = a.unresolved[attr.unresolved];
        result_.unknown.push_back(
            UnknownPath{u.span.lo, u.span.hi, std::string(), u.error,
                        u.error.rfind("cannot find attribute", 0) == 0 ? "" : "E0433"});
      }
    }
  }
  return out;
}

void ItemWalker::Walk::handler_item(const ItemExtent& it) {
  result_.items.push_back(found(it));
  // The handler's output holds its body as written: an attribute of ours
  // written inner there is refused once the handler is expanded.
  body_inner_attributes(it);
  // The compiler parses the handler's body before it calls the macro: a
  // syntax error there is its own, and stops the file. (What the body
  // holds is expanded with the handler's output.)
  if (it.body != kNoToken && s().tree(it.body).is_group(Delimiter::Brace) &&
      !s().tree(it.body).is_opaque()) {
    Walk body(w_, nesting_);
    body.block(it.body);
    WalkResult inner = body.take();
    if (inner.error) fail(std::move(*inner.error), inner.error_is_compilers);
  }
}

void ItemWalker::Walk::module_declaration(const ItemExtent& it,
                                          std::optional<std::string> module_path) {
  ModuleDecl decl;
  const FoundItem extent = found(it);
  decl.lo = extent.lo;
  decl.item_lo = extent.item_lo;
  decl.hi = extent.hi;
  decl.name = s().tree(it.name).ident_string();
  if (decl.name.rfind("r#", 0) == 0) decl.name.erase(0, 2);
  decl.path = std::move(module_path);
  decl.parents = modules_;
  decl.in_block = blocks_ > 0;
  result_.modules.push_back(std::move(decl));
}

void ItemWalker::Walk::skipped_module(const ItemExtent& it) {
  const Span body = s().tree(it.body).byte_span();
  if (it.kind == ItemKind::Mod && w_.collect_modules_ && it.name != kNoToken &&
      may_hold_glob(w_.file_.original().substr(body.lo, body.hi - body.lo))) {
    // An inline module whose items were skipped, which may import a glob.
    ScopeEvent e;
    e.kind = ScopeEvent::Kind::Opaque;
    const std::string name = unraw(s().tree(it.name));
    e.module = inline_key_.empty() ? name : inline_key_ + "::" + name;
    result_.scope.push_back(std::move(e));
  }
}

void ItemWalker::Walk::nested_items(const ItemExtent& it, std::optional<std::string>& module_path) {
  if (it.body == kNoToken) return;
  Reader inner = file_reader().enter_group_at(it.body);
  for (size_t n = count_inner_attribute_trees(s().tree(it.body).stream()); n > 0; --n) {
    inner.next();
  }
  const ItemPlace in = it.kind == ItemKind::Mod     ? ItemPlace::Module
                       : it.kind == ItemKind::Impl  ? ItemPlace::Impl
                       : it.kind == ItemKind::Trait ? ItemPlace::Trait
                                                    : ItemPlace::Foreign;
  if (it.kind == ItemKind::Mod && it.name != kNoToken) {
    SavedModule saved = enter_inline_module(it, std::move(module_path));
    items(inner, in);
    leave_inline_module(std::move(saved));
  } else {
    items(inner, in);
  }
}

ItemWalker::Walk::SavedModule ItemWalker::Walk::enter_inline_module(
    const ItemExtent& it, std::optional<std::string> module_path) {
  SavedModule saved{inline_key_, result_.names.module};
  std::string name = unraw(s().tree(it.name));
  inline_key_ = inline_key_.empty() ? name : inline_key_ + "::" + name;
  result_.names.module = saved.module.empty() ? name : saved.module + "::" + name;
  modules_.push_back(InlineModule{std::move(name), std::move(module_path)});
  return saved;
}

void ItemWalker::Walk::leave_inline_module(SavedModule saved) {
  modules_.pop_back();
  inline_key_ = std::move(saved.key);
  result_.names.module = std::move(saved.module);
}

void ItemWalker::Walk::body_statements(const ItemExtent& it) {
  if (it.body == kNoToken || !s().tree(it.body).is_group(Delimiter::Brace)) return;
  Reader inner = file_reader().enter_group_at(it.body);
  for (size_t n = count_inner_attribute_trees(s().tree(it.body).stream()); n > 0; --n) {
    inner.next();
  }
  statements(inner, true);
}

void ItemWalker::Walk::item(const ItemExtent& it) {
  declare(it);
  ItemAttrs attrs;
  if (it.attribute_count > 0 && attributes_matter(it)) {
    attrs = item_attributes(it);
    if (attrs.disabled) return;
  }
  if (has_inner_attributes(it.kind) && it.body != kNoToken &&
      s().tree(it.body).is_group(Delimiter::Brace) && removed_by_inner_cfg(it.body)) {
    return;
  }
  if (attrs.ours) {
    handler_item(it);
    return;
  }
  signature_blocks(it);
  body_inner_attributes(it);
  if (it.kind == ItemKind::Mod && it.body == kNoToken && w_.collect_modules_ &&
      it.name != kNoToken && s().tree(it.name).is_ident()) {
    module_declaration(it, std::move(attrs.module_path));
    return;
  }
  if (it.body != kNoToken && s().tree(it.body).is_opaque() && it.value == kNoToken) {
    skipped_module(it);
    return;
  }
  switch (it.kind) {
    case ItemKind::Mod:
    case ItemKind::Impl:
    case ItemKind::Trait:
    case ItemKind::ForeignMod:
      nested_items(it, attrs.module_path);
      return;
    case ItemKind::Fn:
    case ItemKind::ConstBlock:
      body_statements(it);
      return;
    case ItemKind::Const:
    case ItemKind::Static:
      for (Tok t = it.value; t != kNoToken && t < it.value_end; t = s().tree(t).end_index()) {
        if (!s().tree(t).is_group()) continue;
        if (t >= it.value + 2 && s().tree(t - 1).is_punct('!') && s().tree(t - 2).is_ident("cfg")) {
          gated_cfg_macro(t);
        }
        group(t);
      }
      return;
    case ItemKind::MacroCall:
    case ItemKind::MacroRules:
    case ItemKind::Macro:
      if (it.body != kNoToken) macro_tokens(it.body);
      return;
    default:
      return;
  }
}

void ItemWalker::Walk::items(Reader& r, ItemPlace place) {
  const bool entered = enter(r);
  items_at_level(r, place, entered);
  leave();
}

void ItemWalker::Walk::items_at_level(Reader& r, ItemPlace place, bool entered) {
  while (entered && !r.at_end() && !stopped_) {
    scratch();
    {
      // The text of some trees a few items ahead is asked for: a large
      // file's text has left the caches since it was lexed, and reading
      // each item starts with a wait for its words otherwise.
      const TokenRecord* records = s().records();
      const std::string_view text = w_.file_.text();
      for (Tok k : {Tok{40}, Tok{56}, Tok{72}}) {
        const Tok t = r.position() + k;
        if (t >= r.end_index()) break;
        const TokenRecord& rec = records[t];
        if ((rec.flags & TokenRecord::kSpanForm) == 0 && rec.a < text.size()) {
          __builtin_prefetch(text.data() + rec.a);
        }
      }
    }
    Reader f = r.fork();
    ItemRead read = syntax::read_item(f, rules(place));
    if (read.found) {
      r.advance_to(f);
      recovered(read);
      item(read.item);
      continue;
    }
    if (!read.error) return;
    if (read.item.attribute_count > 0 && read.item.after_attributes == r.end_index()) {
      // Attributes that nothing follows: when one of them is ours, the
      // expander reports the compiler's error as its own and goes on.
      const size_t before = result_.dangling.size();
      dangling(read.item, false);
      if (result_.dangling.size() > before) return;
    }
    recovered(read);
    fail(std::move(*read.error), read.compiler_wording);
    return;
  }
}

void ItemWalker::Walk::statements(Reader& r, bool items) {
  const bool entered = enter(r);
  ++blocks_;
  statements_at_level(r, items, entered);
  --blocks_;
  leave();
}

void ItemWalker::Walk::statements_at_level(Reader& r, bool items, bool entered) {
  bool start = true;
  while (entered && !r.at_end() && !stopped_) {
    if (items && start) {
      scratch();
      Reader f = r.fork();
      ItemRead read = syntax::read_item(f, rules(ItemPlace::Statement));
      if (read.found) {
        r.advance_to(f);
        recovered(read);
        item(read.item);
        continue;
      }
      if (read.item.attribute_count > 0) {
        if (read.item.after_attributes == r.end_index()) dangling(read.item, true);
        // An attribute on a statement: the statement is not an item. A
        // false `cfg` removes it (or a match arm): up to its `;` or `,`.
        const AttrAnalysis a =
            analyze_attributes(TokenView(&s(), read.item.begin, read.item.after_attributes),
                               2 * read.item.attribute_count, w_.cfg_, result_.names);
        if (!a.disabled && read.item.after_attributes != r.end_index() &&
            !starts_like_item(s().tree(read.item.after_attributes))) {
          switch (statement_kind(read.item.after_attributes, r.end_index())) {
            case Statement::Let:
              refused_attributes(read.item.begin, read.item.after_attributes, false,
                                 "custom attributes cannot be applied to statements", "E0658",
                                 false);
              break;
            case Statement::Expression:
              refused_attributes(read.item.begin, read.item.after_attributes, false,
                                 "attributes on expressions are experimental", "E0658", false);
              break;
            case Statement::Arm:
              refused_attributes(read.item.begin, read.item.after_attributes, false,
                                 "expected non-macro attribute, found attribute macro ", "", true,
                                 true);
              break;
          }
        }
        gated_cfgs(a);
        while (r.position() < read.item.after_attributes) r.next();
        if (a.disabled) {
          if (!r.at_end() && r.peek().is_group(Delimiter::Brace)) {
            r.next();
            start = true;
            continue;
          }
          while (!r.at_end() && !r.peek().is_punct(';') && !r.peek().is_punct(',')) r.next();
          if (!r.at_end()) r.next();
          start = true;
          continue;
        }
        if (r.at_end()) return;
      }
      start = false;
    }
    if (const size_t n = syntax::peek_macro_call(r, w_.edition_)) {
      const bool cfg_macro = n == 2 && r.peek().is_ident("cfg");
      for (size_t i = 0; i < n; ++i) r.next();
      const Tok g = r.next();
      if (cfg_macro) gated_cfg_macro(g);
      macro_tokens(g);
      start = s().tree(g).is_group(Delimiter::Brace);
      continue;
    }
    const TokenTree t = r.peek();
    if (t.is_punct(';')) {
      r.next();
      start = true;
      continue;
    }
    if (t.is_punct('#') && r.peek_group(Delimiter::Bracket, 1)) {
      // An expression's attribute: its configuration names are judged.
      const Tok hash = r.next();
      const Tok bracket = r.next();
      gated_cfgs(analyze_attributes(TokenView(&s(), hash, s().tree(bracket).end_index()), 2,
                                    w_.cfg_, result_.names));
      start = false;
      continue;
    }
    const Tok at = r.next();
    if (t.is_group()) {
      if (!t.is_opaque()) {
        if (t.is_group(Delimiter::Brace)) {
          block(at);
        } else {
          group(at);
        }
      }
      start = t.is_group(Delimiter::Brace);
      continue;
    }
    start = false;
  }
}

void ItemWalker::Walk::block(Tok g) {
  const TokenView contents = s().tree(g).stream();
  const size_t inner = count_inner_attribute_trees(contents);
  if (inner > 0 && inner_cfg_is_false(contents, w_.cfg_)) return;
  Reader r = file_reader().enter_group_at(g);
  for (size_t n = inner; n > 0; --n) r.next();
  statements(r, true);
}

bool ItemWalker::Walk::may_hold_something(Tok g) const {
  const TokenTree t = s().tree(g);
  const Tok end = t.end_index();
  // Deep enough to stop the walk: walked, to stop it.
  if (nesting_ + (end - g) >= kMaxNesting) return true;
  for (Tok k = g + 1; k < end; ++k) {
    const TokenTree inner = s().tree(k);
    if (inner.is_group(Delimiter::Brace) && !inner.is_opaque()) return true;
  }
  if (mentions_macro(g)) return true;
  if (!w_.gated_names_) return false;
  const Span span = t.byte_span();
  return !gated_cfg_mentions(w_.file_.original().substr(span.lo, span.hi - span.lo)).empty();
}

bool ItemWalker::Walk::mentions_macro(Tok t) const {
  const Span span = s().tree(t).byte_span();
  const std::string_view text = w_.file_.original().substr(span.lo, span.hi - span.lo);
  if (text.find("invocation_handler") != std::string_view::npos) return true;
  for (const std::string& alias : result_.names.aliases) {
    if (text.find(alias) != std::string_view::npos) return true;
  }
  return false;
}

void ItemWalker::Walk::group(Tok g) {
  const TokenTree t = s().tree(g);
  if (t.is_opaque()) return;
  if (t.is_group(Delimiter::Brace)) {
    block(g);
    return;
  }
  if (!may_hold_something(g)) return;
  Reader r = file_reader().enter_group_at(g);
  statements(r, false);
}

ItemWalker::ItemWalker(const SourceText& file, const TokenStream& stream,
                       const List<uint32_t>& inner_attribute_groups, Edition edition,
                       CfgSource& cfg, const MacroPaths& paths)
    : file_(file),
      stream_(stream),
      inner_attribute_groups_(inner_attribute_groups),
      edition_(edition),
      cfg_(cfg),
      paths_(paths) {}

WalkResult ItemWalker::walk_file() {
  Walk walk(*this);
  Reader r = walk.file_reader();
  const size_t inner = count_inner_attribute_trees(stream_);
  if (inner > 0 && inner_cfg_is_false(stream_, cfg_)) return walk.take();
  if (inner > 0) walk.inner_attributes(static_cast<Tok>(inner));
  for (size_t n = inner; n > 0; --n) r.next();
  walk.items(r, ItemPlace::Module);
  return walk.take();
}

WalkResult ItemWalker::walk_body(Tok body) {
  Walk walk(*this);
  if (!stream_.tree(body).is_opaque()) walk.block(body);
  return walk.take();
}

}  // namespace tamblor::cli
