// Types, paths, generic arguments and trait bounds: the nodes, their reading
// and their printing. Paths and types refer to each other, so they share one
// header.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "syntax/attr.h"
#include "syntax/containers.h"
#include "syntax/node.h"
#include "syntax/one_of.h"
#include "syntax/reader.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// `'a`, `'static`, `'_`.
struct Lifetime {
  Punct apostrophe;
  TokenTree ident;
  // The invisible group a macro_rules `$l:lifetime` fragment arrives in,
  // printed back whole; absent for a lifetime written in place.
  Opt<TokenTree> group;

  static Result<Lifetime> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

struct TypeSlice;
struct TypeArray;
struct TypePtr;
struct TypeReference;
struct TypeBareFn;
struct TypeNever;
struct TypeTuple;
struct TypePath;
struct TypeTraitObject;
struct TypeImplTrait;
struct TypeParen;
struct TypeGroup;
struct TypeInfer;
struct TypeMacro;
struct TypeVerbatim;

// The kinds of type, in the order of Type's alternatives.
enum class TypeKind : uint8_t {
  Slice,        // [T]
  Array,        // [T; N]
  Ptr,          // *const T, *mut T
  Reference,    // &'a mut T
  BareFn,       // for<'a> unsafe extern "C" fn(A) -> R
  Never,        // !
  Tuple,        // (A, B), ()
  Path,         // <T as Trait>::A, std::vec::Vec<u8>
  TraitObject,  // dyn A + B, or bare A + B
  ImplTrait,    // impl A + B
  Paren,        // (T)
  Group,        // a type in invisible delimiters
  Infer,        // _
  Macro,        // m!(...)
  Verbatim,     // tokens kept as they are
};

// A type: one of the kinds above.
class Type {
 public:
  using Variant = OwnedOneOf<TypeSlice, TypeArray, TypePtr, TypeReference, TypeBareFn, TypeNever,
                             TypeTuple, TypePath, TypeTraitObject, TypeImplTrait, TypeParen,
                             TypeGroup, TypeInfer, TypeMacro, TypeVerbatim>;

  // Holds one type node; copies copy the node.
  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, Type>) Type(T node) : v_(std::move(node)) {}
  Type(const Type&);
  Type(Type&&) noexcept;
  Type& operator=(const Type&);
  Type& operator=(Type&&) noexcept;
  ~Type();

  // Which node it holds.
  TypeKind kind() const { return static_cast<TypeKind>(v_.index()); }
  // The node of kind T, or null when the type is of another kind.
  template <class T>
  const T* as() const {
    return v_.template get_if<T>();
  }
  // The same, for changing the node.
  template <class T>
  T* as_mut() {
    return v_.template get_if<T>();
  }

  // A type where `A + B` is allowed (parameter and return types, generic
  // arguments, delimited types).
  static Result<Type> parse(Reader& reader);
  // A type that stops before a `+` (after `&` and `*const`, for instance).
  static Result<Type> parse_without_plus(Reader& reader);
  void to_tokens(TokenStream& out) const;

 private:
  Variant v_;
};

struct AngleBracketedArgs;
struct ParenthesizedArgs;

// The three forms of PathArguments.
enum class PathArgumentsKind : uint8_t { None, AngleBracketed, Parenthesized };

// The arguments of a path segment: none, `<...>` (or `::<...>`), or
// `(A, B) -> R`.
class PathArguments {
 public:
  // No arguments, or the ones given.
  PathArguments();
  PathArguments(AngleBracketedArgs args);
  PathArguments(ParenthesizedArgs args);
  PathArguments(const PathArguments&);
  PathArguments(PathArguments&&) noexcept;
  PathArguments& operator=(const PathArguments&);
  PathArguments& operator=(PathArguments&&) noexcept;
  ~PathArguments();

  // Which form, and its node (null when it is another form).
  PathArgumentsKind kind() const {
    return v_.empty() ? PathArgumentsKind::None : static_cast<PathArgumentsKind>(v_.index() + 1);
  }
  bool is_none() const { return kind() == PathArgumentsKind::None; }
  const AngleBracketedArgs* angle_bracketed() const;
  const ParenthesizedArgs* parenthesized() const;
  void to_tokens(TokenStream& out) const;

 private:
  // Empty for no arguments.
  OwnedOneOf<AngleBracketedArgs, ParenthesizedArgs> v_;
};

// One segment of a path, with its arguments: `Vec<u8>`.
struct PathSegment {
  // An identifier, `self`, `super`, `crate`, `Self` or `$crate`.
  TokenTree ident;
  PathArguments arguments;

  void to_tokens(TokenStream& out) const;
};

// How the segments of a path may take arguments.
enum class PathStyle : uint8_t {
  // In a type: `Vec<u8>`, `Vec::<u8>`, `Fn(u8) -> u8`.
  Type,
  // In a pattern or expression: only `Vec::<u8>`.
  Expr,
  // In a visibility: no arguments.
  Mod,
};

// `::a::b<T>::c`.
struct Path {
  Opt<Punct> leading_colon;
  // Separated by `::`.
  Punctuated<PathSegment> segments;

