// The item grammar: kinds and extents of items as the compiler's parser
// reads them, and its wording where no item can be read. The errors and the
// recoveries (items the compiler reads on after an error) were checked
// against the Rust compiler (1.95) with an attribute macro that prints what
// it is handed.
#include "front/item_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "front/lexer.h"
#include "support/rust_corpus.h"

namespace tamblor::syntax {
namespace {

// The words must match those in the expected strings below. The switch has no default, so a
// compiler that warns about unhandled enumerators can point out a kind added later; the `?` is
// left for values that match no case.
const char* kind_name(ItemKind k) {
  switch (k) {
    case ItemKind::Use:
      return "use";
    case ItemKind::ExternCrate:
      return "extern crate";
    case ItemKind::Mod:
      return "mod";
    case ItemKind::ForeignMod:
      return "extern block";
    case ItemKind::Fn:
      return "fn";
    case ItemKind::Static:
      return "static";
    case ItemKind::Const:
      return "const";
    case ItemKind::ConstBlock:
      return "const block";
    case ItemKind::TypeAlias:
      return "type";
    case ItemKind::Struct:
      return "struct";
    case ItemKind::Enum:
      return "enum";
    case ItemKind::Union:
      return "union";
    case ItemKind::Trait:
      return "trait";
    case ItemKind::TraitAlias:
      return "trait alias";
    case ItemKind::Impl:
      return "impl";
    case ItemKind::MacroRules:
      return "macro_rules";
    case ItemKind::Macro:
      return "macro";
    case ItemKind::MacroCall:
      return "macro call";
  }
  return "?";
}

// Source text of the trees from `begin` up to `end`, both record indexes. An empty range returns
// early because there is no tree whose span could be asked for.
std::string text_of(std::string_view source, const TokenStream& s, Tok begin, Tok end) {
  if (begin == end) return "";
  Tok last = begin;
  // Hops from tree to tree to find the last one at this level. The record at `end - 1` would not
  // do: for `const { 1 }` the range is 0 to 3, record 2 is the `1` inside the braces, and its span
  // stops before the closing brace. The walk ends on record 1, the whole group.
  for (Tok t = begin; t < end; t = s.tree(t).end_index()) last = t;
  const uint32_t lo = s.tree(begin).span().lo;
  const uint32_t hi = s.tree(last).span().hi;
  return std::string(source.substr(lo, hi - lo));
}

// `kind name [item] body=[...] value=[...]` of the first item of `source`,
// or `L:C: message` (with `*` when worded as the compiler words it).
// What `describe` makes of the first item read from `source` at `place`,
// given the read and the lexed stream.
template <class Describe>
std::string read_first(std::string_view source, ItemPlace place, Edition edition,
                       Describe describe) {
  // The caller's edition goes both to the lexer and to the item rules, so the two agree on which
  // words are keywords.
  LexOptions options;
  options.edition = edition;
  options.allow_shebang = false;
  Result<TokenStream> lexed = lex(source, options);
  // The prefix matches no expected string, so a source that does not lex shows up as a failed
  // comparison with its reason.
  if (!lexed) return "lex: " + lexed.error().message;
  const TokenStream& s = *lexed;
  SyntaxTree tree;
  // The tree points into the stream of this call, so neither it nor the reader may outlive
  // `lexed`.
  tree.tokens = &s;
  // An empty span just past the last character, given to the context and the reader alike as the
  // end of the input.
  const Span end = s.source()->span(static_cast<uint32_t>(s.source()->text().size()),
                                    static_cast<uint32_t>(s.source()->text().size()));
  ParseContext context(end, &tree);
  Reader reader(s, end, context);
  // Reads one item and stops, leaving whatever follows it in the source unread.
  const ItemRead read = read_item(reader, ItemRules{edition, place});
  // Runs while the stream is still alive. The describer returns a string of its own, so nothing
  // refers to the stream once this function returns.
  return describe(read, s);
}

// Renders a read as one line so that the tables below can hold source and result side by side. A
// fault that was read past is not shown here; `faults` shows those.
std::string first_item(std::string_view source, ItemPlace place = ItemPlace::Module,
                       Edition edition = Edition::k2021) {
  // The source is captured as a view, which is enough because the lambda runs before this call
  // returns.
  return read_first(
      source, place, edition, [source](const ItemRead& read, const TokenStream& s) -> std::string {
        // No item and no error means there was nothing to read, as for an empty source; that is
        // `none` and not a failure.
        if (!read.found) {
          if (!read.error) return "none";
          // The trailing ` *` makes the tables tell the compiler's own wording from a message of
          // the reader.
          return std::to_string(read.error->start.line) + ":" +
                 std::to_string(read.error->start.column) + ": " + read.error->message +
                 (read.compiler_wording ? " *" : "");
        }
        const ItemExtent& it = read.item;
        std::string out = kind_name(it.kind);
        // Kinds without a name, such as `impl` and `use`, leave it out, so `use a::{b, c as d};`
        // starts with `use [`.
        if (it.name != kNoToken) out += " " + std::string(s.tree(it.name).text());
        out += " [" + text_of(source, s, it.begin, it.end) + "]";
        if (it.body != kNoToken) {
          // One character is enough to tell a brace body from a parenthesised one: a tuple struct
          // gives `(`, a struct with named fields gives `{`.
          out += " body=" + text_of(source, s, it.body, s.tree(it.body).end_index()).substr(0, 1);
        }
        // Present for constants and statics. The range excludes the closing semicolon, so `static
        // mut S: &dyn Tr<A = u8> = &X;` gives `&X`, and the `=` inside the angle brackets does not
        // start a value.
        if (it.value != kNoToken)
          out += " value=[" + text_of(source, s, it.value, it.value_end) + "]";
        return out;
      });
}

TEST(ItemReaderTest, ReadsEachKindOfItemToItsEnd) {
  struct Case {
    const char* source;
    const char* read;
  };
  // Many sources end in a stray `z` or `x` that belongs to no item. It must stay out of the
  // bracketed extent, which proves the reader stopped at the right token. A body does not always
  // end an item: `struct S(pub u8) where u8: Copy;` has its body in the middle and runs on to the
  // semicolon, and `macro_rules! m ( () => {} );` takes its semicolon in as well.
  const Case cases[] = {
      {"pub async extern \"C\" fn h(a: String) -> String { a } x",
       "fn h [pub async extern \"C\" fn h(a: String) -> String { a }] body={"},
      {"pub safe extern fn h() {}", "fn h [pub safe extern fn h() {}] body={"},
      {"pub default async unsafe extern \"C\" fn h() {}",
       "fn h [pub default async unsafe extern \"C\" fn h() {}] body={"},
      {"#[a] /// d\n#[b] fn h();", "fn h [#[a] /// d\n#[b] fn h();]"},
      // A brace group in a type or a where clause is no body.
      {"fn h() -> W<{ 1 }> { a } z", "fn h [fn h() -> W<{ 1 }> { a }] body={"},
      {"fn h(a: String) -> String where W<{ 1 }>: Sized { a } z",
       "fn h [fn h(a: String) -> String where W<{ 1 }>: Sized { a }] body={"},
      {"fn h<T: Tr<{ 2 }>>() -> impl Fn(u8) -> u8 { f }",
       "fn h [fn h<T: Tr<{ 2 }>>() -> impl "
       "Fn(u8) -> u8 { f }] body={"},
      {"struct S<const N: usize = { 1 }>; z", "struct S [struct S<const N: usize = { 1 }>;]"},
      {"struct S(pub u8) where u8: Copy; z", "struct S [struct S(pub u8) where u8: Copy;] body=("},
      {"pub struct S { a: u8 } z", "struct S [pub struct S { a: u8 }] body={"},
      {"enum E<T> where T: X { A, B } z", "enum E [enum E<T> where T: X { A, B }] body={"},
      {"union U { a: u8 } z", "union U [union U { a: u8 }] body={"},
      {"impl<T> From<T> for Y<T> { fn from(t: T) -> Self { Y(t) } } z",
       "impl [impl<T> From<T> for Y<T> { fn from(t: T) -> Self { Y(t) } }] body={"},
      {"impl !Send for X {} z", "impl [impl !Send for X {}] body={"},
      {"unsafe impl<'a> Send for X<'a> {} z", "impl [unsafe impl<'a> Send for X<'a> {}] body={"},
      {"impl W<{ 1 }> {} z", "impl [impl W<{ 1 }> {}] body={"},
      {"impl <X as Tr>::A {} z", "impl [impl <X as Tr>::A {}] body={"},
      {"impl<T> Tr for T where T: Tr2<{ 3 }> {} z",
       "impl [impl<T> Tr for T where T: Tr2<{ 3 }> {}] body={"},
      {"const _: () = { fn f() {} }; z",
       "const [const _: () = { fn f() {} };] value=[{ fn f() {} }]"},
      {"pub const C: S = S {}; z", "const C [pub const C: S = S {};] value=[S {}]"},
      {"static mut S: &dyn Tr<A = u8> = &X; z",
       "static S [static mut S: &dyn Tr<A = u8> = &X;] value=[&X]"},
      {"use a::{b, c as d}; z", "use [use a::{b, c as d};]"},
      {"extern crate core as c; z", "extern crate [extern crate core as c;]"},
      {"mod m; z", "mod m [mod m;]"},
      {"unsafe mod m {} z", "mod m [unsafe mod m {}] body={"},
      {"extern \"C\" { fn x(); } z", "extern block [extern \"C\" { fn x(); }] body={"},
      {"unsafe extern \"C\" {} z", "extern block [unsafe extern \"C\" {}] body={"},
      {"type A<T> = W<{ 1 }>; z", "type [type A<T> = W<{ 1 }>;]"},
      {"trait A = B + C; z", "trait alias A [trait A = B + C;]"},
      {"auto trait T {} z", "trait T [auto trait T {}] body={"},
      {"pub unsafe trait T: Tr<{ 1 }> where Self: Sized {} z",
       "trait T [pub unsafe trait T: Tr<{ 1 }> where Self: Sized {}] body={"},
      {"macro_rules! m { () => {} } z", "macro_rules m [macro_rules! m { () => {} }] body={"},
      {"macro_rules! m ( () => {} ); z", "macro_rules m [macro_rules! m ( () => {} );] body=("},
      {"macro m($x:expr) { $x } z", "macro m [macro m($x:expr) { $x }] body={"},
      {"const { 1 } z", "const block [const { 1 }] body={"},
      // Macro calls: rooted and qualified paths, weak keywords as names.
      {"crate::m! {} z", "macro call [crate::m! {}] body={"},
      {"::std::thread_local! { static X: u8 = 0; } z",
       "macro call [::std::thread_local! { static X: u8 = 0; }] body={"},
      {"m!(x); z", "macro call [m!(x);] body=("},
      {"union! { x } z", "macro call [union! { x }] body={"},
      {"safe! {} z", "macro call [safe! {}] body={"},
      {"default! {} z", "macro call [default! {}] body={"},
      {"auto! {} z", "macro call [auto! {}] body={"},
      {"r#try! {} z", "macro call [r#try! {}] body={"},
      // What the compiler refuses but reads on, calling the macro on it.
      {"pub unsafe const fn h() {}", "fn h [pub unsafe const fn h() {}] body={"},
      {"pub extern \"C\" unsafe fn h() {}", "fn h [pub extern \"C\" unsafe fn h() {}] body={"},
      {"pub safe unsafe fn h() {}", "fn h [pub safe unsafe fn h() {}] body={"},
      {"pub fn 1h() {}", "fn 1h [pub fn 1h() {}] body={"},
      {"pub(foo) fn h() {}", "fn h [pub(foo) fn h() {}] body={"},
  };
  // Non-fatal on purpose of the table: a wrong entry is reported with its source and the rest
  // still run.
  for (const Case& c : cases) EXPECT_EQ(first_item(c.source), c.read) << c.source;
}

TEST(ItemReaderTest, KeywordsAreTheEditions) {
  // In 2024 `gen` is a qualifier, so it belongs to the item's extent.
  EXPECT_EQ(first_item("gen fn h() {}", ItemPlace::Module, Edition::k2024),
            "fn h [gen fn h() {}] body={");
  // Before 2024 the compiler takes `gen` for a qualifier when it looks for
  // a function's start, but reads none.
  EXPECT_EQ(first_item("gen fn h() {}", ItemPlace::Module, Edition::k2021),
            "1:1: expected one of `#`, `async`, `const`, `default`, `extern`, `final`, `fn`, "
            "`pub`, `safe`, `unsafe`, or `use`, found `gen` *");
  // The same word is an ordinary name in 2021, so a `!` and a group after it make a macro call.
  EXPECT_EQ(first_item("gen! {}", ItemPlace::Module, Edition::k2021),
            "macro call [gen! {}] body={");
  // In 2015 `async` is a plain word in general, yet in front of `fn` it is read as a qualifier;
  // before a `!` it names a macro.
  EXPECT_EQ(first_item("async fn h() {}", ItemPlace::Module, Edition::k2015),
            "fn h [async fn h() {}] body={");
  EXPECT_EQ(first_item("async! {}", ItemPlace::Module, Edition::k2015),
            "macro call [async! {}] body={");
  EXPECT_EQ(first_item("try! {}", ItemPlace::Module, Edition::k2015),
            "macro call [try! {}] body={");
  EXPECT_EQ(first_item("dyn! {}", ItemPlace::Module, Edition::k2015),
            "macro call [dyn! {}] body={");
  // `dyn` is a keyword from 2018 on and can no longer start a path, so the same text that was a
  // call in 2015 is refused at its first token.
  EXPECT_EQ(first_item("dyn! {}", ItemPlace::Module, Edition::k2018),
            "1:1: expected item, found keyword `dyn` *");
  // A reserved word in the place of a name does not stop the reading. The string shows the item
  // alone, so it says nothing of a fault noted on the way.
  EXPECT_EQ(first_item("pub fn gen() {}", ItemPlace::Module, Edition::k2024),
            "fn gen [pub fn gen() {}] body={");

  struct Word {
    const char* word;
    Edition edition;
    WordClass cls;
  };
  // Words whose class depends on the edition appear on both sides of the change, such as `try` in
  // 2015 and 2018 or `gen` in 2021 and 2024. `union` and `safe` stay plain even in 2024, which is
  // what lets them name macros in the table above.
  const Word words[] = {
      {"fn", Edition::k2015, WordClass::Keyword},
      {"async", Edition::k2015, WordClass::Plain},
      {"async", Edition::k2018, WordClass::Keyword},
      {"dyn", Edition::k2015, WordClass::Plain},
      {"try", Edition::k2015, WordClass::Plain},
      {"try", Edition::k2018, WordClass::Reserved},
      {"gen", Edition::k2021, WordClass::Plain},
      {"gen", Edition::k2024, WordClass::Reserved},
      {"macro", Edition::k2021, WordClass::Reserved},
      {"union", Edition::k2024, WordClass::Plain},
      {"safe", Edition::k2024, WordClass::Plain},
      {"_", Edition::k2021, WordClass::Underscore},
      {"Self", Edition::k2021, WordClass::Keyword},
      {"yield", Edition::k2015, WordClass::Reserved},
  };
  for (const Word& w : words) {
    EXPECT_EQ(word_class(w.word, w.edition), w.cls) << w.word << " " << edition_name(w.edition);
  }
}

TEST(ItemReaderTest, WhereNoItemCanBeReadItSaysWhatTheCompilerSays) {
  struct Case {
    const char* source;
    ItemPlace place;
    const char* read;
  };
  // The column tells which token is blamed. In `x::y z` it is 6, the token after the path, while
  // for trailing attributes it is the last attribute, hence 2:1 for `#[b]` on the second line. In
  // `pub const safe fn h() {}` the word `safe` is taken as the constant's name, so the fault lies
  // at `fn` in column 16. The two Statement entries without ` *` are statements to the compiler,
  // so it has no such message for them.
  const Case cases[] = {
      {"1 + 1", ItemPlace::Module, "1:1: expected item, found `1` *"},
      {"let x = 1;", ItemPlace::Module, "1:1: expected item, found keyword `let` *"},
      {"x::y z", ItemPlace::Module, "1:6: expected one of `!` or `::`, found `z` *"},
      {"foo bar", ItemPlace::Module, "1:5: expected one of `!` or `::`, found `bar` *"},
      {"crate fn h() {}", ItemPlace::Module,
       "1:7: expected one of `!` or `::`, found keyword `fn` *"},
      {"#[a]\n#[b]", ItemPlace::Module, "2:1: expected item after attributes *"},
      {"/// doc", ItemPlace::Module, "1:1: expected item after doc comment *"},
      {"#[a]", ItemPlace::Statement, "1:1: expected statement after outer attribute *"},
      {"pub", ItemPlace::Module, "1:1: visibility `pub` is not followed by an item *"},
      {"pub(crate) 1", ItemPlace::Module,
       "1:1: visibility `pub(crate)` is not followed by an item *"},
      {"pub(in crate::m)", ItemPlace::Module,
       "1:1: visibility `pub(in crate::m)` is not followed by an item *"},
      {"pub default async safe fn h() {}", ItemPlace::Module,
       "1:1: visibility `pub` is not followed by an item *"},
      // Read on the compiler's second look, which a plain `pub` rules out.
      {"default async safe fn h() {}", ItemPlace::Module,
       "fn h [default async safe fn h() {}] body={"},
      {"pub const safe fn h() {}", ItemPlace::Module,
       "1:16: expected one of `:`, `;`, `<`, `=`, or `where`, found keyword `fn` *"},
      {"pub const default fn h() {}", ItemPlace::Module,
       "1:19: expected one of `:`, `;`, `<`, `=`, or `where`, found keyword `fn` *"},
      {"1", ItemPlace::Impl, "1:1: non-item in item list *"},
      {"let x = 1;", ItemPlace::Trait, "1:1: non-item in item list *"},
      {"1", ItemPlace::Foreign, "1:1: non-item in item list *"},
      // Statements that are no items.
      {"m!(x);", ItemPlace::Statement, "1:1: expected item, found `m`"},
      {"const { 1 }", ItemPlace::Statement, "1:1: expected item, found keyword `const`"},
      {"", ItemPlace::Module, "none"},
  };
  // The place is passed along because it changes the result: a lone `1` is refused in other words
  // inside an impl than in a module.
  for (const Case& c : cases) EXPECT_EQ(first_item(c.source, c.place), c.read) << c.source;
}

// The fault read on past, if any, then the fault the reading stopped at, as
// `L:C: message`.
std::string faults(std::string_view source, ItemPlace place, Edition edition = Edition::k2021) {
  // Shares read_first with first_item, so both views of a source come from the same way of lexing
  // and reading.
  return read_first(source, place, edition,
                    [](const ItemRead& read, const TokenStream&) -> std::string {
                      auto at = [](const Error& e) {
                        return std::to_string(e.start.line) + ":" + std::to_string(e.start.column) +
                               ": " + e.message;
                      };
                      // At most one fault that was read past is kept, so the part before the bar
                      // holds a single message.
                      std::string out = read.recovered ? at(*read.recovered) + " | " : "";
                      // An error wins over a found item; `an item` appears when the read has no
                      // error, and `none` when it has neither.
                      return out + (read.error ? at(*read.error) : read.found ? "an item" : "none");
                    });
}

TEST(ItemReaderTest, WhereAKeywordIsLeftOutItGuessesWhichAsTheCompilerDoes) {
  struct Case {
    const char* source;
    ItemPlace place;
    const char* faults;
  };
  // The guess rests on what follows the name. Parentheses followed by a body or a return type
  // suggest `fn`, and a `self` parameter turns the wording to a method. Braces that start with
  // `a:` suggest `struct`, other contents `enum`, and empty braces leave both open. The fault is
  // placed at a plain `pub`, but after `pub(crate)` at the name: in `pub(crate) S(u8);` that is
  // column 12.
  const Case cases[] = {
      {"pub f() {}", ItemPlace::Module, "1:1: missing `fn` for function definition"},
      {"pub f() -> u8 { 0 }", ItemPlace::Module, "1:1: missing `fn` for function definition"},
      {"pub f(&'a mut self) {}", ItemPlace::Impl, "1:1: missing `fn` for method definition"},
      {"pub f(#[a] self: Box<Self>) {}", ItemPlace::Module,
       "1:1: missing `fn` for method definition"},
      {"pub f(&&self) {}", ItemPlace::Module, "1:1: missing `fn` for function definition"},
      {"pub f(self::X) {}", ItemPlace::Module, "1:1: missing `fn` for function definition"},
      {"pub f(*mut self) {}", ItemPlace::Module,
       "1:12: cannot pass `self` by raw pointer | 1:1: missing `fn` for method definition"},
      {"pub S { a: u8 }", ItemPlace::Module, "1:1: missing `struct` for struct definition"},
      {"pub S { pub a: u8 }", ItemPlace::Module, "1:1: missing `struct` for struct definition"},
      {"pub S { /// a\n a: u8 }", ItemPlace::Module, "1:1: missing `struct` for struct definition"},
      {"pub S { (a): u8 }", ItemPlace::Module, "1:1: missing `enum` for enum definition"},
      {"pub S { a::b }", ItemPlace::Module, "1:1: missing `enum` for enum definition"},
      {"pub S {}", ItemPlace::Module,
       "1:1: missing `enum` or `struct` for enum or struct definition"},
      {"pub S(u8);", ItemPlace::Module, "1:1: missing `struct` for struct definition"},
      {"pub S<T>;", ItemPlace::Module,
       "1:1: missing `fn` or `struct` for function or struct definition"},
      // `>>` is no `>`: the generics run on to the end.
      {"pub S<Vec<T>> {}", ItemPlace::Module,
       "1:1: missing `fn` or `struct` for function or struct definition"},
      {"pub S<T> { a: T }", ItemPlace::Module, "1:1: missing `struct` for struct definition"},
      {"pub f(self) x", ItemPlace::Module,
       "1:1: missing `fn` or `struct` for function or struct definition"},
      {"pub f -> u8", ItemPlace::Module, "1:1: visibility `pub` is not followed by an item"},
      // After `default` or another visibility, the error is at the name.
      {"pub default f() {}", ItemPlace::Module, "1:13: missing `fn` for function definition"},
      {"pub(crate) S(u8);", ItemPlace::Module,
       "1:12: missing `fn` or `struct` for function or struct definition"},
      {"f() {}", ItemPlace::Module, "1:1: missing `fn` for function definition"},
      {"S<T> {}", ItemPlace::Module,
       "1:1: missing `enum` or `struct` for enum or struct definition"},
      {"f() {}", ItemPlace::Impl, "1:1: missing `fn` for function definition"},
      {"f();", ItemPlace::Foreign,
       "1:1: missing `fn` or `struct` for function or struct definition"},
      {"f! {}", ItemPlace::Module, "an item"},
      {"f::g() {}", ItemPlace::Module, "1:5: expected one of `!` or `::`, found `(`"},
      // After `const`, only a `(`.
      {"const f() {}", ItemPlace::Module, "1:7: missing `fn` for function definition"},
      {"pub const f() {}", ItemPlace::Statement, "1:11: missing `fn` for function definition"},
      {"const S {}", ItemPlace::Module,
       "1:9: expected one of `:`, `;`, `<`, `=`, or `where`, found `{`"},
      // A keyword as the name is its error first.
      {"pub pub(crate) fn f() {}", ItemPlace::Module,
       "1:5: expected identifier, found keyword `pub` | "
       "1:1: missing `fn` or `struct` for function or struct definition"},
      {"pub default pub(crate) fn f() {}", ItemPlace::Module,
       "1:13: expected identifier, found keyword `pub` | "
       "1:13: missing `fn` or `struct` for function or struct definition"},
      {"default const pub(crate) fn f() {}", ItemPlace::Module,
       "1:15: expected identifier, found keyword `pub` | "
       "1:15: missing `fn` or `struct` for function or struct definition"},
      {"pub r#pub(crate) fn f() {}", ItemPlace::Module,
       "1:1: missing `fn` or `struct` for function or struct definition"},
      {"pub safe(crate) fn f() {}", ItemPlace::Module,
       "1:1: missing `fn` or `struct` for function or struct definition"},
  };
  // Uses `faults` and not first_item because some entries expect two messages, the one read past
  // and the one the reading stopped at.
  for (const Case& c : cases) EXPECT_EQ(faults(c.source, c.place), c.faults) << c.source;
  // A word is a keyword in the editions that reserve it.
  EXPECT_EQ(faults("pub async(crate) fn f() {}", ItemPlace::Module, Edition::k2015),
            "1:1: missing `fn` or `struct` for function or struct definition");
  // In 2021 `gen` is a fine name, so a single fault is left: the missing keyword.
  EXPECT_EQ(faults("pub gen(crate) fn f() {}", ItemPlace::Module, Edition::k2021),
            "1:1: missing `fn` or `struct` for function or struct definition");
  // In 2024 the same text gains a fault at column 5 for the reserved word, which is read past
  // before the missing keyword is reported at column 1.
  EXPECT_EQ(faults("pub gen(crate) fn f() {}", ItemPlace::Module, Edition::k2024),
            "1:5: expected identifier, found reserved keyword `gen` | "
            "1:1: missing `fn` or `struct` for function or struct definition");
}

TEST(ItemReaderTest, KeywordsInAnotherCaseAreTakenOnTheSecondLook) {
  struct Case {
    const char* source;
    const char* read;
    // Null where `read` already is the error, as there is then no recovery to check.
    const char* faults;
  };
  // The item is found with its full extent even though the case is wrong; the complaint is visible
  // through `faults` alone. In `ASYNC FN f() {}` both words are in the wrong case, but the kept
  // fault is the one for `async`, the first.
  const Case cases[] = {
      {"Fn f() {}", "fn f [Fn f() {}] body={",
       "1:1: keyword `fn` is written in the wrong case | an item"},
      {"ASYNC FN f() {}", "fn f [ASYNC FN f() {}] body={",
       "1:1: keyword `async` is written in the wrong case | an item"},
      {"async Safe fn f() {}", "fn f [async Safe fn f() {}] body={",
       "1:7: keyword `safe` is written in the wrong case | an item"},
      // A function's start on the first look: `fn` in the right case only.
      {"async const Fn f() {}",
       "1:7: expected one of `extern`, `fn`, `safe`, or `unsafe`, found keyword `const` *",
       nullptr},
      {"pub(crate) Struct S;", "struct S [pub(crate) Struct S;]",
       "1:12: keyword `struct` is written in the wrong case | an item"},
      {"Extern Crate core;", "extern crate [Extern Crate core;]",
       "1:1: keyword `extern` is written in the wrong case | an item"},
      {"Unsafe static S: u8 = 0;", "static S [Unsafe static S: u8 = 0;] value=[0]",
       "1:1: keyword `unsafe` is written in the wrong case | an item"},
      // Taken, then asked for in the right case.
      {"Trait T {}",
       "1:1: expected one of `#`, `async`, `auto`, `const`, `default`, `enum`, `extern`, `final`, "
       "`fn`, `gen`, `impl`, `macro_rules`, `macro`, `mod`, `pub`, `safe`, `static`, `struct`, "
       "`trait`, `type`, `unsafe`, or `use`, found `Trait` *",
       nullptr},
      {"PUB fn f() {}",
       "1:1: expected one of `#`, `async`, `auto`, `const`, `default`, `enum`, `extern`, `final`, "
       "`fn`, `gen`, `impl`, `macro_rules`, `macro`, `mod`, `pub`, `safe`, `static`, `struct`, "
       "`trait`, `type`, `unsafe`, or `use`, found `PUB` *",
       nullptr},
      // Not on the second look: after a plain `pub`, and words it never takes so.
      {"pub Fn f() {}", "1:1: visibility `pub` is not followed by an item *", nullptr},
      {"Impl S {}", "1:6: expected one of `!` or `::`, found `S` *", nullptr},
      {"Union U {}", "1:7: expected one of `!` or `::`, found `U` *", nullptr},
  };
  // Two reads of the same source: the first checks the extent, the second that the recovery was
  // noted and did not turn into the final error.
  for (const Case& c : cases) {
    EXPECT_EQ(first_item(c.source), c.read) << c.source;
    if (c.faults != nullptr) {
      EXPECT_EQ(faults(c.source, ItemPlace::Module), c.faults) << c.source;
    }
  }
}

TEST(ItemReaderTest, DefaultAndFinalAreTakenByFunctionsConstantsTypesAndImpls) {
  struct Case {
    const char* source;
    const char* faults;
  };
  // Where the kind does not take the word, the item is still read to its end and the fault is
  // placed at the word, not at the item's keyword. `final struct pub;` has two faults, a misplaced
  // `final` and a keyword as name, and just the name's is kept.
  const Case cases[] = {
      {"final fn f() {}", "an item"},
      {"pub(crate) final unsafe fn f() {}", "an item"},
      {"final const C: u8 = 0;", "an item"},
      {"final type A = u8;", "an item"},
      {"final impl S {}", "an item"},
      {"final struct S;", "1:1: a struct cannot be `final` | an item"},
      {"default struct S;", "1:1: a struct cannot be `default` | an item"},
      {"default mod m {}", "1:1: a module cannot be `default` | an item"},
      {"final use a::b;", "1:1: a `use` import cannot be `final` | an item"},
      {"final extern \"C\" {}", "1:1: an extern block cannot be `final` | an item"},
      {"final m! {}", "1:1: an item macro invocation cannot be `final` | an item"},
      {"default macro_rules! m {}", "1:1: a macro definition cannot be `default` | an item"},
      // A fault inside the item comes first.
      {"final struct pub;", "1:14: expected identifier, found keyword `pub` | an item"},
      // One of the two only, and nothing after it.
      {"default final fn f() {}", "1:1: `default` is not followed by an item"},
      {"final default fn f() {}", "1:15: expected one of `!` or `::`, found keyword `fn`"},
      {"final", "1:1: `final` is not followed by an item"},
      {"final f() {}", "1:7: missing `fn` for function definition"},
  };
  // The same fault text with and without an item after the bar tells a recovery from a stop, so
  // `final f() {}` must end in its error and not in `an item`.
  for (const Case& c : cases) EXPECT_EQ(faults(c.source, ItemPlace::Module), c.faults) << c.source;
}

TEST(ItemReaderTest, MacroCallPathsAndTokenDescriptions) {
  // Returns the number of records up to and including the `!`, which is also the index of the
  // macro's delimiter group, or 0 where no macro call starts.
  auto call = [](std::string_view source, Edition edition = Edition::k2021) {
    LexOptions options;
    options.allow_shebang = false;
    options.edition = edition;
    // Used below without a check, so a source passed here has to lex.
    Result<TokenStream> s = lex(source, options);
    SyntaxTree tree;
    tree.tokens = &*s;
    // Empty spans will do, as the result is a number and no error position is looked at.
    ParseContext context(Span{}, &tree);
    Reader reader(*s, Span{}, context);
    return peek_macro_call(reader, edition);
  };
  EXPECT_EQ(call("m!()"), 2u);
  // Punctuation counts by character: `:`, `:`, `a`, `:`, `:`, `m` and `!` make 7.
  EXPECT_EQ(call("::a::m![]"), 7u);
  EXPECT_EQ(call("crate::m! {}"), 5u);
  EXPECT_EQ(call("self::super::m!{}"), 8u);
  // The raw form is a name in any edition, whereas the bare `try` below depends on it.
  EXPECT_EQ(call("r#try!{}"), 2u);
  EXPECT_EQ(call("try!{}", Edition::k2015), 2u);
  EXPECT_EQ(call("try!{}", Edition::k2018), 0u);
  EXPECT_EQ(call("fn!{}"), 0u);
  // The `!` here is the first half of `!=`, and in the next line no group follows it; neither is a
  // call.
  EXPECT_EQ(call("m != x"), 0u);
  EXPECT_EQ(call("m! x"), 0u);

  struct Description {
    const char* token;
    const char* description;
  };
  // Joint punctuation is described as the whole operator, so `<<=` stays in one piece although it
  // is three records. The space in `+ +` keeps the second sign out. A group is described by its
  // opening delimiter alone, whatever it contains.
  const Description descriptions[] = {
      {"x", "`x`"},
      {"r#y", "`r#y`"},
      {"fn", "keyword `fn`"},
      {"gen", "reserved keyword `gen`"},
      {"_", "reserved identifier `_`"},
      {"'a", "`'a`"},
      {"1u8", "`1u8`"},
      {"\"s\"", "`\"s\"`"},
      {"::", "`::`"},
      {"->", "`->`"},
      {"...", "`...`"},
      {"..=", "`..=`"},
      {"..", "`..`"},
      {"<<=", "`<<=`"},
      {"+ +", "`+`"},
      {"/// d", "doc comment"},
      {"(x)", "`(`"},
      {"{}", "`{`"},
  };
  for (const Description& d : descriptions) {
    LexOptions options;
    options.allow_shebang = false;
    Result<TokenStream> s = lex(d.token, options);
    // Fatal, because the stream is dereferenced on the next line.
    ASSERT_TRUE(s.ok()) << d.token;
    // Index 0 is the first record. The edition is passed here and not taken from the lexer's
    // options; it is what makes `gen` a reserved keyword in the table.
    EXPECT_EQ(describe_token(*s, 0, Edition::k2024), d.description) << d.token;
  }
}

// The edition of the crate that holds `file`: its Cargo.toml's, 2015 when it
// names none.
Edition crate_edition(const std::filesystem::path& file) {
  // Climbs from the file's directory towards the root, so the nearest manifest decides. The loop
  // stops before the root directory itself, and at an empty path when the file was given relative
  // to the current directory.
  for (std::filesystem::path dir = file.parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    // A stream that did not open counts as no manifest here, and the climb goes on.
    std::ifstream in(dir / "Cargo.toml");
    if (!in) continue;
    std::string line;
    // Set anew for the manifest found, so one that names no edition gives 2015, while a file below
    // no manifest at all gives 2021 at the end.
    Edition edition = Edition::k2015;
    while (std::getline(in, line)) {
      const size_t at = line.find("edition = \"");
      // The first test wants the key at the very start of the line, which keeps out longer keys
      // that merely contain the word; the second wants the exact spacing of `edition = "`.
      if (line.rfind("edition", 0) == 0 && at != std::string::npos) {
        // The text searched for is 11 characters long, so for `edition = "2021"` the four
        // characters from position 11 are `2021`.
        parse_edition(line.substr(at + 11, 4), edition);
      }
    }
    // Returns after the first manifest, even if a directory further up has one that names another
    // edition.
    return edition;
  }
  return Edition::k2021;
}

// Failures are collected as text and reported at the end, so one unreadable item does not hide
// those in other files.
struct CorpusStats {
  size_t files = 0;
  size_t items = 0;
  std::vector<std::string> failures;
};

// Reads every item of the item lists of `s` (the whole file, and the
// bodies of modules, impls, traits and extern blocks in it).
void read_all_items(const std::filesystem::path& path, const TokenStream& s, Edition edition,
                    CorpusStats& stats) {
  // One tree and one context serve the whole file; what the tree gathers is thrown away between
  // items.
  SyntaxTree tree;
  tree.tokens = &s;
  ParseContext context(Span{}, &tree);
  struct Pending {
    Tok group;  // kNoToken: the file
    ItemPlace place;
  };
  // An explicit work list takes the place of recursion, so deeply nested modules cost no call
  // stack. The most recently found body is read first, which affects the order of failures and
  // nothing else.
  std::vector<Pending> work{{kNoToken, ItemPlace::Module}};
  while (!work.empty()) {
    // Copied before the pop, since a reference into the vector would dangle after it and after
    // later pushes.
    const Pending p = work.back();
    work.pop_back();
    Reader top(s, Span{}, context);
    // A group is entered by its record index in the whole stream, so nested lists need no reader
    // of their parent kept around.
    Reader r = p.group == kNoToken ? top.fork() : top.enter_group_at(p.group);
    // Inner attributes.
    while (r.peek_punct("#") && r.peek_punct("!", 1) && r.peek_group(Delimiter::Bracket, 2)) {
      // Steps over `#`, `!` and the bracket group, the three trees the condition has just seen.
      // They have to go first because an inner attribute belongs to the enclosing list and starts
      // no item.
      r.next();
      r.next();
      r.next();
    }
    while (!r.at_end()) {
      // Keeps the nodes from piling up over a large file. Nothing still needed is lost, as the
      // work list holds token indexes and not nodes.
      tree.nodes.clear();
      // Advances `r` past the item, which is what brings the loop to its end.
      const ItemRead read = read_item(r, ItemRules{edition, p.place});
      if (!read.found) {
        // A list that ends without an error is not a failure; there was just no further item.
        if (read.error) {
          stats.failures.push_back(path.string() + ":" + std::to_string(read.error->start.line) +
                                   ":" + std::to_string(read.error->start.column) + ": " +
                                   read.error->message);
        }
        // Gives up on this list alone, as there is no known place to resume after a failed read.
        // Lists already on the work list are still read.
        break;
      }
      ++stats.items;
      const ItemExtent& it = read.item;
      // The first test must come first, since kNoToken is no index to ask the stream about. `mod
      // m;` is an item without a body, and an opaque group has no contents to enter.
      if (it.body == kNoToken || s.tree(it.body).is_opaque()) continue;
      // The place pushed with each body selects the grammar for its items, so the functions of an
      // impl are not read by the rules of a module. Bodies of other kinds, such as functions, are
      // not entered, and items declared inside them are not counted.
      switch (it.kind) {
        case ItemKind::Mod:
          work.push_back({it.body, ItemPlace::Module});
          break;
        case ItemKind::Impl:
          work.push_back({it.body, ItemPlace::Impl});
          break;
        case ItemKind::Trait:
          work.push_back({it.body, ItemPlace::Trait});
          break;
        case ItemKind::ForeignMod:
          work.push_back({it.body, ItemPlace::Foreign});
          break;
        default:
          break;
      }
    }
  }
}

// Real code (the directory named by TAMBLOR_RUST_CORPUS, which
// tests/scripts/expand_corpus.sh names): every item of every item list
// reads, as the compiler reads them all (skipped when no corpus is named).
TEST(ItemReaderTest, ReadsEveryItemOfACorpus) {
  const char* dir = testing::rust_corpus_dir();
  // Skipped and not failed, so the suite also runs on a machine without a corpus.
  if (dir == nullptr) GTEST_SKIP() << "TAMBLOR_RUST_CORPUS is not a directory";
  CorpusStats stats;
  testing::for_each_rust_file(dir, [&](const std::filesystem::path& path, const std::string& text) {
    LexOptions options;
    // Has to be the crate's own edition: `async` or `try` used as a name is valid 2015 code and
    // would be a fault under a later one. The shebang option keeps its default here, as these are
    // whole files and not snippets.
    options.edition = crate_edition(path);
    Result<TokenStream> s = lex(text, options);
    // A file that is an expression (a literal `include!`d somewhere) holds
    // no items.
    if (!s || (s->record_count() > 0 && s->tree(0).is_literal())) return;
    // Counts the files whose items are read; those left out above, because they do not lex or
    // start with a literal, are not part of the number.
    ++stats.files;
    read_all_items(path, *s, options.edition, stats);
  });
  // Keeps an empty or mistyped directory from passing as a corpus without faults.
  EXPECT_GT(stats.files, 0u);
  // One reported failure per item list that could not be read to its end, with path, line and
  // column.
  for (const std::string& f : stats.failures) ADD_FAILURE() << f;
  std::cout << stats.files << " files, " << stats.items << " items read\n";
}

}  // namespace
}  // namespace tamblor::syntax
