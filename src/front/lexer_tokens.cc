// The tokens that are more than their extent: identifiers with prefixes
// and raw forms, lifetimes, literals whose contents are checked, numbers,
// comments and doc comments, and every fault, with the compiler's messages.
#include "front/lexer_state.h"

namespace tamblor::lexing {

[[gnu::noinline]] bool Lexer::lex_token() {
  // Whitespace.
  const char* const p = src_.data();
  const size_t n = src_.size();
  while (pos_ < n) {
    const unsigned char b = static_cast<unsigned char>(p[pos_]);
    if (kClasses.of[b] & kSpaceByte) {
      ++pos_;
    } else if (b >= 0x80 && is_rust_whitespace(at(pos_))) {
      bump();
    } else {
      break;
    }
  }
  if (at_end()) return false;
  // A plain token after non-ASCII whitespace.
  const RawToken plain = raw_token(pos_);
  if (plain.kind != kRawOther) return take_plain(plain);
  const size_t start = pos_;
  switch (kStarts.of[byte(pos_)]) {
    case kStartIdent:
      return prefixed_ident(start);
    case kStartSlash:
      if (pos_ + 1 < n && p[pos_ + 1] == '/') return skip_line_comment(start);
      return block_comment(start);
    case kStartApostrophe:
      return lifetime_or_char(start);
    case kStartQuote:
      bump();
      return double_quoted(start, LiteralMode::Str, LiteralKind::Str);
    case kStartDigit:
      return number(start);
    case kStartHash:
      return guarded_string(start);
    default:
      break;
  }
  char32_t c = first();
  if (is_id_start(c)) {
    bump();
    return ident_or_prefix(start);
  }
  if (c >= 0x80 && is_emoji(c)) {
    bump();
    return invalid_ident(start);
  }
  std::string message = "unknown start of token: ";
  append_escaped_char(message, c);
  return fail(start, std::move(message));
}

// An identifier that the raw lexer did not take whole: a raw identifier, a
// literal with a prefix (`r"x"`, `b'x'`, `br"x"`, `c"x"`, `cr"x"`), or an
// identifier before which `#`, a quote or a non-ASCII character stands.
bool Lexer::prefixed_ident(size_t start) {
  switch (byte(start)) {
    case 'r': {
      char32_t c1 = second();
      if (c1 == '#' && is_id_start(third())) return raw_ident(start);
      if (c1 == '#' || c1 == '"') {
        bump();
        return raw_string(start, LiteralMode::RawStr, LiteralKind::StrRaw);
      }
      bump();
      return ident_or_prefix(start);
    }
    case 'b': {
      char32_t c1 = second();
      if (c1 == '\'') {
        bump();
        bump();
        if (!single_quoted(start)) return fail_range(start + 1, pos_, "unterminated byte constant");
        size_t body_hi = pos_ - 1;
        eat_suffix();
        if (!check_contents(LiteralMode::Byte, start + 2, body_hi, start)) return false;
        leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Byte), start, pos_);
        return true;
      }
      return prefixed_string(start, c1, LiteralKind::ByteStr, LiteralKind::ByteStrRaw);
    }
    case 'c': {
      // Before C strings, `c"x"` is `c` and a string.
      char32_t c1 = lexes(LiteralKind::CStr) ? second() : U' ';
      return prefixed_string(start, c1, LiteralKind::CStr, LiteralKind::CStrRaw);
    }
    default:
      bump();
      return ident_or_prefix(start);
  }
}

// After the prefix `b` or `c` (then `c1`): a string of its kind (`b"x"`),
// a raw one (`br#"x"#`), or an identifier.
bool Lexer::prefixed_string(size_t start, char32_t c1, LiteralKind kind, LiteralKind raw_kind) {
  if (c1 == '"') {
    bump();
    bump();
    return double_quoted(
        start, kind == LiteralKind::CStr ? LiteralMode::CStr : LiteralMode::ByteStr, kind);
  }
  if (c1 == 'r' && (third() == '"' || third() == '#')) {
    bump();
    bump();
    return raw_string(
        start, raw_kind == LiteralKind::CStrRaw ? LiteralMode::RawCStr : LiteralMode::RawByteStr,
        raw_kind);
  }
  bump();
  return ident_or_prefix(start);
}

bool Lexer::skip_line_comment(size_t start) {
  const CommentKind kind = comment_kind(src_.substr(start, 4));
  const bool inner = kind == CommentKind::InnerDoc;
  size_t end = src_.find('\n', start);
  if (end == std::string_view::npos) end = src_.size();
  pos_ = end;
  if (kind != CommentKind::Plain) {
    std::string_view content = src_.substr(start + 3, end - start - 3);
    return push_doc(start, end, inner, content, "bare CR not allowed in doc-comment");
  }
  return true;
}

