#include "tokens/token_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "front/lexer.h"
#include "front/printer.h"
#include "tokens/source_text.h"

namespace tamblor {
namespace {

Span at(uint32_t line, uint32_t column) {
  Span s;
  s.line = line;
  s.column = column;
  return s;
}

// The texts of a stream's trees, groups as `(...)`, e.g. "a b (c d)".
std::string shape(TokenView stream) {
  std::string out;
  for (const TokenTree t : stream) {
    if (!out.empty()) out += ' ';
    if (t.is_group()) {
      out += '(' + shape(t.stream()) + ')';
    } else if (t.is_punct()) {
      out += t.punct_char();
    } else {
      out += t.text();
    }
  }
  return out;
}

// Whether the records of `s` are well formed: every group ends inside the
// group around it, and size() counts the top-level trees a walk finds.
::testing::AssertionResult well_formed(const TokenStream& s) {
  std::vector<uint32_t> ends{s.record_count()};
  size_t top_level = 0;
  for (uint32_t i = 0; i < s.record_count(); ++i) {
    while (ends.back() == i) ends.pop_back();
    if (ends.size() == 1) ++top_level;
    const TokenTree t = s.tree(i);
    if (t.is_group()) {
      if (t.end_index() <= i || t.end_index() > ends.back()) {
        return ::testing::AssertionFailure() << "group " << i << " ends at " << t.end_index();
      }
      if (t.is_opaque() && t.end_index() != i + 1) {
        return ::testing::AssertionFailure() << "opaque group " << i << " has contents";
      }
      ends.push_back(t.end_index());
    }
  }
  size_t walked = 0;
  for (const TokenTree t : s) {
    (void)t;
    ++walked;
  }
  if (s.size() != top_level || walked != top_level) {
    return ::testing::AssertionFailure() << "size() " << s.size() << ", " << top_level
                                         << " top-level records, a walk finds " << walked;
  }
  return ::testing::AssertionSuccess();
}

// Identifiers a0 a1 ... a<n-1>.
TokenStream idents(size_t n, const char* prefix = "a") {
  TokenStream s;
  for (size_t i = 0; i < n; ++i) s.push_ident(prefix + std::to_string(i), Span{});
  return s;
}

TokenStream lexed(std::string_view text) {
  Result<TokenStream> r = lex(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(*r) : TokenStream();
}

// Trees and views are handles: copying one copies no token.
static_assert(std::is_trivially_copyable_v<TokenTree>);
static_assert(std::is_trivially_copyable_v<TokenView>);
static_assert(sizeof(TokenTree) <= 16 && sizeof(TokenView) <= 16);

// A stream is one array of records in source order: a group's record, then
// its contents, the group knowing where they end.
TEST(TokenStreamTest, GroupsAreRangesOfOneArray) {
  const TokenStream s = lexed("a (b [c d] e) f");
  ASSERT_EQ(s.record_count(), 8u);
  EXPECT_EQ(s.size(), 3u);
  using K = TokenTree::Kind;
  const K kinds[] = {K::Ident, K::Group, K::Ident, K::Group,
                     K::Ident, K::Ident, K::Ident, K::Ident};
  for (uint32_t i = 0; i < s.record_count(); ++i) EXPECT_EQ(s.tree(i).kind(), kinds[i]) << i;
  const TokenTree paren = s[1];
  EXPECT_EQ(paren.index(), 1u);
  EXPECT_EQ(paren.end_index(), 7u);
  EXPECT_EQ(s.records()[1].aux, 7u);
  const TokenView contents = paren.stream();
  EXPECT_EQ(contents.begin_index(), 2u);
  EXPECT_EQ(contents.end_index(), 7u);
  EXPECT_EQ(contents.owner(), &s);
  EXPECT_EQ(contents.size(), 3u);
  EXPECT_EQ(contents[1].index(), 3u);
  EXPECT_EQ(contents[1].end_index(), 6u);
  EXPECT_EQ(contents[2].text(), "e");
  EXPECT_EQ(s[2].index(), 7u);
  EXPECT_EQ(s[2].text(), "f");
  EXPECT_EQ(s[0].end_index(), 1u);
  EXPECT_TRUE(s[0].stream().empty());
  // A view of any sibling range walks just that range.
  EXPECT_EQ(shape(TokenView(&s, 1, 8)), "(b (c d) e) f");
  EXPECT_EQ(TokenView(&s, 1, 8).size(), 2u);
  EXPECT_TRUE(well_formed(s));
}

TEST(TokenStreamTest, CopiesAreIndependentOfLaterAppends) {
  TokenStream a;
  a.push_ident("fn", at(1, 1));
  TokenStream b = a;
  b.push_punct(':', Spacing::Joint, at(1, 3));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].span(), at(1, 1));
  EXPECT_TRUE(b[1].is_punct(':'));
  EXPECT_EQ(b[1].spacing(), Spacing::Joint);
}

// Whichever of a stream and its copy changes, the other keeps what it had:
// at every fill level (room left, full, grown before), for every way of
// changing.
TEST(TokenStreamTest, CopiesNeverSeeEachOthersChanges) {
  const TokenStream other = idents(1, "z");
  struct Case {
    const char* name;
    std::function<void(TokenStream&)> change;
    const char* added;
  };
  const Case cases[] = {
      {.name = "push_ident",
       .change = [](TokenStream& s) { s.push_ident("z", Span{}); },
       .added = "z"},
      {.name = "push_back of another stream's tree",
       .change = [&](TokenStream& s) { s.push_back(other[0]); },
       .added = "z0"},
      {.name = "append",
       .change = [](TokenStream& s) { s.append(idents(2, "z")); },
       .added = "z0 z1"},
      {.name = "group in place",
       .change =
           [](TokenStream& s) {
             s.open_group(Delimiter::Brace, Span{});
             s.push_ident("z", Span{});
             s.close_group();
           },
       .added = "(z)"},
      {.name = "reserve then push_back",
       .change =
           [&](TokenStream& s) {
             s.reserve(100);
             s.push_back(other[0]);
           },
       .added = "z0"},
  };
  for (const Case& c : cases) {
    for (size_t n : {1, 7, 8, 9, 16}) {
      for (bool change_original : {false, true}) {
        TokenStream original = idents(n);
        const std::string before = shape(original);
        TokenStream copy = original;
        TokenStream& changed = change_original ? original : copy;
        const TokenStream& kept = change_original ? copy : original;
        c.change(changed);
        EXPECT_EQ(shape(kept), before) << c.name << ", " << n << " trees";
        EXPECT_EQ(shape(changed), before + ' ' + c.added) << c.name << ", " << n << " trees";
        EXPECT_TRUE(well_formed(changed)) << c.name;
      }
    }
  }
  TokenStream s = idents(2);
  TokenStream copy = s;
  copy.set_span(0, at(4, 4));
  EXPECT_EQ(s[0].span(), Span{});
}

// The tree or view added may be of the stream that grows, at the top level
// or inside a group being built.
TEST(TokenStreamTest, AddingFromItselfSurvivesGrowth) {
  for (size_t n : {1, 7, 8, 9, 16}) {
    const std::string trees = shape(idents(n));
    TokenStream s = idents(n);
    s.push_back(s[0]);
    EXPECT_EQ(shape(s), trees + " a0") << n << " trees";

    s = idents(n);
    s.append(s);
    EXPECT_EQ(shape(s), trees + ' ' + trees) << n << " trees";
    EXPECT_TRUE(well_formed(s));

    s = TokenStream();
    s.push_group(Delimiter::Parenthesis, idents(n), Span{});
    s.append(s[0].stream());
    EXPECT_EQ(shape(s), '(' + trees + ") " + trees) << n << " trees";

    s.push_back(s[0]);
    s.push_group(Delimiter::Bracket, s[0].stream(), Span{});
    s.open_group(Delimiter::Brace, Span{});
    s.append(s[0].stream());
    s.push_back(s[0]);
    s.close_group();
    EXPECT_EQ(shape(s), '(' + trees + ") " + trees + " (" + trees + ") (" + trees + ") (" + trees +
                            " (" + trees + "))")
        << n << " trees";
    EXPECT_TRUE(well_formed(s));
  }
  // Lexed tokens (texts in the source and in the store) keep their texts.
  TokenStream s = lexed("r#x e\u0301 'a \"s\" (b)");
  const std::string printed = print(s);
  s.append(s);
  s.push_back(s[5]);
  EXPECT_EQ(print(s), printed + " " + printed + " (b)");
}

// A tree or view of a stream stays valid, reading the same tokens, while its
// stream grows and moves its records.
TEST(TokenStreamTest, TreesAndViewsFollowTheirStream) {
  TokenStream s = lexed("x (a_long_identifier_beyond_any_small_buffer b)");
  TokenTree t = s[1].stream()[0];
  const TokenView contents = s[1].stream();
  const TokenRecord* records = s.records();
  for (int i = 0; i < 10000; ++i) s.push_ident("y" + std::to_string(i), Span{});
  EXPECT_NE(s.records(), records);
  EXPECT_TRUE(t.is_ident("a_long_identifier_beyond_any_small_buffer"));
  EXPECT_EQ(shape(contents), "a_long_identifier_beyond_any_small_buffer b");
  EXPECT_EQ(t.span().column, 4u);
  t = s[1];
  t = t.stream()[1];
  EXPECT_TRUE(t.is_ident("b"));
}

TEST(TokenStreamTest, MovesTakeTheBufferAlong) {
  TokenStream s = lexed("a (b) c");
  const TokenRecord* records = s.records();
  TokenStream moved = std::move(s);
  EXPECT_EQ(moved.records(), records);
  EXPECT_EQ(moved.source() != nullptr, true);
  EXPECT_EQ(print(moved), "a (b) c");
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.record_count(), 0u);
  s.push_ident("again", Span{});
  EXPECT_EQ(print(s), "again");
  s = std::move(moved);
  EXPECT_EQ(print(s), "a (b) c");
  EXPECT_EQ(s.records(), records);
}

