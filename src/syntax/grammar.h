// The reader's grammar below items: types, paths, generic arguments, bounds,
// patterns and attributes. Each parse reads one construct from the reader's
// position, leaves what follows unread, and adds its nodes to the parse's
// tree (syntax/tree.h); it fails with the reader's error at the token where
// the grammar fails.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "syntax/descent.h"
#include "syntax/reader.h"
#include "syntax/tree.h"

namespace tamblor::syntax {

// How the segments of a path may take arguments.
enum class PathStyle : uint8_t {
  // In a type: `Vec<u8>`, `Vec::<u8>`, `Fn(u8) -> u8`.
  Type,
  // In a pattern or expression: only `Vec::<u8>`.
  Expr,
  // In a visibility: no arguments.
  Mod,
};

// --- Types (a Type node).

// A type where `A + B` is allowed (parameter and return types, generic
// arguments, delimited types), or one that stops before a `+` (after `&` and
// `*const`, for instance).
Result<NodeId> parse_type(Reader& reader, bool allow_plus = true);

// --- Paths.

// True when the next tokens can start a path: an identifier that may be a
// segment, or `::` followed by one.
bool peek_path_start(const Reader& reader);
// A path whose segments take arguments as `style` allows (a Path node).
Result<NodeId> parse_path(Reader& reader, PathStyle style);
// A path, or a qualified path `<T as Trait>::a::b`: for a qualified one a
// Type node for `T` and then the Path node. Sets `*qualified`, and
// `*position` to the number of segments that are the trait's.
Result<NodeId> parse_qpath(Reader& reader, PathStyle style, bool* qualified, uint32_t* position);

// `'a`, `'static`, `'_` (no node); returns its first token.
Result<Tok> parse_lifetime(Reader& reader);
// Takes the lifetime that peek_lifetime() found.
void take_lifetime(Reader& reader);
// Absent, or `-> Type` (a ReturnType node); `allow_plus` decides how the
// type after `->` ends.
Result<NodeId> parse_return_type(Reader& reader, bool allow_plus);
// One argument between `<` and `>` (a GenericArgument node).
Result<NodeId> parse_generic_argument(Reader& reader);
// True when the next tokens start a const argument: a literal, `-` and a
// literal, `true`, `false`, or a block.
bool peek_const_arg(const Reader& reader);
// Reads one const argument (no node); fails when none starts here.
Result<Tok> parse_const_arg(Reader& reader);
// `extern` with an optional ABI string; returns the string's token or
// kNoToken.
Result<Tok> parse_abi(Reader& reader);

// --- Bounds.

// True when the next tokens can start a bound.
bool peek_bound_start(const Reader& reader);
// True at `for<`, the lifetimes of a higher-ranked bound or type.
bool peek_bound_lifetimes(const Reader& reader);
// True at a bound's modifier: `?`, `!`, `~const`, `[const]`, `const`, or
// `async` before a bound.
bool peek_modifier(const Reader& reader);
// `for<'a, 'b>`.
Result<Tok> parse_bound_lifetimes(Reader& reader);
// `#[attr] 'a: 'b + 'c`.
Result<Tok> parse_lifetime_param(Reader& reader);
// `for<'a>`, modifiers and a path: a trait bound without parentheses.
Result<Tok> parse_trait_bound(Reader& reader);
// Bounds separated by `+` (a trailing `+` is allowed). With `allow_plus`
// false, exactly one bound is read. At least one bound is required unless
// `allow_empty`.
Result<Tok> parse_bounds(Reader& reader, bool allow_plus, bool allow_empty);

// --- Patterns (a Pat node).

// A pattern without a top-level `|`, as a function parameter has it; or one
// that may be `A | B`, as inside delimiters.
Result<NodeId> parse_pat(Reader& reader);
Result<NodeId> parse_pat_multi(Reader& reader);

// --- Parts of items.

// `pub`, `pub(crate)`, `pub(in path)` or nothing (a Visibility node).
Result<NodeId> parse_visibility(Reader& reader);
// `<...>`, generic parameters (a Generics node), when the next token is `<`;
// otherwise reads nothing and gives kNoNode.
Result<NodeId> parse_generics(Reader& reader);
// `where` and zero or more predicates, up to a brace group, a `;` or a `=`
// (a WhereClause node).
Result<NodeId> parse_where_clause(Reader& reader);

// --- Attributes (no node): `#[...]` (outer) and `#![...]` (inner), zero or
// more; the bracket group is kept whole. Return how many were read.
Result<uint32_t> parse_outer_attributes(Reader& reader);
Result<uint32_t> parse_inner_attributes(Reader& reader);

// --- The same parses as steps of a descent (syntax/descent.h), for the
// parses that nest them.
namespace descent {

Descent<NodeId> parse_type(Reader& reader, bool allow_plus = true);
Descent<NodeId> parse_path(Reader& reader, PathStyle style);
Descent<NodeId> parse_qpath(Reader& reader, PathStyle style, bool* qualified, uint32_t* position);
Descent<NodeId> parse_return_type(Reader& reader, bool allow_plus);
Descent<NodeId> parse_generic_argument(Reader& reader);
Descent<Tok> parse_trait_bound(Reader& reader);
Descent<Tok> parse_bounds(Reader& reader, bool allow_plus, bool allow_empty);
Descent<NodeId> parse_pat(Reader& reader);
Descent<NodeId> parse_pat_multi(Reader& reader);

}  // namespace descent
}  // namespace tamblor::syntax
