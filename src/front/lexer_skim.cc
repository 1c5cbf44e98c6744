// The skimmer: steps over the plain tokens of an opaque brace group without
// keeping them, and finds the text's brace groups in chunks on several
// threads before the lexing.
#include "front/lexer_state.h"

#include <thread>
#include <vector>

namespace tamblor::lexing {

Lexer::ChunkScan Lexer::scan_chunk(size_t chunk_end) {
  ChunkScan out;
  out.begin = pos_;
  scanning_ = true;
  skipping_ = true;
  scan_ = &out;
  stack_.push_back(Frame{Delimiter::None, 0, kNoRecord});
  // The offsets to keep around from here on; the scan stops at each to see
  // what token holds it.
  const uint32_t* const keep = options_.opaque_braces ? options_.keep_around : nullptr;
  const size_t keep_count = keep != nullptr ? options_.keep_around_count : 0;
  size_t next = static_cast<size_t>(std::lower_bound(keep, keep + keep_count, pos_) - keep);
  auto passed = [&](size_t from) {
    if (next >= keep_count || keep[next] >= pos_) return;
    const bool kept = !comment_or_literal(from);
    for (; next < keep_count && keep[next] < pos_; ++next) {
      if (kept) out.kept.push_back(keep[next]);
    }
  };
  while (pos_ < chunk_end) {
    const size_t limit = next < keep_count && keep[next] < chunk_end ? keep[next] : chunk_end - 1;
    passed(skip_plain(limit));
    if (pos_ >= chunk_end) break;
    const size_t from = pos_;
    if (!lex_token()) break;
    passed(from);
  }
  out.usable = !failed_ && !deferred_;
  out.end = pos_;
  for (size_t i = 1; i < stack_.size(); ++i) {
    const Frame f = stack_[i];
    out.open.push_back(Frame{f.delimiter, f.open, f.record, f.slot});
    for (uint32_t k = 1; k <= f.more; ++k) {
      out.open.push_back(Frame{f.delimiter, f.open + k, f.record, kNoSlot});
    }
  }
  scan_ = nullptr;
  return out;
}

size_t Lexer::skip_plain(size_t limit) {
  const char* const p = src_.data();
  const size_t n = src_.size();
  const size_t stop = limit < n ? limit + 1 : n;
  size_t i = pos_;
  size_t from = i;
  while (i < stop) {
    from = i;
    const unsigned char b = static_cast<unsigned char>(p[i]);
    if (kStarts.of[b] == kStartSpace) {
      ++i;
      while (i + 8 <= stop) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word != 0x2020202020202020ULL) break;
        i += 8;
      }
      continue;
    }
    const RawToken t = raw_token(i);
    if (t.kind == kRawOther) break;
    if (t.kind == kRawOpen) {
      const Delimiter d = delimiter_of(b);
      const uint32_t slot = scanning_ && b == '{' ? brace_slot(i) : 0;
      Frame& top = stack_.back();
      if (top.record == kNoRecord && top.delimiter == d && top.innermost() + 1 == i &&
          stack_.size() > 1 && top.more < UINT32_MAX) {
        // A brace after the first open in a chunk has no slot.
        ++top.more;
      } else {
        stack_.push_back(Frame{d, static_cast<uint32_t>(i), kNoRecord, slot});
      }
    } else if (t.kind == kRawClose) {
      // The skipped group's own end, and a mismatch, are close_group's.
      Frame& top = stack_.back();
      if (top.record != kNoRecord || top.delimiter != delimiter_of(b)) break;
      if (top.more > 0) {
        if (scanning_ && b == '}') brace_closed(Frame{top.delimiter, 0, kNoRecord, kNoSlot}, i);
        --top.more;
      } else {
        if (scanning_ && b == '}') brace_closed(top, i);
        stack_.pop_back();
      }
    }
    i = t.end;
  }
  pos_ = i;
  return from;
}

bool Lexer::comment_or_literal(size_t from) const {
  const char* const p = src_.data();
  size_t t = from;
  while (t < pos_) {
    const unsigned char b = static_cast<unsigned char>(p[t]);
    if (kClasses.of[b] & kSpaceByte) {
      ++t;
    } else if (b >= 0x80 && is_rust_whitespace(at(t))) {
      t = next(t);
    } else {
      break;
    }
  }
  if (t + 1 >= pos_) return false;
  switch (p[t]) {
    case '/':
      return p[t + 1] == '/' || p[t + 1] == '*';
    case '"':
      return true;
    case '\'':
      // A character literal; a lifetime has no second quote.
      return std::memchr(p + t + 1, '\'', pos_ - t - 1) != nullptr;
    default:
      // A literal with a prefix (`b"x"`, `br#"x"#`, `c"x"`, `b'x'`) quotes
      // right after it; an identifier, raw or not, holds no quote.
      if ((kClasses.of[static_cast<unsigned char>(p[t])] & kIdStartByte) == 0) return false;
      for (size_t k = t + 1; k < pos_; ++k) {
        if (p[k] == '"' || p[k] == '\'') return true;
        if (p[k] != '#' && p[k] != 'r' && p[k] != 'b') return false;
      }
      return false;
  }
}

