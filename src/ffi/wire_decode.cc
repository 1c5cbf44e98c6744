// Reading the wire format: the decoding half of wire_format.h, in a file of
// its own so that the build can compile it beside the encoding half.
#include <string>
#include <utility>
#include <vector>

#include "ffi/wire_format.h"
#include "tokens/lexer.h"

namespace tamblor::wire {

namespace {

bool delimiter_from_code(uint8_t code, Delimiter* out) {
  switch (code) {
    case 0:
      *out = Delimiter::Parenthesis;
      return true;
    case 1:
      *out = Delimiter::Bracket;
      return true;
    case 2:
      *out = Delimiter::Brace;
      return true;
    case 3:
      *out = Delimiter::None;
      return true;
    default:
      return false;
  }
}

// A bounds-checked cursor over the input bytes.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, size_t pos) : bytes_(bytes), pos_(pos) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }

  bool u8(uint8_t* v) {
    if (remaining() < 1) return false;
    *v = bytes_[pos_++];
    return true;
  }
  bool u32(uint32_t* v) {
    if (remaining() < 4) return false;
    const uint8_t* p = bytes_.data() + pos_;
    *v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    pos_ += 4;
    return true;
  }
  // A u32 length followed by that many bytes.
  bool text(std::string_view* v) {
    uint32_t n = 0;
    if (!u32(&n) || remaining() < n) return false;
    *v = std::string_view(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_;
};

}  // namespace

Result<TokenStream> decode_stream(std::span<const uint8_t> bytes, size_t* pos, bool allow_text) {
  // One frame per open group: the contents read so far and the group's own
  // header, which becomes a tree when its End record arrives.
  struct Frame {
    TokenStream contents;
    Delimiter delimiter = Delimiter::None;
    Span span;
    uint32_t origin = TokenTree::kNoOrigin;
  };
  std::vector<Frame> stack(1);
  Reader in(bytes, *pos);
  auto truncated = [&] {
    return wire_error("truncated record at byte " + std::to_string(in.pos()));
  };
  while (true) {
    const size_t record_start = in.pos();
    uint8_t tag_byte = 0;
    if (!in.u8(&tag_byte)) return truncated();
    if (tag_byte == static_cast<uint8_t>(Tag::End)) {
      Frame done = std::move(stack.back());
      stack.pop_back();
      if (stack.empty()) {
        *pos = in.pos();
        return std::move(done.contents);
      }
      TokenTree group = TokenTree::group(done.delimiter, std::move(done.contents), done.span);
      group.set_origin(done.origin);
      stack.back().contents.push_back(std::move(group));
      continue;
    }
    if (tag_byte > static_cast<uint8_t>(Tag::Text) ||
        (tag_byte == static_cast<uint8_t>(Tag::Text) && !allow_text)) {
      return wire_error("unknown record tag " + std::to_string(tag_byte) + " at byte " +
                        std::to_string(record_start));
    }
    const Tag tag = static_cast<Tag>(tag_byte);
    uint8_t flags = 0;
    uint32_t handle = 0;
    uint32_t origin = TokenTree::kNoOrigin;
    if (!in.u8(&flags) || !in.u32(&handle)) return truncated();
    if (flags & ~kKnownFlags) {
      return wire_error("unknown record flags at byte " + std::to_string(record_start));
    }
    if (tag == Tag::Text && (flags & kHasOrigin)) {
      return wire_error("text record with an origin at byte " + std::to_string(record_start));
    }
    if ((flags & kHasOrigin) && !in.u32(&origin)) return truncated();
    if ((flags & kRawOrJoint) && tag != Tag::Ident && tag != Tag::Punct) {
      return wire_error("raw or joint flag on a record that has neither, at byte " +
                        std::to_string(record_start));
    }
    const Span span = Span::from_handle(handle, (flags & kPlaceholder) != 0);
    switch (tag) {
      case Tag::Ident:
      case Tag::Literal: {
        std::string_view text;
        if (!in.text(&text)) return truncated();
        if (text.empty()) {
          return wire_error("empty token text at byte " + std::to_string(record_start));
        }
        TokenTree tree = tag == Tag::Ident
                             ? TokenTree::ident(text, span, (flags & kRawOrJoint) != 0)
                             : TokenTree::literal(text, classify_literal(text), span);
        tree.set_origin(origin);
        stack.back().contents.push_back(std::move(tree));
        break;
      }
      case Tag::Punct: {
        uint8_t ch = 0;
        if (!in.u8(&ch)) return truncated();
        TokenTree tree = TokenTree::punct(
            static_cast<char>(ch), (flags & kRawOrJoint) ? Spacing::Joint : Spacing::Alone, span);
        tree.set_origin(origin);
        stack.back().contents.push_back(std::move(tree));
        break;
      }
      case Tag::Group:
      case Tag::OpaqueGroup: {
        uint8_t code = 0;
        Delimiter delimiter = Delimiter::None;
        if (!in.u8(&code)) return truncated();
        if (!delimiter_from_code(code, &delimiter)) {
          return wire_error("unknown delimiter at byte " + std::to_string(record_start));
        }
        if (tag == Tag::OpaqueGroup) {
          if (!(flags & kHasOrigin)) {
            return wire_error("opaque group without origin at byte " +
                              std::to_string(record_start));
          }
          stack.back().contents.push_back(TokenTree::opaque_group(delimiter, span, origin));
        } else {
          Frame frame;
          frame.delimiter = delimiter;
          frame.span = span;
          frame.origin = origin;
          stack.push_back(std::move(frame));
        }
        break;
      }
      case Tag::Text: {
        std::string_view text;
        if (!in.text(&text)) return truncated();
        if (text.empty()) {
          return wire_error("empty token text at byte " + std::to_string(record_start));
        }
        // As `TokenStream::from_str` reads it: every tree gets the one span.
        LexOptions options;
        options.fixed_span = &span;
        Result<TokenStream> trees = lex(text, options);
        if (!trees) {
          return wire_error("text that does not lex at byte " + std::to_string(record_start) +
                            ": " + trees.error().message);
        }
        stack.back().contents.append(*trees);
        break;
      }
      case Tag::End:
        break;
    }
  }
}

Result<Request> decode_request(std::span<const uint8_t> bytes) {
  Reader in(bytes, 0);
  uint32_t magic = 0;
  uint32_t handle = 0;
  uint8_t flags = 0;
  if (!in.u32(&magic) || magic != kRequestMagic) {
    return wire_error("request does not start with the format's magic number");
  }
  if (!in.u32(&handle) || !in.u8(&flags)) return wire_error("truncated request header");
  if (flags & ~(kPlaceholder | kUntestedSpans)) return wire_error("unknown call-site flags");
  Request request;
  request.call_site = Span::from_handle(handle, (flags & kPlaceholder) != 0);
  request.spans_tested = (flags & kUntestedSpans) == 0;
  size_t pos = in.pos();
  for (TokenStream* stream : {&request.attr, &request.input}) {
    Result<TokenStream> decoded = decode_stream(bytes, &pos);
    if (!decoded) return std::move(decoded).error();
    *stream = std::move(decoded).value();
  }
  if (pos != bytes.size()) return wire_error("trailing bytes after the request");
  return request;
}

Result<TokenStream> decode_response(std::span<const uint8_t> bytes) {
  size_t pos = 0;
  Result<TokenStream> decoded = decode_stream(bytes, &pos, /*allow_text=*/true);
  if (decoded && pos != bytes.size()) return wire_error("trailing bytes after the response");
  return decoded;
}

}  // namespace tamblor::wire
