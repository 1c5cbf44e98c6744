#include "cli/item_attrs.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tamblor::cli {
namespace {

// The trees [lo, hi) of `trees`, siblings in one stream, as a view.
TokenView slice(const std::vector<TokenTree>& trees, size_t lo, size_t hi) {
  // An empty range may start at `trees.size()`, as the value of `#[h =]` does, where `trees[lo]`
  // would be out of bounds.
  if (lo == hi) return TokenView();
  return TokenView(&trees[lo].owner(), trees[lo].index(), trees[hi - 1].end_index());
}

struct PathInfo {
  // Number of trees the path takes; 0 when the attribute has no path.
  size_t length = 0;
  bool rooted = false;
  std::vector<std::string_view> segments;
  // Kept as a tree because the segment text has no `r#`, and `single` must tell `r#cfg` from
  // `cfg`.
  std::optional<TokenTree> first;
};

bool is_path_sep(const std::vector<TokenTree>& s, size_t i) {
  // The first colon must be joint to the second, so `a: :b` holds no separator.
  return i + 1 < s.size() && s[i].is_punct(':') && s[i].spacing() == Spacing::Joint &&
         s[i + 1].is_punct(':');
}

PathInfo read_path(const std::vector<TokenTree>& s) {
  PathInfo p;
  size_t i = 0;
  if (is_path_sep(s, 0)) {
    p.rooted = true;
    i = 2;
  }
  while (i < s.size() && s[i].is_ident()) {
    if (!p.first) p.first = s[i];
    p.segments.push_back(s[i].text());
    ++i;
    // The length grows only after an identifier, so a trailing `::` is left out: `a::b(x)` gives 4
    // and `a::(x)` gives 1.
    p.length = i;
    if (!is_path_sep(s, i)) break;
    i += 2;
  }
  return p;
}

// A one-segment path `name`; the compiler's built-in attributes are found
// by name also when written raw (`r#cfg`).
bool single(const PathInfo& p, std::string_view name) {
  return !p.rooted && p.segments.size() == 1 && p.length == 1 && p.segments[0] == name;
}

// Splits `s` at its top-level commas; a trailing comma makes no empty part.
std::vector<std::pair<size_t, size_t>> split_commas(const std::vector<TokenTree>& s) {
  std::vector<std::pair<size_t, size_t>> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && !s[i].is_punct(',')) continue;
    // The pass at `s.size()` closes the last part. `a, b,` gives (0,1) and (2,3), but an empty
    // part before a comma is kept: `a,,b` gives (0,1), (2,2) and (3,4).
    if (i > start || i < s.size()) parts.emplace_back(start, i);
    start = i + 1;
  }
  return parts;
}

// One attribute waiting to be looked at: `#`, the bracket group, and its
// contents (for one made by `cfg_attr`, a part of that `cfg_attr`'s, and
// `brackets` that `cfg_attr`'s). The brackets' span is found only for an
// attribute a `cfg_attr` made, which keeps it: finding a span reads the
// file's line table.
struct Pending {
  TokenTree hash;
  TokenTree brackets;
  TokenView contents;
  bool from_cfg_attr;
};

// Tools whose attributes the compiler knows without a macro.
bool is_tool(std::string_view name) {
  return name == "rustfmt" || name == "clippy" || name == "rustdoc" || name == "rust_analyzer" ||
         name == "diagnostic" || name == "miri";
}