bool Lexer::block_comment(size_t start) {
  const CommentKind kind = comment_kind(src_.substr(start, 4));
  const bool inner = kind == CommentKind::InnerDoc;
  const bool outer = kind == CommentKind::OuterDoc;
  const size_t i = block_comment_end(src_, start);
  if (i == std::string_view::npos) {
    return fail_to_end(
        start, (inner || outer) ? "unterminated block doc-comment" : "unterminated block comment");
  }
  pos_ = i;
  if (inner || outer) {
    std::string_view content = src_.substr(start + 3, i - 2 - (start + 3));
    return push_doc(start, i, inner, content, "bare CR not allowed in block doc-comment");
  }
  return true;
}

bool Lexer::ident_or_prefix(size_t start) {
  // The first character is already consumed.
  const bool unicode = eat_id_continue() || byte(start) >= 0x80;
  char32_t c = first();
  if (c >= 0x80 && is_emoji(c)) return invalid_ident(start);
  if ((c == '#' || c == '"' || c == '\'') && follows(LexicalRule::ReservedPrefix)) {
    return fail(start, "prefix `" + std::string(src_.substr(start, pos_ - start)) + "` is unknown");
  }
  // Before 2021 a reserved prefix is an identifier; what follows is lexed
  // on its own.
  leaf(TokenTree::Kind::Ident, 0, 0, start, pos_, 0, unicode);
  return true;
}

// An identifier that holds emoji: the compiler takes it whole (with any zero
// width joiners), refuses it, and goes on lexing.
bool Lexer::invalid_ident(size_t start) {
  while (true) {
    char32_t c = first();
    if (is_id_continue(c) || (c >= 0x80 && is_emoji(c)) || c == 0x200D) {
      bump();
    } else {
      break;
    }
  }
  if (!deferred_) {
    deferred_error_ =
        Error::at(span(start, pos_), "identifiers cannot contain emoji: `" +
                                         std::string(src_.substr(start, pos_ - start)) + "`");
    deferred_ = true;
  }
  leaf(TokenTree::Kind::Ident, 0, 0, start, pos_);
  return true;
}

bool Lexer::raw_ident(size_t start) {
  pos_ = start + 2;
  bump();
  const bool unicode = eat_id_continue() || byte(start + 2) >= 0x80;
  const std::string_view name = src_.substr(start + 2, pos_ - start - 2);
  if (is_reserved_raw_name(name)) {
    return fail_range(start, pos_, "`" + std::string(name) + "` cannot be a raw identifier");
  }
  leaf(TokenTree::Kind::Ident, TokenRecord::kJointOrRaw, 0, start, pos_, 2, unicode);
  return true;
}

bool Lexer::lifetime_or_char(size_t start) {
  bump();  // '
  bool can_be_lifetime = second() != '\'' && (is_id_start(first()) || is_ascii_digit(first()));
  if (!can_be_lifetime) {
    if (!single_quoted(start)) return fail_range(start, pos_, "unterminated character literal");
    size_t body_hi = pos_ - 1;
    eat_suffix();
    if (!check_contents(LiteralMode::Char, start + 1, body_hi, start)) return false;
    leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Char), start, pos_);
    return true;
  }
  bool raw = false;
  size_t name_lo = pos_;
  // Before raw lifetimes, `'r#a` is `'r`, `#` and `a`.
  if (first() == 'r' && second() == '#' && is_id_start(third()) &&
      follows(LexicalRule::RawLifetime)) {
    raw = true;
    bump();
    bump();
    name_lo = pos_;
    bump();
    eat_id_continue();
  } else {
    bool starts_with_number = is_ascii_digit(first());
    bump();
    eat_id_continue();
    if (first() == '\'') {
      // 'ab' : a character literal with more than one character.
      bump();
      size_t body_hi = pos_ - 1;
      eat_suffix();
      if (!check_contents(LiteralMode::Char, start + 1, body_hi, start)) return false;
      leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Char), start, pos_);
      return true;
    }
    if (first() == '#' && !starts_with_number && follows(LexicalRule::ReservedPrefix)) {
      return fail(start,
                  "prefix `" + std::string(src_.substr(start, pos_ - start)) + "` is unknown");
    }
    if (starts_with_number) return fail_range(start, pos_, "lifetimes cannot start with a number");
  }
  const std::string_view name = src_.substr(name_lo, pos_ - name_lo);
  if (raw && is_reserved_raw_name(name)) {
    return fail_range(start, pos_, "`" + std::string(name) + "` cannot be a raw lifetime");
  }
  // A lifetime reaches a procedural macro as a joint `'` and an identifier,
  // both spanning the whole lifetime.
  leaf(TokenTree::Kind::Punct, TokenRecord::kJointOrRaw, '\'', start, pos_);
  bool unicode = false;
  for (char ch : name) unicode = unicode || static_cast<unsigned char>(ch) >= 0x80;
  leaf(TokenTree::Kind::Ident, raw ? TokenRecord::kJointOrRaw : 0, 0, start, pos_, name_lo - start,
       unicode);
  return true;
}

