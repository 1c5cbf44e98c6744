// The byte format in which token streams cross the boundary between the Rust
// glue and the C++ library.
//
// All integers are little-endian. A stream is a sequence of records closed by
// an End record; a group record is followed by the records of its contents
// and their own End record, so nesting is balanced by construction and is
// read without recursion.
//
// Record: tag u8, flags u8, span u32, [origin u32 when kHasOrigin], payload
//   Ident        u32 length, UTF-8 text (without `r#`; kRawOrJoint marks raw)
//   Punct        u8 character (kRawOrJoint marks joint spacing)
//   Literal      u32 length, the literal's source text
//   Group        u8 delimiter, then the contents' records and an End record
//   OpaqueGroup  u8 delimiter; the contents stayed with the host, which gives
//                the group back when it sees its origin (kHasOrigin required)
//   End          the tag alone
//   Text         u32 length, UTF-8 source text of consecutive trees (tag 6;
//                response only; kPlaceholder is the only flag it may carry)
//
// `span` is the host's handle for a span; kPlaceholder says that the host's
// span is the compiler's placeholder span. `origin` is the host's handle for
// the input token tree a record was converted from; a leaf or opaque group
// with an origin goes back to the compiler as that very tree.
//
// A Text record stands for the trees that lexing its text gives, each with
// the record's span, as `TokenStream::from_str` makes them: the host parses
// the text in one call instead of building the trees one by one. Its span is
// the call site's handle (with the call site's kPlaceholder flag), the span
// that `from_str` gives. The response writes as text every maximal run of
// consecutive trees that lexing gives back exactly, spacing included: trees
// without origin whose span is the call site, being ASCII identifiers (raw
// ones too), punctuation, literals that do not start with `-` (and are no C
// strings, which older compilers do not know), and `( )`, `[ ]`, `{ }` groups
// of such trees nested at most kMaxTextDepth deep. A joint punctuation
// character is text only when the next tree is punctuation it is written
// against (so not before `'`, and `/` not before `/` or `*`), or, for the `'`
// of a lifetime, a non-raw identifier. A group with a tree that is not text is
// a Group record, whose contents have their own Text records. In the text,
// every token (delimiters too) is followed by one space except a joint
// character, so that the compiler records the same spacing as for records
// (see wire_format.cc).
//
// Request (glue to C++): magic u32, call-site span handle u32, call-site flags
// u8 (kPlaceholder, kUntestedSpans), the attribute stream, the item stream,
// nothing after.
//
// Telling the compiler's placeholder span apart costs the host a formatting
// of every span, and only a diagnostic's position depends on it (a node's
// position skips the placeholder). So the host may send a request with
// kUntestedSpans and no kPlaceholder anywhere: the library answers it as
// usual, unless the item is refused; then it answers kTamblorFfiTestSpans
// (ffi/boundary.h), and the host sends the request again with its spans
// tested.
// Response (C++ to glue): the output stream, nothing after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/macro_error.h"
#include "tokens/span.h"
#include "tokens/token_stream.h"

namespace tamblor::wire {

// "TMB1": identifies the format and its version at the start of a request.
inline constexpr uint32_t kRequestMagic = 0x31424d54;

// The first byte of a record (see above).
enum class Tag : uint8_t {
  End = 0,
  Ident = 1,
  Punct = 2,
  Literal = 3,
  Group = 4,
  OpaqueGroup = 5,
  Text = 6,
};

// How deep groups nest inside one Text record: deeper ones are Group records,
// so that no reader of the text needs deep recursion.
inline constexpr size_t kMaxTextDepth = 32;

// Bits of a record's flags byte; a record with any other bit set is refused.
inline constexpr uint8_t kPlaceholder = 1;
inline constexpr uint8_t kRawOrJoint = 2;
inline constexpr uint8_t kHasOrigin = 4;
inline constexpr uint8_t kKnownFlags = kPlaceholder | kRawOrJoint | kHasOrigin;
// A bit of the request's call-site flags (see above).
inline constexpr uint8_t kUntestedSpans = 2;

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

  // Append, integers little-endian; after a failure they do nothing.
  void put_u8(uint8_t v);
  void put_u32(uint32_t v);
  void put_bytes(std::string_view bytes);
  // Overwrites the u32 at `offset`, which an earlier put_u32 wrote.
  void patch_u32(size_t offset, uint32_t v);

  // Whether an append ran out of memory; the bytes written so far.
  bool failed() const { return failed_; }
  size_t size() const { return size_; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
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
MacroError wire_error(std::string message);

// Appends the records of `stream` and its End record. With `require_handles`
// (the output towards the host), every span must carry a host handle; an
// opaque group always needs its origin. With `text_span` (the call site of the
// response), runs of trees that can be written as text are Text records.
// Fails with a description of the first tree that cannot be encoded, or when
// memory runs out.
Result<bool> encode_stream(const TokenStream& stream, bool require_handles, ByteBuffer& out,
                           const Span* text_span = nullptr);

// Reads one stream (up to and including its End record) starting at `*pos`,
// and advances `*pos` past it. Every decoded tree gets the span handle and
// placeholder flag of its record, and its origin when the record has one.
// Text records are read (lexed) only with `allow_text`.
Result<TokenStream> decode_stream(std::span<const uint8_t> bytes, size_t* pos,
                                  bool allow_text = false);

// The whole request, as the glue writes it.
Result<ByteBuffer> encode_request(const Request& request);
Result<Request> decode_request(std::span<const uint8_t> bytes);

// The whole response, as the glue reads it: `output` of a call whose call
// site is `call_site`, with Text records where the trees allow.
Result<ByteBuffer> encode_response(const TokenStream& output, const Span& call_site);
Result<TokenStream> decode_response(std::span<const uint8_t> bytes);

// The lexical form of a literal's source text as the compiler prints it
// (`-` may precede a number). Unrecognised text is reported as Str, the form
// that no rule of the library reads.
LiteralKind classify_literal(std::string_view text);

}  // namespace tamblor::wire
