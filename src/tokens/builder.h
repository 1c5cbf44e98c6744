// Builds token streams from code: identifiers, punctuation, literals, groups
// and copies of other streams, each with a chosen span.
#pragma once

#include <string_view>

#include "tokens/token_stream.h"

namespace tamblor {

// Appends to one stream, its own or one it is given; each method returns the
// builder, so calls chain. A method without a span argument uses the
// builder's span. Each method appends one tree straight to the target
// stream: the builder makes no stream of its own when it is given one.
class TokenBuilder {
 public:
  TokenBuilder() = default;
  // `span` is given to every token appended without a span of its own.
  explicit TokenBuilder(const Span& span) : span_(span), code_(own_.span_code(span)) {}
  // Appends to `out`, which must outlive the builder, instead of a stream of
  // its own.
  TokenBuilder(TokenStream& out, const Span& span)
      : span_(span), out_(&out), code_(out.span_code(span)) {}
  // The builder may point at its own stream, so it is neither copied nor
  // moved.
  TokenBuilder(const TokenBuilder&) = delete;
  TokenBuilder& operator=(const TokenBuilder&) = delete;

  // The span given to tokens appended without one.
  const Span& span() const { return span_; }
  void set_span(const Span& span) {
    span_ = span;
    code_ = out_->span_code(span);
  }

  // An identifier; `raw` makes it `r#text`.
  TokenBuilder& ident(std::string_view text, const Span& span, bool raw = false);
  TokenBuilder& ident(std::string_view text);
  // One ASCII punctuation character.
  TokenBuilder& punct(char ch, Spacing spacing, const Span& span);
  TokenBuilder& punct(char ch, Spacing spacing = Spacing::Alone);
  // A multi-character operator such as `::` or `->`: every character but the
  // last joint, the last one alone.
  TokenBuilder& op(std::string_view chars, const Span& span);
  TokenBuilder& op(std::string_view chars);
  // A string literal whose value is exactly `value`.
  TokenBuilder& string_literal(std::string_view value, const Span& span);
  TokenBuilder& string_literal(std::string_view value) { return string_literal(value, span_); }
  // A literal kept as the source text `text`.
  TokenBuilder& literal(std::string_view text, LiteralKind kind, const Span& span);
  TokenBuilder& literal(std::string_view text, LiteralKind kind);
  // A group holding copies of `contents`; `span` is the whole group's span.
  TokenBuilder& group(Delimiter delimiter, TokenView contents, const Span& span);
  TokenBuilder& group(Delimiter delimiter, TokenView contents);
  // An empty group.
  TokenBuilder& group(Delimiter delimiter);
  // Opens a group in place: what is appended until close() is its contents.
  TokenBuilder& open(Delimiter delimiter, const Span& span);
  TokenBuilder& open(Delimiter delimiter);
  // Closes the group that open() opened last.
  TokenBuilder& close();
  // Appends a copy of every tree of `trees`, each keeping its own span.
  TokenBuilder& append(TokenView trees);
  // Appends a copy of `tree` as it is.
  TokenBuilder& push(TokenTree tree);

  // The stream built so far.
  const TokenStream& stream() const { return *out_; }
  // The stream built so far; the builder is left empty.
  TokenStream take();

 private:
  Span span_;
  TokenStream own_;
  TokenStream* out_ = &own_;
  // How span_ is kept in *out_.
  TokenStream::SpanCode code_;
};

}  // namespace tamblor