// Spans are kept in three forms: byte offsets in the stream's source for
// lexed tokens, a host handle for a span that is nothing but one, and an
// entry of the stream's span table for any other.
TEST(TokenStreamTest, SpansKeepTheirFormAndComeBackWhole) {
  const TokenStream s = lexed("ab\n  cd");
  EXPECT_EQ(s.records()[1].flags & TokenRecord::kSpanForm, 0);
  EXPECT_EQ(s.records()[1].a, 5u);
  EXPECT_EQ(s.records()[1].b, 7u);
  EXPECT_EQ(s[1].span(), s.source()->span(5, 7));
  EXPECT_EQ(s[1].origin(), TokenTree::kNoOrigin);

  TokenStream built;
  const Span handle = Span::from_handle(17, false);
  const Span placeholder = Span::from_handle(18, true);
  built.push_ident("h", handle);
  built.push_ident("p", placeholder);
  built.push_ident("t", at(3, 4));
  built.push_punct(',', Spacing::Alone, at(3, 4));
  built.push_literal("1", LiteralKind::Integer, Span::make_placeholder());
  EXPECT_EQ(built.records()[0].flags & TokenRecord::kSpanForm, TokenRecord::kSpanHost);
  EXPECT_EQ(built.records()[0].a, 17u);
  EXPECT_EQ(built[0].span(), handle);
  EXPECT_EQ(built[1].span(), placeholder);
  EXPECT_FALSE(built[1].has_source_position());
  EXPECT_TRUE(built[0].has_source_position());
  EXPECT_EQ(built.records()[2].flags & TokenRecord::kSpanForm, TokenRecord::kSpanTable);
  EXPECT_EQ(built[2].span(), at(3, 4));
  EXPECT_EQ(built[3].span(), at(3, 4));
  // Neighbours with one span share its entry.
  EXPECT_EQ(built.records()[2].a, built.records()[3].a);
  EXPECT_EQ(built.span_count(), 2u);
  EXPECT_FALSE(built[4].has_source_position());
  EXPECT_EQ(built[4].span(), Span::make_placeholder());

  // Origins belong to host and table spans and survive a new span.
  built.set_origin(0, 5);
  built.set_origin(2, 6);
  EXPECT_EQ(built[0].origin(), 5u);
  EXPECT_EQ(built[2].origin(), 6u);
  built.set_span(2, Span::from_handle(40, false));
  EXPECT_EQ(built[2].span(), Span::from_handle(40, false));
  EXPECT_EQ(built[2].origin(), 6u);
  EXPECT_EQ(built[2].text(), "t");

  // A lexed token given a span keeps its text (the source's slice is
  // copied) and has no origin.
  TokenStream copy = s;
  copy.set_span(0, at(9, 9));
  EXPECT_EQ(copy[0].span(), at(9, 9));
  EXPECT_EQ(copy[0].text(), "ab");
  EXPECT_EQ(copy[0].origin(), TokenTree::kNoOrigin);
  EXPECT_EQ(copy[1].span(), s[1].span());

  // An opaque group has its origin and no contents.
  TokenStream opaque;
  opaque.push_opaque_group(Delimiter::Brace, handle, 99);
  opaque.push_ident("after", handle);
  EXPECT_TRUE(opaque[0].is_opaque());
  EXPECT_EQ(opaque[0].origin(), 99u);
  EXPECT_TRUE(opaque[0].stream().empty());
  EXPECT_EQ(opaque[1].text(), "after");
  EXPECT_TRUE(well_formed(opaque));
}

