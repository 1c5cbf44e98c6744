// Reading the wire format: the decoding half of wire_format.h, in a file of
// its own so that the build can compile it beside the encoding half.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/list.h"
#include "ffi/wire_checks.h"
#include "ffi/wire_format.h"

namespace tamblor::wire {

namespace {

// A bounds-checked cursor over the input bytes.
class Cursor {
 public:
  Cursor(Bytes bytes, size_t pos) : bytes_(bytes), pos_(pos) {}

  size_t pos() const { return pos_; }
  // Each read checks its length before moving the cursor, so pos_ never passes the end and this
  // unsigned subtraction cannot wrap. A starting position beyond the end would break that.
  size_t remaining() const { return bytes_.size() - pos_; }

  bool u8(uint8_t* v) {
    if (remaining() < 1) return false;
    *v = bytes_[pos_++];
    return true;
  }
  bool u32(uint32_t* v) {
    if (remaining() < 4) return false;
    // The position need not be a multiple of four, so the value is copied out bytewise, in the
    // machine's own byte order.
    std::memcpy(v, bytes_.data() + pos_, 4);
    pos_ += 4;
    return true;
  }
  // `n` bytes, which stay in the input.
  bool take(size_t n, const uint8_t** data) {
    // Comparing with what remains, instead of testing pos_ + n, keeps a huge `n` from wrapping the
    // sum.
    if (remaining() < n) return false;
    *data = bytes_.data() + pos_;
    pos_ += n;
    return true;
  }