void Lexer::keep_skipped_group() {
  // Every brace group open inside the skipped one holds pos_'s token; the
  // skipped group itself is open already and is kept from here.
  for (size_t i = skip_root_ + 1; i < stack_.size(); ++i) {
    if (stack_[i].delimiter != Delimiter::Brace) continue;
    for (uint32_t k = 0; k <= stack_[i].more; ++k) keep_.push_back(stack_[i].open + k);
  }
  while (stack_.size() > skip_root_ + 1) stack_.pop_back();
  const Frame root = stack_.back();
  TokenRecord& r = out_.mutable_record(root.record);
  r.flags = static_cast<uint8_t>(r.flags & ~TokenRecord::kOpaque);
  // Kept now, it is no skipped group that the list would name.
  List<uint32_t>* listed = options_.inner_attribute_groups;
  if (listed != nullptr && !listed->empty() && listed->back() == root.record) listed->pop_back();
  skipping_ = false;
  pos_ = root.open + 1;
}

// The brace groups of [lo, hi) of `source`, scanned in `threads` chunks at
// once (lexed, keeping nothing, each from a line start as if a token started
// there), then paired across chunks; nothing when a chunk holds a fault or
// the chunks do not pair up (the sequential lexing then reports it).
bool scan_braces(const SourceText& source, size_t lo, size_t hi, const LexOptions& options,
                 size_t threads, std::vector<Lexer::BracePair>& pairs,
                 std::vector<uint32_t>& kept) {
  constexpr uint32_t kUnmet = UINT32_MAX;
  const std::string_view text = source.text().substr(0, hi);
  std::vector<size_t> bounds{lo};
  for (size_t k = 1; k < threads; ++k) {
    size_t at = lo + (hi - lo) * k / threads;
    const size_t nl = text.find('\n', at);
    at = nl == std::string_view::npos ? hi : nl + 1;
    if (at > bounds.back() && at < hi) bounds.push_back(at);
  }
  bounds.push_back(hi);
  const size_t chunks = bounds.size() - 1;
  std::vector<Lexer::ChunkScan> scans(chunks);
  auto scan = [&](size_t k, size_t from) {
    Lexer worker(source, from, hi, options);
    scans[k] = worker.scan_chunk(bounds[k + 1]);
  };
  std::vector<std::thread> workers;
  try {
    for (size_t k = 1; k < chunks; ++k) workers.emplace_back(scan, k, bounds[k]);
  } catch (...) {
    // No thread to be had: the rest is scanned here.
  }
  scan(0, bounds[0]);
  for (size_t k = workers.size() + 1; k < chunks; ++k) scan(k, bounds[k]);
  for (std::thread& t : workers) t.join();

  // The groups still open, as (chunk, frame), and how many are braces.
  std::vector<std::pair<size_t, Lexer::Frame>> open;
  size_t open_braces = 0;
  std::vector<size_t> used;
  size_t at = lo;
  for (size_t k = 0; k < chunks; ++k) {
    if (bounds[k + 1] <= at) continue;      // within a token of the chunk before
    if (scans[k].begin != at) scan(k, at);  // it did not start at a token
    Lexer::ChunkScan& c = scans[k];
    if (!c.usable) return false;
    size_t closed = 0;
    // Pairs the next closing delimiter of the chunk with the group it closes.
    auto close_one = [&]() {
      const Lexer::Frame& closing = c.closed[closed++];
      if (open.empty() || open.back().second.delimiter != closing.delimiter) return false;
      if (closing.delimiter == Delimiter::Brace) {
        const Lexer::Frame& opening = open.back().second;
        if (opening.slot != Lexer::kNoSlot) {
          scans[open.back().first].pairs[opening.slot].close = closing.open;
        }
        --open_braces;
      }
      open.pop_back();
      return true;
    };
    // A group of the chunk is met by the lexing when no brace group is
    // open around it: after the closing delimiters before it. The others
    // lose their opening offset.
    for (Lexer::BracePair& p : c.pairs) {
      while (closed < c.closed.size() && c.closed[closed].open < p.open) {
        if (!close_one()) return false;
      }
      if (open_braces > 0) p.open = kUnmet;
    }
    while (closed < c.closed.size()) {
      if (!close_one()) return false;
    }
    for (const Lexer::Frame& f : c.open) {
      open.emplace_back(k, f);
      if (f.delimiter == Delimiter::Brace) ++open_braces;
    }
    used.push_back(k);
    at = c.end;
  }
  if (!open.empty()) return false;
  // Each chunk lists its groups in order: together, in order too.
  size_t listed = 0;
  size_t kept_count = 0;
  for (size_t k : used) {
    listed += scans[k].pairs.size();
    kept_count += scans[k].kept.size();
  }
  pairs.reserve(pairs.size() + listed);
  kept.reserve(kept.size() + kept_count);
  for (size_t k : used) {
    for (const Lexer::BracePair& p : scans[k].pairs) {
      if (p.open != kUnmet) pairs.push_back(p);
    }
    kept.insert(kept.end(), scans[k].kept.begin(), scans[k].kept.end());
  }
  return true;
}

}  // namespace tamblor::lexing
