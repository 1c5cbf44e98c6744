// Text records: which runs of output trees the response writes as source
// text, and that lexing the text gives back exactly those trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/wire_format.h"
#include "front/lexer.h"
#include "lib/invocation_handler.h"
#include "support/host_tokens.h"
#include "support/wire_response.h"

namespace tamblor::wire {
namespace {

Span at(uint32_t handle) { return Span::from_handle(handle, false); }
// The builders below default to this span, and the tests pass it to encode_response as the call
// site, so a tree qualifies for text unless its case gives it another span or an origin.
const Span kCallSite = at(0);

// A tree, as what appends it to a stream.
using Tree = std::function<void(TokenStream&)>;

// Runs the builders in order on one stream. They are closures because a group has to open before
// its contents are appended and close after them.
TokenStream stream_of(const std::vector<Tree>& trees) {
  TokenStream s;
  for (const Tree& t : trees) t(s);
  return s;
}

// The closure copies the pointer, not the characters, so `text` must outlive it; the string
// literals passed in this file do.
Tree id(const char* text, Span span = kCallSite, bool raw = false) {
  return [=](TokenStream& s) { s.push_ident(text, span, raw); };
}
Tree joint(char c, Span span = kCallSite) {
  return [=](TokenStream& s) { s.push_punct(c, Spacing::Joint, span); };
}
Tree alone(char c, Span span = kCallSite) {
  return [=](TokenStream& s) { s.push_punct(c, Spacing::Alone, span); };
}
// The text is pushed as given, which lets cases build literals that do not lex back, such as
// `"open` or `x`.
Tree lit(const char* text, Span span = kCallSite) {
  return [=](TokenStream& s) { s.push_literal(text, classify_literal(text), span); };
}
// The contents are captured by value, so a group can itself be an element of another group's list.
// Running it recurses once per level, fine for the forty levels used below but not for a million.
Tree group(Delimiter d, std::vector<Tree> trees, Span span = kCallSite) {
  return [=](TokenStream& s) {
    s.open_group(d, span);
    for (const Tree& t : trees) t(s);
    s.close_group();
  };
}
Tree opaque(Span span, uint32_t origin) {
  return [=](TokenStream& s) { s.push_opaque_group(Delimiter::Brace, span, origin); };
}
// The count before the push is the index of the record that `tree` is about to add, so for a group
// the origin would land on the group's own record and not on its contents.
Tree with_origin(Tree tree, uint32_t origin) {
  return [=](TokenStream& s) {
    const uint32_t at = s.record_count();
    tree(s);
    s.set_origin(at, origin);
  };
}

// Reads the u32 at `i` of `b`, in the machine's byte order.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t i) {
  // Copied rather than read through a cast pointer, since `i` need not be aligned for a uint32_t.
  uint32_t v;
  std::memcpy(&v, b.data() + i, 4);
  return v;
}

// The records of a response, one word each: a Text record as `its text`,
// other leaves as their text (a joint character followed by `~`), groups as
// their delimiters around their contents (`<` `>` for none, `{..}` opaque).
std::string records(const ByteBuffer& buffer) {
  // The layout read here is a u32 record count, a u32 store size, the records, then the store.
  // With one record of 16 bytes the store starts at 8 + 16 = 24.
  const std::vector<uint8_t> b(buffer.bytes().begin(), buffer.bytes().end());
  const uint32_t count = u32_at(b, 0);
  const size_t store = 8 + size_t{count} * sizeof(TokenRecord);
  // Offsets count from the start of the store, where each text is a u32 length followed by that
  // many bytes.
  auto text_at = [&](uint32_t offset) {
    const size_t at = store + offset;
    const uint32_t n = u32_at(b, at);
    return std::string(b.begin() + static_cast<long>(at + 4),
                       b.begin() + static_cast<long>(at + 4 + n));
  };
  // Built for comparison with the strings in the cases, so any change to spacing or marks here
  // changes what they must say.
  std::string out;
  // The ends of the open groups, with their closing words.
  std::vector<std::pair<uint32_t, char>> closers;
  // Puts a space between words, but none after an opening delimiter or before a closing one. An
  // empty `out` is treated as ending in `(`, so the first word gets no space either.
  auto word = [&](const std::string& w) {
    const char last = out.empty() ? '(' : out.back();
    if (last != '(' && last != '[' && last != '{' && last != '<' && w != ")" && w != "]" &&
        w != "}" && w != ">") {
      out += ' ';
    }
    out += w;
  };
  // Runs one pass beyond the last record, so that groups reaching the end are closed before the
  // break. A group's aux is the index just after its contents: in `f ( a , b , ) ;` with `b` at
  // another span, the group is record 1, its contents are 2 to 4, and aux is 5.
  for (uint32_t i = 0;; ++i) {
    // A loop and not a single test, because nested groups can end at the same index; the innermost
    // was pushed last and closes first.
    while (!closers.empty() && closers.back().first == i) {
      word(std::string(1, closers.back().second));
      closers.pop_back();
    }
    if (i == count) break;
    TokenRecord r;
    std::memcpy(&r, b.data() + 8 + size_t{i} * sizeof r, sizeof r);
    // One flag with two meanings by kind: raw on an identifier, joint on punctuation.
    const bool joint_or_raw = (r.flags & TokenRecord::kJointOrRaw) != 0;
    switch (r.kind) {
      case kTextRecord:
        word("`" + text_at(r.aux) + "`");
        break;
      case static_cast<uint8_t>(TokenTree::Kind::Ident):
        word((joint_or_raw ? "r#" : "") + text_at(r.aux));
        break;
      case static_cast<uint8_t>(TokenTree::Kind::Literal):
        word(text_at(r.aux));
        break;
      // Punctuation has no text in the store; its character is the record's detail.
      case static_cast<uint8_t>(TokenTree::Kind::Punct):
        word(std::string(1, static_cast<char>(r.detail)) + (joint_or_raw ? "~" : ""));
        break;
      case static_cast<uint8_t>(TokenTree::Kind::Group): {
        // Indexed by the record's detail, so both arrays must keep the order of the delimiter
        // values found there.
        static constexpr const char* kOpen[] = {"(", "[", "{", "<"};
        static constexpr char kClose[] = {')', ']', '}', '>'};
        // An opaque group has no content records to wait for, so nothing is pushed on `closers`.
        if ((r.flags & TokenRecord::kOpaque) != 0) {
          word("{..}");
        } else {
          word(kOpen[r.detail]);
          closers.push_back({r.aux, kClose[r.detail]});
        }
        break;
      }
    }
  }
  return out;
}

// Which trees become text, and how the text is written.
TEST(TextRecord, RunsOfTreesAtTheCallSiteBecomeText) {
  // `records` is the expected summary in the notation of the function of that name: what stands
  // between backquotes is one Text record, the rest are single records.
  struct Case {
    const char* name;
    std::vector<Tree> trees;
    const char* records;
  };
  // Forty parentheses around `x`, each pass wrapping the list made so far.
  std::vector<Tree> deep = {id("x")};
  for (int i = 0; i < 40; ++i) deep = {group(Delimiter::Parenthesis, std::move(deep))};
  // The limit counts from the inside: the innermost 32 groups fit in the text, and the other 40 -
  // 32 = 8 stay records around it. Both numbers follow from kMaxTextDepth and have to change with
  // it.
  std::string deep_records(8, '(');
  deep_records += '`';
  for (int i = 0; i < 32; ++i) deep_records += "( ";
  deep_records += "x";
  for (int i = 0; i < 32; ++i) deep_records += " )";
  deep_records += '`';
  deep_records += std::string(8, ')');
  // A joint character is written without a space, so it can be text only if punctuation follows it
  // in the same text; `+x` would lex as an alone `+`. This works backwards along a chain: in `...`
  // before the record `x`, the last dot must be a record, hence the middle one, hence the first.
  // The last case borrows `deep_records`, which must stay unchanged while `cases` is in use.
  const std::vector<Case> cases = {
      {"every token followed by a space but joint characters",
       {id("let"), id("x"), alone(':'), joint('&'), alone('&'), id("u8"), alone('='),
        group(Delimiter::Bracket, {lit("1"), alone(','), lit("\"s\"")}), alone(';'), joint('-'),
        alone('>'), group(Delimiter::Brace, {}), group(Delimiter::Parenthesis, {})},
       "`let x : && u8 = [ 1 , \"s\" ] ; -> { } ( )`"},
      {"lifetime", {alone('&'), joint('\''), id("a"), id("u8")}, "`& 'a u8`"},
      {"raw identifier", {id("fn", kCallSite, true), id("x")}, "`r#fn x`"},
      {"literal forms",
       {lit("1u8"), lit("1.5e3"), lit("'c'"), lit("b'x'"), lit("b\"y\""), lit("r#\"z\"#"),
        lit("br\"w\"")},
       "`1u8 1.5e3 'c' b'x' b\"y\" r#\"z\"# br\"w\"`"},
      {"string literals",
       {lit("\"t\\t \\\\ \\\" \\0 \\' \\n\\r\""), lit("\"\\x01 \\u{e9} \xc3\xa9\""), lit("\"\\\"")},
       "`\"t\\t \\\\ \\\" \\0 \\' \\n\\r\" \"\\x01 \\u{e9} \xc3\xa9\"` \"\\\""},
      {"a text starting with `#!` starts with a space",
       {joint('#'), alone('!'), group(Delimiter::Bracket, {id("x")})},
       "` #! [ x ]`"},
      {"other spans and origins are records",
       {id("a"), id("b", at(3)), id("c", Span::from_handle(0, true)), with_origin(id("d"), 7),
        id("e")},
       "`a` b c d `e`"},
      {"joint before a tree that is not text",
       {id("a"), joint('+'), alone('=', at(2)), id("b")},
       "`a` +~ = `b`"},
      {"a chain of joint characters before a record",
       {joint('.'), joint('.'), joint('.'), id("x", at(1))},
       ".~ .~ .~ x"},
      {"joint before a non-punctuation tree or the end",
       {joint('+'), id("x"), joint('-'), group(Delimiter::Parenthesis, {}), joint('!')},
       "+~ `x` -~ `( )` !~"},
      {"joint before `'`", {joint('&'), joint('\''), id("a")}, "&~ `'a`"},
      {"`//` and `/*` would be comments",
       {joint('/'), alone('/'), joint('/'), alone('*')},
       "/~ `/` /~ `*`"},
      {"lone or raw lifetime quote",
       {alone('\''), id("a"), joint('\''), id("b", kCallSite, true)},
       "' `a` '~ `r#b`"},
      {"literals that are records",
       {lit("-1"), lit("c\"s\""), lit("\"a\"x"), lit("\"open"), lit("1.5.3"), lit("x"),
        lit("\"ok\"")},
       "-1 c\"s\" \"a\"x \"open 1.5.3 x `\"ok\"`"},
      {"identifiers that are records",
       {id("\xc3\xa9t\xc3\xa9"), id("self", kCallSite, true), id("a b"), id("1a"), id("ok")},
       "\xc3\xa9t\xc3\xa9 r#self a b 1a `ok`"},
      {"punctuation that is no character of Rust", {alone('`'), alone('a'), alone('+')}, "` a `+`"},
      {"a group with a record inside holds text records",
       {id("f"), group(Delimiter::Parenthesis, {id("a"), alone(','), id("b", at(4)), alone(',')}),
        alone(';')},
       "`f` (`a ,` b `,`) `;`"},
      {"invisible and opaque groups are records",
       {group(Delimiter::None, {id("a"), id("b")}), opaque(kCallSite, 9), id("c")},
       "<`a b`> {..} `c`"},
      {"groups nest at most kMaxTextDepth deep in a text", deep, deep_records.c_str()},
  };
  for (const Case& c : cases) {
    const TokenStream output = stream_of(c.trees);
    // Text requires the exact call-site span: the case with other spans shows that handle 3,
    // handle 0 with the placeholder flag, and an origin of 7 each keep a tree a record.
    Result<ByteBuffer> encoded = encode_response(output, kCallSite, own_text_lexer());
    ASSERT_TRUE(encoded) << c.name << ": " << encoded.error().message;
    // Checks the choice between text and records; the round trip below would also pass if the
    // encoder wrote no text at all.
    EXPECT_EQ(records(*encoded), c.records) << c.name;
    // Lexing the text gives back the very trees.
    Result<TokenStream> decoded = decode_response(encoded->bytes());
    // Has to stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
    EXPECT_TRUE(*decoded == output) << c.name;
  }
}

// The expected bytes are put together by hand, field by field, so a change of layout made alike in
// the encoder and the decoder still fails here.
TEST(TextRecord, BytesAreThoseTheGlueExpects) {
  const TokenStream output = stream_of({id("a"), joint('+'), alone('='), lit("1")});
  Result<ByteBuffer> encoded = encode_response(output, kCallSite, own_text_lexer());
  ASSERT_TRUE(encoded) << encoded.error().message;
  std::vector<uint8_t> expected;
  // Appends in the machine's byte order, the one the format uses, so the expectation does not
  // depend on endianness.
  auto u32 = [&](uint32_t v) {
    uint8_t raw[4];
    std::memcpy(raw, &v, 4);
    expected.insert(expected.end(), raw, raw + 4);
  };
  u32(1);   // one record
  // Four bytes of length and six of text; the padding at the end is not counted.
  u32(10);  // a store of ten bytes
  // Text, flags, no detail, no skip; the call site's handle 0, no origin, the
  // text at offset 0.
  expected.insert(expected.end(),
                  {kTextRecord, TokenRecord::kTextInStore | TokenRecord::kSpanHost, 0, 0});
  u32(0);
  u32(TokenTree::kNoOrigin);
  u32(0);
  u32(6);  // `a += 1`
  expected.insert(expected.end(), {'a', ' ', '+', '=', ' ', '1'});
  // The bytes so far are 8 of header, 16 of record and 10 of store, 34 in all, so two zeros reach
  // 36.
  expected.insert(expected.end(), {0, 0});  // up to a multiple of 4
  EXPECT_EQ(std::vector<uint8_t>(encoded->bytes().begin(), encoded->bytes().end()), expected);

  // A call site with the placeholder flag gives its flag to the record and
  // to every tree lexed from it.
  const Span placeholder = Span::from_handle(5, true);
  const TokenStream at_placeholder = stream_of({id("a", placeholder), id("b", placeholder)});
  encoded = encode_response(at_placeholder, placeholder, own_text_lexer());
  ASSERT_TRUE(encoded) << encoded.error().message;
  // Byte 8 is the first after the header and holds the record's kind; byte 9 holds its flags.
  EXPECT_EQ(encoded->bytes()[8], kTextRecord);
  EXPECT_EQ(encoded->bytes()[9],
            TokenRecord::kTextInStore | TokenRecord::kSpanHost | TokenRecord::kPlaceholder);
  // The handle follows the record's four single bytes, at 8 + 4 = 12.
  EXPECT_EQ(u32_at({encoded->bytes().begin(), encoded->bytes().end()}, 12), 5u);
  Result<TokenStream> decoded = decode_response(encoded->bytes());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_TRUE(*decoded == at_placeholder);
}

// The macro's outputs, as the glue gets them: the handler comes back by
// origin, the wrapper as text around the handler's name, and lexing the text
// gives the macro's trees exactly (spacing and spans included).
TEST(TextRecord, GeneratedOutputsLexBackExactly) {
  // A part of the summary that must occur in it, backquotes included, so it also pins where a text
  // begins or ends.
  struct Case {
    const char* attr;
    const char* item;
    const char* records_contain;
  };
  // The handler's name is a record of its own and splits the text around it, as in "let result =`
  // r#reverse `( arg )". The init function's name stands inside the text, so it carries the call
  // site's span and no origin. The wrapper's body is a group record because it holds the handler's
  // name.
  const Case cases[] = {
      {"init_fn = setup", "fn greeting(name: String) -> String { body() }",
       "`static mut __TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93 : bool = false ; "
       "# [ doc = \"The module's entry point: calls the handler on the `len` bytes at `ptr`; "
       "returns where its answer was written.\" ] # [ no_mangle ] pub unsafe fn invoke ( ptr : * "
       "mut u8 , len : usize ) -> std :: ptr :: "
       "NonNull < u8 >` {`if ! __TAMBLOR_SDK_IS_INITED_d28374a960b570e5db00dfe7a0c7b93 { setup "
       "( ) ; unsafe {"},
      {"", "pub fn r#reverse(mut data: Vec<u8>) -> std::vec::Vec<u8> { data }",
       "let result =` r#reverse `( arg ) ; memory :: write_response_to_mem ( & result [ .. ] ) . "
       "expect ( \"Putting result vector to memory has failed\" )`}"},
      {"", "/// Doc.\n#[inline] fn version() -> ::std::string::String { x }",
       "`let arg = memory :: read_request_from_mem ( ptr , len ) ; let result =` version `( ) ;"},
      {"init_fn = r#init", "fn f(x: String) -> Vec<u8> { x.into() }", "{ r#init ( ) ;"},
      // Errors are made at the spans of the trees they are about.
      {"", "struct S;", "compile_error ! {\"expected `fn`\"}"},
      {"bogus", "fn f() -> String { x }", "compile_error !"},
  };
  for (const Case& c : cases) {
    const Request request = testing::host_request(c.attr, c.item);
    // Calls the macro directly rather than through the extern entry, so that the trees before
    // encoding are at hand for the final comparison.
    const TokenStream output = invocation_handler(request.attr, request.input, request.call_site);
    Result<ByteBuffer> encoded = encode_response(output, request.call_site, own_text_lexer());
    ASSERT_TRUE(encoded) << c.item << ": " << encoded.error().message;
    const std::string summary = records(*encoded);
    // Searches for a part only; the comparison of trees below covers the whole output.
    EXPECT_NE(summary.find(c.records_contain), std::string::npos) << c.item << "\n" << summary;
    Result<TokenStream> decoded = decode_response(encoded->bytes());
    ASSERT_TRUE(decoded) << c.item << ": " << decoded.error().message;
    EXPECT_TRUE(*decoded == output) << c.item;
  }
}

// Every group at the call site, however deep: encoding stays linear and needs
// no stack, and the text holds at most kMaxTextDepth of the levels.
TEST(TextRecord, MillionNestedGroupsAtTheCallSite) {
  constexpr int kDepth = 1'000'000;
  TokenStream s;
  // Built with loops and not with `group`, whose closures would call one another a million levels
  // deep.
  for (int i = 0; i < kDepth; ++i) s.open_group(Delimiter::Bracket, kCallSite);
  s.push_ident("x", kCallSite);
  for (int i = 0; i < kDepth; ++i) s.close_group();
  // As with the forty parentheses, only the innermost levels go into the text; the rest stay group
  // records.
  Result<ByteBuffer> encoded = encode_response(s, kCallSite, own_text_lexer());
  ASSERT_TRUE(encoded) << encoded.error().message;
  Result<TokenStream> decoded = decode_response(encoded->bytes());
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_TRUE(*decoded == s);
}

// A response of one Text record with `flags` and `origin` over `store`, the
// text at offset 0.
std::vector<uint8_t> text_response(std::string_view store,
                                   uint8_t flags = TokenRecord::kTextInStore |
                                                   TokenRecord::kSpanHost,
                                   uint32_t origin = TokenTree::kNoOrigin) {
  // Writes the fields without checking them, so that a case can pass a store, flags or an origin
  // that the encoder would not produce.
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    uint8_t raw[4];
    std::memcpy(raw, &v, 4);
    b.insert(b.end(), raw, raw + 4);
  };
  u32(1);
  // The size of the store without its padding: for the text `x` it is 5, and the response of 8 +
  // 16 + 5 = 29 bytes is padded to 32.
  u32(static_cast<uint32_t>(store.size()));
  b.insert(b.end(), {kTextRecord, flags, 0, 0});
  u32(0);
  u32(origin);
  // The record's aux, the offset of its text in the store.
  u32(0);
  b.insert(b.end(), store.begin(), store.end());
  while (b.size() % 4 != 0) b.push_back(0);
  return b;
}