// Every position a lexed token gives comes from its byte offsets and the
// source's line table when asked for: the same as counting the original
// text's lines and characters (a CR LF is one line break, a byte order mark
// is not text).
TEST(TokenStreamTest, PositionsComputedOnDemandMatchTheText) {
  const std::string original =
      "\xEF\xBB\xBF"
      "fn \u00E9(x: &'a str) {\r\n\t\"multi\r\nline\" /* c\r\n */ \u00FC_ident\r\n"
      "  /// doc \u00E9\r\n  r#x 'b' 1.5e3 (\r\n\r\n)}\n";
  Result<TokenStream> r = lex(original);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Line and column of the original byte offset `off`.
  auto position = [&](uint32_t off) {
    uint32_t line = 1;
    uint32_t column = 1;
    for (uint32_t i = 3; i < off; ++i) {
      const unsigned char b = static_cast<unsigned char>(original[i]);
      if (b == '\n') {
        ++line;
        column = 1;
      } else if (b == '\r' && i + 1 < original.size() && original[i + 1] == '\n') {
      } else if ((b & 0xC0) != 0x80) {
        ++column;
      }
    }
    return std::to_string(line) + ":" + std::to_string(column);
  };
  size_t checked = 0;
  for (uint32_t i = 0; i < r->record_count(); ++i) {
    const Span s = r->tree(i).span();
    ASSERT_LE(s.hi, original.size());
    EXPECT_EQ(std::to_string(s.line) + ":" + std::to_string(s.column), position(s.lo))
        << "record " << i << " [" << s.lo << "," << s.hi << ")";
    EXPECT_EQ(std::to_string(s.end_line) + ":" + std::to_string(s.end_column), position(s.hi))
        << "record " << i << " [" << s.lo << "," << s.hi << ")";
    const TokenTree t = r->tree(i);
    // The same place in the file without lines and columns, CR LF and the
    // byte order mark counted as for the whole span.
    const Span b = t.byte_span();
    EXPECT_EQ(std::to_string(b.lo) + "," + std::to_string(b.hi) + " " + std::to_string(b.line),
              std::to_string(s.lo) + "," + std::to_string(s.hi) + " 0")
        << "record " << i;
    if (t.is_ident() && !t.is_raw() && !(i > 0 && r->tree(i - 1).is_punct('\'')) &&
        (t.record().flags & TokenRecord::kTextInStore) == 0) {
      // An identifier's span covers its text exactly.
      EXPECT_EQ(original.substr(s.lo, s.hi - s.lo), t.text()) << "record " << i;
    }
    ++checked;
  }
  EXPECT_GT(checked, 20u);
}