// Scans the rest of a single-quoted literal after its opening quote; true when
// the closing quote was found.
bool Lexer::single_quoted(size_t /*start*/) {
  if (second() == '\'' && first() != '\\') {
    bump();
    bump();
    return true;
  }
  while (true) {
    char32_t c = first();
    if (c == '\'') {
      bump();
      return true;
    }
    if (c == '/') return false;
    if (c == '\n' && second() != '\'') return false;
    if (c == kEof) return false;
    if (c == '\\') {
      bump();
      bump();
    } else {
      bump();
    }
  }
}

bool Lexer::double_quoted(size_t start, LiteralMode mode, LiteralKind kind) {
  // The opening quote is consumed.
  size_t body_lo = pos_;
  const size_t n = src_.size();
  size_t i = pos_;
  while (true) {
    if (i >= n) {
      pos_ = n;
      const char* what = mode == LiteralMode::Str       ? "unterminated double quote string"
                         : mode == LiteralMode::ByteStr ? "unterminated double quote byte string"
                                                        : "unterminated C string";
      // The compiler points past the prefix of a byte or C string.
      return fail_to_end(mode == LiteralMode::Str ? start : start + 1, what);
    }
    char ch = src_[i];
    if (ch == '"') break;
    if (ch == '\\' && i + 1 < n && (src_[i + 1] == '\\' || src_[i + 1] == '"')) {
      i += 2;
    } else {
      ++i;
    }
  }
  size_t body_hi = i;
  pos_ = i + 1;
  eat_suffix();
  if (!check_contents(mode, body_lo, body_hi, start)) return false;
  leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(kind), start, pos_);
  return true;
}

bool Lexer::raw_string(size_t start, LiteralMode mode, LiteralKind kind) {
  // `pos_` is at the first `#` or the quote.
  size_t hashes = 0;
  while (first() == '#') {
    ++hashes;
    bump();
  }
  if (first() != '"') {
    std::string message =
        "found invalid character; only `#` is allowed in raw string delimitation: ";
    char32_t c = first();
    if (c == kEof) {
      message += "\\u{0}";
    } else {
      append_escaped_char(message, c);
    }
    return fail(start, std::move(message));
  }
  if (hashes > 255) {
    return fail(start,
                "too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols, "
                "but found " +
                    std::to_string(hashes));
  }
  bump();
  size_t body_lo = pos_;
  size_t body_hi = 0;
  while (true) {
    size_t q = src_.find('"', pos_);
    if (q == std::string_view::npos) {
      pos_ = src_.size();
      return fail(start, "unterminated raw string");
    }
    size_t k = 0;
    while (k < hashes && q + 1 + k < src_.size() && src_[q + 1 + k] == '#') ++k;
    if (k == hashes) {
      body_hi = q;
      pos_ = q + 1 + k;
      break;
    }
    pos_ = q + 1;
  }
  eat_suffix();
  if (!check_contents(mode, body_lo, body_hi, start)) return false;
  leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(kind), start, pos_);
  return true;
}

void Lexer::eat_suffix() {
  if (!is_id_start(first())) return;
  bump();
  eat_id_continue();
}

