#include "cli/item_attrs.h"

#include <string_view>
#include <utility>

namespace tamblor::cli {
namespace {

struct PathInfo {
  // Number of trees the path takes; 0 when the attribute has no path.
  size_t length = 0;
  size_t segments = 0;
  const TokenTree* first = nullptr;
  const TokenTree* last = nullptr;
};

bool is_path_sep(const TokenStream& s, size_t i) {
  return i + 1 < s.size() && s[i].is_punct(':') && s[i].spacing() == Spacing::Joint &&
         s[i + 1].is_punct(':');
}

PathInfo read_path(const TokenStream& s) {
  PathInfo p;
  size_t i = 0;
  if (is_path_sep(s, 0)) i = 2;
  while (i < s.size() && s[i].is_ident()) {
    if (!p.first) p.first = &s[i];
    p.last = &s[i];
    ++p.segments;
    ++i;
    p.length = i;
    if (!is_path_sep(s, i)) break;
    i += 2;
  }
  return p;
}

bool named(const TokenTree* t, std::string_view name) { return t && t->text() == name; }

// Splits `s` at its top-level commas; a trailing comma makes no empty part.
std::vector<std::pair<size_t, size_t>> split_commas(const TokenStream& s) {
  std::vector<std::pair<size_t, size_t>> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && !s[i].is_punct(',')) continue;
    if (i > start || i < s.size()) parts.emplace_back(start, i);
    start = i + 1;
  }
  return parts;
}

TokenStream slice(const TokenStream& s, size_t lo, size_t hi) {
  TokenStream out;
  out.reserve(hi - lo);
  for (size_t i = lo; i < hi; ++i) out.push_back(s[i]);
  return out;
}

// One attribute waiting to be looked at: `#`, the bracket group, and its
// contents (for one made by `cfg_attr`, the contents are new).
struct Pending {
  TokenTree hash;
  Span bracket_span;
  TokenStream contents;
  bool from_cfg_attr;
};

}  // namespace

size_t count_outer_attribute_trees(const TokenStream& trees) {
  size_t i = 0;
  while (i + 1 < trees.size() && trees[i].is_punct('#') &&
         trees[i + 1].is_group(Delimiter::Bracket)) {
    i += 2;
  }
  return i;
}

AttrAnalysis analyze_attributes(const TokenStream& trees, size_t count, const CfgSet& cfg) {
  AttrAnalysis result;
  std::vector<Pending> work;
  for (size_t i = 0; i < count && i + 1 < trees.size(); i += 2) {
    work.push_back(Pending{trees[i], trees[i + 1].span(), trees[i + 1].stream(), false});
  }
  // Attributes are looked at in order; a true `cfg_attr` puts the
  // attributes it holds in its place.
  for (size_t k = 0; k < work.size(); ++k) {
    Pending p = work[k];
    const TokenStream& c = p.contents;
    PathInfo path = read_path(c);
    const bool single = path.segments == 1 && path.length == 1;
    if (single && named(path.first, "cfg")) {
      if (c.size() == 2 && c[1].is_group(Delimiter::Parenthesis)) {
        std::optional<bool> value = eval_cfg(c[1].stream(), cfg);
        // A malformed predicate is the compiler's to report; the item stays.
        if (value && !*value) {
          result.disabled = true;
          return result;
        }
      }
      continue;
    }
    if (single && named(path.first, "cfg_attr") && c.size() == 2 &&
        c[1].is_group(Delimiter::Parenthesis)) {
      const TokenStream& args = c[1].stream();
      std::vector<std::pair<size_t, size_t>> parts = split_commas(args);
      if (parts.empty()) continue;
      std::optional<bool> value = eval_cfg(slice(args, parts[0].first, parts[0].second), cfg);
      if (value && !*value) continue;
      std::vector<Pending> made;
      for (size_t j = 1; j < parts.size(); ++j) {
        made.push_back(
            Pending{p.hash, p.bracket_span, slice(args, parts[j].first, parts[j].second), true});
      }
      work.erase(work.begin() + static_cast<std::ptrdiff_t>(k));
      work.insert(work.begin() + static_cast<std::ptrdiff_t>(k), made.begin(), made.end());
      --k;
      continue;
    }
    ResolvedAttr attr;
    attr.tokens.push_back(p.hash);
    attr.tokens.push_back(TokenTree::group(Delimiter::Bracket, c, p.bracket_span));
    attr.ours = path.length > 0 && named(path.last, "invocation_handler");
    if (attr.ours) {
      for (size_t j = 0; j < path.length; ++j) {
        attr.path += c[j].is_ident() ? c[j].ident_string() : std::string(1, c[j].punct_char());
      }
      if (path.length < c.size()) {
        const TokenTree& after = c[path.length];
        if (after.is_punct('=')) {
          attr.key_value = true;
          attr.args = slice(c, path.length + 1, c.size());
        } else if (after.is_group() && path.length + 1 == c.size()) {
          attr.args = after.stream();
        } else {
          attr.args = slice(c, path.length, c.size());
        }
      }
      if (p.from_cfg_attr) {
        attr.call_site = c[0].span().join(c[c.size() - 1].span());
      } else {
        attr.call_site = p.hash.span().join(p.bracket_span);
      }
      if (!result.first_ours) result.first_ours = result.attrs.size();
      ++result.ours_count;
    }
    result.attrs.push_back(std::move(attr));
  }
  return result;
}

MacroInput macro_input(const AttrAnalysis& analysis, const TokenStream& trees, size_t count,
                       size_t skip) {
  MacroInput input;
  size_t ours_seen = 0;
  for (const ResolvedAttr& attr : analysis.attrs) {
    if (attr.ours) {
      const size_t index = ours_seen++;
      if (index < skip) continue;
      if (index == skip) {
        input.attr = attr.args;
        input.call_site = attr.call_site;
        input.key_value = attr.key_value;
        input.path = attr.path;
        continue;
      }
    }
    input.item.append(attr.tokens);
  }
  for (size_t i = count; i < trees.size(); ++i) input.item.push_back(trees[i]);
  return input;
}

}  // namespace tamblor::cli
