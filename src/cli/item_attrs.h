// The attributes of an item as the compiler has them when it calls an
// attribute macro: every `cfg_attr` resolved, every `cfg` evaluated and
// removed, doc comments as `#[doc = "..."]`; and which of them name the
// macro, as the file's imports resolve their paths.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/span.h"
#include "cli/cfg.h"
#include "cli/scope.h"
#include "tokens/token_stream.h"

namespace tamblor::cli {

class ScopeResolver;

// Which attribute paths name `invocation_handler`. The compiler resolves a
// path by the file's imports and items; the expander knows what the file
// and its package name: `invocation_handler` and the names it is imported
// under, and paths through the macro's crate, `crate`, `self`, `super`, or
// a module, an import or a crate that the file or its manifest names.
class MacroPaths {
 public:
  // What a path names.
  enum class Verdict {
    Ours,
    Other,
    // A path that ends in a name of ours but starts with a name the file
    // does not make known (`nowhere::invocation_handler`): the compiler
    // would resolve it, or refuse it, from what this file cannot show.
    Unknown,
    // In a crate whose modules are all known (a ScopeResolver): a path of
    // ours that resolves to nothing, the compiler's error.
    Unresolved,
  };
  struct Judgement {
    Verdict verdict = Verdict::Other;
    // For Unresolved: the compiler's message, and the segment it points at.
    std::string error;
    size_t segment = 0;
  };

  // The names the macro is imported under (`use ...::invocation_handler as h;`).
  std::set<std::string, std::less<>> aliases;
  // The first names that paths may start with: modules, imports and crates
  // that the file or its package names.
  std::set<std::string, std::less<>> known;
  // In package mode: the crate's resolver, and the module the paths are
  // written in (`a::b`; empty for the crate root). Paths that end in a name
  // of ours are then resolved by it.
  const ScopeResolver* resolver = nullptr;
  std::string module;
  // The crate enables unstable features (`#![feature(...)]` at its root,
  // for a nightly compiler): what stable refuses is allowed.
  bool unstable = false;

  // `segments` are the path's identifiers (without `r#`); `rooted` when it
  // starts with `::`.
  Verdict judge(const std::vector<std::string_view>& segments, bool rooted) const;
  Judgement judge_path(const std::vector<std::string_view>& segments, bool rooted) const;
  // Whether `name` is one the macro goes by: `invocation_handler` or an alias.
  bool names_macro(std::string_view name) const;
};

// Resolves attribute paths in the modules of a crate (cli/resolve.h).
class ScopeResolver {
 public:
  virtual ~ScopeResolver() = default;
  using Answer = MacroPaths::Judgement;
  // What the path `segments` (`rooted`: written with a leading `::`) names
  // when written in `module`.
  virtual Answer resolve(std::string_view module, const std::vector<std::string_view>& segments,
                         bool rooted) const = 0;
  // Whether the import `import`, written in `module`, resolves: Unresolved
  // with the compiler's error and the segment it points at when it does
  // not.
  virtual Answer resolve_import(std::string_view module, const Import& import) const = 0;
};

// One attribute left on the item, in a few words (an item may carry any
// number of attributes): its tokens are a range of records of the trees
// analysed or of its analysis's streams (AttrAnalysis::tokens and ::args),
// and what is found from them is found when asked for (AttrAnalysis).
struct ResolvedAttr {
  static constexpr uint32_t kNone = UINT32_MAX;
  // `#` and the bracket group: records [tokens_begin, tokens_end) of the
  // analysed trees' stream for an attribute as written (`written`), else of
  // AttrAnalysis::tokens. An attribute that a `cfg_attr` produced keeps the
  // spans of that `cfg_attr`'s `#` and brackets.
  uint32_t tokens_begin = 0;
  uint32_t tokens_end = 0;
  // What follows the path (the contents of its delimiters, or the tokens
  // after `=`): records [args_begin, args_end) of AttrAnalysis::args.
  uint32_t args_begin = 0;
  uint32_t args_end = 0;
  // How many trees at the start of the brackets' contents the path takes.
  uint32_t path_trees = 0;
  // The path ends in a name of ours and resolves to nothing: its entry in
  // AttrAnalysis::unresolved; else kNone.
  uint32_t unresolved = kNone;
  bool written = false;
  // The path names the macro.
  bool ours = false;
  // The path ends in a name of ours but its start is unknown.
  bool unknown = false;
  // Written `#[path = value]`.
  bool key_value = false;
};

// The compiler's error for an attribute path of ours that resolves to
// nothing, and where it points.
struct UnresolvedAttr {
  std::string error;
  Span span;
};

// The attributes of one item after `cfg` and `cfg_attr`.
struct AttrAnalysis {
  // A `cfg` predicate is false: the compiler removes the item.
  bool disabled = false;
  // The configuration names of the predicates that stable rustc refuses
  // (whether or not the item stays).
  std::vector<TokenTree> gated;
  std::vector<ResolvedAttr> attrs;
  // The stream of the analysed trees, which holds the attributes as
  // written; it must outlive the analysis.
  const TokenStream* trees = nullptr;
  // The tokens of every attribute of `attrs` that a `cfg_attr` made, and
  // the arguments of every one of ours, one after the other.
  TokenStream tokens;
  TokenStream args;
  // Index in `attrs` of the first attribute that is ours.
  std::optional<size_t> first_ours;
  // How many attributes are ours.
  size_t ours_count = 0;
  // How many trees the analysed attributes take, and the record of the
  // trees' stream just after them.
  size_t count = 0;
  uint32_t after = 0;