// Trees copied into another stream keep their texts and spans, whether the
// two streams share a source, the target has none yet, or has another one;
// they outlive the stream they were copied from.
TEST(TokenStreamTest, CopiesBetweenStreamsKeepTextsAndSpans) {
  const char* const text = "fn r#try 'a e\u0301 \"s\" (x {y}) ,";
  struct Case {
    const char* name;
    std::function<TokenStream()> target;
  };
  const Case cases[] = {
      {.name = "an empty stream", .target = [] { return TokenStream(); }},
      {.name = "a stream of built tokens",
       .target =
           [] {
             TokenStream s;
             s.push_ident("built", at(1, 1));
             return s;
           }},
      {.name = "a stream of another source", .target = [] { return lexed("other (source)"); }},
  };
  for (const Case& c : cases) {
    std::vector<Span> spans;
    std::string printed;
    TokenStream target = c.target();
    const size_t before = target.record_count();
    const std::string target_text = print(target);
    {
      TokenStream from = lexed(text);
      for (uint32_t i = 0; i < from.record_count(); ++i) spans.push_back(from.tree(i).span());
      printed = print(from);
      target.append(from);
      target.push_back(from[6]);
      TokenStream wrapped;
      wrapped.push_group(Delimiter::Bracket, from, at(2, 2));
      target.append(wrapped);
      EXPECT_TRUE(TokenView(&target, static_cast<uint32_t>(before),
                            static_cast<uint32_t>(before + from.record_count())) == from)
          << c.name;
    }
    // The stream copied from is gone.
    EXPECT_EQ(print(target), (target_text.empty() ? "" : target_text + " ") + printed +
                                 " (x {y}) [" + printed + "]")
        << c.name;
    // The copies' records: the stream's, then the four of `(x {y})`, then
    // the bracket group's and the stream's again.
    const uint32_t first = static_cast<uint32_t>(before);
    const uint32_t in_group = static_cast<uint32_t>(before + spans.size() + 4 + 1);
    for (uint32_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(target.tree(first + i).span(), spans[i]) << c.name << ", record " << i;
      EXPECT_EQ(target.tree(in_group + i).span(), spans[i])
          << c.name << ", record " << i << " in the group";
    }
    EXPECT_TRUE(target.tree(first + 1).is_raw()) << c.name;
    EXPECT_EQ(target.tree(first + 3).text(), "a") << c.name;
    EXPECT_EQ(target.tree(first + 4).text(), "\u00E9") << c.name;
    EXPECT_EQ(target.tree(in_group + 4).text(), "\u00E9") << c.name;
    EXPECT_TRUE(well_formed(target)) << c.name;
    // A copy of the target reads the same.
    const TokenStream copy = target;
    EXPECT_TRUE(copy == target) << c.name;
    EXPECT_EQ(print(copy), print(target)) << c.name;
  }
  // Into a stream without a source, lexed tokens stay byte offsets in the
  // shared source; into one with another source, they are converted.
  TokenStream from = lexed("a b");
  TokenStream empty;
  empty.append(from);
  EXPECT_EQ(empty.source(), from.source());
  EXPECT_EQ(empty.records()[1].flags & TokenRecord::kSpanForm, 0);
  TokenStream other = lexed("c");
  other.append(from);
  EXPECT_NE(other.source(), from.source());
  EXPECT_EQ(other.records()[1].flags & TokenRecord::kSpanForm, TokenRecord::kSpanTable);
  EXPECT_EQ(other[1].span(), from[0].span());
  EXPECT_EQ(other[2].text(), "b");
}

