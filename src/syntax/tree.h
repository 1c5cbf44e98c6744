// The syntax tree the reader builds: one flat array of small nodes, in the
// order their tokens come, each naming its tokens by index into the stream
// that was read. A node's tokens are the contiguous records [begin, end) of
// that stream, so printing a node is copying that range, and its children
// are the nodes that follow it up to `next`, as a group's contents follow
// its record in a token stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/list.h"
#include "base/span.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// A token: the index of its record in the stream being read.
using Tok = uint32_t;
// A node: its index in the tree, a type of its own so that a token's index
// and a node's never take each other's place. Node ids compare as their
// indices do.
enum class NodeId : uint32_t {};
inline constexpr Tok kNoToken = UINT32_MAX;
inline constexpr NodeId kNoNode = NodeId{UINT32_MAX};

// The index of `id` in the tree's nodes, and the id of the node at `index`.
constexpr uint32_t index_of(NodeId id) { return static_cast<uint32_t>(id); }
constexpr NodeId node_at(size_t index) { return NodeId{static_cast<uint32_t>(index)}; }
// The node just after `id`: its first child when it has children.
constexpr NodeId after(NodeId id) { return NodeId{index_of(id) + 1}; }

// What a node is. `sub` says which kind of it (the enumerations below).
enum class NodeKind : uint8_t {
  Visibility,       // sub: VisibilityKind
  Generics,         // children: GenericParam
  GenericParam,     // sub: GenericParamKind
  WhereClause,      // children: WherePredicate
  WherePredicate,   // sub: WherePredicateKind
  Params,           // a parameter list's contents; children: FnArg
  FnArg,            // sub: FnArgKind
  Pat,              // sub: PatKind
  Type,             // sub: TypeKind
  Path,             // children: PathSegment
  PathSegment,      // children: PathArguments
  PathArguments,    // sub: PathArgumentsKind
  GenericArgument,  // sub: GenericArgumentKind
  ReturnType,       // children: Type when present
};

// The three forms of visibility.
enum class VisibilityKind : uint8_t {
  Inherited,   // nothing written
  Public,      // pub
  Restricted,  // pub(crate), pub(self), pub(super), pub(in path)
};

// The kinds of generic parameter.
enum class GenericParamKind : uint8_t { Lifetime, Type, Const };

// The kinds of where predicate.
enum class WherePredicateKind : uint8_t { Lifetime, Type };

// The kinds of parameter.
enum class FnArgKind : uint8_t { Receiver, Typed, BareType, Variadic };

// The kinds of pattern.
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

// The kinds of type.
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

// The three forms of a path segment's arguments.
enum class PathArgumentsKind : uint8_t { None, AngleBracketed, Parenthesized };

// The kinds of generic argument.
enum class GenericArgumentKind : uint8_t { Lifetime, Type, Const, Binding, Constraint };

// One node (20 bytes).
struct Node {
  NodeKind kind;
  uint8_t sub;
  // Bits that some kinds use (below).
  uint8_t flags;
  uint8_t unused;
  // The node's tokens: records [begin, end) of the stream.
  Tok begin;
  Tok end;
  // The index just after this node's subtree: its next sibling's.
  NodeId next;
  // Pat (identifier): the identifier. FnArg (variadic): the first dot of
  // `...`. Type (qualified path): how many of the path's segments are the
  // trait's.
  uint32_t extra;

  // FnArg (receiver): `&self` and its variants; a lifetime; `mut`.
  static constexpr uint8_t kByReference = 1;
  static constexpr uint8_t kHasLifetime = 2;
  static constexpr uint8_t kMut = 4;
  // Path: written with a leading `::` (for `<T>::A`, the `::` after `>`).
  static constexpr uint8_t kLeadingColon = 1;
  // Type (path): qualified, `<T as Trait>::A` (its first child is T).
  static constexpr uint8_t kQualified = 1;
  // Visibility: arrived in invisible delimiters (`$vis:vis`).
  static constexpr uint8_t kInGroup = 2;
};

// The nodes of one parse, over the stream it read.
struct SyntaxTree {
  const TokenStream* tokens = nullptr;
  List<Node> nodes;

  Node& operator[](NodeId id) { return nodes[index_of(id)]; }
  const Node& operator[](NodeId id) const { return nodes[index_of(id)]; }
};

// A node of a tree, or none: a cheap handle that the typed views below
// refine. Valid while the tree and its stream live.
class NodeRef {
 public:
  NodeRef() = default;
  NodeRef(const SyntaxTree* tree, NodeId id) : tree_(tree), id_(id) {}

  explicit operator bool() const { return id_ != kNoNode; }
  const SyntaxTree* tree() const { return tree_; }
  NodeId id() const { return id_; }
  const Node& node() const { return (*tree_)[id_]; }
  NodeKind kind() const { return node().kind; }
  uint8_t sub() const { return node().sub; }
  bool has_flag(uint8_t flag) const { return (node().flags & flag) != 0; }
  // The node's tokens.
  TokenView tokens() const { return TokenView(tree_->tokens, node().begin, node().end); }
  const TokenStream& stream() const { return *tree_->tokens; }