  // Reads a path whose segments take arguments as `style` allows.
  static Result<Path> parse(Reader& reader, PathStyle style = PathStyle::Type);
  void to_tokens(TokenStream& out) const;
};

// True when the next tokens can start a path: an identifier that may be a
// segment, `::` followed by one, or a `$p:path` fragment (an invisible group
// holding a path, read as a whole path of one segment: the group).
bool peek_path_start(const Reader& reader);

// The `<T as Trait>` of `<T as Trait>::A`. The trait's segments are the first
// `position` segments of the path that follows it.
struct QSelf {
  Punct lt;
  Type ty;
  Opt<TokenTree> as_kw;
  size_t position = 0;
  Punct gt;
};

// Reads a path, or a qualified path `<T as Trait>::a::b` (setting `qself`).
Result<Path> parse_qpath(Reader& reader, PathStyle style, Opt<QSelf>& qself);
// Prints a path with its qualified-self part.
void qpath_to_tokens(const Opt<QSelf>& qself, const Path& path, TokenStream& out);

// A lifetime parameter with its bounds.
struct LifetimeParam {
  List<Attribute> attrs;
  Lifetime lifetime;
  Opt<Punct> colon;
  // Separated by `+`.
  Punctuated<Lifetime> bounds;

  // `#[attr] 'a: 'b + 'c`.
  static Result<LifetimeParam> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

// `for<'a, 'b>`.
struct BoundLifetimes {
  TokenTree for_kw;
  Punct lt;
  Punctuated<LifetimeParam> lifetimes;
  Punct gt;

  static Result<BoundLifetimes> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

// `?Sized`, `for<'a> Fn(&'a u8)`, `(Trait)`, `~const Trait`, `async Fn()`.
struct TraitBound {
  // Set when the bound is written in parentheses.
  Opt<Delim> paren;
  Opt<BoundLifetimes> lifetimes;
  // `?`, `~` `const`, `const`, `async`, in the order written.
  List<TokenTree> modifiers;
  Path path;

  void to_tokens(TokenStream& out) const;
};

// `use<'a, T>`, kept as read.
struct PreciseCapture {
  List<TokenTree> tokens;

  void to_tokens(TokenStream& out) const;
};

// The kinds of bound, in the order of TypeParamBound's alternatives.
enum class TypeParamBoundKind : uint8_t { Lifetime, Trait, PreciseCapture };

// One bound: `'a`, a trait, or `use<...>`.
struct TypeParamBound {
  OneOf<Lifetime, TraitBound, PreciseCapture> v;

  // Which kind it is.
  TypeParamBoundKind kind() const { return static_cast<TypeParamBoundKind>(v.index()); }
  static Result<TypeParamBound> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

// True when the next tokens can start a bound.
bool peek_bound_start(const Reader& reader);
// True at `for<`, the lifetimes of a higher-ranked bound or type.
bool peek_bound_lifetimes(const Reader& reader);
// True at a bound's modifier: `?`, `~const`, `const` or `async`.
bool peek_modifier(const Reader& reader);
// `for<'a>`, modifiers and a path: a trait bound without parentheses.
Result<TraitBound> parse_trait_bound(Reader& reader);
// Bounds separated by `+` (a trailing `+` is allowed). With `allow_plus`
// false, exactly one bound is read. At least one bound is required unless
// `allow_empty`.
Result<Punctuated<TypeParamBound>> parse_bounds(Reader& reader, bool allow_plus, bool allow_empty);

// A const generic argument: a literal, `-` and a literal, `true`, `false`, a
// block `{ ... }` (kept whole), or a `$x:literal`, `$b:block` or `$e:expr`
// fragment holding one of these (the invisible group, kept whole).
struct ConstArg {
  List<TokenTree> tokens;

  void to_tokens(TokenStream& out) const;
};

// True when the next tokens start a const argument.
bool peek_const_arg(const Reader& reader);
// Reads one const argument; fails when none starts here.
Result<ConstArg> parse_const_arg(Reader& reader);

// `Item = u8`, `Item<'a> = &'a u8`, `N = 3`.
struct Binding {
  TokenTree ident;
  // Angle-bracketed arguments of the associated item, or none.
  PathArguments generics;
  Punct eq;
  OneOf<Type, ConstArg> value;

  void to_tokens(TokenStream& out) const;
};

// `Item: Copy + Send`.
struct Constraint {
  TokenTree ident;
  PathArguments generics;
  Punct colon;
  Punctuated<TypeParamBound> bounds;

  void to_tokens(TokenStream& out) const;
};

// The kinds of generic argument, in the order of GenericArgument's
// alternatives.
enum class GenericArgumentKind : uint8_t { Lifetime, Type, Const, Binding, Constraint };

// One argument between `<` and `>`.
struct GenericArgument {
  OneOf<Lifetime, Type, ConstArg, Binding, Constraint> v;

  // Which kind it is, and that node (null when it is another kind).
  GenericArgumentKind kind() const { return static_cast<GenericArgumentKind>(v.index()); }
  const Lifetime* lifetime() const { return v.get_if<Lifetime>(); }
  const Type* type() const { return v.get_if<Type>(); }
  const ConstArg* const_arg() const { return v.get_if<ConstArg>(); }
  const Binding* binding() const { return v.get_if<Binding>(); }
  const Constraint* constraint() const { return v.get_if<Constraint>(); }