// Copies of one lexed stream, sharing its source, made, changed and released
// on several threads at once; run under the sanitizers, a miscounted share
// shows as a use after free or a leak.
TEST(TokenStreamTest, CopiesOnSeveralThreads) {
  TokenStream original = lexed("{a0 a1 a2 a3 a4} b0 b1 b2");
  const std::string before = shape(original);
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&original, &results, t] {
      for (int i = 0; i < 2000; ++i) {
        TokenStream copy = original;
        copy.push_back(copy[0]);
        TokenStream other;
        other.push_group(Delimiter::Parenthesis, copy[0].stream(), Span{});
        other.append(original);
        if (i == 0) results[t] = shape(copy) + " | " + shape(other);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shape(original), before);
  for (const std::string& r : results)
    EXPECT_EQ(r, before + " (a0 a1 a2 a3 a4) | (a0 a1 a2 a3 a4) " + before);
}

TEST(TokenStreamTest, TextsGivenEveryWay) {
  const std::string long_text = "an_identifier_longer_than_a_small_string";
  struct Case {
    const char* name;
    std::function<void(TokenStream&)> push;
    const char* text;
  };
  const Case cases[] = {
      {"ident from std::string", [](TokenStream& s) { s.push_ident(std::string("abc"), Span{}); },
       "abc"},
      {"ident from a view",
       [&](TokenStream& s) { s.push_ident(std::string_view(long_text).substr(3), Span{}); },
       "identifier_longer_than_a_small_string"},
      {"raw ident", [](TokenStream& s) { s.push_ident("r", Span{}, true); }, "r"},
      {"empty ident", [](TokenStream& s) { s.push_ident("", Span{}); }, ""},
      {"literal from std::string",
       [&](TokenStream& s) { s.push_literal(long_text, LiteralKind::Str, Span{}); },
       "an_identifier_longer_than_a_small_string"},
      {"literal from a view",
       [](TokenStream& s) {
         s.push_literal(std::string_view("1u8"), LiteralKind::Integer, Span{});
       },
       "1u8"},
      {"punctuation", [](TokenStream& s) { s.push_punct('+', Spacing::Alone, Span{}); }, ""},
      {"group", [](TokenStream& s) { s.push_group(Delimiter::Brace, idents(2), Span{}); }, ""},
  };
  for (const Case& c : cases) {
    TokenStream s;
    s.push_ident("before", Span{});
    c.push(s);
    EXPECT_EQ(s[1].text(), c.text) << c.name;
    EXPECT_TRUE(s[1] == s[1]) << c.name;
    TokenStream copy;
    copy.push_back(s[1]);
    EXPECT_TRUE(copy[0] == s[1]) << c.name;
    EXPECT_FALSE(copy[0] == s[0]) << c.name;
  }
}