  // Children, in order.
  NodeRef first_child() const;
  // The node after this one's subtree: the next sibling when the parent's
  // subtree goes on (the caller bounds the walk by the parent's `next`).
  NodeRef next_sibling() const;
  size_t child_count() const;
  // The child at `i`, or none.
  NodeRef child(size_t i) const;
  // The last child, or none.
  NodeRef last_child() const;
  // The first child of `kind`, or none.
  NodeRef child_of_kind(NodeKind kind) const;

 protected:
  const SyntaxTree* tree_ = nullptr;
  NodeId id_ = kNoNode;
};

// The node span: the span of the first top-level tree of the node's tokens
// that has a source position (a group counts as one tree with its whole
// span), or `call_site` when there is none. A path is read with its own
// separators only (see path_span in tree.cc).
Span node_span(NodeRef node, Span call_site);
// The same rule over any trees.
Span first_source_span(TokenView tokens, Span call_site);

// --- Typed views.

class Type;

// `::a::b<T>::c`; in a qualified path `<T as a::Tr>::c`, the trait's
// segments and then the rest.
class Path : public NodeRef {
 public:
  using NodeRef::NodeRef;
  Path(NodeRef n) : NodeRef(n) {}
  bool has_leading_colon() const { return has_flag(Node::kLeadingColon); }
  size_t segment_count() const { return child_count(); }
  class PathSegment segment(size_t i) const;
  class PathSegment last_segment() const;
};

// The arguments of a path segment: none, `<...>` (or `::<...>`), or
// `(A, B) -> R`.
class PathArguments : public NodeRef {
 public:
  using NodeRef::NodeRef;
  PathArguments(NodeRef n) : NodeRef(n) {}
  PathArgumentsKind kind() const { return static_cast<PathArgumentsKind>(sub()); }
  bool is_none() const { return kind() == PathArgumentsKind::None; }
  // The angle-bracketed form, or none.
  class AngleBracketedArgs angle_bracketed() const;
};

// One segment of a path, with its arguments: `Vec<u8>`.
class PathSegment : public NodeRef {
 public:
  using NodeRef::NodeRef;
  PathSegment(NodeRef n) : NodeRef(n) {}
  // An identifier, `self`, `super`, `crate`, `Self` or `$crate`.
  TokenTree ident() const { return stream().tree(node().begin); }
  PathArguments arguments() const { return PathArguments(first_child()); }
};

// One argument between `<` and `>`.
class GenericArgument : public NodeRef {
 public:
  using NodeRef::NodeRef;
  GenericArgument(NodeRef n) : NodeRef(n) {}
  GenericArgumentKind kind() const { return static_cast<GenericArgumentKind>(sub()); }
  // The type of a type argument, or none.
  Type type() const;
};

// `<'a, T, N = 3>`, or the turbofish `::<T>`.
class AngleBracketedArgs : public PathArguments {
 public:
  using PathArguments::PathArguments;
  AngleBracketedArgs(NodeRef n) : PathArguments(n) {}
  size_t size() const { return child_count(); }
  bool empty() const { return !first_child(); }
  GenericArgument arg(size_t i) const { return GenericArgument(child(i)); }
};

// A type: one of the TypeKind kinds.
class Type : public NodeRef {
 public:
  using NodeRef::NodeRef;
  Type(NodeRef n) : NodeRef(n) {}
  TypeKind kind() const { return static_cast<TypeKind>(sub()); }
  // A path type: whether it is qualified, and its path.
  bool is_qualified() const { return has_flag(Node::kQualified); }
  // How many of a qualified path's segments are the trait's.
  size_t qself_position() const { return node().extra; }
  Path path() const { return Path(child_of_kind(NodeKind::Path)); }
  // The type inside a group, parentheses, a reference, a slice...: the
  // first child type, or none.
  Type elem() const { return Type(child_of_kind(NodeKind::Type)); }
};

// A pattern: one of the PatKind kinds.
class Pat : public NodeRef {
 public:
  using NodeRef::NodeRef;
  Pat(NodeRef n) : NodeRef(n) {}
  PatKind kind() const { return static_cast<PatKind>(sub()); }
  // An identifier pattern's identifier (after `ref` and `mut`).
  TokenTree ident() const { return stream().tree(node().extra); }
};

// One element of a parameter list.
class FnArg : public NodeRef {
 public:
  using NodeRef::NodeRef;
  FnArg(NodeRef n) : NodeRef(n) {}
  FnArgKind kind() const { return static_cast<FnArgKind>(sub()); }
  // A typed parameter's pattern and type; a bare type; else none.
  Pat pat() const { return Pat(child_of_kind(NodeKind::Pat)); }
  Type type() const { return Type(child_of_kind(NodeKind::Type)); }
  // A receiver's form.
  bool by_reference() const { return has_flag(Node::kByReference); }
  bool has_lifetime() const { return has_flag(Node::kHasLifetime); }
  bool is_mut() const { return has_flag(Node::kMut); }
  // The first dot of a variadic marker.
  Tok dots() const { return node().extra; }
};

// Absent, or `-> Type`.
class ReturnType : public NodeRef {
 public:
  using NodeRef::NodeRef;
  ReturnType(NodeRef n) : NodeRef(n) {}
  bool present() const { return static_cast<bool>(first_child()); }
  Type type() const { return Type(first_child()); }
};

}  // namespace tamblor::syntax