  static Result<GenericArgument> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

// `<'a, T, N = 3>`, or the turbofish `::<T>`.
struct AngleBracketedArgs {
  Opt<Punct> colon2;
  Punct lt;
  Punctuated<GenericArgument> args;
  Punct gt;

  void to_tokens(TokenStream& out) const;
};

// Absent, or `-> Type`.
struct ReturnType {
  Opt<Punct> arrow;
  Opt<Type> ty;

  // Whether `-> Type` is written.
  bool present() const { return ty.has_value(); }
  // `allow_plus` decides how the type after `->` ends.
  static Result<ReturnType> parse(Reader& reader, bool allow_plus);
  void to_tokens(TokenStream& out) const;
};

// `(A, B) -> R` of `Fn(A, B) -> R`, optionally written `::(A, B)`.
struct ParenthesizedArgs {
  Opt<Punct> colon2;
  Delim paren;
  Punctuated<Type> inputs;
  ReturnType output;

  void to_tokens(TokenStream& out) const;
};

// `extern` with an optional ABI string.
struct Abi {
  TokenTree extern_kw;
  // The string literal, or the invisible group of a fragment holding it.
  Opt<TokenTree> name;

  // Reads `extern` and a following string literal, if any.
  static Result<Abi> parse(Reader& reader);
  void to_tokens(TokenStream& out) const;
};

// `[T]`.
struct TypeSlice {
  Delim brackets;
  Type elem;
  void to_tokens(TokenStream& out) const;
};

// `[T; N]`.
struct TypeArray {
  Delim brackets;
  Type elem;
  Punct semi;
  // The length expression, kept as read.
  List<TokenTree> len;
  void to_tokens(TokenStream& out) const;
};

// `*const T`, `*mut T`.
struct TypePtr {
  Punct star;
  // `const` or `mut`.
  TokenTree mutability;
  Type elem;
  void to_tokens(TokenStream& out) const;
};

// `&'a mut T`; the lifetime and `mut` may be absent.
struct TypeReference {
  Punct amp;
  Opt<Lifetime> lifetime;
  Opt<TokenTree> mut_kw;
  Type elem;
  void to_tokens(TokenStream& out) const;
};

// One parameter of a function pointer type: `u8`, `name: u8`, `_: u8`, or
// the variadic `...` (with an optional name).
struct BareFnArg {
  List<Attribute> attrs;
  Opt<TokenTree> name;
  Opt<Punct> colon;
  // Absent for the variadic marker.
  Opt<Type> ty;
  Opt<Punct> dots;

  // The variadic marker `...`.
  bool is_variadic() const { return dots.has_value(); }
  void to_tokens(TokenStream& out) const;
};

// A function pointer type: `for<'a> unsafe extern "C" fn(A) -> R`.
struct TypeBareFn {
  Opt<BoundLifetimes> lifetimes;
  Opt<TokenTree> unsafe_kw;
  Opt<Abi> abi;
  TokenTree fn_kw;
  Delim paren;
  Punctuated<BareFnArg> inputs;
  ReturnType output;
  void to_tokens(TokenStream& out) const;
};

// `!`.
struct TypeNever {
  Punct bang;
  void to_tokens(TokenStream& out) const;
};

// `(A, B)`, `(A,)`, `()`.
struct TypeTuple {
  Delim paren;
  Punctuated<Type> elems;
  void to_tokens(TokenStream& out) const;
};

// A path type, possibly qualified: `Vec<u8>`, `<T as Trait>::A`.
struct TypePath {
  Opt<QSelf> qself;
  Path path;
  void to_tokens(TokenStream& out) const;
};

// `dyn A + B`, or a bare `A + B`.
struct TypeTraitObject {
  // Absent for a bare trait object (`Trait + Send`).
  Opt<TokenTree> dyn_kw;
  Punctuated<TypeParamBound> bounds;
  void to_tokens(TokenStream& out) const;
};

// `impl A + B`.
struct TypeImplTrait {
  TokenTree impl_kw;
  Punctuated<TypeParamBound> bounds;
  void to_tokens(TokenStream& out) const;
};

// `(T)`.
struct TypeParen {
  Delim paren;
  Type elem;
  void to_tokens(TokenStream& out) const;
};

// A type in invisible delimiters, as a `$t:ty` fragment arrives.
struct TypeGroup {
  Delim group;
  Type elem;
  void to_tokens(TokenStream& out) const;
};

// `_`.
struct TypeInfer {
  TokenTree underscore;
  void to_tokens(TokenStream& out) const;
};

// `m!(...)`; the macro's group is kept whole.
struct TypeMacro {
  Path path;
  Punct bang;
  TokenTree group;
  void to_tokens(TokenStream& out) const;
};

// A type kept as its tokens, not read further.
struct TypeVerbatim {
  List<TokenTree> tokens;
  void to_tokens(TokenStream& out) const;
};

}  // namespace tamblor::syntax
