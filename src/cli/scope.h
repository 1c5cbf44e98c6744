// What a module declares that names in it resolve to: its imports (`use`,
// `extern crate`), its modules and its other named items, as the item walk
// finds them (cli/item_walker.h), for the resolver of attribute paths
// (cli/resolve.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamblor::cli {

// One name a `use` or an `extern crate` binds, or one glob.
struct Import {
  // The path as written (`crate`, `self`, `super` included), and whether it
  // starts with `::`.
  std::vector<std::string> path;
  bool rooted = false;
  // The name it binds: the last segment or its `as` name; empty for a glob.
  std::string name;
  bool glob = false;
  // `extern crate NAME [as name];` (path is {NAME}), and whether it carries
  // `#[macro_use]`.
  bool extern_crate = false;
  bool macro_use = false;
  // The file offsets of each segment of `path`.
  std::vector<std::pair<uint32_t, uint32_t>> spans;
};

// One fact of a module. `module` is the path of inline modules from the
// file's own module (`a::b`), empty for the file's module itself.
struct ScopeEvent {
  enum class Kind {
    Import,
    // A module named `name`.
    Module,
    // Another item named `name` (a type, a function, a macro...).
    Item,
    // The module's items were not all read (a skipped group, whose text
    // names neither the macro nor its aliases): a glob among them may bring
    // any name.
    Opaque,
  };
  Kind kind = Kind::Item;
  std::string module;
  std::string name;
  Import import;
};

// Whether `text` may hold a glob import (`::*`, spaces allowed).
bool may_hold_glob(std::string_view text);

}  // namespace tamblor::cli
