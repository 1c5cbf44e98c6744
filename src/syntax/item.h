// Function items: attributes, visibility, signature, parameters and body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "base/span.h"
#include "syntax/reader.h"
#include "syntax/tree.h"
#include "tokens/token_stream.h"

namespace tamblor::syntax {

// `pub`, `pub(...)`, or nothing.
class Visibility : public NodeRef {
 public:
  using NodeRef::NodeRef;
  VisibilityKind kind() const { return static_cast<VisibilityKind>(sub()); }
  // Whether it came in invisible delimiters, as a `$vis:vis` fragment.
  bool in_group() const { return has_flag(Node::kInGroup); }
};

// Everything of a function item from its qualifiers to its where clause:
// `const async unsafe extern "C" fn name<...>(...) -> R where ...`. Tokens
// that are not written are kNoToken, nodes kNoNode.
struct Signature {
  Tok const_kw = kNoToken;
  Tok async_kw = kNoToken;
  Tok unsafe_kw = kNoToken;
  Tok extern_kw = kNoToken;
  // The ABI string after `extern`.
  Tok abi_name = kNoToken;
  Tok fn_kw = kNoToken;
  Tok ident = kNoToken;
  // The Generics node when `<...>` is written.
  NodeId generics = kNoNode;
  // The parameter list's parenthesis group, and its Params node, whose
  // children are the parameters in order (a `...` too, the variadic marker
  // or not; a trailing comma adds none).
  Tok paren = kNoToken;
  NodeId params = kNoNode;
  // The ReturnType node.
  NodeId output = kNoNode;
  // The WhereClause node when `where` is written.
  NodeId where_clause = kNoNode;
};

// A function item with its body. The body is kept as the brace group it was
// read as (or the invisible group around it, for a macro_rules `$b:block`),
// never entered, so it may be an opaque group. The item refers to the
// stream it was read from, which must outlive it.
class FnItem {
 public:
  // Reads `input` whole as one function item: the whole-input parse.
  // `input` is a stream or sibling trees of one (see syntax/parse.h).
  static Result<FnItem> parse_whole(TokenView input, Span call_site);
  // Reads one function item at `reader`, whose tree receives its nodes;
  // the item keeps a copy of them.
  static Result<FnItem> parse(Reader& reader);

  // The stream, the item's tokens and the nodes.
  const TokenStream& stream() const { return *tree_.tokens; }
  TokenView tokens() const { return TokenView(tree_.tokens, begin_, end_); }
  const SyntaxTree& tree() const { return tree_; }
  // The token at `t`, which must be written.
  TokenTree token(Tok t) const { return stream().tree(t); }

  Visibility vis() const { return Visibility(&tree_, vis_); }
  const Signature& sig() const { return sig_; }
  // Whether `<...>` holds at least one parameter (`<>` holds none).
  bool has_generic_params() const;
  // The parameters: how many, and each.
  size_t input_count() const { return NodeRef(&tree_, sig_.params).child_count(); }
  FnArg input(size_t i) const { return FnArg(NodeRef(&tree_, sig_.params).child(i)); }
  // The parameter list as one node (its contents).
  NodeRef inputs() const { return NodeRef(&tree_, sig_.params); }
  // The variadic marker: the first dot of the last parameter when it is a
  // `...`, else kNoToken. A `...` before the last parameter is no marker
  // but an ordinary parameter (the compiler parses it and refuses it only
  // later).
  Tok variadic() const;
  ReturnType output() const { return ReturnType(NodeRef(&tree_, sig_.output)); }
  // The body group.
  TokenTree body() const { return token(body_); }

  // Appends the item's tokens, each with its span, as they were read.
  void to_tokens(TokenStream& out) const { out.append(tokens()); }

 private:
  // The same, the item's node ids being those of the reader's tree.
  static Result<FnItem> read(Reader& reader);

  Tok begin_ = 0;
  Tok end_ = 0;
  NodeId vis_ = kNoNode;
  Signature sig_;
  Tok body_ = kNoToken;
  SyntaxTree tree_;
};

}  // namespace tamblor::syntax
