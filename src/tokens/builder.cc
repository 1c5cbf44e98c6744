#include "tokens/builder.h"

#include <utility>

namespace tamblor {

// Each method makes its tree and appends it in one step: unoptimised, every
// extra call or string conversion on the way is paid per token.

TokenBuilder& TokenBuilder::ident(std::string_view text, const Span& span, bool raw) {
  out_->push_back(TokenTree::ident(text, span, raw));
  return *this;
}

TokenBuilder& TokenBuilder::ident(std::string_view text) {
  out_->push_back(TokenTree::ident(text, span_));
  return *this;
}

TokenBuilder& TokenBuilder::punct(char ch, Spacing spacing, const Span& span) {
  out_->push_back(TokenTree::punct(ch, spacing, span));
  return *this;
}

TokenBuilder& TokenBuilder::punct(char ch, Spacing spacing) {
  out_->push_back(TokenTree::punct(ch, spacing, span_));
  return *this;
}

TokenBuilder& TokenBuilder::op(std::string_view chars, const Span& span) {
  const size_t last = chars.size() - 1;
  for (size_t i = 0; i < chars.size(); ++i) {
    out_->push_back(TokenTree::punct(chars[i], i < last ? Spacing::Joint : Spacing::Alone, span));
  }
  return *this;
}

TokenBuilder& TokenBuilder::string_literal(std::string_view value, const Span& span) {
  out_->push_back(TokenTree::string_literal(value, span));
  return *this;
}

TokenBuilder& TokenBuilder::literal(std::string text, LiteralKind kind, const Span& span) {
  out_->push_back(TokenTree::literal(std::move(text), kind, span));
  return *this;
}

TokenBuilder& TokenBuilder::group(Delimiter delimiter, TokenStream contents, const Span& span) {
  out_->push_back(TokenTree::group(delimiter, std::move(contents), span));
  return *this;
}

TokenBuilder& TokenBuilder::group(Delimiter delimiter, TokenStream contents) {
  out_->push_back(TokenTree::group(delimiter, std::move(contents), span_));
  return *this;
}

TokenBuilder& TokenBuilder::group(Delimiter delimiter) {
  out_->push_back(TokenTree::group(delimiter, TokenStream(), span_));
  return *this;
}

TokenBuilder& TokenBuilder::append(const TokenStream& stream) {
  out_->append(stream);
  return *this;
}

TokenBuilder& TokenBuilder::push(TokenTree tree) {
  out_->push_back(std::move(tree));
  return *this;
}

TokenStream TokenBuilder::take() {
  TokenStream out = std::move(*out_);
  *out_ = TokenStream();
  return out;
}

}  // namespace tamblor
