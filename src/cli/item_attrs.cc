#include "cli/item_attrs.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tamblor::cli {
namespace {

// The trees [lo, hi) of `trees`, siblings in one stream, as a view.
TokenView slice(const std::vector<TokenTree>& trees, size_t lo, size_t hi) {
  if (lo == hi) return TokenView();
  return TokenView(&trees[lo].owner(), trees[lo].index(), trees[hi - 1].end_index());
}

struct PathInfo {
  // Number of trees the path takes; 0 when the attribute has no path.
  size_t length = 0;
  bool rooted = false;
  std::vector<std::string_view> segments;
  std::optional<TokenTree> first;
};

bool is_path_sep(const std::vector<TokenTree>& s, size_t i) {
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
    if (i > start || i < s.size()) parts.emplace_back(start, i);
    start = i + 1;
  }
  return parts;
}

// One attribute waiting to be looked at: `#`, the bracket group, and its
// contents (for one made by `cfg_attr`, a part of that `cfg_attr`'s).
struct Pending {
  TokenTree hash;
  Span bracket_span;
  TokenView contents;
  bool from_cfg_attr;
};

// Tools whose attributes the compiler knows without a macro.
bool is_tool(std::string_view name) {
  return name == "rustfmt" || name == "clippy" || name == "rustdoc" || name == "rust_analyzer" ||
         name == "diagnostic" || name == "miri";
}

// What `cfg_attr` and `cfg` make of the attributes `work`, in order: a true
// `cfg_attr` puts the attributes it holds in its place, a false `cfg`
// removes the item. Calls `keep` for every other attribute; false when a
// `cfg` is false.
template <class Keep>
bool resolve(std::vector<Pending> work, CfgSource& cfg, Keep&& keep,
             std::vector<TokenTree>* gated = nullptr) {
  for (size_t k = 0; k < work.size(); ++k) {
    const Pending p = work[k];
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
    keep(p, c, path);
  }
  return true;
}

}  // namespace

MacroPaths::Verdict MacroPaths::judge(const std::vector<std::string_view>& segments,
                                      bool rooted) const {
  if (segments.empty() || !names_macro(segments.back())) return Verdict::Other;
  if (segments.size() == 1) return rooted ? Verdict::Unknown : Verdict::Ours;
  const std::string_view first = segments.front();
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
  std::vector<Pending> work;
  auto it = trees.begin();
  for (size_t i = 0; i + 1 < count && it != trees.end(); i += 2) {
    const TokenTree hash = *it;
    if (++it == trees.end()) break;
    const TokenTree group = *it;
    ++it;
    work.push_back(Pending{hash, group.span(), group.stream(), false});
  }
  // `#[test]` and `#[bench]` remove their item outside a test build, when
  // the compiler expands them before any attribute of ours.
  bool test_removed = false;
  std::vector<TokenTree> gated;
  const bool enabled = resolve(
      std::move(work), cfg,
      [&](const Pending& p, const std::vector<TokenTree>& c, const PathInfo& path) {
        if (!result.first_ours && (single(path, "test") || single(path, "bench")) &&
            c.size() == 1 && !cfg.get().has("test")) {
          test_removed = true;
        }
        ResolvedAttr attr;
        attr.tokens_begin = result.tokens.record_count();
        result.tokens.push_back(p.hash);
        result.tokens.push_group(Delimiter::Bracket, p.contents, p.bracket_span);
        attr.tokens_end = result.tokens.record_count();
        const MacroPaths::Judgement judgement = path.length > 0
                                                    ? paths.judge_path(path.segments, path.rooted)
                                                    : MacroPaths::Judgement{};
        const MacroPaths::Verdict verdict = judgement.verdict;
        attr.ours = verdict == MacroPaths::Verdict::Ours;
        attr.unknown = verdict == MacroPaths::Verdict::Unknown;
        if (verdict == MacroPaths::Verdict::Unresolved) {
          attr.unresolved = judgement.error;
          const size_t at = (path.rooted ? 2 : 0) + 3 * judgement.segment;
          attr.unresolved_span = c[at < path.length ? at : 0].span();
        }
        if (attr.ours || attr.unknown) {
          for (size_t j = 0; j < path.length; ++j) {
            attr.path += c[j].is_ident() ? c[j].ident_string() : std::string(1, c[j].punct_char());
          }
          // Where the macro is called, or where a warning says it is not.
          if (p.from_cfg_attr) {
            attr.call_site = c[0].span().join(c[c.size() - 1].span());
          } else {
            attr.call_site = p.hash.span().join(p.bracket_span);
          }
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
        result.attrs.push_back(std::move(attr));
      },
      &gated);
  if (!enabled || test_removed) {
    result = AttrAnalysis{};
    result.disabled = true;
  }
  result.gated = std::move(gated);
  return result;
}

bool inner_cfg_is_false(TokenView trees, CfgSource& cfg) {
  const size_t count = count_inner_attribute_trees(trees);
  std::vector<Pending> work;
  auto it = trees.begin();
  for (size_t i = 0; i + 2 < count && it != trees.end(); i += 3) {
    const TokenTree hash = *it;
    ++it;
    ++it;
    const TokenTree group = *it;
    ++it;
    work.push_back(Pending{hash, group.span(), group.stream(), false});
  }
  if (work.empty()) return false;
  return !resolve(std::move(work), cfg, [](const Pending&, const auto&, const PathInfo&) {});
}

MacroInput macro_input(const AttrAnalysis& analysis, TokenView trees, size_t count, size_t skip) {
  MacroInput input;
  size_t ours_seen = 0;
  for (const ResolvedAttr& attr : analysis.attrs) {
    if (attr.ours) {
      const size_t index = ours_seen++;
      if (index < skip) continue;
      if (index == skip) {
        input.attr.append(analysis.args_of(attr));
        input.call_site = attr.call_site;
        input.key_value = attr.key_value;
        input.path = attr.path;
        continue;
      }
    }
    input.item.append(analysis.tokens_of(attr));
  }
  auto rest = trees.begin();
  for (size_t i = 0; i < count && rest != trees.end(); ++i) ++rest;
  input.item.append(TokenView(trees.owner(), rest.index(), trees.end_index()));
  return input;
}

}  // namespace tamblor::cli