// What `cfg_attr` and `cfg` make of the attributes that `next` gives, one
// at a time and in order (none left: nullopt): a true `cfg_attr` puts the
// attributes it holds in its place, a false `cfg` removes the item. Calls
// `keep` for every other attribute; false when a `cfg` is false. Only the
// attributes that `cfg_attr`s made and that wait their turn are held, so
// that the cost of an item's attributes is theirs alone.
template <class Next, class Keep>
bool resolve(Next&& next, CfgSource& cfg, Keep&& keep, std::vector<TokenTree>* gated = nullptr) {
  // The attributes made by `cfg_attr`s that wait, the next one last.
  std::vector<Pending> made;
  while (true) {
    std::optional<Pending> taken;
    if (!made.empty()) {
      taken = made.back();
      made.pop_back();
    } else {
      taken = next();
      if (!taken) break;
    }
    const Pending p = *taken;
    const std::vector<TokenTree> c = trees_of(p.contents);
    const PathInfo path = read_path(c);
    if (single(path, "cfg")) {
      if (c.size() == 2 && c[1].is_group(Delimiter::Parenthesis)) {
        if (gated != nullptr) {
          if (std::optional<TokenTree> g = gated_cfg_in(c[1].stream())) gated->push_back(*g);
        }
        std::optional<bool> value = eval_cfg(c[1].stream(), cfg.get());
        // A malformed predicate is the compiler's to report; the item stays.
        if (value && !*value) return false;
      }
      continue;
    }
    if (single(path, "cfg_attr") && c.size() == 2 && c[1].is_group(Delimiter::Parenthesis)) {
      const std::vector<TokenTree> args = trees_of(c[1].stream());
      std::vector<std::pair<size_t, size_t>> parts = split_commas(args);
      if (parts.empty()) continue;
      const TokenView predicate = slice(args, parts[0].first, parts[0].second);
      if (gated != nullptr) {
        if (std::optional<TokenTree> g = gated_cfg_in(predicate)) gated->push_back(*g);
      }
      std::optional<bool> value = eval_cfg(predicate, cfg.get());
      if (value && !*value) continue;
      for (size_t j = parts.size() - 1; j >= 1; --j) {
        made.push_back(
            Pending{p.hash, p.brackets, slice(args, parts[j].first, parts[j].second), true});
      }
      continue;
    }
    keep(p, c, path);
  }
  return true;
}

}  // namespace

MacroPaths::Verdict MacroPaths::judge(const std::vector<std::string_view>& segments,
                                      bool rooted) const {
  if (segments.empty() || !names_macro(segments.back())) return Verdict::Other;
  // A lone `invocation_handler` or alias is ours, but `::invocation_handler` names no crate to
  // judge by.
  if (segments.size() == 1) return rooted ? Verdict::Unknown : Verdict::Ours;
  const std::string_view first = segments.front();
  // Only the first segment decides, not those in the middle. This comes before the tool check, so
  // a name in `known` wins over a tool of the same name.
  if (first == "tamblor_sdk_macro" || known.count(first) > 0) return Verdict::Ours;
  if (!rooted && (first == "crate" || first == "self" || first == "super" || first == "Self" ||
                  first == "$crate")) {
    return Verdict::Ours;
  }
  if (!rooted && is_tool(first)) return Verdict::Other;
  return Verdict::Unknown;
}

MacroPaths::Judgement MacroPaths::judge_path(const std::vector<std::string_view>& segments,
                                             bool rooted) const {
  if (resolver != nullptr && !segments.empty() && names_macro(segments.back())) {
    return resolver->resolve(module, segments, rooted);
  }
  Judgement j;
  j.verdict = judge(segments, rooted);
  return j;
}

bool MacroPaths::names_macro(std::string_view name) const {
  return name == "invocation_handler" || aliases.count(name) > 0;
}

size_t count_outer_attribute_trees(TokenView trees) {
  size_t n = 0;
  for (auto it = trees.begin(); it != trees.end(); ++it) {
    // The condition itself steps from `#` to the group, and the loop's increment then leaves the
    // group. `n` grows only for a whole pair, so a lone `#` or a `#!` ends the count.
    if (!(*it).is_punct('#') || ++it == trees.end() || !(*it).is_group(Delimiter::Bracket)) break;
    n += 2;
  }
  return n;
}

