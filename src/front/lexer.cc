#include "front/lexer_state.h"

namespace tamblor {
namespace lexing {

namespace {

bool is_horizontal_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Span Lexer::span(size_t lo, size_t hi) const {
  if (options_.fixed_span != nullptr) return *options_.fixed_span;
  return source_.span(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
}

bool Lexer::fail(size_t off, std::string message) {
  if (!failed_) {
    size_t end = next(off);
    error_ = Error::at(span(off, end), std::move(message));
    failed_ = true;
  }
  return false;
}

bool Lexer::fail_range(size_t lo, size_t hi, std::string message) {
  if (!failed_) {
    error_ = Error::at(span(lo, hi), std::move(message));
    failed_ = true;
  }
  return false;
}

void Lexer::fail_at_end(std::string message) {
  const size_t n = src_.size();
  Span s = span(n, n);
  if (options_.fixed_span == nullptr) {
    end_on_last_line(s);
    s.line = s.end_line;
    s.column = s.end_column;
  }
  error_ = Error::at(s, std::move(message));
  failed_ = true;
}

bool Lexer::fail_to_end(size_t lo, std::string message) {
  if (!failed_) {
    Span s = span(lo, src_.size());
    end_on_last_line(s);
    error_ = Error::at(s, std::move(message));
    failed_ = true;
  }
  return false;
}

void Lexer::end_on_last_line(Span& s) const {
  const size_t n = src_.size();
  if (options_.fixed_span == nullptr && n > 0 && src_[n - 1] == '\n') {
    const SourceText::Position last = source_.locate(static_cast<uint32_t>(n - 1));
    s.end_line = last.line;
    s.end_column = last.column + 1;
  }
}

Result<TokenStream> Lexer::failure() {
  if (options_.tokens_before_failure != nullptr) {
    *options_.tokens_before_failure = std::move(out_);
  }
  return std::move(error_);
}

size_t Lexer::skip_trivia(size_t i) const { return tamblor::skip_trivia(src_, i); }

size_t Lexer::shebang_length() const {
  if (src_.substr(0, 2) != "#!") return 0;
  // `#!` followed (after whitespace and ordinary comments) by `[` starts an
  // inner attribute, not a shebang line.
  const size_t i = skip_trivia(2);
  if (i < src_.size() && src_[i] == '[') return 0;
  size_t end = src_.find('\n');
  return end == std::string_view::npos ? src_.size() : end;
}

bool Lexer::starts_with_inner_attribute(size_t i) const {
  i = skip_trivia(i);
  if ((src_.substr(i, 2) == "//" || src_.substr(i, 2) == "/*") &&
      comment_kind(src_.substr(i, 4)) == CommentKind::InnerDoc) {
    return true;
  }
  if (i >= src_.size() || src_[i] != '#') return false;
  i = skip_trivia(i + 1);
  if (i >= src_.size() || src_[i] != '!') return false;
  i = skip_trivia(i + 1);
  return i < src_.size() && src_[i] == '[';
}

// A frontmatter block, as the compiler's file lexer reads it: the first
// token may be a fence of three or more `-` at the start of a line (after a
// shebang line and whitespace), an optional infostring, the body, and a
// closing fence of as many `-` at the start of a line.
bool Lexer::frontmatter() {
  const size_t begin = pos_;
  size_t i = begin;
  while (i < src_.size() && is_rust_whitespace(at(i))) i = next(i);
  if (src_.substr(i, 3) != "---") return true;
  const bool spaced = i > begin && src_[i - 1] != '\n';
  const size_t dashes = i;
  while (i < src_.size() && src_[i] == '-') ++i;
  const size_t opening = i - dashes;
  const size_t opening_end = i;
  while (i < src_.size() && is_horizontal_space(src_[i])) ++i;
  if (is_id_start(at(i))) {
    i = next(i);
    while (is_id_continue(at(i)) || at(i) == '-' || at(i) == '.') i = next(i);
  }
  while (i < src_.size() && is_horizontal_space(src_[i])) ++i;
  const bool bad_infostring = i >= src_.size() || src_[i] != '\n';
  const size_t body = i;
  auto line_start = [&](size_t at, size_t floor) {
    const size_t nl = src_.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t start = nl == std::string_view::npos || at == 0 ? 0 : nl + 1;
    return start < floor ? floor : start;
  };
  auto blank = [&](size_t lo, size_t hi) {
    for (size_t k = lo; k < hi; ++k) {
      if (!is_horizontal_space(src_[k])) return false;
    }
    return true;
  };
  // The closing fence: the first run of as many `-` that only horizontal
  // whitespace precedes on its line.
  const std::string fence(opening, '-');
  size_t close = std::string_view::npos;
  for (size_t from = body;;) {
    const size_t k = src_.find(fence, from);
    if (k == std::string_view::npos) break;
    if (blank(line_start(k, from), k)) {
      close = k;
      break;
    }
    from = k + opening;
  }
  if (close == std::string_view::npos) {
    // The compiler's recovery: a shorter fence at the start of a line, else
    // one after whitespace, closes it, unless the code plainly starts first.
    const size_t shorter = src_.find("\n---", body);
    if (shorter != std::string_view::npos) {
      close = shorter + 1;
    } else if (src_.find("\nuse ", body) == std::string_view::npos &&
               src_.find("\n//!", body) == std::string_view::npos &&
               src_.find("\n#![", body) == std::string_view::npos) {
      for (size_t from = body;;) {
        const size_t k = src_.find("---", from);
        if (k == std::string_view::npos) break;
        if (blank(line_start(k, from), k)) {
          close = k;
          break;
        }
        from = k + 3;
      }
    }
  }
  size_t end = src_.size();
  size_t close_line = 0;
  size_t close_end = 0;
  if (close != std::string_view::npos) {
    end = src_.find('\n', close);
    if (end == std::string_view::npos) end = src_.size();
    close_line = line_start(close, body);
    close_end = close;
    while (close_end < end && src_[close_end] == '-') ++close_end;
  }
  pos_ = end;
  // The compiler's checks of the block, in its order.
  if (spaced) {
    return fail_range(line_start(dashes, begin), opening_end,
                      "invalid preceding whitespace for frontmatter opening");
  }
  if (opening > 255) {
    return fail_range(dashes, opening_end,
                      "too many `-` symbols: frontmatter openings may be delimited by up to 255 "
                      "`-` symbols, but found " +
                          std::to_string(opening));
  }
  if (bad_infostring) {
    size_t line_end = src_.find('\n', opening_end);
    if (line_end == std::string_view::npos) line_end = src_.size();
    return fail_range(opening_end, line_end, "invalid infostring for frontmatter");
  }
  if (close == std::string_view::npos) return fail_range(dashes, end, "unclosed frontmatter");
  if (close_line < close) {
    return fail_range(close_line, close_end, "invalid preceding whitespace for frontmatter close");
  }
  if (close_end - close != opening) {
    return fail_range(dashes, end, "frontmatter close does not match the opening");
  }
  if (!blank(close_end, end)) {
    return fail_range(close_line, end, "extra characters after frontmatter close are not allowed");
  }
  return true;
}

Result<TokenStream> Lexer::run() {
  if (options_.fixed_span != nullptr) fixed_span_ = out_.span_code(*options_.fixed_span);
  // Real code has a token every four to six bytes: one allocation for most
  // texts, and growth without copies (by remapping) for large ones.
  // With brace groups skipped, far fewer.
  out_.reserve((src_.size() - pos_) / (options_.opaque_braces ? 64 : 4) + 8);
  keep_count_ = options_.opaque_braces ? keep_around_size_ : 0;
  stack_.push_back(Frame{Delimiter::None, 0, kNoRecord});
  if (!skip_file_start()) return failure();
  const char* const p = src_.data();
  const size_t n = src_.size();
  while (true) {
    if (skipping_) {
      const size_t from = skip_plain(
          keep_around_next_ < keep_count_ ? keep_around_[keep_around_next_] : src_.size());
      if (passed_kept_offset(from)) continue;
    }
    // Whitespace and the plain tokens, the bulk of real code, are taken
    // here as the raw lexer finds them; lex_token (out of line) takes every
    // other token.
    size_t i = pos_;
    while (i < n && (kClasses.of[static_cast<unsigned char>(p[i])] & kSpaceByte)) ++i;
    pos_ = i;
    if (i < n) {
      const RawToken t = raw_token(i);
      if (take_plain(t)) {
        passed_kept_offset(i);
        continue;
      }
      if (failed_) return failure();
    }
    if (!lex_token()) {
      if (failed_) return failure();
      break;
    }
    passed_kept_offset(i);
  }
  if (stack_.size() > 1) {
    fail_at_end("this file contains an unclosed delimiter");
    return failure();
  }
  if (deferred_) return std::move(deferred_error_);
  out_.set_top_level(top_level_);
  return std::move(out_);
}

bool Lexer::skip_file_start() {
  if (options_.allow_shebang && pos_ == 0) {
    pos_ = shebang_length();
    return frontmatter();
  }
  return true;
}

}  // namespace lexing

Result<TokenStream> lex(std::string_view source, const LexOptions& options) {
  // The source reads the text as the compiler reads a file (without its
  // byte order mark, every CR LF as LF) and maps positions in it back to
  // the file as written.
  const SourceRef text(SourceText::create(std::string(source), options.file));
  const size_t bad = text->ascii() ? std::string_view::npos : find_invalid_utf8(text->text());
  if (bad != std::string_view::npos) {
    // The first byte that is not UTF-8, one column wide.
    Span s;
    if (options.fixed_span != nullptr) {
      s = *options.fixed_span;
    } else {
      s = text->span(static_cast<uint32_t>(bad), static_cast<uint32_t>(bad));
      s.hi = s.lo + 1;
      s.end_column = s.column + 1;
    }
    return Error::at(s, "stream did not contain valid UTF-8");
  }
  return lex(*text.get(), 0, static_cast<uint32_t>(text->text().size()), options);
}

Result<TokenStream> lex(const SourceText& source, uint32_t lo, uint32_t hi,
                        const LexOptions& options) {
  if (options.threads > 1 && options.opaque_braces && options.fixed_span == nullptr) {
    // The text's line index, which the spans of whatever reads the stream
    // next take, is made meanwhile on a thread of its own (a failure there
    // leaves it to be made when first asked for).
    std::thread index;
    try {
      index = std::thread([&source] {
        try {
          source.locate(0);
        } catch (...) {
        }
      });
    } catch (...) {
      // No thread to be had: the index is made when first asked for.
    }
    struct Joined {
      std::thread& t;
      ~Joined() {
        if (t.joinable()) t.join();
      }
    } joined{index};
    // The brace groups found first in parallel are stepped over, as
    // skipped groups, without lexing them again.
    lexing::Lexer start(source, lo, hi, options);
    std::vector<lexing::Lexer::BracePair> pairs;
    std::vector<uint32_t> kept;
    if (start.skip_file_start()) {
      lexing::Lexer lexer(source, lo, hi, options);
      if (lexing::scan_braces(source, start.position(), hi, options, options.threads, pairs,
                              kept)) {
        lexer.use_brace_ends(&pairs, &kept);
      }
      return lexer.run();
    }
  }
  lexing::Lexer lexer(source, lo, hi, options);
  return lexer.run();
}

size_t skip_trivia(std::string_view text, size_t i) {
  using namespace lexing;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (kClasses.of[b] & kSpaceByte) {
      ++i;
      continue;
    }
    // Only `/` and non-ASCII whitespace may start more trivia.
    if (b >= 0x80) {
      size_t after = i;
      if (!is_rust_whitespace(decode_utf8(text, after))) break;
      i = after;
    } else if (b != '/' || i + 1 >= text.size()) {
      break;
    } else if (text[i + 1] == '/' && comment_kind(text.substr(i, 4)) == CommentKind::Plain) {
      const size_t nl = text.find('\n', i);
      i = nl == std::string_view::npos ? text.size() : nl;
    } else if (text[i + 1] == '*' && comment_kind(text.substr(i, 4)) == CommentKind::Plain) {
      const size_t end = block_comment_end(text, i);
      if (end == std::string_view::npos) return text.size();
      i = end;
    } else {
      break;
    }
  }
  return i;
}

TextLexer own_text_lexer() {
  return TextLexer{
      [](void*, std::string_view text, const Span& span) {
        LexOptions options;
        options.allow_shebang = false;
        options.fixed_span = &span;
        Result<TokenStream> tokens = lex(text, options);
        if (!tokens.ok())
          return Result<TokenStream>(Error::at(span, std::move(tokens.error().message)));
        return tokens;
      },
      nullptr};
}

}  // namespace tamblor
