#include "tokens/builder.h"

#include <utility>

namespace tamblor {

TokenBuilder& TokenBuilder::ident(std::string_view text, const Span& span, bool raw) {
  stream_.push_back(TokenTree::ident(std::string(text), span, raw));
  return *this;
}

TokenBuilder& TokenBuilder::punct(char ch, Spacing spacing, const Span& span) {
  stream_.push_back(TokenTree::punct(ch, spacing, span));
  return *this;
}

TokenBuilder& TokenBuilder::op(std::string_view chars, const Span& span) {
  for (size_t i = 0; i < chars.size(); ++i) {
    stream_.push_back(
        TokenTree::punct(chars[i], i + 1 < chars.size() ? Spacing::Joint : Spacing::Alone, span));
  }
  return *this;
}

TokenBuilder& TokenBuilder::string_literal(std::string_view value, const Span& span) {
  stream_.push_back(TokenTree::string_literal(value, span));
  return *this;
}

TokenBuilder& TokenBuilder::literal(std::string text, LiteralKind kind, const Span& span) {
  stream_.push_back(TokenTree::literal(std::move(text), kind, span));
  return *this;
}

TokenBuilder& TokenBuilder::group(Delimiter delimiter, TokenStream contents, const Span& span) {
  stream_.push_back(TokenTree::group(delimiter, std::move(contents), span));
  return *this;
}

TokenBuilder& TokenBuilder::append(const TokenStream& stream) {
  stream_.append(stream);
  return *this;
}

TokenBuilder& TokenBuilder::push(TokenTree tree) {
  stream_.push_back(std::move(tree));
  return *this;
}

TokenStream TokenBuilder::take() {
  TokenStream out = std::move(stream_);
  stream_ = TokenStream();
  return out;
}

}  // namespace tamblor