size_t count_inner_attribute_trees(TokenView trees) {
  size_t n = 0;
  auto it = trees.begin();
  while (it != trees.end()) {
    if (!(*it).is_punct('#') || ++it == trees.end() || !(*it).is_punct('!') ||
        ++it == trees.end() || !(*it).is_group(Delimiter::Bracket)) {
      break;
    }
    ++it;
    n += 3;
  }
  return n;
}

AttrAnalysis analyze_attributes(TokenView trees, size_t count, CfgSource& cfg,
                                const MacroPaths& paths) {
  AttrAnalysis result;
  result.attrs.reserve(count / 2);
  auto it = trees.begin();
  size_t taken = 0;
  auto next = [&]() -> std::optional<Pending> {
    if (taken + 1 >= count || it == trees.end()) return std::nullopt;
    const TokenTree hash = *it;
    if (++it == trees.end()) return std::nullopt;
    const TokenTree group = *it;
    ++it;
    taken += 2;
    return Pending{hash, group, group.stream(), false};
  };
  // `#[test]` and `#[bench]` remove their item outside a test build, when
  // the compiler expands them before any attribute of ours.
  bool test_removed = false;
  std::vector<TokenTree> gated;
  const bool enabled = resolve(
      next, cfg,
      [&](const Pending& p, const std::vector<TokenTree>& c, const PathInfo& path) {
        if (!result.first_ours && (single(path, "test") || single(path, "bench")) &&
            c.size() == 1 && !cfg.get().has("test")) {
          test_removed = true;
        }
        ResolvedAttr attr;
        if (p.from_cfg_attr) {
          attr.tokens_begin = result.tokens.record_count();
          result.tokens.push_back(p.hash);
          result.tokens.push_group(Delimiter::Bracket, p.contents, p.brackets.span());
          attr.tokens_end = result.tokens.record_count();
        } else {
          // As written: `#` and its bracket group, which end where the
          // group's contents end.
          attr.written = true;
          attr.tokens_begin = p.hash.index();
          attr.tokens_end = p.contents.end_index();
        }
        attr.path_trees = static_cast<uint32_t>(path.length);
        const MacroPaths::Judgement judgement = path.length > 0
                                                    ? paths.judge_path(path.segments, path.rooted)
                                                    : MacroPaths::Judgement{};
        const MacroPaths::Verdict verdict = judgement.verdict;
        attr.ours = verdict == MacroPaths::Verdict::Ours;
        attr.unknown = verdict == MacroPaths::Verdict::Unknown;
        if (verdict == MacroPaths::Verdict::Unresolved) {
          const size_t at = (path.rooted ? 2 : 0) + 3 * judgement.segment;
          attr.unresolved = static_cast<uint32_t>(result.unresolved.size());
          result.unresolved.push_back(
              UnresolvedAttr{judgement.error, c[at < path.length ? at : 0].span()});
        }
        if (attr.ours) {
          attr.args_begin = result.args.record_count();
          if (path.length < c.size()) {
            const TokenTree after = c[path.length];
            if (after.is_punct('=')) {
              attr.key_value = true;
              result.args.append(slice(c, path.length + 1, c.size()));
            } else if (after.is_group() && path.length + 1 == c.size()) {
              result.args.append(after.stream());
            } else {
              result.args.append(slice(c, path.length, c.size()));
            }
          }
          attr.args_end = result.args.record_count();
          if (!result.first_ours) result.first_ours = result.attrs.size();
          ++result.ours_count;
        }
        result.attrs.push_back(attr);
      },
      &gated);
  if (!enabled || test_removed) {
    result = AttrAnalysis{};
    result.disabled = true;
  }
  result.trees = trees.owner();
  result.count = count;
  auto after = trees.begin();
  for (size_t i = 0; i < count && after != trees.end(); ++i) ++after;
  result.after = after.index();
  result.gated = std::move(gated);
  return result;
}

