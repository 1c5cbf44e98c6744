// Finds the items that the compiler would hand `#[invocation_handler]`.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cli/cfg.h"
#include "cli/source_file.h"
#include "cli/source_scanner.h"

namespace tamblor::cli {

// An item with an attribute of ours among its outer attributes.
struct FoundItem {
  // Start of its first outer attribute (doc comments included).
  uint32_t lo = 0;
  // Its first token after the outer attributes.
  uint32_t item_lo = 0;
  // End of the item: after its `;` or its closing brace.
  uint32_t hi = 0;
  // False when the enclosing group or the text ended first.
  bool complete = true;
};

// Attributes, one of them ours, that nothing follows.
struct DanglingAttrs {
  // The last attribute.
  uint32_t lo = 0;
  uint32_t hi = 0;
  // In a block, where a statement was expected, rather than among items.
  bool in_block = false;
};

// The items found, the attributes of ours that no item follows, and the
// lexical fault that stopped the scan, if any.
// A macro invocation's or definition's delimited tokens that mention
// `invocation_handler`: what the macro makes of them is expanded by the
// compiler afterwards, and not here.
struct MacroTokens {
  // The group, delimiters included.
  uint32_t lo = 0;
  uint32_t hi = 0;
  // The first `invocation_handler` in it.
  uint32_t mention = 0;
};

struct FindResult {
  std::vector<FoundItem> items;
  std::vector<DanglingAttrs> dangling;
  std::vector<MacroTokens> in_macros;
  std::optional<SourceScanner::Fault> fault;
};

// Finds the outermost such items in the bytes [begin, end) of `file`, which
// must start at a token boundary (or be the whole file). Items are found
// among the items of modules, in blocks, and in `impl`, `trait` and `extern`
// bodies; not inside macro invocations (their tokens are not items yet),
// nor in items that a false `cfg` removes. An attribute of ours on something
// that is not an item (a field, a statement) is left alone. Scanning stops
// at the first lexical fault.
FindResult find_handler_items(const SourceFile& file, uint32_t begin, uint32_t end,
                              const CfgSet& cfg);

}  // namespace tamblor::cli