bool Lexer::number(size_t start) {
  enum class Base { Binary, Octal, Decimal, Hex };
  Base base = Base::Decimal;
  auto eat_decimal = [this] {
    bool any = false;
    while (true) {
      char32_t c = first();
      if (c == '_') {
        bump();
      } else if (is_ascii_digit(c)) {
        any = true;
        bump();
      } else {
        return any;
      }
    }
  };
  auto eat_hex = [this] {
    bool any = false;
    while (true) {
      char32_t c = first();
      if (c == '_') {
        bump();
      } else if (hex_value(c) >= 0) {
        any = true;
        bump();
      } else {
        return any;
      }
    }
  };
  auto finish = [&](LiteralKind kind) {
    leaf(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(kind), start, pos_);
    return true;
  };
  bool empty_int = false;
  char32_t c0 = first();
  bump();
  bool done_int = false;
  if (c0 == '0') {
    char32_t c = first();
    if (c == 'b' || c == 'o') {
      base = c == 'b' ? Base::Binary : Base::Octal;
      bump();
      if (!eat_decimal()) empty_int = true;
    } else if (c == 'x') {
      base = Base::Hex;
      bump();
      if (!eat_hex()) empty_int = true;
    } else if (is_ascii_digit(c) || c == '_') {
      eat_decimal();
    } else if (c == '.' || c == 'e' || c == 'E') {
    } else {
      done_int = true;
    }
  } else {
    eat_decimal();
  }
  bool is_float = false;
  bool empty_exponent = false;
  if (!empty_int && !done_int) {
    char32_t c = first();
    if (c == '.' && second() != '.' && !is_id_start(second())) {
      bump();
      is_float = true;
      if (is_ascii_digit(first())) {
        eat_decimal();
        if (first() == 'e' || first() == 'E') {
          bump();
          if (first() == '-' || first() == '+') bump();
          empty_exponent = !eat_decimal();
        }
      }
    } else if (c == 'e' || c == 'E') {
      bump();
      is_float = true;
      if (first() == '-' || first() == '+') bump();
      empty_exponent = !eat_decimal();
    }
  }
  size_t suffix_start = pos_;
  eat_suffix();
  // The compiler marks the whole number, its suffix too.
  if (empty_int) return fail_range(start, pos_, "no valid digits found for number");
  if (is_float) {
    if (empty_exponent) return fail_range(start, pos_, "expected at least one digit in exponent");
    if (base == Base::Hex)
      return fail_range(start, pos_, "hexadecimal float literal is not supported");
    if (base == Base::Octal) return fail_range(start, pos_, "octal float literal is not supported");
    if (base == Base::Binary)
      return fail_range(start, pos_, "binary float literal is not supported");
    return finish(LiteralKind::Float);
  }
  if (base == Base::Binary || base == Base::Octal) {
    int radix = base == Base::Binary ? 2 : 8;
    for (size_t i = start + 2; i < suffix_start; ++i) {
      char ch = src_[i];
      if (ch != '_' && (ch - '0') >= radix) {
        return fail(i, "invalid digit for a base " + std::to_string(radix) + " literal");
      }
    }
  }
  return finish(LiteralKind::Integer);
}

// Checks the contents [body_lo, body_hi) of a quoted literal starting at
// `lit_lo` (tokens/literal.h), reporting the first fault.
bool Lexer::check_contents(LiteralMode mode, size_t body_lo, size_t body_hi, size_t lit_lo) {
  const LiteralCheck check = check_literal_contents(src_, mode, body_lo, body_hi, lit_lo);
  if (check.ok()) [[likely]] {
    return true;
  }
  std::string named;
  if (literal_fault_names_char(check.fault)) append_escaped_char(named, check.ch);
  // The faults of a whole escape are marked over the escape, as the
  // compiler marks them; the others at one character.
  switch (check.fault) {
    case LiteralFault::HexEscapeTooShort:
    case LiteralFault::HexEscapeOutOfRange:
    case LiteralFault::UnicodeEscapeEmpty:
    case LiteralFault::UnicodeEscapeOverlong:
    case LiteralFault::UnicodeEscapeInByteString:
    case LiteralFault::UnicodeEscapeInvalid:
      if (check.end > check.at) {
        return fail_range(check.at, check.end, literal_fault_message(check, mode, named));
      }
      break;
    case LiteralFault::EmptyChar:
      // Between the quotes: an empty span.
      return fail_range(check.at, check.at, literal_fault_message(check, mode, named));
    default:
      break;
  }
  return fail(check.at, literal_fault_message(check, mode, named));
}

// From 2024, `#` before `#` or `"` is reserved: `#"x"#` (a guarded string)
// and `##` are refused; an unterminated `#"x` lexes as `#` and a string.
bool Lexer::guarded_string(size_t start) {
  size_t i = start;
  while (i < src_.size() && src_[i] == '#') ++i;
  if (i >= src_.size() || src_[i] != '"') {
    return fail(start, "reserved multi-hash token is forbidden");
  }
  for (++i; i < src_.size(); ++i) {
    if (src_[i] == '"') return fail(start, "invalid string literal");
    if (src_[i] == '\\') ++i;
  }
  push_punct(start);
  pos_ = start + 1;
  return true;
}

}  // namespace tamblor::lexing
