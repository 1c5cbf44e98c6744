/*
 * Feeds source text to the lexer and checks the tokens, spacing and positions it yields, or the
 * message and place of its error. Small inputs are compared as text through the two string
 * helpers, so a mismatch shows the whole dump or error. Very deep inputs run on a thread with a
 * small stack, where lexing, printing, comparing and dumping have to work without recursing once
 * per level.
 */
#include "tokens/lexer.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "tokens/printer.h"

namespace tamblor {
namespace {

std::string dump(std::string_view text) {
  Result<TokenStream> r = lex(text);
  if (!r) return "error: " + r.error().message;
  return dump_tokens(*r);
}

// "L:C: message" of the error that lexing `text` gives, or "ok".
std::string error_of(std::string_view text) {
  Result<TokenStream> r = lex(text);
  if (r) return "ok";
  return std::to_string(r.error().start.line) + ":" + std::to_string(r.error().start.column) +
         ": " + r.error().message;
}

// A punct is joint when another punct follows at once: in `a::b` the first colon is joint and the
// second alone. A space or a comment between `+` and `=` leaves both alone. A lifetime becomes a
// joint quote and an identifier that share the quote's column.
TEST(LexerTest, TokenForms) {
  struct Case {
    const char* input;
    const char* dump;
  } cases[] = {
      {"foo _ _x r#try é",
       "ident foo @1:1\nident _ @1:5\nident _x @1:7\nident r#try @1:10\n"
       "ident é @1:16\n"},
      {"a::b->c",
       "ident a @1:1\npunct : joint @1:2\npunct : alone @1:3\nident b @1:4\n"
       "punct - joint @1:5\npunct > alone @1:6\nident c @1:7\n"},
      {"+ =", "punct + alone @1:1\npunct = alone @1:3\n"},
      {"-1", "punct - alone @1:1\nliteral 1 @1:2\n"},
      {"&'a", "punct & alone @1:1\npunct ' joint @1:2\nident a @1:2\n"},
      {"'r#a", "punct ' joint @1:1\nident r#a @1:1\n"},
      {"+// c\n=", "punct + alone @1:1\npunct = alone @2:1\n"},
      {"(a)[b]{c}",
       "group () @1:1\n  ident a @1:2\nend\ngroup [] @1:4\n  ident b @1:5\nend\n"
       "group {} @1:7\n  ident c @1:8\nend\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump(c.input), c.dump) << c.input;
  }
}

// Each token made from a doc comment carries the comment's start as its position. The literal
// keeps the space after the marker but not the line feed, and the inner form adds `!` before the
// group.
TEST(LexerTest, DocCommentsBecomeAttributes) {
  EXPECT_EQ(dump("/// it's \"x\"\n"),
            "punct # alone @1:1\ngroup [] @1:1\n  ident doc @1:1\n  punct = alone @1:1\n"
            "  literal \" it\\'s \\\"x\\\"\" @1:1\nend\n");
  EXPECT_EQ(dump("//! in"),
            "punct # alone @1:1\npunct ! alone @1:1\ngroup [] @1:1\n  ident doc @1:1\n"
            "  punct = alone @1:1\n  literal \" in\" @1:1\nend\n");
}

// A mismatched closer is reported at the opener, so `( ]` gives 1:1, while `{ (` gives 1:3, the
// innermost group left open.
TEST(LexerTest, Errors) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"\"abc", "1:1: unterminated double quote string"},
      {"x /* a", "1:3: unterminated block comment"},
      {"( ]", "1:1: mismatched closing delimiter: `]`"},
      {")", "1:1: unexpected closing delimiter: `)`"},
      {"{ (", "1:3: this file contains an unclosed delimiter"},
      {"a €", "1:3: unknown start of token: \\u{20ac}"},
      {"foo#", "1:1: prefix `foo` is unknown"},
      {"\xff", "1:1: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.input), c.error) << c.input;
}

// Runs `body` on a thread with a small stack, so that recursion as deep as
// the input would overflow it.
void run_on_small_stack(void (*body)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // ASSERT_EQ returns from this helper on failure, so pthread_join never sees a thread that was
  // not created.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  reinterpret_cast<void (*)()>(arg)();
                  return nullptr;
                },
                reinterpret_cast<void*>(body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(LexerTest, MillionNestedParensLexAndPrint) {
  run_on_small_stack([] {
    constexpr size_t kDepth = 1000000;
    std::string text(kDepth, '(');
    text.append(kDepth, ')');
    Result<TokenStream> r = lex(text);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(print(*r), text);
    Result<TokenStream> again = lex(print(*r));
    ASSERT_TRUE(again.ok());
    // Both streams are also destroyed on the small stack, so releasing them must not recurse per
    // level either.
    EXPECT_TRUE(*again == *r);
  });
}

TEST(LexerTest, DeepNestingDumpsIteratively) {
  // The dump's indentation grows with depth, so its size is quadratic; this
  // depth is far beyond what a recursive dump survives on a 256 KiB stack.
  run_on_small_stack([] {
    // With two spaces per level on both the opening and the `end` line, 20000 levels already give
    // about 800 MB of indentation.
    constexpr size_t kDepth = 20000;
    std::string text(kDepth, '[');
    text.append(kDepth, ']');
    Result<TokenStream> r = lex(text);
    ASSERT_TRUE(r.ok());
    std::string d = dump_tokens(*r);
    EXPECT_EQ(d.substr(0, 14), "group [] @1:1\n");
    EXPECT_EQ(d.substr(d.size() - 4), "end\n");
  });
}

}  // namespace
}  // namespace tamblor