TEST(TokenStreamTest, AppendKeepsEachTokensSpan) {
  TokenStream a;
  a.push_ident("a", at(1, 1));
  TokenStream b;
  b.push_ident("b", at(7, 9));
  TokenStream c;
  c.append(a);
  c.append(b);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].span(), at(7, 9));
  EXPECT_EQ(a.size(), 1u);
}

TEST(TokenStreamTest, EqualityComparesWholeTrees) {
  auto make = [](const char* inner) {
    TokenStream out;
    out.open_group(Delimiter::Brace, at(1, 1));
    out.push_ident(inner, at(1, 2));
    out.close_group();
    return out;
  };
  EXPECT_EQ(make("x"), make("x"));
  EXPECT_FALSE(make("x") == make("y"));

  struct Case {
    const char* name;
    std::function<void(TokenStream&)> build;
  };
  const Case cases[] = {
      {"ident", [](TokenStream& s) { s.push_ident("x", at(1, 1)); }},
      {"raw ident", [](TokenStream& s) { s.push_ident("x", at(1, 1), true); }},
      {"other span", [](TokenStream& s) { s.push_ident("x", at(1, 2)); }},
      {"literal", [](TokenStream& s) { s.push_literal("x", LiteralKind::Str, at(1, 1)); }},
      {"joint", [](TokenStream& s) { s.push_punct('+', Spacing::Joint, at(1, 1)); }},
      {"alone", [](TokenStream& s) { s.push_punct('+', Spacing::Alone, at(1, 1)); }},
      {"other char", [](TokenStream& s) { s.push_punct('-', Spacing::Alone, at(1, 1)); }},
      {"parens", [](TokenStream& s) { s.push_group(Delimiter::Parenthesis, idents(1), at(1, 1)); }},
      {"brackets", [](TokenStream& s) { s.push_group(Delimiter::Bracket, idents(1), at(1, 1)); }},
      {"longer group",
       [](TokenStream& s) { s.push_group(Delimiter::Parenthesis, idents(2), at(1, 1)); }},
      {"opaque 1", [](TokenStream& s) { s.push_opaque_group(Delimiter::Brace, at(1, 1), 1); }},
      {"opaque 2", [](TokenStream& s) { s.push_opaque_group(Delimiter::Brace, at(1, 1), 2); }},
      {"empty brace",
       [](TokenStream& s) { s.push_group(Delimiter::Brace, TokenView(), at(1, 1)); }},
      {"two trees",
       [](TokenStream& s) {
         s.push_ident("x", at(1, 1));
         s.push_ident("x", at(1, 1));
       }},
  };
  for (const Case& a : cases) {
    for (const Case& b : cases) {
      TokenStream x;
      a.build(x);
      TokenStream y;
      b.build(y);
      EXPECT_EQ(x == y, &a == &b) << a.name << " / " << b.name;
    }
  }
  // Equal spans in other forms are equal.
  const TokenStream lexed_once = lexed("a (b)");
  TokenStream converted = lexed("c");
  converted.append(lexed_once);
  EXPECT_TRUE(TokenView(&converted, 1, converted.record_count()) == lexed_once);
}

