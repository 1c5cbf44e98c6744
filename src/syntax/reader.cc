#include "syntax/reader.h"

#include <utility>

namespace tamblor::syntax {

std::string Punct::text() const {
  std::string s;
  for (const TokenTree& c : chars) s += c.punct_char();
  return s;
}

void Punct::to_tokens(TokenStream& out) const {
  for (const TokenTree& c : chars) out.push_back(c);
}

Delim Delim::of(const TokenTree& group) {
  return Delim{group.delimiter(), group.span(), group.origin()};
}

void Delim::wrap(TokenStream contents, TokenStream& out) const {
  TokenTree tree = TokenTree::group(delimiter, std::move(contents), span);
  tree.set_origin(origin);
  out.push_back(std::move(tree));
}

Reader::Reader(const TokenStream& stream, Span scope, ParseContext& context, size_t begin)
    : begin_(stream.begin()),
      pos_(stream.begin() + (begin < stream.size() ? begin : stream.size())),
      end_(stream.end()),
      scope_(scope),
      context_(&context) {}

Reader::Reader(Reader&& other) noexcept
    : begin_(other.begin_),
      pos_(other.pos_),
      end_(other.end_),
      group_(other.group_),
      scope_(other.scope_),
      context_(other.context_),
      own_context_(other.own_context_),
      records_unread_(other.records_unread_) {
  other.own_context_ = nullptr;
  other.records_unread_ = false;
}

Reader::~Reader() {
  if (records_unread_ && !at_end() && !context_->unread) context_->unread = pos_->span();
  delete own_context_;
}

bool Reader::peek_punct(std::string_view text, size_t n) const {
  if (n + text.size() > remaining()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const TokenTree& t = pos_[n + i];
    if (!t.is_punct(text[i])) return false;
    if (i + 1 < text.size() && t.spacing() != Spacing::Joint) return false;
  }
  return true;
}

bool Reader::peek_colon(size_t n) const { return peek_punct(":", n) && !peek_punct("::", n); }

bool Reader::peek_keyword(std::string_view word, size_t n) const {
  const TokenTree* t = peek(n);
  return t && t->is_ident(word);
}

bool Reader::peek_lifetime(size_t n) const {
  const TokenTree* t = peek(n);
  if (t && t->is_group(Delimiter::None) && !t->is_opaque()) {
    // A macro_rules `$l:lifetime` fragment: an invisible group holding `'a`.
    const TokenStream& inner = t->stream();
    return inner.size() == 2 && inner[0].is_punct('\'') && inner[1].is_ident();
  }
  const TokenTree* u = peek(n + 1);
  return t && u && t->is_punct('\'') && u->is_ident();
}

bool Reader::peek_group(Delimiter delimiter, size_t n) const {
  const TokenTree* t = peek(n);
  return t && t->is_group(delimiter);
}

bool Reader::peek_block(size_t n) const {
  const TokenTree* t = peek(n);
  if (t && t->is_group(Delimiter::None) && !t->is_opaque() && t->stream().size() == 1) {
    t = &t->stream()[0];
  }
  return t && t->is_group(Delimiter::Brace);
}

MacroError Reader::error(std::string_view message) const {
  if (at_end()) {
    std::string m = "unexpected end of input, ";
    m += message;
    return MacroError::at(scope_, std::move(m));
  }
  return MacroError::at(pos_->span(), std::string(message));
}

MacroError Reader::expected_punct(std::string_view text) const {
  std::string m = "expected `";
  m += text;
  m += '`';
  return MacroError::at(at_end() ? context_->call_site : pos_->span(), std::move(m));
}

MacroError Reader::expected_keyword(std::string_view word) const {
  std::string m = "expected `";
  m += word;
  m += '`';
  return error(m);
}

Opt<Punct> Reader::take_punct(std::string_view text) {
  if (!peek_punct(text)) return {};
  Punct p;
  p.chars.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) p.chars.push_back(next());
  return p;
}

Result<Punct> Reader::expect_punct(std::string_view text) {
  if (Opt<Punct> p = take_punct(text)) return std::move(*p);
  return expected_punct(text);
}

Opt<TokenTree> Reader::take_keyword(std::string_view word) {
  if (!peek_keyword(word)) return {};
  return next();
}

Result<TokenTree> Reader::expect_keyword(std::string_view word) {
  if (peek_keyword(word)) return next();
  return expected_keyword(word);
}

Result<Reader> Reader::enter(Delimiter delimiter, std::string_view what) {
  if (!peek_group(delimiter)) {
    std::string m = "expected ";
    m += what;
    return error(m);
  }
  return enter_next_group();
}

Result<Reader> Reader::enter_next_group() {
  if (at_end() || !pos_->is_group()) return error("expected a delimited group");
  if (pos_->is_opaque()) return error("the contents of this group are not available");
  const TokenTree& g = next();
  Reader inner;
  inner.begin_ = g.stream().begin();
  inner.pos_ = inner.begin_;
  inner.end_ = g.stream().end();
  inner.group_ = &g;
  inner.scope_ = g.span();
  inner.context_ = context_;
  inner.records_unread_ = true;
  return inner;
}

Reader Reader::fork() const {
  Reader f;
  f.begin_ = begin_;
  f.pos_ = pos_;
  f.end_ = end_;
  f.group_ = group_;
  f.scope_ = scope_;
  f.own_context_ = new ParseContext(context_->call_site);
  f.own_context_->nesting = context_->nesting;
  f.context_ = f.own_context_;
  return f;
}

void Reader::advance_to(Reader& fork) {
  pos_ = fork.pos_;
  if (!context_->unread && fork.context_->unread) context_->unread = fork.context_->unread;
}

MacroError nesting_error(const Reader& reader) {
  return reader.error("too deeply nested: types and patterns nest at most " +
                      std::to_string(kMaxNesting) + " levels deep");
}

namespace {

// Sorted, for binary search.
constexpr std::string_view kReservedWords[] = {
    "Self",     "_",      "abstract", "as",     "become",   "box",    "break", "const",
    "continue", "crate",  "do",       "else",   "enum",     "extern", "false", "final",
    "fn",       "for",    "if",       "impl",   "in",       "let",    "loop",  "macro",
    "match",    "mod",    "move",     "mut",    "override", "priv",   "pub",   "ref",
    "return",   "self",   "static",   "struct", "super",    "trait",  "true",  "type",
    "typeof",   "unsafe", "unsized",  "use",    "virtual",  "where",  "while", "yield",
};

}  // namespace

bool is_reserved_word(std::string_view text) {
  size_t lo = 0;
  size_t hi = std::size(kReservedWords);
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (kReservedWords[mid] < text) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < std::size(kReservedWords) && kReservedWords[lo] == text;
}

Result<TokenTree> parse_ident(Reader& reader) {
  const TokenTree* t = reader.peek();
  if (!t || !t->is_ident()) return reader.error("expected identifier");
  if (!t->is_raw() && is_reserved_word(t->text())) {
    if (t->text() == "_") return reader.error("expected identifier, found `_`");
    return reader.error("expected identifier, found keyword `" + t->text() + "`");
  }
  return reader.next();
}

Result<TokenTree> parse_any_ident(Reader& reader) {
  const TokenTree* t = reader.peek();
  if (!t || !t->is_ident()) return reader.error("expected identifier");
  return reader.next();
}

}  // namespace tamblor::syntax
