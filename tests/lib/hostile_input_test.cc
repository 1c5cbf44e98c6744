// The macro entry on hostile items: nesting far beyond any real code, huge
// signatures, long lists. Each ends in one clear compile error or in the
// correct expansion, on a stack the size of the compiler's main thread.
// (Times and memory are measured by bench/hostile_input_bench.cc, not here.)
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "front/lexer.h"
#include "lib/invocation_handler.h"
#include "support/compiler_stack.h"
#include "support/expansion_properties.h"
#include "support/fuzz_input.h"
#include "support/macro_fragments.h"

namespace tamblor::testing {
namespace {

// Lexes the attribute as file 1 and the item as file 2, so that equal line and column pairs from
// the two texts still make different spans. A text that doesn't lex fails the test and leaves its
// stream empty. The failure message quotes 60 characters at most, since items here can be millions
// long.
EntryCase lexed(const std::string& attr, const std::string& item) {
  EntryCase c;
  c.call_site = fuzz_call_site();
  LexOptions options;
  options.file = 1;
  Result<TokenStream> a = lex(attr, options);
  options.file = 2;
  Result<TokenStream> i = lex(item, options);
  EXPECT_TRUE(a.ok() && i.ok()) << item.substr(0, 60);
  if (a.ok()) c.attr = std::move(*a);
  if (i.ok()) c.input = std::move(*i);
  return c;
}

// The message and "L:C" of a refusal, or "expands".
std::string outcome(const TokenStream& out) {
  // A refusal is exactly three trees: `compile_error`, `!` and a group whose first token is the
  // message literal. Whatever else comes out counts as expanded, so "expands" alone says nothing
  // about whether the expansion is right; check_entry looks at that.
  if (out.size() != 3 || !out[0].is_ident("compile_error")) return "expands";
  // The position is read from the `compile_error` identifier. The file isn't part of the result,
  // so 1:1 may mean the start of either text.
  const Span& s = out[0].span();
  return *string_literal_value(out[2].stream()[0].text()) + " @" +
         (s == fuzz_call_site() ? std::string("call site")
                                : std::to_string(s.line) + ":" + std::to_string(s.column));
}

constexpr size_t kMillion = 1000000;
// Used where the nesting is made of types, patterns or bounds instead of plain delimiters, and as
// the smaller list size for the property checks.
constexpr size_t kDeep = 100000;

const std::string kNotPath = "Incorrect argument type - only Vec<u8> and String are supported";
const std::string kUnsupported =
    "Only String and Vec<u8> input types are supported (also, it is possible not to specify the "
    "input argument)";
const std::string kGeneric = "The invocation handler shouldn't use template parameters";

// The cases use designated initializers, which must follow the order of these fields. The default
// for `attr` lets a case without attribute arguments leave it out.
struct RefusalCase {
  const char* name;
  std::string attr = {};
  std::string item;
  std::string outcome;
};

void expect_outcomes(const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    // The case is a local of the lambda, so lexing, expanding and destroying the deep streams all
    // happen on the limited stack. Recursion in any of these steps would show up here, not just
    // recursion in the macro.
    on_compiler_stack([&] {
      const EntryCase call = lexed(c.attr, c.item);
      EXPECT_EQ(outcome(invocation_handler(call.attr, call.input, call.call_site)), c.outcome)
          << c.name;
      // The properties are checked for refusals as well as expansions, on the same input that gave
      // the outcome above.
      const Violation v = check_entry(call);
      EXPECT_FALSE(v) << c.name << ": " << v.value_or("");
    });
  }
}

// Columns count characters of the item. For the pattern case, 5 characters of `fn h(`, a million
// `[`, the `x`, a million `]` and the colon with its space make 2000008, so the refusal at 2000009
// points at the type `u8`, not at the pattern.
TEST(HostileInputTest, MillionNestedGroupsEndInOneMessage) {
  expect_outcomes({
      {.name = "a million groups as the parameter type",
       .item = "fn h(x: " + repeat("(", kMillion) + "u8" + repeat(")", kMillion) + ") -> String {}",
       .outcome = kNotPath + " @1:9"},
      {.name = "a million groups as the parameter pattern",
       .item = "fn h(" + repeat("[", kMillion) + "x" + repeat("]", kMillion) + ": u8) -> String {}",
       .outcome = kUnsupported + " @1:2000009"},
      {.name = "a million groups as the item",
       .item = repeat("(", kMillion) + repeat(")", kMillion),
       .outcome = "expected `fn` @1:1"},
      {.name = "a million groups as the attribute",
       .attr = repeat("(", kMillion) + repeat(")", kMillion),
       .item = "fn h() -> String {}",
       .outcome = "Expected a valid ident @1:1"},
  });
}

// None of these ends in an error about nesting: each gets the message its outermost form earns. A
// parameter type starts at column 9, after `fn h(x: `, and a return type at 11. The chain of
// qualified selves is reported at its last segment instead: 8 characters, 100000 `<`, the `T` and
// 100000 times the 9 characters of ` as A>::B` put the final `B` at 1000009. Generics and where
// clauses are reported at column 1, the `fn`.
TEST(HostileInputTest, TypesNestedAHundredThousandDeepAreJudgedByTheRules) {
  expect_outcomes({
      {.name = "Vec<Vec<…>> a hundred thousand deep",
       .item = "fn h(x: " + repeat("Vec<", kDeep) + "u8" + repeat(">", kDeep) + ") -> String {}",
       .outcome = "Unsuitable type in Vec brackets - only Vec<u8> is supported @call site"},
      {.name = "&&&… a hundred thousand deep",
       .item = "fn h(x: " + repeat("&", kDeep) + "u8) -> String {}",
       .outcome = kNotPath + " @1:9"},
      {.name = "&&&… patterns a hundred thousand deep",
       .item = "fn h(" + repeat("&", kDeep) + "x: u8) -> String {}",
       .outcome = kUnsupported + " @1:100009"},
      {.name = "(((…))) return type a hundred thousand deep",
       .item = "fn h() -> " + repeat("(", kDeep) + "String" + repeat(")", kDeep) + " {}",
       .outcome = kNotPath + " @1:11"},
      {.name = "*const *const … a hundred thousand deep",
       .item = "fn h(x: " + repeat("*const ", kDeep) + "u8) -> String {}",
       .outcome = kNotPath + " @1:9"},
      {.name = "impl Fn() -> impl Fn() -> … a hundred thousand deep",
       .item = "fn h(x: " + repeat("impl Fn() -> ", kDeep) + "u8) -> String {}",
       .outcome = kNotPath + " @1:9"},
      {.name = "<<<T as A>::B as A>::B …> a hundred thousand deep",
       .item =
           "fn h(x: " + repeat("<", kDeep) + "T" + repeat(" as A>::B", kDeep) + ") -> String {}",
       .outcome = kUnsupported + " @1:1000009"},
      {.name = "fn(fn(fn(…))) a hundred thousand deep",
       .item = "fn h(x: " + repeat("fn(", kDeep) + repeat(")", kDeep) + ") -> String {}",
       .outcome = kNotPath + " @1:9"},
      {.name = "fn(&x: fn(&x: …)) parameter patterns a hundred thousand deep",
       .item = "fn h(x: " + repeat("fn(&x: ", kDeep) + "u8" + repeat(")", kDeep) + ") -> String {}",
       .outcome = kNotPath + " @1:9"},
      {.name = "A<Item: A<Item: …>> bounds a hundred thousand deep",
       .item =
           "fn h<T: " + repeat("A<Item: ", kDeep) + "B" + repeat(">", kDeep) + ">() -> String {}",
       .outcome = kGeneric + " @1:1"},
      {.name = "(A<Item: (A<Item: …>)>) parenthesized bounds a hundred thousand deep",
       .item =
           "fn h<T: " + repeat("(A<Item: ", kDeep) + "B" + repeat(">)", kDeep) + ">() -> String {}",
       .outcome = kGeneric + " @1:1"},
      {.name = "a where predicate's type a hundred thousand deep",
       .item =
           "fn h() -> String where " + repeat("A<", kDeep) + "B" + repeat(">", kDeep) + ": C {}",
       .outcome = kGeneric + " @1:1"},
  });
}

// `item` with its `$f` replaced by `depth` invisible groups, one inside the
// other, around the tokens of `contents`: a fragment forwarded through that
// many macros. Each group has the span of the `$`.
EntryCase with_deep_fragment(const std::string& item, const std::string& contents, size_t depth) {
  // The contents travel through the attribute slot only to be lexed. They must stay there until
  // the splice is done, because the callback copies them from `c.attr`, and be cleared afterwards,
  // or they would be passed to the macro as its arguments.
  EntryCase c = lexed(contents, item);
  // The callback ignores the fragment's name, so an item should hold no `$` name that is meant to
  // stay or to get other contents.
  c.input = splice_fragments(c.input, [&](const std::string&, Span span) {
    TokenStream nested;
    // All groups are opened before the contents go in and closed after, in two flat loops, so
    // building the nesting takes no recursion and the opens and closes balance.
    for (size_t i = 0; i < depth; ++i) nested.open_group(Delimiter::None, span);
    nested.append(c.attr);
    for (size_t i = 0; i < depth; ++i) nested.close_group();
    return std::optional<TokenStream>(std::move(nested));
  });
  c.attr = TokenStream();
  return c;
}

// A refusal of the group itself points at the `$`, whose span each group carries: column 9 in `fn
// h(a: $f)`. Others point at the token after the fragment, such as the `+` at column 23. The
// contents are a text of their own, so their first token is at 1:1.
TEST(HostileInputTest, FragmentsInAHundredThousandInvisibleGroupsEndInOneError) {
  struct Case {
    const char* name;
    std::string item;
    std::string contents;
    std::string outcome;
  } cases[] = {
      // Beyond 128 levels (the compiler's macro recursion limit) lookahead
      // stops seeking a path or const fragment inside: the group is a type.
      {"a type", "fn h(a: $f) -> String {}", "String", kNotPath + " @1:9"},
      {"a trait object's first bound", "fn h(a: String) -> $f + Send {}", "Copy",
       "expected curly braces @1:23"},
      {"a bound", "fn h<T: $f>() -> String {}", "Copy", "expected `>` @1:9"},
      {"a const argument", "fn h(a: String) -> Option<$f> {}", "3", "expected type @1:1"},
      {"an ABI string", "extern $f fn h(a: String) -> String {}", "\"C\"", "expected `fn` @1:8"},
      {"a pattern", "fn h($f: u8) -> String {}", "x",
       "Only String and Vec<u8> input types are supported (also, it is possible not to specify "
       "the input argument) @1:10"},
      {"a body after where", "fn h() -> String where $f", "{ String::new() }",
       "expected type @1:1"},
  };
  for (const Case& c : cases) {
    on_compiler_stack([&] {
      const EntryCase call = with_deep_fragment(c.item, c.contents, kDeep);
      EXPECT_EQ(outcome(invocation_handler(call.attr, call.input, call.call_site)), c.outcome)
          << c.name;
      const Violation v = check_entry(call);
      EXPECT_FALSE(v) << c.name << ": " << v.value_or("");
    });
  }
}

// The counterpart of the refusals above: nesting inside a body or an attribute may be a million
// deep, while types are held to 120 levels here. The qualified return type closes its 120 `<` with
// 119 times `::B` and one `::String`, so the path ends in an accepted name.
TEST(HostileInputTest, DeepButAllowedNestingExpands) {
  struct Case {
    const char* name;
    std::string attr = {};
    std::string item;
  };
  const Case cases[] = {
      {.name = "a million groups in the body",
       .item = "fn h() -> String {" + repeat("(", kMillion) + repeat(")", kMillion) + "}"},
      {.name = "a million groups in an attribute of the handler",
       .item = "#[doc" + repeat("(", kMillion) + repeat(")", kMillion) + "] fn h() -> String {}"},
      {.name = "a return type under 120 qualified selves",
       .item =
           "fn h() -> " + repeat("<", 120) + "T" + repeat(" as A>::B", 119) + " as A>::String {}"},
      {.name = "a parameter type of 120 nested references",
       .item = "fn h(x: " + repeat("&", 120) + "u8) -> String {}"},
  };
  for (const Case& c : cases) {
    on_compiler_stack([&] {
      const EntryCase call = lexed(c.attr, c.item);
      const TokenStream out = invocation_handler(call.attr, call.input, call.call_site);
      // The one case that is refused is picked out by the word "references" in its name, so
      // renaming a case can change which outcome is expected of it.
      if (std::string(c.name).find("references") != std::string::npos) {
        // Read, then refused by the classifier, not by the nesting limit.
        EXPECT_EQ(outcome(out),
                  "Incorrect argument type - only Vec<u8> and String are supported @1:9");
      } else {
        EXPECT_EQ(outcome(out), "expands") << c.name;
      }
      const Violation v = check_entry(call);
      EXPECT_FALSE(v) << c.name << ": " << v.value_or("");
    });
  }
}

// A list a million long ends as the rules say; a hundred thousand long, the
// output also has every property of tests/support/expansion_properties.h
// (checking them at a million would only take longer).
struct ListCase {
  const char* name;
  // Called once for each size, and within the lambda that uses the result, so the million-long
  // case is gone before the smaller one is built.
  std::function<EntryCase(size_t)> make;
  // Compared at the million size only; the smaller size is checked for its properties alone.
  std::string outcome;
};

// The two sizes run in separate calls, so a failure message tells by its prefix whether the
// outcome or a property went wrong.
void expect_list_outcomes(const std::vector<ListCase>& cases) {
  for (const ListCase& c : cases) {
    on_compiler_stack([&] {
      const EntryCase huge = c.make(kMillion);
      EXPECT_EQ(outcome(invocation_handler(huge.attr, huge.input, huge.call_site)), c.outcome)
          << "a million " << c.name;
    });
    on_compiler_stack([&] {
      const EntryCase large = c.make(kDeep);
      const Violation v = check_entry(large);
      EXPECT_FALSE(v) << "a hundred thousand " << c.name << ": " << v.value_or("");
    });
  }
}

// Each list must give a single error however many elements are at fault. Surplus parameters are
// reported at the first one, column 6, right after `fn h(`, and generic parameters at the `fn`.
TEST(HostileInputTest, MillionParametersOrBoundsEndInOneError) {
  expect_list_outcomes({
      {.name = "parameters",
       .make =
           [](size_t n) { return lexed("", "fn h(" + repeat("a: u8, ", n) + ") -> String {}"); },
       .outcome = "The invocation handler shouldn't have more than one argument @1:6"},
      {.name = "bounds in the parameter type",
       .make =
           [](size_t n) {
             // The final `B` follows the last `+`, which makes n + 1 bounds.
             return lexed("", "fn h(x: impl " + repeat("A + ", n) + "B) -> String {}");
           },
       .outcome = "Incorrect argument type - only Vec<u8> and String are supported @1:9"},
      {.name = "generic parameters",
       .make = [](size_t n) { return lexed("", "fn h<" + repeat("T, ", n) + ">() -> String {}"); },
       .outcome = "The invocation handler shouldn't use template parameters @1:1"},
  });
}

TEST(HostileInputTest, MillionAttributesOrGenericArgumentsExpand) {
  expect_list_outcomes({
      {.name = "attributes on the handler",
       .make =
           [](size_t n) { return lexed("", repeat("#[a] ", n) + "fn h(x: String) -> String {}"); },
       .outcome = "expands"},
      {.name = "generic arguments in the parameter type",
       .make =
           [](size_t n) {
             // Repeated arguments and the trailing comma don't turn `Vec<u8>` into an unsupported
             // type: the expected outcome is an expansion.
             return lexed("", "fn h(x: Vec<" + repeat("u8, ", n) + ">) -> Vec<u8> {}");
           },
       .outcome = "expands"},
  });
}

// The first case has many tokens, the other two have few but huge ones: 16 million bytes in one
// token at the larger size and 1.6 million at the smaller.
TEST(HostileInputTest, MillionPathSegmentsAndHugeTokensExpand) {
  expect_list_outcomes({
      {.name = "path segments in the return type",
       .make = [](size_t n) { return lexed("", "fn h() -> " + repeat("a::", n) + "String {}"); },
       .outcome = "expands"},
      {.name = "times 16 bytes of an attribute of the handler",
       .make =
           [](size_t n) {
             return lexed("init_fn = i",
                          "#[doc = \"" + std::string(16 * n, 'x') + "\"] fn h() -> String {}");
           },
       .outcome = "expands"},
      {.name = "times 16 bytes of the init function's name",
       .make =
           [](size_t n) {
             // The long name is a valid identifier, so it passes through both the argument parser
             // and the conversion into an identifier of the output.
             return lexed("init_fn = " + std::string(16 * n, 'i'), "fn h() -> String {}");
           },
       .outcome = "expands"},
  });
}

}  // namespace
}  // namespace tamblor::testing
