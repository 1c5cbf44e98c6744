// Finds the items that the compiler would hand `#[invocation_handler]`: it
// walks the items of a lexed file with the syntax reader's item grammar
// (front/item_reader.h) at every level where the compiler expands
// attribute macros, judging `cfg` as the compiler does, and steps over
// bodies and other groups that hold no handler by their extent.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/list.h"
#include "cli/cfg.h"
#include "cli/item_attrs.h"
#include "cli/scope.h"
#include "syntax/tree.h"
#include "tokens/edition.h"
#include "tokens/source_text.h"
#include "tokens/token_stream.h"

namespace tamblor::cli {

// An item with an attribute of ours among its outer attributes.
struct FoundItem {
  // Start of its first outer attribute (doc comments included), its first
  // token after the outer attributes, and its end: file offsets.
  uint32_t lo = 0;
  uint32_t item_lo = 0;
  uint32_t hi = 0;
  // Its trees in the stream walked, [begin, end), and its body group
  // (kNoToken when it has none).
  syntax::Tok begin = 0;
  syntax::Tok end = 0;
  syntax::Tok body = syntax::kNoToken;
  // The module it is declared in, within the file (`a::b`), as MacroPaths
  // names modules.
  std::string module;
};

// Attributes, one of them ours, that nothing follows.
struct DanglingAttrs {
  // The last attribute.
  uint32_t lo = 0;
  uint32_t hi = 0;
  // In a block, where a statement was expected, rather than among items.
  bool in_block = false;
};

// A macro invocation's or definition's delimited tokens that mention the
// macro: what the macro makes of them is expanded by the compiler
// afterwards, and not here.
struct MacroTokens {
  // The group, delimiters included.
  uint32_t lo = 0;
  uint32_t hi = 0;
  // The first mention in it.
  uint32_t mention = 0;
};

// An attribute whose path ends in a name of ours but starts with a name the
// file does not make known.
struct UnknownPath {
  uint32_t lo = 0;
  uint32_t hi = 0;
  std::string path;
  // In a crate: the path resolves to nothing, and this is the compiler's
  // error (at [lo, hi), the segment it points at), with its code; or an
  // attribute of ours where the compiler refuses it (a statement, a
  // parameter, an inner attribute).
  std::string error;
  std::string code;
};

// An inline module (`mod a { ... }`) around a module declaration.
struct InlineModule {
  std::string name;
  // Its `#[path = "..."]`, which names the folder of its modules.
  std::optional<std::string> path;
};

// A module declared without a body (`mod x;`), whose items the compiler
// reads from a file; one that `cfg` removes is not listed.
struct ModuleDecl {
  // Its first outer attribute, its first token after them (where the
  // compiler points at it), and its end (after the `;`): file offsets.
  uint32_t lo = 0;
  uint32_t item_lo = 0;
  uint32_t hi = 0;
  std::string name;
  // `#[path = "..."]`, directly or through `cfg_attr`.
  std::optional<std::string> path;
  // The inline modules around it, outermost first.
  std::vector<InlineModule> parents;
  // Inside a block (a function's body), where only a `#[path]` module is
  // allowed.
  bool in_block = false;
};

struct WalkResult {
  std::vector<FoundItem> items;
  std::vector<DanglingAttrs> dangling;
  std::vector<MacroTokens> in_macros;
  std::vector<UnknownPath> unknown;
  // With collect_modules, the `mod x;` declarations, in the file's order.
  std::vector<ModuleDecl> modules;
  // With collect_modules, what the file's modules declare.
  std::vector<ScopeEvent> scope;
  // Where the item grammar fails, as the compiler's does, which then
  // expands nothing; and whether the error is worded as the compiler words
  // it (syntax::ItemRead).
  std::optional<Error> error;
  bool error_is_compilers = false;
  // The names the walk saw declared: aliases of the macro, and modules,
  // imports and crates (MacroPaths).
  MacroPaths names;
};

// The file's text and the stream lexed from it, with its brace groups kept
// around every mention of the macro (the rest skipped).
class ItemWalker {
 public:
  // `inner_attribute_groups`: the lexer's list of skipped brace groups that
  // start with inner attributes. `paths` says which attribute paths are
  // ours; the walk also gathers the names it sees into its result.
  ItemWalker(const SourceText& file, const TokenStream& stream,
             const List<uint32_t>& inner_attribute_groups, Edition edition, CfgSource& cfg,
             const MacroPaths& paths);

  // Whether walk_file lists the module declarations (with the stream kept
  // around every `mod`).
  void collect_modules(bool on) { collect_modules_ = on; }
  // Whether the file names a configuration name that stable refuses, so
  // that the groups around one are walked to report it.
  void walk_gated_names(bool on) { gated_names_ = on; }

  // The whole file: its inner attributes and its items.
  WalkResult walk_file();
  // The statements of a handler's body `body` (a kept brace group): the
  // handlers in it, which the compiler expands in the handler's output.
  WalkResult walk_body(syntax::Tok body);

 private:
  class Walk;

  const SourceText& file_;
  const TokenStream& stream_;
  const List<uint32_t>& inner_attribute_groups_;
  Edition edition_;
  CfgSource& cfg_;
  const MacroPaths& paths_;
  bool collect_modules_ = false;
  bool gated_names_ = false;
};

}  // namespace tamblor::cli