  std::vector<UnresolvedAttr> unresolved;

  TokenView tokens_of(const ResolvedAttr& a) const {
    return TokenView(a.written ? trees : &tokens, a.tokens_begin, a.tokens_end);
  }
  TokenView args_of(const ResolvedAttr& a) const {
    return TokenView(&args, a.args_begin, a.args_end);
  }
  // The attribute's path as written (`tamblor_sdk_macro::invocation_handler`).
  std::string path_of(const ResolvedAttr& a) const;
  // The span rustc gives the macro call: the whole attribute, or for one
  // made by `cfg_attr` the attribute inside it.
  Span call_site_of(const ResolvedAttr& a) const;
};

// Number of leading trees of `trees` that are outer attributes (`#` followed
// by a bracket group).
size_t count_outer_attribute_trees(TokenView trees);

// Analyses the first `count` trees of `trees` (outer attributes).
AttrAnalysis analyze_attributes(TokenView trees, size_t count, CfgSource& cfg,
                                const MacroPaths& paths);

// Whether the inner attributes at the start of `trees` (`#![...]`, inner
// doc comments) hold a false `cfg`, directly or through `cfg_attr`: the
// compiler then removes what they belong to.
bool inner_cfg_is_false(TokenView trees, CfgSource& cfg);
// The number of trees the inner attributes at the start of `trees` take.
size_t count_inner_attribute_trees(TokenView trees);

// The two streams the compiler hands the macro for the attribute of ours
// after the first `skip` ones: its arguments, and the item with the other
// attributes. The `skip` ones are gone: the compiler expands an item's
// attributes of ours one after the other, each on the output of the one
// before, which holds the handler as it was handed in.
struct MacroInput {
  TokenStream attr;
  Span call_site;
  bool key_value = false;
  std::string path;
  // The item: where its trees follow each other in the analysed trees'
  // stream as the compiler hands them over (the attributes that stay are
  // the last ones, as written), a range of that stream, else a copy.
  TokenView in_place;
  TokenStream copy;
  TokenView item() const { return in_place.owner() != nullptr ? in_place : TokenView(copy); }
};
// With `attributes` false, the item comes without any outer attribute, as
// a range of `trees`: for a call whose output is printed only where the
// expansion of the next attribute of ours stands for the whole item. The
// macro steps over outer attributes without reading them, so that whether
// it refuses the item, and what it makes of it, are the same; and the call
// costs nothing per attribute stacked.
MacroInput macro_input(const AttrAnalysis& analysis, TokenView trees, size_t count, size_t skip = 0,
                       bool attributes = true);

}  // namespace tamblor::cli
