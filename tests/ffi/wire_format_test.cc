/*
 * Checks the codec between token streams and the bytes exchanged with the Rust glue, in both
 * directions. Streams are built with spans made from bare host handles, then encoded, decoded and
 * compared, while a small byte builder lays out buffers by hand where the exact layout or a
 * deliberate fault matters. Refusals are compared by message, which shows which check fired. One
 * sample request feeds the round trip, the truncated prefixes and the bit flips, so a change to it
 * changes what all three cover.
 */
#include "ffi/wire_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/lexer.h"
#include "support/wire_response.h"

namespace tamblor::wire {
namespace {

// A host span that is no placeholder. The encoders refuse spans made on this side, so streams
// meant to encode take their spans from here or straight from Span::from_handle.
Span at(uint32_t handle) { return Span::from_handle(handle, false); }

constexpr uint32_t kNone = TokenTree::kNoOrigin;
constexpr uint8_t kIdent = static_cast<uint8_t>(TokenTree::Kind::Ident);
constexpr uint8_t kPunct = static_cast<uint8_t>(TokenTree::Kind::Punct);
constexpr uint8_t kLiteral = static_cast<uint8_t>(TokenTree::Kind::Literal);
constexpr uint8_t kGroup = static_cast<uint8_t>(TokenTree::Kind::Group);
// One bit with two meanings: joint spacing on punctuation, a raw name on an identifier. On a
// literal or a group the decoder refuses it.
constexpr uint8_t kJoint = TokenRecord::kJointOrRaw;
constexpr uint8_t kOpaque = TokenRecord::kOpaque;
constexpr uint8_t kStore = TokenRecord::kTextInStore;
constexpr uint8_t kHost = TokenRecord::kSpanHost;

// Bytes in the format's layout, written field by field.
class Bytes {
 public:
  Bytes& u8(uint8_t v) {
    b_.push_back(v);
    return *this;
  }
  // Copies the value in the machine's own byte order. The hand-written stores below spell a length
  // of 1 as 01 00 00 00, so the two agree on a little-endian machine.
  Bytes& u32(uint32_t v) {
    uint8_t raw[4];
    std::memcpy(raw, &v, 4);
    b_.insert(b_.end(), raw, raw + 4);
    return *this;
  }
  // Adds neither a length nor padding; a caller that writes a store this way has to pad it to a
  // multiple of 4 itself.
  Bytes& chars(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  // The request header: magic, call-site handle, flags and three zero bytes.
  Bytes& header(uint8_t flags = 0, uint32_t magic = kRequestMagic) {
    // Twelve bytes: 4 for the magic, 4 for the handle, 1 for the flags and 3 zeros. The flags
    // therefore sit at offset 8 and the first stream header starts at offset 12.
    return u32(magic).u32(0).u8(flags).u8(0).u8(0).u8(0);
  }
  // A stream header: record count and store size.
  Bytes& counts(uint32_t records, uint32_t store) { return u32(records).u32(store); }
  // Sixteen bytes a record. `a` holds the span's handle and `b` the origin; `aux` is the offset of
  // the text in the store for identifiers and literals, and for a group the index one past its
  // last record. The fourth byte, always zero here, is the record's `skip`.
  Bytes& record(uint8_t kind, uint8_t flags, uint8_t detail, uint32_t a, uint32_t b, uint32_t aux) {
    return u8(kind).u8(flags).u8(detail).u8(0).u32(a).u32(b).u32(aux);
  }
  // A text of the store: its length, then its bytes.
  Bytes& text(std::string_view s) { return u32(static_cast<uint32_t>(s.size())).chars(s); }
  // An empty stream.
  Bytes& empty() { return counts(0, 0); }
  // Returns a copy, so the builder can still be appended to afterwards.
  std::vector<uint8_t> done() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// Copies the bytes out of the buffer's view so that two encodings can be compared, and printed on
// a mismatch, as plain vectors.
std::vector<uint8_t> bytes_of(const ByteBuffer& buffer) {
  return {buffer.bytes().begin(), buffer.bytes().end()};
}

// Gives the record just appended to `s` its span's handle as its origin, as
// the decoder gives an input record.
void as_input(TokenStream& s) {
  // Needs at least one record, as the subtraction would wrap on an empty stream. For a group it
  // has to run right after the group is opened: once a child is pushed, the last record is the
  // child's.
  const uint32_t last = s.record_count() - 1;
  s.set_origin(last, s.tree(last).span().handle);
}

// `#[doc = "x"] pub fn r#f<'a>(x: &'a u8) -> [u8; 2] { body }` with a
// placeholder span on `pub`, as the glue would send it.
Request sample_request() {
  TokenStream item;
  // The lambdas capture this pointer by reference, so pointing it at another stream later
  // redirects them all without defining them again.
  TokenStream* s = &item;
  // Each tree with its span's handle as its origin, as the decoder gives it.
  auto id = [&](const char* text, Span span, bool raw = false) {
    s->push_ident(text, span, raw);
    as_input(*s);
  };
  auto punct = [&](char c, Spacing spacing, uint32_t h) {
    s->push_punct(c, spacing, at(h));
    as_input(*s);
  };
  auto literal = [&](const char* text, LiteralKind kind, uint32_t h) {
    s->push_literal(text, kind, at(h));
    as_input(*s);
  };
  auto open = [&](Delimiter d, uint32_t h) {
    s->open_group(d, at(h));
    as_input(*s);
  };
  // Handles grow in source order, so a field that lands on the wrong record shows up as a wrong
  // number. The stream has 26 records but 14 top-level trees, since the contents of a group count
  // as records and not as trees of the outer level.
  punct('#', Spacing::Alone, 1);
  open(Delimiter::Bracket, 2);
  id("doc", at(3));
  punct('=', Spacing::Alone, 4);
  literal("\"x\"", LiteralKind::Str, 5);
  item.close_group();
  // A placeholder that still carries a host handle. The encoder accepts it, unlike one from
  // Span::make_placeholder.
  id("pub", Span::from_handle(6, true));
  id("fn", at(7));
  id("f", at(8), /*raw=*/true);
  punct('<', Spacing::Alone, 9);
  // A lifetime travels as two tokens, a joint `'` and an identifier, and is not a token kind of
  // its own.
  punct('\'', Spacing::Joint, 10);
  id("a", at(11));
  // Handle 11 is used a second time on purpose of coverage: two tokens may share a span.
  punct('>', Spacing::Alone, 11);
  open(Delimiter::Parenthesis, 12);
  id("x", at(13));
  punct(':', Spacing::Alone, 14);
  punct('&', Spacing::Alone, 15);
  punct('\'', Spacing::Joint, 16);
  id("a", at(17));
  id("u8", at(18));
  item.close_group();
  punct('-', Spacing::Joint, 19);
  punct('>', Spacing::Alone, 20);
  open(Delimiter::Bracket, 21);
  id("u8", at(22));
  punct(';', Spacing::Alone, 23);
  literal("2", LiteralKind::Integer, 24);
  item.close_group();
  // An opaque group stands for contents that are not in the stream. Its origin is passed directly,
  // equal to its handle, so as_input is not needed.
  item.push_opaque_group(Delimiter::Brace, at(25), 25);
  TokenStream attr;
  // From here on `id` writes to the attribute's stream.
  s = &attr;
  id("init_fn", at(26));
  // The group is pushed whole and empty, so it is the last record and as_input on the next line
  // still reaches it.
  attr.push_group(Delimiter::None, {}, at(27));
  as_input(attr);
  // `spans_tested` keeps its default, which the round trip below expects to be true.
  return Request{.call_site = at(0), .attr = attr, .input = item};
}

// Equal requests, origins included (stream equality compares the origins
// of opaque groups only).
::testing::AssertionResult same_request(const Request& a, const Request& b) {
  if (!(a.call_site == b.call_site)) return ::testing::AssertionFailure() << "call sites differ";
  if (a.spans_tested != b.spans_tested) return ::testing::AssertionFailure() << "flags differ";
  // Pairs of pointers let one loop body serve both streams without copying them.
  for (auto [x, y] : {std::pair{&a.attr, &b.attr}, std::pair{&a.input, &b.input}}) {
    // Comes before the walk over the records, which uses the record count of `x` to index `y` as
    // well.
    if (!(*x == *y)) return ::testing::AssertionFailure() << "streams differ";
    for (uint32_t i = 0; i < x->record_count(); ++i) {
      // Needed on top of the equality above: two identifiers that differ in nothing but their
      // origin compare equal there.
      if (x->tree(i).origin() != y->tree(i).origin()) {
        return ::testing::AssertionFailure() << "origins differ at record " << i;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Checks the round trip first as a whole and then field by field, so that a field which equality
// does not look at cannot be lost unnoticed. Encoding the result again then has to reproduce the
// bytes.
TEST(WireFormat, RequestRoundTripKeepsEveryField) {
  const Request request = sample_request();
  Result<ByteBuffer> encoded = encode_request(request);
  ASSERT_TRUE(encoded) << encoded.error().message;
  Result<Request> decoded = decode_request(encoded->bytes());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->call_site, request.call_site);
  EXPECT_EQ(decoded->attr, request.attr);
  EXPECT_EQ(decoded->input, request.input);
  EXPECT_TRUE(same_request(*decoded, request));
  // Every record's origin came along, at any depth.
  for (const TokenStream* s : {&decoded->attr, &decoded->input}) {
    // `tree(i)` counts records, nested ones included, while `operator[]` further down counts
    // top-level trees. The sample gave each record its own handle as origin, so the check needs no
    // table of expected values.
    for (uint32_t i = 0; i < s->record_count(); ++i) {
      EXPECT_EQ(s->tree(i).origin(), s->tree(i).span().handle) << i;
    }
  }
  // Top-level trees of the item: 0 `#`, 1 the doc group, 2 `pub`, 3 `fn`, 4 `r#f`, then `<`, `'`,
  // `a`, `>`, 9 the parameters, 10 the joint `-`, 11 `>`, 12 the return type's brackets and 13 the
  // opaque body.
  EXPECT_TRUE(decoded->input[2].span().placeholder);
  EXPECT_TRUE(decoded->input[4].is_raw());
  EXPECT_TRUE(decoded->input[13].is_opaque());
  EXPECT_EQ(decoded->input[0].spacing(), Spacing::Alone);
  EXPECT_EQ(decoded->input[10].spacing(), Spacing::Joint);
  // Inside the doc group the trees are `doc`, `=` and the string, hence index 2.
  EXPECT_EQ(decoded->input[1].stream()[2].literal_kind(), LiteralKind::Str);
  EXPECT_TRUE(decoded->attr[1].is_group(Delimiter::None));
  EXPECT_TRUE(decoded->spans_tested);
  // Encoding the decoded request gives the same bytes.
  Result<ByteBuffer> again = encode_request(*decoded);
  ASSERT_TRUE(again);
  EXPECT_EQ(bytes_of(*again), bytes_of(*encoded));

  // Untested spans are the header's second flag and come back as such, as
  // does a placeholder call site.
  Request untested = sample_request();
  untested.spans_tested = false;
  untested.call_site = Span::from_handle(0, true);
  Result<ByteBuffer> flagged = encode_request(untested);
  ASSERT_TRUE(flagged);
  // Byte 8 follows the magic and the call-site handle, 4 bytes each. Both flags are set at once,
  // so they must not overwrite each other.
  EXPECT_EQ(flagged->bytes()[8], kUntestedSpans | kPlaceholder);
  Result<Request> read = decode_request(flagged->bytes());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->spans_tested);
  EXPECT_TRUE(read->call_site.placeholder);
}

// The exact bytes pin the format that the Rust glue reads and writes.
TEST(WireFormat, ResponseBytesAreThoseTheGlueExpects) {
  TokenStream out;
  out.push_ident("f", at(1), /*raw=*/true);
  out.open_group(Delimiter::Parenthesis, at(2));
  out.push_ident("x", at(3));
  out.close_group();
  out.push_punct(':', Spacing::Joint, Span::from_handle(0, true));
  out.push_literal("1", LiteralKind::Integer, at(4));
  // Applies to the literal alone. The other records, apart from the opaque group, keep no origin,
  // so the expected bytes show both a handle and kNone in that field.
  as_input(out);
  // Span 5 and origin 6 differ so that swapping the two fields would change the bytes.
  out.push_opaque_group(Delimiter::Brace, at(5), 6);
  Result<ByteBuffer> encoded = encode_response(out, at(0), own_text_lexer());
  ASSERT_TRUE(encoded) << encoded.error().message;
  // A response has no header of its own and starts with the stream counts. The store size 15 is
  // three texts of 4 + 1 bytes, which puts them at offsets 0, 5 and 10, the last field of their
  // records. The closing zero byte pads the store to 16 and is not counted in the 15.
  const std::vector<uint8_t> expected =
      Bytes()
          .counts(6, 15)
          //      kind     flags                 detail a  b      aux
          .record(kIdent, kJoint | kStore | kHost, 0, 1, kNone, 0)  // raw `f`, span 1
          .record(kGroup, kHost, 0, 2, kNone, 3)                    // ( ), span 2, ends at 3
          .record(kIdent, kStore | kHost, 0, 3, kNone, 5)           //   `x`, span 3
          .record(kPunct, kJoint | TokenRecord::kPlaceholder | kHost, ':', 0, kNone, 0)
          .record(kLiteral, kStore | kHost, 0, 4, 4, 10)  // `1`, span 4, origin 4
          .record(kGroup, kOpaque | kHost, 2, 5, 6, 6)    // opaque { }, span 5, origin 6
          .text("f")
          .text("x")
          .text("1")
          .u8(0)  // up to a multiple of 4
          .done();
  EXPECT_EQ(bytes_of(*encoded), expected);
  Result<TokenStream> decoded = decode_response(encoded->bytes());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, out);
  // Stream equality looks at the origins of opaque groups only, so the literal's origin and the
  // missing one of `f` are checked by hand.
  EXPECT_EQ((*decoded)[3].origin(), 4u);
  EXPECT_EQ((*decoded)[0].origin(), kNone);
}

TEST(WireFormat, StreamsTheHostCannotBuildAreRefused) {
  struct Case {
    const char* name;
    TokenStream stream;
    const char* message;
  };
  // One message serves both encoders, so the cases hold whole streams that can be handed to
  // either.
  std::vector<Case> cases;
  {
    TokenStream s;
    // The bad identifier sits inside a group whose own span is fine, so checking top-level trees
    // alone would miss it.
    s.open_group(Delimiter::Bracket, at(1));
    s.push_ident("x", Span{});
    s.close_group();
    cases.push_back(
        {"span made here", s, "output identifier `x` has a span that did not come from the host"});
  }
  {
    TokenStream s;
    // A valid host token comes first, which shows that the message names the offending token and
    // not the start of the stream.
    s.push_literal("1", LiteralKind::Integer, at(1));
    s.push_punct('+', Spacing::Alone, Span::make_placeholder());
    cases.push_back({"placeholder made here", s,
                     "output punctuation `+` has a span that did not come from the host"});
  }
  {
    Result<TokenStream> lexed = lex("r#x");
    ASSERT_TRUE(lexed);
    cases.push_back({"lexed span", *lexed,
                     "output identifier `r#x` has a span that did not come from the host"});
  }
  {
    TokenStream s;
    s.open_group(Delimiter::Bracket, at(1));
    // The group has a host span and still is refused, because without an origin nothing says which
    // contents it stands for.
    s.push_opaque_group(Delimiter::Brace, at(2), kNone);
    s.close_group();
    cases.push_back({"opaque group without origin", s, "output opaque group has no origin"});
  }
  {
    TokenStream s;
    s.open_group(Delimiter::Parenthesis, at(1));
    cases.push_back({"group left open", s, "a group of the stream is still open"});
  }
  for (const Case& c : cases) {
    Result<ByteBuffer> response = encode_response(c.stream, at(0), own_text_lexer());
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().message, c.message) << c.name;
    // Holds for the lexed case too, although that token has a real position in its source text.
    EXPECT_TRUE(response.error().start.placeholder) << c.name;
    // A request takes only host streams as well.
    Result<ByteBuffer> request = encode_request(Request{.call_site = at(0), .input = c.stream});
    ASSERT_FALSE(request) << c.name;
    EXPECT_EQ(request.error().message, c.message) << c.name;
  }
}

TEST(WireFormat, MillionNestedGroupsRoundTripWithoutRecursion) {
  // Deep enough that an encoder, decoder or comparison that recursed once per group would be
  // likely to exhaust the stack.
  constexpr uint32_t kDepth = 1'000'000;
  TokenStream s;
  for (uint32_t level = kDepth; level > 0; --level) {
    // Runs from 999,999 for the outermost group down to 0 for the innermost, so neighbouring
    // levels differ in delimiter and handle: the outermost is a parenthesis with handle 1,000,000,
    // the innermost has no delimiter and handle 1.
    const uint32_t i = level - 1;
    s.open_group(i % 2 ? Delimiter::Parenthesis : Delimiter::None, at(i + 1));
  }
  s.push_ident("x", at(0));
  // The closes must match the opens exactly, since a stream with an open group is refused.
  for (uint32_t i = 0; i < kDepth; ++i) s.close_group();
  Result<ByteBuffer> encoded = encode_response(s, at(0), own_text_lexer());
  ASSERT_TRUE(encoded) << encoded.error().message;
  Result<TokenStream> decoded = decode_response(encoded->bytes());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, s);

  Result<ByteBuffer> request = encode_request(Request{.call_site = at(0), .input = s});
  ASSERT_TRUE(request) << request.error().message;
  Result<Request> read = decode_request(request->bytes());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->input, s);
}

TEST(WireFormat, MalformedRequestsAreRefused) {
  Result<ByteBuffer> valid = encode_request(sample_request());
  ASSERT_TRUE(valid);
  const std::vector<uint8_t> good = bytes_of(*valid);
  // A request whose attribute is empty and whose item is `records` over the
  // store `store`.
  auto item = [](uint32_t count, const Bytes& records, std::string_view store = {}) {
    Bytes b;
    // `count` is passed apart from the records so that a case can claim more records than it
    // holds. The store size is the unpadded one; a store of 5 bytes is followed by 3 zeros.
    b.header().empty().counts(count, static_cast<uint32_t>(store.size()));
    for (uint8_t v : records.done()) b.u8(v);
    b.chars(store);
    for (size_t n = store.size(); n % 4 != 0; ++n) b.u8(0);
    return b.done();
  };
  // The store of one text `x`.
  const std::string x("\x01\0\0\0x", 5);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // Null where just the refusal matters and not its wording.
    const char* message;
  };
  // Entries keep their other fields valid, so the message shows which rule was broken. Two worked
  // ones: a text at offset 4 of a 5-byte store leaves 1 byte for a 4-byte length, so it lies
  // outside; and where a group at record 0 ends at 2 while its child at record 1 claims to end at
  // 3, the child is the one reported.
  std::vector<Case> cases = {
      {"empty", {}, "request does not start with the format's magic number"},
      {"former magic", Bytes().header(0, 0x31424d54).empty().empty().done(),
       "request does not start with the format's magic number"},
      {"truncated header", Bytes().u32(kRequestMagic).u8(0).u8(0).done(),
       "truncated request header"},
      {"header without its padding", Bytes().u32(kRequestMagic).u32(0).u8(0).done(),
       "truncated request header"},
      {"unknown call-site flag", Bytes().header(1).empty().empty().done(),
       "unknown call-site flags"},
      {"another unknown call-site flag", Bytes().header(8).empty().empty().done(),
       "unknown call-site flags"},
      {"only one stream", Bytes().header().empty().done(), "truncated stream header"},
      {"trailing byte", Bytes().header().empty().empty().u8(0).done(),
       "trailing bytes after the request"},
      {"records cut short", item(2, Bytes().record(kPunct, kHost, '+', 1, 1, 0)),
       "truncated records"},
      {"a count past any size", Bytes().header().counts(0xffffffff, 0).done(), "truncated records"},
      {"store cut short", Bytes().header().counts(0, 8).u32(0).done(), "truncated store"},
      {"store without its padding", Bytes().header().counts(0, 5).chars(x).done(),
       "truncated store"},
      {"unknown kind", item(1, Bytes().record(9, kHost, 0, 1, 1, 0)),
       "unknown record kind 9 at record 0"},
      {"text record", item(1, Bytes().record(kTextRecord, kStore | kHost, 0, 1, kNone, 0), x),
       "unknown record kind 4 at record 0"},
      {"unknown flag", item(1, Bytes().record(kPunct, 64 | kHost, '+', 1, 1, 0)),
       "unknown flags at record 0"},
      {"source span", item(1, Bytes().record(kPunct, 0, '+', 1, 2, 0)),
       "a span that is not the host's at record 0"},
      {"table span", item(1, Bytes().record(kPunct, TokenRecord::kSpanTable, '+', 0, 1, 0)),
       "a span that is not the host's at record 0"},
      {"two span forms", item(1, Bytes().record(kPunct, TokenRecord::kSpanForm, '+', 0, 1, 0)),
       "a span that is not the host's at record 0"},
      {"joint literal", item(1, Bytes().record(kLiteral, kJoint | kStore | kHost, 0, 1, 1, 0), x),
       "raw or joint flag on a record that has neither at record 0"},
      {"raw group", item(1, Bytes().record(kGroup, kJoint | kHost, 0, 1, 1, 1)),
       "raw or joint flag on a record that has neither at record 0"},
      {"opaque identifier",
       item(1, Bytes().record(kIdent, kOpaque | kStore | kHost, 0, 1, 1, 0), x),
       "opaque flag on a record that is no group at record 0"},
      {"opaque punctuation", item(1, Bytes().record(kPunct, kOpaque | kHost, '+', 1, 1, 0)),
       "opaque flag on a record that is no group at record 0"},
      {"identifier without its text", item(1, Bytes().record(kIdent, kHost, 0, 1, 1, 0), x),
       "a text where none belongs, or none where one does at record 0"},
      {"punctuation with a text", item(1, Bytes().record(kPunct, kStore | kHost, '+', 1, 1, 0), x),
       "a text where none belongs, or none where one does at record 0"},
      {"text past the store", item(1, Bytes().record(kIdent, kStore | kHost, 0, 1, 1, 4), x),
       "text outside the store at record 0"},
      {"length past the end",
       item(1, Bytes().record(kIdent, kStore | kHost, 0, 1, 1, 0),
            std::string("\xff\xff\xff\xffx", 5)),
       "text outside the store at record 0"},
      {"empty identifier",
       item(1, Bytes().record(kIdent, kStore | kHost, 0, 1, 1, 0), std::string(4, '\0')),
       "empty token text at record 0"},
      {"unknown delimiter", item(1, Bytes().record(kGroup, kHost, 7, 1, 1, 1)),
       "unknown delimiter at record 0"},
      {"opaque group without origin",
       item(1, Bytes().record(kGroup, kOpaque | kHost, 2, 1, kNone, 1)),
       "opaque group without origin at record 0"},
      {"opaque group with contents",
       item(
           2,
           Bytes().record(kGroup, kOpaque | kHost, 2, 1, 1, 2).record(kPunct, kHost, '+', 2, 2, 0)),
       "opaque group with contents at record 0"},
      {"group never closed", item(1, Bytes().record(kGroup, kHost, 0, 1, 1, 2)),
       "group that ends outside its place at record 0"},
      {"group ending before it starts", item(1, Bytes().record(kGroup, kHost, 0, 1, 1, 0)),
       "group that ends outside its place at record 0"},
      {"group ending after its parent",
       item(3,
            Bytes()
                .record(kGroup, kHost, 0, 1, 1, 2)
                .record(kGroup, kHost, 1, 2, 2, 3)
                .record(kPunct, kHost, '+', 3, 3, 0)),
       "group that ends outside its place at record 1"},
  };
  // Every proper prefix of a valid request is truncated somewhere.
  for (size_t n = 0; n < good.size(); ++n) {
    // No message is expected, as the fault found depends on where the cut falls. The full length
    // is left out, being the valid request.
    cases.push_back({"prefix", {good.begin(), good.begin() + static_cast<long>(n)}, nullptr});
  }
  for (const Case& c : cases) {
    Result<Request> decoded = decode_request(c.bytes);
    // The size is printed because the prefix cases share one name.
    ASSERT_FALSE(decoded) << c.name << " (" << c.bytes.size() << " bytes)";
    if (c.message != nullptr) {
      EXPECT_EQ(decoded.error().message, c.message) << c.name;
    }
    EXPECT_TRUE(decoded.error().start.placeholder) << c.name;
  }
}

// What the decoder does not read from a request it sets itself: a
// literal's form comes from its text, and `skip` (a lexed record's) is zero.
TEST(WireFormat, DecoderClassifiesLiteralsItself) {
  // The second text starts at 5, after a 4-byte length and one character, and 5 + 7 makes 12,
  // which needs no padding. The first record starts at 12 + 8 + 8 = 28, past the header, the empty
  // attribute and the item's counts, so its `skip` is byte 31.
  std::vector<uint8_t> bytes =
      Bytes()
          .header()
          .empty()
          .counts(2, 12)
          .record(kLiteral, kStore | kHost, 77, 1, 1, 0)
          .record(kLiteral, kStore | kHost, static_cast<uint8_t>(LiteralKind::Str), 2, 2, 5)
          .text("1")
          .text("'c'")
          .done();
  // A `skip` the host has no business setting, on the first record.
  bytes[12 + 8 + 8 + 3] = 5;
  Result<Request> decoded = decode_request(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  // The detail bytes 77 and Str were both ignored in favour of the texts `1` and `'c'`.
  EXPECT_EQ(decoded->input[0].literal_kind(), LiteralKind::Integer);
  EXPECT_EQ(decoded->input[1].literal_kind(), LiteralKind::Char);
  EXPECT_EQ(decoded->input.records()[0].skip, 0);
}

// Arbitrary bytes, single-bit changes of a valid request and random records
// decode or fail cleanly; whatever decodes is a request that encodes and
// decodes back to itself, and whose bytes then stay the same.
TEST(WireFormat, CorruptedRequestsNeverBreakTheDecoder) {
  Result<ByteBuffer> valid = encode_request(sample_request());
  ASSERT_TRUE(valid);
  const std::vector<uint8_t> good = bytes_of(*valid);
  // A fixed seed gives the same inputs on each run of a build, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    std::vector<uint8_t> b = good;
    // Bit 65, for example, is bit 1 of byte 8, the flags of the header.
    b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    inputs.push_back(std::move(b));
  }
  for (int i = 0; i < 2000; ++i) {
    // Keeping the valid 12-byte header gets these inputs past the magic number, so the random
    // bytes reach the stream parsing.
    std::vector<uint8_t> b(good.begin(), good.begin() + 12);
    const size_t n = rng() % 64;
    for (size_t j = 0; j < n; ++j) b.push_back(static_cast<uint8_t>(rng() % 8));
    inputs.push_back(std::move(b));
  }
  // Streams of a few records whose fields take the values that matter.
  constexpr uint32_t kValues[] = {0, 1, 2, 3, 4, 5, 8, kNone};
  for (int i = 0; i < 20000; ++i) {
    Bytes b;
    b.header(static_cast<uint8_t>(rng() % 8));
    for (int stream = 0; stream < 2; ++stream) {
      const uint32_t count = rng() % 4;
      std::string store;
      for (uint32_t t = 0, n = rng() % 3; t < n; ++t) {
        // A length of 0 is drawn as well, which makes an empty text that the decoder has to refuse
        // when a record points at it.
        const uint32_t length = rng() % 3;
        store.append(reinterpret_cast<const char*>(&length), 4);
        for (uint32_t k = 0; k < length; ++k) store += "x1(\"'#"[rng() % 6];
      }
      b.counts(count, static_cast<uint32_t>(store.size()));
      for (uint32_t r = 0; r < count; ++r) {
        // The host bit is set throughout, because a record without it fails the span check before
        // much else is tried. The low four bits vary freely, and about one record in eight may
        // gain other bits below 64.
        const uint8_t flags =
            static_cast<uint8_t>(kHost | (rng() % 16) | (rng() % 8 == 0 ? rng() % 64 : 0));
        // Kind 4 is the text record, which a request may not contain, so some draws fail on the
        // kind alone.
        b.record(static_cast<uint8_t>(rng() % 5), flags, static_cast<uint8_t>(rng() % 5),
                 kValues[rng() % 8], kValues[rng() % 8], kValues[rng() % 8]);
      }
      b.chars(store);
      for (size_t n = store.size(); n % 4 != 0; ++n) b.u8(0);
    }
    inputs.push_back(b.done());
  }
  // Counts the inputs that decode; without it the loop below could pass by refusing everything.
  size_t read = 0;
  for (const std::vector<uint8_t>& b : inputs) {
    Result<Request> decoded = decode_request(b);
    if (!decoded) continue;
    ++read;
    Result<ByteBuffer> again = encode_request(*decoded);
    ASSERT_TRUE(again) << again.error().message;
    Result<Request> redecoded = decode_request(again->bytes());
    ASSERT_TRUE(redecoded) << redecoded.error().message;
    // Compared as requests and not with the input's bytes, since decoding drops some of them, such
    // as a literal's detail. From the first re-encoding on, the bytes have to stay the same.
    EXPECT_TRUE(same_request(*redecoded, *decoded));
    Result<ByteBuffer> third = encode_request(*redecoded);
    ASSERT_TRUE(third);
    EXPECT_EQ(bytes_of(*third), bytes_of(*again));
  }
  // The random records reach the decoder's success path too.
  EXPECT_GT(read, 100u);
}

TEST(WireFormat, LiteralKinds) {
  struct Case {
    const char* text;
    LiteralKind kind;
  };
  // The sign is part of the text. In `0b1e` the `e` follows a radix prefix and is no exponent, so
  // the literal stays an integer, whereas `1e3` is a float by its exponent and `1f32` by its
  // suffix alone.
  const Case cases[] = {
      {"1", LiteralKind::Integer},
      {"-1", LiteralKind::Integer},
      {"0xff_u8", LiteralKind::Integer},
      {"0b1e", LiteralKind::Integer},
      {"1u32", LiteralKind::Integer},
      {"1.5", LiteralKind::Float},
      {"1.", LiteralKind::Float},
      {"1e3", LiteralKind::Float},
      {"-2.5E-3f64", LiteralKind::Float},
      {"1f32", LiteralKind::Float},
      {"'a'", LiteralKind::Char},
      {"b'a'", LiteralKind::Byte},
      {"\"s\"", LiteralKind::Str},
      {"r\"s\"", LiteralKind::StrRaw},
      {"r#\"s\"#", LiteralKind::StrRaw},
      {"b\"s\"", LiteralKind::ByteStr},
      {"br#\"s\"#", LiteralKind::ByteStrRaw},
      {"c\"s\"", LiteralKind::CStr},
      {"cr\"s\"", LiteralKind::CStrRaw},
      {"cr#\"s\"#", LiteralKind::CStrRaw},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_literal(c.text), c.kind) << c.text;
}

}  // namespace
}  // namespace tamblor::wire
