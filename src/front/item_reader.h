// The item grammar: where each item of a module, an `impl`, a `trait`, an
// `extern` block or a block of statements starts and ends, what kind it is
// and which of its groups hold further items, read as the compiler's parser
// reads items, for the edition of the code. Bodies and other groups are
// stepped over by their extent, unopened; handlers themselves are read with
// FnItem (syntax/item.h), the macro's grammar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/opt.h"
#include "syntax/reader.h"
#include "tokens/edition.h"
#include "tokens/token_kinds.h"

namespace tamblor::syntax {

// What the compiler makes of a word in an edition (tokens/token_kinds.h).
using ::tamblor::word_class;
using ::tamblor::WordClass;

// How the compiler names the token `t` in "expected ..., found X": "`x`",
// "keyword `fn`", "reserved keyword `gen`", "doc comment", "`::`" for a
// run of joint punctuation it reads as one token.
std::string describe_token(const TokenStream& stream, Tok t, Edition edition);

// Where an item stands, which decides what may stand there.
enum class ItemPlace : uint8_t {
  Module,     // a file or a `mod` body: every item, macro calls included
  Impl,       // associated items
  Trait,      // associated items
  Foreign,    // the items of an `extern` block
  Statement,  // a block's statements: items but macro calls, which are statements
};

enum class ItemKind : uint8_t {
  Use,
  ExternCrate,
  Mod,         // `mod m;` or `mod m { ... }`
  ForeignMod,  // `extern "C" { ... }`
  Fn,
  Static,
  Const,
  ConstBlock,  // `const { ... }` at module level
  TypeAlias,
  Struct,
  Enum,
  Union,
  Trait,
  TraitAlias,
  Impl,
  MacroRules,  // `macro_rules! m { ... }`
  Macro,       // `macro m(...) { ... }`
  MacroCall,   // `path! { ... }`, `path!(...);`
};

// One item: its kind and its extent in the stream read.
struct ItemExtent {
  ItemKind kind = ItemKind::Use;
  // The first outer attribute (or the item's first token), and the first
  // token after the outer attributes.
  Tok begin = kNoToken;
  Tok after_attributes = kNoToken;
  uint32_t attribute_count = 0;
  // The item's name; kNoToken when it has none (`impl`, `use`, `const _`).
  Tok name = kNoToken;
  // The group of the item's contents: the items of a `mod`, an `impl`, a
  // `trait` or an `extern` block; a function's or a `const` block's block;
  // the tokens of a macro call or definition; the fields of a struct, an
  // enum or a union. kNoToken when there is none.
  Tok body = kNoToken;
  // A `const` or `static` item's value: its trees [value, value_end).
  Tok value = kNoToken;
  Tok value_end = kNoToken;
  // Just after the item (after its `;` or its closing brace).
  Tok end = kNoToken;
};

// What read_item found at a position.
struct ItemRead {
  // Whether an item was read; when it was not, `item` holds only where its
  // attributes are, and `error` the compiler's description of why no item
  // was read (none when there was nothing but the end of the trees).
  bool found = false;
  ItemExtent item;
  Opt<Error> error;
  // Whether `error` is worded as the compiler words that fault (no item
  // where one must stand); otherwise it is this reader's description of
  // where the grammar fails, which the compiler may word otherwise.
  bool compiler_wording = false;
  // A fault the compiler reports, in its words, and reads on past (a
  // qualifier out of order): the item was read all the same, or failed
  // later (`error`), after it.
  Opt<Error> recovered;
  // Its error code, if it has one.
  std::string recovered_code;
};

struct ItemRules {
  Edition edition = Edition::k2021;
  ItemPlace place = ItemPlace::Module;
};

// Reads one item (its outer attributes included) at `reader`, which moves
// past it. When no item can be read there, the reader is left where the
// item's grammar failed. Nodes the grammar adds to the reader's tree are
// scratch: the caller may drop them after each item.
ItemRead read_item(Reader& reader, const ItemRules& rules);

// The number of trees of a macro invocation's path and `!` at `reader`
// (`m!`, `::a::m!`, `crate::m!`) when a delimited group follows them, else
// 0. Paths name no keyword of `edition` but `crate`, `self`, `super` and
// `Self`.
size_t peek_macro_call(const Reader& reader, Edition edition);

}  // namespace tamblor::syntax
