// The outer attributes of an item as the compiler has them when it calls an
// attribute macro: every `cfg_attr` resolved, every `cfg` evaluated and
// removed, doc comments as `#[doc = "..."]`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/cfg.h"
#include "tokens/span.h"
#include "tokens/token_stream.h"

namespace tamblor::cli {

// One attribute left on the item.
struct ResolvedAttr {
  // `#` and the bracket group. An attribute that a `cfg_attr` produced keeps
  // the spans of that `cfg_attr`'s `#` and brackets.
  TokenStream tokens;
  // The path ends in `invocation_handler`.
  bool ours = false;
  // Written `#[path = value]`.
  bool key_value = false;
  // What follows the path: the contents of its delimiters, or the tokens after `=`.
  TokenStream args;
  // The span rustc gives the macro call: the whole attribute, or for one made
  // by `cfg_attr` the attribute inside it.
  Span call_site;
  // The attribute's path as written (`tamblor_sdk_macro::invocation_handler`).
  std::string path;
};

// The attributes of one item after `cfg` and `cfg_attr`.
struct AttrAnalysis {
  // A `cfg` predicate is false: the compiler removes the item.
  bool disabled = false;
  std::vector<ResolvedAttr> attrs;
  // Index in `attrs` of the first attribute that is ours.
  std::optional<size_t> first_ours;
  // How many attributes are ours.
  size_t ours_count = 0;
};

// Number of leading trees of `trees` that are outer attributes (`#` followed
// by a bracket group).
size_t count_outer_attribute_trees(TokenView trees);

// Analyses the first `count` trees of `trees` (outer attributes).
AttrAnalysis analyze_attributes(TokenView trees, size_t count, const CfgSet& cfg);

// The two streams the compiler hands the macro for the attribute of ours
// after the first `skip` ones: its arguments, and the item with the other
// attributes. The `skip` ones are gone: the compiler expands an item's
// attributes of ours one after the other, each on the output of the one
// before, which holds the handler as it was handed in.
struct MacroInput {
  TokenStream attr;
  TokenStream item;
  Span call_site;
  bool key_value = false;
  std::string path;
};
MacroInput macro_input(const AttrAnalysis& analysis, TokenView trees, size_t count,
                       size_t skip = 0);

}  // namespace tamblor::cli