// Streams built apart share nothing, so equality walks every level.
TEST(TokenStreamTest, EqualityOfDeepStreamsBuiltApart) {
  auto nested = [](size_t depth, const char* leaf) {
    TokenStream s;
    for (size_t i = 0; i < depth; ++i) {
      s.push_punct(',', Spacing::Alone, Span{});
      s.open_group(Delimiter::Bracket, Span{});
    }
    s.push_ident(leaf, Span{});
    for (size_t i = 0; i < depth; ++i) s.close_group();
    return s;
  };
  struct Case {
    size_t depth;
    const char* leaf;
    bool equal;
  };
  const Case cases[] = {
      {.depth = 0, .leaf = "x", .equal = true},
      {.depth = 20, .leaf = "x", .equal = true},
      {.depth = 100000, .leaf = "x", .equal = true},
      {.depth = 100000, .leaf = "y", .equal = false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nested(c.depth, "x") == nested(c.depth, c.leaf), c.equal) << c.depth << c.leaf;
  }
  const TokenStream deep = nested(100000, "x");
  EXPECT_TRUE(well_formed(deep));
  EXPECT_EQ(deep.size(), 2u);
}

TEST(TokenStreamTest, MillionNestedGroupsCopyCompareAndRelease) {
  TokenStream s;
  for (int i = 0; i < 1000000; ++i) s.open_group(Delimiter::Parenthesis, Span{});
  for (int i = 0; i < 1000000; ++i) s.close_group();
  EXPECT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].end_index(), 1000000u);
  TokenStream copy = s;
  EXPECT_TRUE(copy == s);
  TokenStream appended;
  appended.push_back(s[0].stream()[0]);
  EXPECT_TRUE(appended[0] == s[0].stream()[0]);
  EXPECT_EQ(print(appended).size(), 2 * 999999u);
}

TEST(TokenStreamTest, StringLiteralEscapesToExactValue) {
  struct Case {
    const char* value;
    const char* text;
  } cases[] = {
      {"shouldn't", "\"shouldn't\""}, {"a `b`", "\"a `b`\""}, {"q\"b\\", "\"q\\\"b\\\\\""},
      {"n\nt\t", "\"n\\nt\\t\""},     {"\x01", "\"\\x01\""},  {"\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    TokenStream s;
    s.push_string_literal(c.value, Span{});
    EXPECT_EQ(s[0].text(), c.text) << c.value;
    EXPECT_EQ(s[0].literal_kind(), LiteralKind::Str) << c.value;
  }
}

}  // namespace
}  // namespace tamblor
