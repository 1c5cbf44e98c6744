// The byte format in which token streams cross the boundary between the Rust
// glue and the C++ library: the token model's own flat layout
// (tokens/token_stream.h), so that a stream is written and read with no work
// per token beyond copying and checking its record. Both sides run in one
// process, so integers are in the machine's byte order.
//
// A stream: u32 record count, u32 store size, the records (16 bytes each,
// TokenRecord's layout), the store's bytes, then zero bytes up to a multiple
// of 4. Every record's span is in host form: `a` is the host's handle for
// the span (kPlaceholder when it is the compiler's placeholder span) and `b`
// the origin, the host's handle for the input tree the record was converted
// from (TokenTree::kNoOrigin for a tree made by the library); a leaf or
// opaque group with an origin goes back to the compiler as that very tree.
// An identifier's or literal's text is in the store (kTextInStore: a u32
// length, then UTF-8 bytes; an identifier without `r#`, kJointOrRaw marking
// a raw one). A group's `aux` is the index of the record after its
// contents; an opaque group (kOpaque, an origin required) has none, its
// contents having stayed with the host. A literal's `detail` is ignored on
// the way in (the library classifies the text).
//
// The response may also hold Text records (kind kTextRecord), each standing
// for the trees that lexing its text gives, each with the record's span, as
// `TokenStream::from_str` makes them: the host parses the text in one call
// instead of building the trees one by one. Its `a` is the call site's handle
// (with the call site's kPlaceholder flag), its `aux` the text's offset in
// the store (kTextInStore, as for an identifier). The response writes as text
// every maximal run of consecutive trees that lexing gives back exactly,
// spacing included: trees without origin whose span is the call site, being
// ASCII identifiers (raw ones too), punctuation, literals that do not start
// with `-` (and are no C strings, which older compilers do not know), and
// `( )`, `[ ]`, `{ }` groups of such trees nested at most kMaxTextDepth deep.
// A joint punctuation character is text only when the next tree is
// punctuation it is written against (so not before `'`, and `/` not before
// `/` or `*`), or, for the `'` of a lifetime, a non-raw identifier. A group
// with a tree that is not text is a group record, whose contents have their
// own Text records. In the text, every token (delimiters too) is followed by
// one space except a joint character, so that the compiler records the same
// spacing as for records (see wire_format.cc).
//
// Request (glue to C++): magic u32, call-site span handle u32, call-site
// flags u8 (kPlaceholder, kUntestedSpans) and three zero bytes, the attribute
// stream, the item stream, nothing after.
//
// Telling the compiler's placeholder span apart costs the host a formatting
// of every span, and only a diagnostic's position depends on it (a node's
// position skips the placeholder). So the host may send a request with
// kUntestedSpans and no kPlaceholder anywhere: the library answers it as
// usual, unless the item is refused; then, in the same call, it asks the
// host which spans are the placeholder (TamblorFfiHost::placeholders,
// ffi/boundary.h) and, when any is, marks them and expands the item again.
// Response (C++ to glue): the output stream, nothing after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/span.h"
#include "tokens/text_lexer.h"
#include "tokens/token_stream.h"

namespace tamblor::wire {

// "TMB2": identifies the format and its version at the start of a request.
inline constexpr uint32_t kRequestMagic = 0x32424d54;

// The record kind of a Text record (after TokenTree::Kind's four).
inline constexpr uint8_t kTextRecord = 4;

// How deep groups nest inside one Text record: deeper ones are group
// records, so that no reader of the text needs deep recursion.
inline constexpr size_t kMaxTextDepth = 32;

// The bit of the request's call-site flags that says no span was tested for
// the placeholder (see above); kPlaceholder is TokenRecord's.
inline constexpr uint8_t kPlaceholder = TokenRecord::kPlaceholder;
inline constexpr uint8_t kUntestedSpans = 2;

// Bytes that the caller keeps alive. Any container of bytes with data() and
// size() converts to it (a std::vector, a std::span), and it converts to a
// std::span; this header spares its users <span>.
class Bytes {
 public:
  constexpr Bytes() = default;
  constexpr Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <class C>
  requires requires(const C& c) {
    static_cast<const uint8_t*>(c.data());
    c.size();
  }
  constexpr Bytes(const C& c) : data_(c.data()), size_(c.size()) {}  // NOLINT: a view of `c`

  constexpr const uint8_t* data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr const uint8_t* begin() const { return data_; }
  constexpr const uint8_t* end() const { return data_ + size_; }
  constexpr uint8_t operator[](size_t i) const { return data_[i]; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// One macro call's inputs as they cross the boundary.
struct Request {
  Span call_site = {};
  TokenStream attr = {};
  TokenStream input = {};
  // False under kUntestedSpans: no span was tested for the placeholder.
  bool spans_tested = true;
};

// A growable byte buffer in memory from std::malloc, so that its contents can
// be handed across the boundary and released there with std::free. Running
// out of memory marks the buffer as failed instead of throwing.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  // Append; after a failure they do nothing.
  void put_u8(uint8_t v) {
    if (size_ == capacity_ && !reserve_more(1)) return;
    data_[size_++] = v;
  }
  void put_u32(uint32_t v) { put_bytes(&v, 4); }
  void put_bytes(std::string_view bytes) { put_bytes(bytes.data(), bytes.size()); }
  void put_bytes(const void* data, size_t size) {
    if (capacity_ - size_ < size && !reserve_more(size)) return;
    if (size != 0) std::memcpy(data_ + size_, data, size);
    size_ += size;
  }
  // Overwrites the u32 at `offset`, which an earlier put_u32 wrote.
  void patch_u32(size_t offset, uint32_t v);
  // Makes room for `n` more bytes.
  void reserve_more_bytes(size_t n) { reserve_more(n); }

  // Whether an append ran out of memory; the bytes written so far.
  bool failed() const { return failed_; }
  size_t size() const { return size_; }
  Bytes bytes() const { return Bytes(data_, size_); }
  uint8_t* data() { return data_; }
  // Gives up ownership of the memory; the caller frees it with std::free.
  uint8_t* release();

 private:
  bool reserve_more(size_t n);

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

// An error of the format itself, which has no place in the source.
Error wire_error(std::string message);

// The whole request, as the glue writes it. Every span of the two streams
// must be a host span.
Result<ByteBuffer> encode_request(const Request& request);
Result<Request> decode_request(Bytes bytes);
// Marks as the compiler's placeholder the call site and every record of the
// two streams whose span has one of the `count` handles at `handles`;
// returns how many were not marked before.
size_t mark_placeholders(Request& request, const uint32_t* handles, size_t count);
// One stream and nothing after it, as the host's lexer answers; every span
// must be a host span.
Result<ByteBuffer> encode_stream(const TokenStream& stream);
Result<TokenStream> decode_stream(Bytes bytes);

// The whole response, as the glue reads it: `output` of a call whose call
// site is `call_site`, with Text records where the trees allow. Every span
// must be a host span. A literal other than a plain string is text when
// `lexer`, the host's, gives it back alone and unchanged. Fails with a
// description of the first tree that cannot be encoded, or when memory runs
// out.
Result<ByteBuffer> encode_response(const TokenStream& output, const Span& call_site,
                                   const TextLexer& lexer);

// The lexical form of a literal's source text as the compiler prints it
// (`-` may precede a number). Unrecognised text is reported as Str, the form
// that no rule of the library reads.
LiteralKind classify_literal(std::string_view text);

}  // namespace tamblor::wire