 private:
  Bytes bytes_;
  size_t pos_;
};

}  // namespace

namespace checks {

// A stream lies as record count, store size, records, store, then padding. The result points into
// `bytes`, which must outlive it, and `*pos` moves only on success.
Result<RawStream> read_raw(Bytes bytes, size_t* pos) {
  Cursor in(bytes, *pos);
  RawStream raw;
  uint32_t store_size = 0;
  if (!in.u32(&raw.count) || !in.u32(&store_size)) return wire_error("truncated stream header");
  // The count is widened before the multiplication, so with a 64-bit size_t a large count cannot
  // wrap to a small size that take() would accept.
  const size_t record_bytes = size_t{raw.count} * sizeof(TokenRecord);
  const uint8_t* records = nullptr;
  const uint8_t* store = nullptr;
  if (!in.take(record_bytes, &records)) return wire_error("truncated records");
  if (!in.take(store_size, &store)) return wire_error("truncated store");
  // The store is padded to a multiple of four: 5 bytes get (4 - 1) % 4 = 3 more, while 8 bytes get
  // (4 - 0) % 4 = 0. The padding's content is not checked.
  const size_t padding = (4 - store_size % 4) % 4;
  const uint8_t* pad = nullptr;
  if (!in.take(padding, &pad)) return wire_error("truncated store");
  raw.records = records;
  raw.store = std::string_view(reinterpret_cast<const char*>(store), store_size);
  *pos = in.pos();
  return raw;
}

std::string at_record(uint32_t i) { return " at record " + std::to_string(i); }

// Checks record `r` (number `i` of `count`, the innermost open group's
// contents ending at `end`) against `store`; on success `*text` is its text
// (for an identifier, a literal or a Text record).
Result<bool> check_record(const TokenRecord& r, uint32_t i, uint32_t end, std::string_view store,
                          bool allow_text, std::string_view* text) {
  const bool is_text = r.kind == kTextRecord;
  // The range test comes before the cast, so that past this point the kind is a TokenTree kind or
  // an allowed Text record.
  if (r.kind > static_cast<uint8_t>(TokenTree::Kind::Group) && !(allow_text && is_text)) {
    return wire_error("unknown record kind " + std::to_string(r.kind) + at_record(i));
  }
  const TokenTree::Kind kind = static_cast<TokenTree::Kind>(r.kind);
  if ((r.flags & ~TokenRecord::kKnownFlags) != 0) return wire_error("unknown flags" + at_record(i));
  // mark_placeholders reads `a` as a host handle, which holds only for this span form.
  if ((r.flags & TokenRecord::kSpanForm) != TokenRecord::kSpanHost) {
    return wire_error("a span that is not the host's" + at_record(i));
  }
  const bool has_text =
      is_text || kind == TokenTree::Kind::Ident || kind == TokenTree::Kind::Literal;
  if ((r.flags & TokenRecord::kJointOrRaw) != 0 && kind != TokenTree::Kind::Ident &&
      kind != TokenTree::Kind::Punct) {
    return wire_error("raw or joint flag on a record that has neither" + at_record(i));
  }
  if ((r.flags & TokenRecord::kOpaque) != 0 && kind != TokenTree::Kind::Group) {
    return wire_error("opaque flag on a record that is no group" + at_record(i));
  }
  // This refuses both mismatches: a punctuation record with the flag, and an identifier without
  // it.
  if (((r.flags & TokenRecord::kTextInStore) != 0) != has_text) {
    return wire_error("a text where none belongs, or none where one does" + at_record(i));
  }
  if (is_text && r.b != TokenTree::kNoOrigin) {
    return wire_error("text record with an origin" + at_record(i));
  }
  if (has_text) {
    uint32_t length = 0;
    // The text is a 4-byte length followed by its bytes. The offset is compared first so that the
    // subtraction cannot wrap. With a 12-byte store and `aux` 4, 8 bytes remain, so the length may
    // be at most 4.
    if (r.aux > store.size() || store.size() - r.aux < 4) {
      return wire_error("text outside the store" + at_record(i));
    }
    std::memcpy(&length, store.data() + r.aux, 4);
    if (store.size() - r.aux - 4 < length)
      return wire_error("text outside the store" + at_record(i));
    if (length == 0) return wire_error("empty token text" + at_record(i));
    *text = store.substr(r.aux + 4, length);
    return true;
  }
  if (kind == TokenTree::Kind::Group) {
    if (r.detail > static_cast<uint8_t>(Delimiter::None)) {
      return wire_error("unknown delimiter" + at_record(i));
    }
    // A group's `aux` is the index just past its contents. For record 5 inside a group ending at
    // 9, it may be 6 (empty) to 9, which keeps groups properly nested; an opaque group must have
    // exactly 6.
    if ((r.flags & TokenRecord::kOpaque) != 0) {
      if (r.b == TokenTree::kNoOrigin)
        return wire_error("opaque group without origin" + at_record(i));
      if (r.aux != i + 1) return wire_error("opaque group with contents" + at_record(i));
    } else if (r.aux <= i || r.aux > end) {
      return wire_error("group that ends outside its place" + at_record(i));
    }
  }
  return true;
}

}  // namespace checks

namespace {

using checks::at_record;
using checks::check_record;
using checks::RawStream;
using checks::read_raw;

// Checks every record of `raw` (no Text records) and makes the stream,
// classifying each literal's text.
Result<TokenStream> adopt_stream(const RawStream& raw) {
  TokenStream stream;
  // Ends of the open groups, innermost last. Several groups may end at the same index, so they are
  // popped in a loop. If record 0 is a group with `aux` 3, records 1 and 2 are inside it, and
  // record 3 counts as top level again.
  List<uint32_t> ends;
  uint32_t top_level = 0;
  for (uint32_t i = 0; i < raw.count; ++i) {
    while (!ends.empty() && ends.back() == i) ends.pop_back();
    if (ends.empty()) ++top_level;
    TokenRecord r;
    std::memcpy(&r, raw.records + size_t{i} * sizeof r, sizeof r);
    std::string_view text;
    Result<bool> checked =
        check_record(r, i, ends.empty() ? raw.count : ends.back(), raw.store, false, &text);
    if (!checked) return std::move(checked).error();
    // An opaque group has no contents, so it opens nothing.
    if (r.kind == static_cast<uint8_t>(TokenTree::Kind::Group) &&
        (r.flags & TokenRecord::kOpaque) == 0) {
      ends.push_back(r.aux);
    }
  }
  // The stream takes the records only after all have passed, so the text lookup below works on
  // checked offsets.
  stream.adopt(raw.records, raw.count, raw.store, top_level);
  for (uint32_t i = 0; i < raw.count; ++i) {
    TokenRecord& r = stream.mutable_record(i);
    // The sender's `skip`, and a literal's `detail`, are not relied on: one is reset, the other
    // worked out from the text.
    r.skip = 0;
    if (r.kind == static_cast<uint8_t>(TokenTree::Kind::Literal)) {
      r.detail = static_cast<uint8_t>(classify_literal(stream.tree(i).text()));
    }
  }
  return stream;
}

}  // namespace

Result<Request> decode_request(Bytes bytes) {
  Cursor in(bytes, 0);
  uint32_t magic = 0;
  uint32_t handle = 0;
  uint8_t flags = 0;
  const uint8_t* pad = nullptr;
  if (!in.u32(&magic) || magic != kRequestMagic) {
    return wire_error("request does not start with the format's magic number");
  }
  // The three filler bytes, whose values are ignored, make the header 4 + 4 + 1 + 3 = 12 bytes.
  if (!in.u32(&handle) || !in.u8(&flags) || !in.take(3, &pad)) {
    return wire_error("truncated request header");
  }
  if (flags & ~(kPlaceholder | kUntestedSpans)) return wire_error("unknown call-site flags");
  Request request;
  request.call_site = Span::from_handle(handle, (flags & kPlaceholder) != 0);
  request.spans_tested = (flags & kUntestedSpans) == 0;
  size_t pos = in.pos();
  // The attribute stream comes first on the wire, and `pos` carries over from one stream to the
  // next.
  for (TokenStream* stream : {&request.attr, &request.input}) {
    Result<RawStream> raw = read_raw(bytes, &pos);
    if (!raw) return std::move(raw).error();
    Result<TokenStream> decoded = adopt_stream(*raw);
    if (!decoded) return std::move(decoded).error();
    *stream = std::move(decoded).value();
  }
  if (pos != bytes.size()) return wire_error("trailing bytes after the request");
  return request;
}

// Returns how many spans were newly marked. Spans already marked are not counted, so zero tells
// tamblor_ffi_expand that a second expansion would see the same request.
size_t mark_placeholders(Request& request, const uint32_t* handles, size_t count) {
  List<uint32_t> sorted;
  sorted.reserve(count);
  for (size_t i = 0; i < count; ++i) sorted.push_back(handles[i]);
  // Handles arrive in any order, and binary_search needs them sorted; duplicates do no harm.
  std::sort(sorted.begin(), sorted.end());
  auto named = [&](uint32_t handle) {
    return std::binary_search(sorted.begin(), sorted.end(), handle);
  };
  size_t marked = 0;
  if (!request.call_site.placeholder && named(request.call_site.handle)) {
    request.call_site.placeholder = true;
    ++marked;
  }
  for (TokenStream* stream : {&request.attr, &request.input}) {
    for (uint32_t i = 0; i < stream->record_count(); ++i) {
      // A host span's handle is the record's `a`.
      TokenRecord& r = stream->mutable_record(i);
      if ((r.flags & TokenRecord::kSpanForm) == TokenRecord::kSpanHost &&
          (r.flags & TokenRecord::kPlaceholder) == 0 && named(r.a)) {
        r.flags |= TokenRecord::kPlaceholder;
        ++marked;
      }
    }
  }
  return marked;
}

// Reads the answer of the host's lexer. Its spans must still have the host form to pass the
// checks, though the caller then replaces each of them with the call site.
Result<TokenStream> decode_stream(Bytes bytes) {
  size_t pos = 0;
  Result<RawStream> raw = read_raw(bytes, &pos);
  if (!raw) return std::move(raw).error();
  if (pos != bytes.size()) return wire_error("trailing bytes after the stream");
  return adopt_stream(*raw);
}

}  // namespace tamblor::wire
