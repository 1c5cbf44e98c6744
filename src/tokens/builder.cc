/*
 * Appends tokens one call at a time to the stream out_ points at, which is either the builder's
 * own or one the caller supplied. Overloads that take a span hand it to the stream, while most of
 * the others pass code_, the builder's span already converted for that stream. Groups can be
 * copied in whole or built in place between open() and close(), which have to be paired. take()
 * moves the result out and readies the builder for another.
 */
#include "tokens/builder.h"

#include <utility>

namespace tamblor {

TokenBuilder& TokenBuilder::ident(std::string_view text, const Span& span, bool raw) {
  out_->push_ident(text, span, raw);
  return *this;
}

TokenBuilder& TokenBuilder::ident(std::string_view text) {
  out_->push_ident(text, code_);
  return *this;
}

TokenBuilder& TokenBuilder::punct(char ch, Spacing spacing, const Span& span) {
  out_->push_punct(ch, spacing, span);
  return *this;
}

TokenBuilder& TokenBuilder::punct(char ch, Spacing spacing) {
  out_->push_punct(ch, spacing, code_);
  return *this;
}

TokenBuilder& TokenBuilder::op(std::string_view chars) {
  // For `->`, last is 1, so `-` is Joint and `>` is Alone. With empty text the subtraction wraps
  // round, but the loop never runs and nothing is appended.
  const size_t last = chars.size() - 1;
  for (size_t i = 0; i < chars.size(); ++i) {
    out_->push_punct(chars[i], i < last ? Spacing::Joint : Spacing::Alone, code_);
  }
  return *this;
}

TokenBuilder& TokenBuilder::op(std::string_view chars, const Span& span) {
  const size_t last = chars.size() - 1;
  for (size_t i = 0; i < chars.size(); ++i) {
    out_->push_punct(chars[i], i < last ? Spacing::Joint : Spacing::Alone, span);
  }
  return *this;
}

TokenBuilder& TokenBuilder::string_literal(std::string_view value, const Span& span) {
  out_->push_string_literal(value, span);
  return *this;
}

TokenBuilder& TokenBuilder::literal(std::string_view text, LiteralKind kind) {
  out_->push_literal(text, kind, code_);
  return *this;
}

TokenBuilder& TokenBuilder::literal(std::string_view text, LiteralKind kind, const Span& span) {
  out_->push_literal(text, kind, span);
  return *this;
}

TokenBuilder& TokenBuilder::group(Delimiter delimiter, TokenView contents, const Span& span) {
  out_->push_group(delimiter, contents, span);
  return *this;
}

TokenBuilder& TokenBuilder::group(Delimiter delimiter, TokenView contents) {
  out_->push_group(delimiter, contents, span_);
  return *this;
}

TokenBuilder& TokenBuilder::group(Delimiter delimiter) {
  out_->open_group(delimiter, code_);
  out_->close_group();
  return *this;
}

TokenBuilder& TokenBuilder::open(Delimiter delimiter, const Span& span) {
  out_->open_group(delimiter, span);
  return *this;
}

TokenBuilder& TokenBuilder::open(Delimiter delimiter) {
  out_->open_group(delimiter, code_);
  return *this;
}

TokenBuilder& TokenBuilder::close() {
  out_->close_group();
  return *this;
}

TokenBuilder& TokenBuilder::append(TokenView trees) {
  out_->append(trees);
  return *this;
}

TokenBuilder& TokenBuilder::push(TokenTree tree) {
  out_->push_back(tree);
  return *this;
}

TokenStream TokenBuilder::take() {
  // On a stream the caller supplied, this also takes whatever it held before the builder was made,
  // and leaves it empty.
  TokenStream out = std::move(*out_);
  *out_ = TokenStream();
  // A span code belongs to the stream that made it, so it is computed again once the fresh stream
  // is in place. span_ itself is kept for the tokens that follow.
  code_ = out_->span_code(span_);
  return out;
}

}  // namespace tamblor
