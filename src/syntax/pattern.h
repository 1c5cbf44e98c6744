// Patterns, as function parameters allow them.
#pragma once

#include <cstdint>
#include <type_traits>

#include "syntax/containers.h"
#include "syntax/node.h"
#include "syntax/one_of.h"
#include "syntax/reader.h"
#include "syntax/types.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

struct PatIdent;
struct PatWild;
struct PatRest;
struct PatTuple;
struct PatStruct;
struct PatTupleStruct;
struct PatSlice;
struct PatReference;
struct PatLit;
struct PatRange;
struct PatPath;
struct PatOr;
struct PatParen;
struct PatMacro;
struct PatBox;
struct PatGroup;

// The kinds of pattern, in the order of Pat's alternatives.
enum class PatKind : uint8_t {
  Ident,        // ref mut x @ sub
  Wild,         // _
  Rest,         // ..
  Tuple,        // (a, b)
  Struct,       // S { a, .. } (the braces are kept whole)
  TupleStruct,  // Some(x)
  Slice,        // [a, .., b]
  Reference,    // &mut x
  Lit,          // 1, -1, "s", true
  Range,        // 1..=5, ..=5, 5..
  Path,         // None, <T>::C
  Or,           // A | B (inside delimiters only)
  Paren,        // (x)
  Macro,        // m!(...)
  Box,          // box x
  Group,        // a pattern in invisible delimiters
};

// A pattern: one of the node types below, owned; copies copy the node.
class Pat {
 public:
  using Variant = OwnedOneOf<PatIdent, PatWild, PatRest, PatTuple, PatStruct, PatTupleStruct,
                             PatSlice, PatReference, PatLit, PatRange, PatPath, PatOr, PatParen,
                             PatMacro, PatBox, PatGroup>;

  // Holds one pattern node.
  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, Pat>) Pat(T node) : v_(std::move(node)) {}
  Pat(const Pat&);
  Pat(Pat&&) noexcept;
  Pat& operator=(const Pat&);
  Pat& operator=(Pat&&) noexcept;
  ~Pat();

  // Which node it holds, and that node (null when it is another kind).
  PatKind kind() const { return static_cast<PatKind>(v_.index()); }
  template <class T>
  const T* as() const {
    return v_.template get_if<T>();
  }

  // A pattern without a top-level `|`, as a function parameter has it.
  static Result<Pat> parse(Reader& reader);
  // A pattern that may be `A | B`, as inside delimiters.
  static Result<Pat> parse_multi(Reader& reader);
  void to_tokens(TokenStream& out) const;

 private:
  Variant v_;
};

// `ref mut x @ sub`: a binding, with its optional subpattern.
struct PatIdent {
  Opt<TokenTree> ref_kw;
  Opt<TokenTree> mut_kw;
  TokenTree ident;
  Opt<Punct> at;
  Opt<Pat> subpat;
  void to_tokens(TokenStream& out) const;
};

// `_`.
struct PatWild {
  TokenTree underscore;
  void to_tokens(TokenStream& out) const;
};

// `..`.
struct PatRest {
  Punct dots;
  void to_tokens(TokenStream& out) const;
};

// `(a, b)`, `(a,)`, `()`.
struct PatTuple {
  Delim paren;
  Punctuated<Pat> elems;
  void to_tokens(TokenStream& out) const;
};

// `Path { ... }`; the braces stay one group, not read into.
struct PatStruct {
  Opt<QSelf> qself;
  Path path;
  TokenTree braces;
  void to_tokens(TokenStream& out) const;
};

// `Path(a, b)`.
struct PatTupleStruct {
  Opt<QSelf> qself;
  Path path;
  Delim paren;
  Punctuated<Pat> elems;
  void to_tokens(TokenStream& out) const;
};

// `[a, .., b]`.
struct PatSlice {
  Delim brackets;
  Punctuated<Pat> elems;
  void to_tokens(TokenStream& out) const;
};

// `&x`, `&mut x`.
struct PatReference {
  Punct amp;
  Opt<TokenTree> mut_kw;
  Pat pat;
  void to_tokens(TokenStream& out) const;
};

// A literal: `1`, `-1`, `"s"`, `true`.
struct PatLit {
  // The literal, with a leading `-` when negative.
  List<TokenTree> tokens;
  void to_tokens(TokenStream& out) const;
};

// `a..b`, `a..=b`, `..=b`, `a..`: either end may be absent.
struct PatRange {
  Opt<Pat> start;
  // `..`, `..=` or `...`.
  Punct limits;
  Opt<Pat> end;
  void to_tokens(TokenStream& out) const;
};

// A path: `None`, `<T>::C`.
struct PatPath {
  Opt<QSelf> qself;
  Path path;
  void to_tokens(TokenStream& out) const;
};

// `A | B`, with an optional leading `|`.
struct PatOr {
  Opt<Punct> leading_vert;
  // Separated by `|`.
  Punctuated<Pat> cases;
  void to_tokens(TokenStream& out) const;
};

// `(x)`.
struct PatParen {
  Delim paren;
  Pat pat;
  void to_tokens(TokenStream& out) const;
};

// `m!(...)`; the macro's group is kept whole.
struct PatMacro {
  Path path;
  Punct bang;
  TokenTree group;
  void to_tokens(TokenStream& out) const;
};

// `box x`.
struct PatBox {
  TokenTree box_kw;
  Pat pat;
  void to_tokens(TokenStream& out) const;
};

// A pattern in invisible delimiters, as a `$p:pat` fragment arrives.
struct PatGroup {
  Delim group;
  // The pattern inside; for an `$e:expr` fragment that is no pattern, a
  // PatLit holding its tokens as they are.
  Pat pat;
  void to_tokens(TokenStream& out) const;
};

}  // namespace tamblor::syntax