// The store of one text.
std::string text(std::string_view t) {
  // The length goes in as raw bytes in the machine's order, as `u32_at` reads it.
  const uint32_t n = static_cast<uint32_t>(t.size());
  return std::string(reinterpret_cast<const char*>(&n), 4) + std::string(t);
}

TEST(TextRecord, MalformedTextRecordsAreRefused) {
  // The flags of a well-formed record, to which the cases add one flag or from which they depart.
  constexpr uint8_t kFlags = TokenRecord::kTextInStore | TokenRecord::kSpanHost;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Each case departs in one respect from the response for `x` that is accepted at the end of this
  // test, so the message shows which check refused it. The last store claims nine bytes and has
  // one; its explicit size of 5 keeps the zero bytes, at which the string would otherwise end.
  const std::vector<Case> cases = {
      {"empty text", text_response(text("")), "empty token text at record 0"},
      {"text that does not lex", text_response(text("\"a")),
       "text that does not lex at record 0: unterminated double quote string"},
      {"unbalanced text", text_response(text("(")),
       "text that does not lex at record 0: this file contains an unclosed delimiter"},
      {"text not UTF-8", text_response(text("\xff")),
       "text that does not lex at record 0: stream did not contain valid UTF-8"},
      {"text with an origin", text_response(text("x"), kFlags, 1),
       "text record with an origin at record 0"},
      {"text with the raw or joint flag",
       text_response(text("x"), kFlags | TokenRecord::kJointOrRaw),
       "raw or joint flag on a record that has neither at record 0"},
      {"opaque text", text_response(text("x"), kFlags | TokenRecord::kOpaque),
       "opaque flag on a record that is no group at record 0"},
      {"text not in the store", text_response(text("x"), TokenRecord::kSpanHost),
       "a text where none belongs, or none where one does at record 0"},
      {"text not in the host's span form",
       text_response(text("x"), TokenRecord::kTextInStore | TokenRecord::kSpanTable),
       "a span that is not the host's at record 0"},
      {"length past the end", text_response(std::string("\x09\0\0\0x", 5)),
       "text outside the store at record 0"},
  };
  for (const Case& c : cases) {
    Result<TokenStream> decoded = decode_response(c.bytes);
    // Checked first because error() is meaningful only for a failed result.
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().message, c.message) << c.name;
  }
  // A well-formed text record is still no part of a request.
  std::vector<uint8_t> request(12, 0);
  // The request is a 12-byte header starting with the magic, then the attribute and the item as
  // two streams. Eight zero bytes make an empty stream: no records and an empty store.
  std::memcpy(request.data(), &kRequestMagic, 4);
  request.insert(request.end(), 8, 0);  // an empty attribute
  // A stream has the same layout in a request as in a response, so these bytes can be tried in
  // both.
  const std::vector<uint8_t> item = text_response(text("x"));
  request.insert(request.end(), item.begin(), item.end());
  Result<Request> read = decode_request(request);
  ASSERT_FALSE(read);
  // Kind 4 is kTextRecord: the request decoder treats it as unknown rather than lexing it.
  EXPECT_EQ(read.error().message, "unknown record kind 4 at record 0");
  // The very same bytes are accepted as a response, so the refusal above comes from the direction
  // and not from a malformed record.
  Result<TokenStream> response = decode_response(item);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_TRUE(*response == stream_of({id("x")}));
}

}  // namespace
}  // namespace tamblor::wire
