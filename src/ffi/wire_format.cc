#include "ffi/wire_format.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace tamblor::wire {

namespace {

MacroError wire_error(std::string message) {
  return MacroError::at(Span::make_placeholder(), std::move(message));
}

uint8_t delimiter_code(Delimiter d) { return static_cast<uint8_t>(d); }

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
  bool text(std::string* v) {
    uint32_t n = 0;
    if (!u32(&n) || remaining() < n) return false;
    v->assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_;
};

const char* kind_name(const TokenTree& tree) {
  switch (tree.kind()) {
    case TokenTree::Kind::Ident:
      return "identifier";
    case TokenTree::Kind::Punct:
      return "punctuation";
    case TokenTree::Kind::Literal:
      return "literal";
    case TokenTree::Kind::Group:
      return "group";
  }
  return "token";
}

std::string describe(const TokenTree& tree) {
  std::string s = kind_name(tree);
  if (tree.is_ident() || tree.is_literal()) {
    s += " `";
    s += tree.is_ident() ? tree.ident_string() : tree.text();
    s += '`';
  } else if (tree.is_punct()) {
    s += " `";
    s += tree.punct_char();
    s += '`';
  }
  return s;
}

// Writes one record's header and payload; a group's contents follow later.
void write_record(const TokenTree& tree, ByteBuffer& out) {
  uint8_t flags = tree.span().placeholder ? kPlaceholder : 0;
  if (tree.origin() != TokenTree::kNoOrigin) flags |= kHasOrigin;
  Tag tag = Tag::End;
  switch (tree.kind()) {
    case TokenTree::Kind::Ident:
      tag = Tag::Ident;
      if (tree.is_raw()) flags |= kRawOrJoint;
      break;
    case TokenTree::Kind::Punct:
      tag = Tag::Punct;
      if (tree.spacing() == Spacing::Joint) flags |= kRawOrJoint;
      break;
    case TokenTree::Kind::Literal:
      tag = Tag::Literal;
      break;
    case TokenTree::Kind::Group:
      tag = tree.is_opaque() ? Tag::OpaqueGroup : Tag::Group;
      break;
  }
  out.put_u8(static_cast<uint8_t>(tag));
  out.put_u8(flags);
  out.put_u32(tree.span().handle);
  if (flags & kHasOrigin) out.put_u32(tree.origin());
  switch (tag) {
    case Tag::Ident:
    case Tag::Literal:
      out.put_u32(static_cast<uint32_t>(tree.text().size()));
      out.put_bytes(tree.text());
      break;
    case Tag::Punct:
      out.put_u8(static_cast<uint8_t>(tree.punct_char()));
      break;
    case Tag::Group:
    case Tag::OpaqueGroup:
      out.put_u8(delimiter_code(tree.delimiter()));
      break;
    case Tag::End:
      break;
  }
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      failed_(std::exchange(other.failed_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    failed_ = std::exchange(other.failed_, false);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

bool ByteBuffer::reserve_more(size_t n) {
  if (failed_) return false;
  if (capacity_ - size_ >= n) return true;
  if (n > std::numeric_limits<size_t>::max() / 2 - size_) {
    failed_ = true;
    return false;
  }
  size_t capacity = capacity_ < 256 ? 256 : capacity_;
  while (capacity - size_ < n) capacity *= 2;
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) {
    failed_ = true;
    return false;
  }
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

void ByteBuffer::put_u8(uint8_t v) {
  if (!reserve_more(1)) return;
  data_[size_++] = v;
}

void ByteBuffer::put_u32(uint32_t v) {
  if (!reserve_more(4)) return;
  data_[size_++] = static_cast<uint8_t>(v);
  data_[size_++] = static_cast<uint8_t>(v >> 8);
  data_[size_++] = static_cast<uint8_t>(v >> 16);
  data_[size_++] = static_cast<uint8_t>(v >> 24);
}

void ByteBuffer::put_bytes(std::string_view bytes) {
  if (bytes.empty() || !reserve_more(bytes.size())) return;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

uint8_t* ByteBuffer::release() {
  size_ = 0;
  capacity_ = 0;
  return std::exchange(data_, nullptr);
}

Result<bool> encode_stream(const TokenStream& stream, bool require_handles, ByteBuffer& out) {
  // Explicit stack of (stream, next index): nesting depth costs no C++ stack.
  struct Frame {
    const TokenStream* stream;
    size_t next;
  };
  std::vector<Frame> stack{{&stream, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.stream->size()) {
      out.put_u8(static_cast<uint8_t>(Tag::End));
      stack.pop_back();
      continue;
    }
    const TokenTree& tree = (*frame.stream)[frame.next++];
    if (require_handles && tree.span().handle == Span::kNoHandle) {
      return wire_error("output " + describe(tree) + " has a span that did not come from the host");
    }
    if (tree.is_group() && tree.is_opaque() && tree.origin() == TokenTree::kNoOrigin) {
      return wire_error("output opaque group has no origin");
    }
    if ((tree.is_ident() || tree.is_literal()) &&
        tree.text().size() > std::numeric_limits<uint32_t>::max()) {
      return wire_error("output " + std::string(kind_name(tree)) + " is too long");
    }
    write_record(tree, out);
    if (tree.is_group() && !tree.is_opaque()) stack.push_back({&tree.stream(), 0});
  }
  if (out.failed()) return wire_error("out of memory while encoding the output");
  return true;
}

Result<TokenStream> decode_stream(std::span<const uint8_t> bytes, size_t* pos) {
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
    if (tag_byte > static_cast<uint8_t>(Tag::OpaqueGroup)) {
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
    if ((flags & kHasOrigin) && !in.u32(&origin)) return truncated();
    if ((flags & kRawOrJoint) && tag != Tag::Ident && tag != Tag::Punct) {
      return wire_error("raw or joint flag on a record that has neither, at byte " +
                        std::to_string(record_start));
    }
    const Span span = Span::from_handle(handle, (flags & kPlaceholder) != 0);
    switch (tag) {
      case Tag::Ident:
      case Tag::Literal: {
        std::string text;
        if (!in.text(&text)) return truncated();
        if (text.empty()) {
          return wire_error("empty token text at byte " + std::to_string(record_start));
        }
        TokenTree tree = tag == Tag::Ident
                             ? TokenTree::ident(std::move(text), span, (flags & kRawOrJoint) != 0)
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
      case Tag::End:
        break;
    }
  }
}

Result<ByteBuffer> encode_request(const Request& request) {
  ByteBuffer out;
  out.put_u32(kRequestMagic);
  out.put_u32(request.call_site.handle);
  out.put_u8(request.call_site.placeholder ? kPlaceholder : 0);
  for (const TokenStream* stream : {&request.attr, &request.input}) {
    Result<bool> written = encode_stream(*stream, /*require_handles=*/false, out);
    if (!written) return std::move(written).error();
  }
  if (out.failed()) return wire_error("out of memory while encoding the request");
  return out;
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
  if (flags & ~kPlaceholder) return wire_error("unknown call-site flags");
  Request request;
  request.call_site = Span::from_handle(handle, (flags & kPlaceholder) != 0);
  size_t pos = in.pos();
  for (TokenStream* stream : {&request.attr, &request.input}) {
    Result<TokenStream> decoded = decode_stream(bytes, &pos);
    if (!decoded) return std::move(decoded).error();
    *stream = std::move(decoded).value();
  }
  if (pos != bytes.size()) return wire_error("trailing bytes after the request");
  return request;
}

Result<ByteBuffer> encode_response(const TokenStream& output) {
  ByteBuffer out;
  Result<bool> written = encode_stream(output, /*require_handles=*/true, out);
  if (!written) return std::move(written).error();
  return out;
}

Result<TokenStream> decode_response(std::span<const uint8_t> bytes) {
  size_t pos = 0;
  Result<TokenStream> decoded = decode_stream(bytes, &pos);
  if (decoded && pos != bytes.size()) return wire_error("trailing bytes after the response");
  return decoded;
}

LiteralKind classify_literal(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  if (t.empty()) return LiteralKind::Str;
  const char c = t[0];
  if (c >= '0' && c <= '9') {
    const bool radix = t.size() > 1 && c == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b');
    if (radix) return LiteralKind::Integer;
    for (size_t i = 0; i < t.size(); ++i) {
      const char d = t[i];
      if ((d >= '0' && d <= '9') || d == '_') continue;
      // A fraction or an exponent makes a float; so does an `f32`/`f64` suffix.
      if (d == '.' || d == 'e' || d == 'E') return LiteralKind::Float;
      return t.substr(i).starts_with("f") ? LiteralKind::Float : LiteralKind::Integer;
    }
    return LiteralKind::Integer;
  }
  auto raw = [](std::string_view rest) { return rest.starts_with('"') || rest.starts_with('#'); };
  switch (c) {
    case '\'':
      return LiteralKind::Char;
    case '"':
      return LiteralKind::Str;
    case 'r':
      return LiteralKind::StrRaw;
    case 'b':
      if (t.size() > 1 && t[1] == '\'') return LiteralKind::Byte;
      if (t.size() > 1 && t[1] == 'r') return LiteralKind::ByteStrRaw;
      return LiteralKind::ByteStr;
    case 'c':
      if (t.size() > 1 && t[1] == 'r' && raw(t.substr(2))) return LiteralKind::CStrRaw;
      return LiteralKind::CStr;
    default:
      return LiteralKind::Str;
  }
}

}  // namespace tamblor::wire