std::string AttrAnalysis::path_of(const ResolvedAttr& a) const {
  const TokenView tokens = tokens_of(a);
  std::string path;
  if (a.path_trees == 0) return path;
  size_t j = 0;
  for (const TokenTree t : tokens.owner()->tree(tokens.begin_index() + 1).stream()) {
    if (j++ == a.path_trees) break;
    path += t.is_ident() ? t.ident_string() : std::string(1, t.punct_char());
  }
  return path;
}

Span AttrAnalysis::call_site_of(const ResolvedAttr& a) const {
  const TokenView tokens = tokens_of(a);
  const TokenTree hash = tokens.owner()->tree(tokens.begin_index());
  const TokenTree group = tokens.owner()->tree(tokens.begin_index() + 1);
  if (a.written) return hash.span().join(group.span());
  // Made by a `cfg_attr`: the attribute inside it, from its first tree to
  // its last.
  const TokenView contents = group.stream();
  if (contents.empty()) return hash.span().join(group.span());
  std::optional<TokenTree> last;
  for (const TokenTree t : contents) last = t;
  return (*contents.begin()).span().join(last->span());
}

bool inner_cfg_is_false(TokenView trees, CfgSource& cfg) {
  const size_t count = count_inner_attribute_trees(trees);
  if (count < 3) return false;
  auto it = trees.begin();
  size_t taken = 0;
  auto next = [&]() -> std::optional<Pending> {
    if (taken + 2 >= count || it == trees.end()) return std::nullopt;
    const TokenTree hash = *it;
    ++it;
    ++it;
    const TokenTree group = *it;
    ++it;
    taken += 3;
    return Pending{hash, group, group.stream(), false};
  };
  return !resolve(next, cfg, [](const Pending&, const auto&, const PathInfo&) {});
}

MacroInput macro_input(const AttrAnalysis& analysis, TokenView trees, size_t count, size_t skip,
                       bool attributes) {
  MacroInput input;
  // Where the attributes end: the analysis knows it in the trees it read.
  const bool same_stream = analysis.trees == trees.owner() && trees.owner() != nullptr &&
                           analysis.count == count && analysis.after >= trees.begin_index() &&
                           analysis.after <= trees.end_index();
  uint32_t rest = analysis.after;
  if (!same_stream) {
    auto it = trees.begin();
    for (size_t i = 0; i < count && it != trees.end(); ++i) ++it;
    rest = it.index();
  }
  if (!attributes && same_stream) {
    input.in_place = TokenView(trees.owner(), rest, trees.end_index());
  }
  // The attributes that stay, in order; the item is a range of `trees` when
  // they are written one after the other up to what follows the attributes.
  std::vector<const ResolvedAttr*> kept;
  size_t ours_seen = 0;
  for (const ResolvedAttr& attr : analysis.attrs) {
    if (attr.ours) {
      const size_t index = ours_seen++;
      if (index < skip) continue;
      if (index == skip) {
        input.attr.append(analysis.args_of(attr));
        input.call_site = analysis.call_site_of(attr);
        input.key_value = attr.key_value;
        input.path = analysis.path_of(attr);
        if (input.in_place.owner() != nullptr) return input;
        continue;
      }
    }
    if (attributes) kept.push_back(&attr);
  }
  if (!attributes) {
    input.copy.append(TokenView(trees.owner(), rest, trees.end_index()));
    return input;
  }
  bool contiguous = same_stream;
  const uint32_t begin = kept.empty() ? rest : kept.front()->tokens_begin;
  uint32_t at = begin;
  for (const ResolvedAttr* attr : kept) {
    contiguous = contiguous && attr->written && attr->tokens_begin == at;
    at = attr->tokens_end;
  }
  if (contiguous && at == rest) {
    input.in_place = TokenView(trees.owner(), begin, trees.end_index());
    return input;
  }
  for (const ResolvedAttr* attr : kept) input.copy.append(analysis.tokens_of(*attr));
  input.copy.append(TokenView(trees.owner(), rest, trees.end_index()));
  return input;
}

}  // namespace tamblor::cli
