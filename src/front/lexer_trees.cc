// The lexer's token trees: leaf records, groups and their delimiters, and
// doc comments as the `#[doc = "..."]` a procedural macro is handed.
#include "front/lexer_state.h"

namespace tamblor::lexing {

namespace {

// The bytes that a doc comment's text keeps as they are: printable ASCII but
// the quotes and the backslash, which `char::escape_debug` escapes.
struct DocPlain {
  bool of[256];
  constexpr DocPlain() : of() {
    for (int c = 0x20; c < 0x7f; ++c) of[c] = c != '"' && c != '\'' && c != '\\';
  }
};

inline constexpr DocPlain kDocPlain;

}  // namespace

void Lexer::leaf_slow(TokenTree::Kind kind, uint8_t flags, uint8_t detail, size_t lo, size_t hi,
                      size_t skip, bool nfc) {
  const std::string_view text = src_.substr(lo + skip, hi - lo - skip);
  if (nfc) {
    const std::string normalized = tamblor::nfc(text);
    if (normalized != text) return leaf_with_text(kind, flags, detail, lo, hi, normalized);
  }
  // Under a fixed span the record loses its offsets: an identifier's or a
  // literal's text goes to the store (punctuation has none).
  if (options_.fixed_span != nullptr && kind != TokenTree::Kind::Punct) {
    return leaf_with_text(kind, flags, detail, lo, hi, text);
  }
  push(TokenRecord{static_cast<uint8_t>(kind), flags, detail, static_cast<uint8_t>(skip),
                   static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), 0});
}

void Lexer::leaf_with_text(TokenTree::Kind kind, uint8_t flags, uint8_t detail, size_t lo,
                           size_t hi, std::string_view text) {
  if (skipping_) return;
  const uint32_t offset = out_.store_text(text);
  push(TokenRecord{static_cast<uint8_t>(kind),
                   static_cast<uint8_t>(flags | TokenRecord::kTextInStore), detail, 0,
                   static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), offset});
}

// A doc comment reaches a procedural macro as `#[doc = "..."]` (`#![...]` for
// an inner one), every token carrying the comment's span, the text escaped
// character by character with `char::escape_debug`.
// A bare CR in the content is refused with `cr_message`.
bool Lexer::push_doc(size_t lo, size_t hi, bool inner, std::string_view content,
                     const char* cr_message) {
  const size_t content_lo = static_cast<size_t>(content.data() - src_.data());
  if (skipping_) {
    const size_t cr = content.find('\r');
    return cr == std::string_view::npos || fail(content_lo + cr, cr_message);
  }
  leaf(TokenTree::Kind::Punct, 0, '#', lo, hi);
  if (inner) leaf(TokenTree::Kind::Punct, 0, '!', lo, hi);
  std::string& text = doc_text_;
  text.assign(1, '"');
  for (size_t i = 0; i < content.size();) {
    // Runs of characters that need no escape, at once.
    size_t j = i;
    while (j < content.size() && kDocPlain.of[static_cast<unsigned char>(content[j])]) ++j;
    if (j > i) {
      text.append(content.data() + i, j - i);
      i = j;
      continue;
    }
    if (content[i] == '\r') return fail(content_lo + i, cr_message);
    const size_t off = content_lo + i;
    append_escape_debug(text, at(off));
    i += next(off) - off;
  }
  text += '"';
  const uint32_t group = out_.record_count();
  push(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Group), 0,
                   static_cast<uint8_t>(Delimiter::Bracket), 0, static_cast<uint32_t>(lo),
                   static_cast<uint32_t>(hi), 0});
  // The contents are not at the top level.
  stack_.push_back(Frame{Delimiter::Bracket, static_cast<uint32_t>(lo), group});
  // Every doc comment's `doc` shares one text.
  if (doc_ident_ == kNoRecord) doc_ident_ = out_.store_text("doc");
  push(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Ident), TokenRecord::kTextInStore, 0, 0,
                   static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), doc_ident_});
  leaf(TokenTree::Kind::Punct, 0, '=', lo, hi);
  leaf_with_text(TokenTree::Kind::Literal, 0, static_cast<uint8_t>(LiteralKind::Str), lo, hi, text);
  stack_.pop_back();
  out_.mutable_record(group).aux = out_.record_count();
  return true;
}

bool Lexer::open_group(size_t off, Delimiter d) {
  ++pos_;
  uint32_t record = kNoRecord;
  if (!skipping_) {
    record = out_.record_count();
    bool opaque = d == Delimiter::Brace && options_.opaque_braces;
    if (opaque && keep_next_ < keep_.size() && keep_[keep_next_] == off) {
      opaque = false;
      ++keep_next_;
    }
    if (opaque && ends_ != nullptr) {
      const std::vector<BracePair>& ends = *ends_;
      while (ends_next_ < ends.size() && ends[ends_next_].open < off) ++ends_next_;
      if (ends_next_ < ends.size() && ends[ends_next_].open == off) {
        const uint32_t close = ends[ends_next_].close;
        const bool holds =
            keep_around_next_ < keep_count_ && keep_around_[keep_around_next_] < close;
        if (!holds) {
          // Scanned already: stepped over, not lexed again. The text after
          // the groups some way ahead, where the lexing goes on after
          // stepping over them, is asked for now: it has left the caches
          // since the scan, and the lexing would wait for each.
          constexpr size_t kAhead = 8;
          if (ends_next_ + kAhead + 1 < ends.size()) {
            // Up to the next group's opening, a few lines at most.
            const size_t from = ends[ends_next_ + kAhead].close;
            const size_t to = std::min<size_t>(
                {size_t{ends[ends_next_ + kAhead + 1].open}, from + 256, src_.size() - 1});
            for (size_t at = from; at < to + 64 && at < src_.size(); at += 64) {
              __builtin_prefetch(src_.data() + at);
            }
          }
          push(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Group), TokenRecord::kOpaque,
                           static_cast<uint8_t>(d), 0, static_cast<uint32_t>(off), close + 1,
                           record + 1});
          if (options_.inner_attribute_groups != nullptr && starts_with_inner_attribute(pos_)) {
            options_.inner_attribute_groups->push_back(record);
          }
          pos_ = close + 1;
          return true;
        }
        opaque = false;
      }
    }
    push(TokenRecord{static_cast<uint8_t>(TokenTree::Kind::Group),
                     opaque ? TokenRecord::kOpaque : uint8_t{0}, static_cast<uint8_t>(d), 0,
                     static_cast<uint32_t>(off), static_cast<uint32_t>(off + 1), 0});
    if (opaque) {
      skipping_ = true;
      skip_root_ = stack_.size();
      if (options_.inner_attribute_groups != nullptr && starts_with_inner_attribute(pos_)) {
        options_.inner_attribute_groups->push_back(record);
      }
    }
  }
  stack_.push_back(Frame{d, static_cast<uint32_t>(off), record,
                         scanning_ && d == Delimiter::Brace ? brace_slot(off) : 0});
  return true;
}

bool Lexer::close_group(size_t off, Delimiter d, char ch) {
  if (scanning_ && stack_.size() == 1) {
    // Opened before the chunk: the merge pairs it. The groups before it,
    // inside a brace group, are none that the lexing meets.
    if (d == Delimiter::Brace) scan_->pairs.clear();
    scan_->closed.push_back(Frame{d, static_cast<uint32_t>(off), kNoRecord});
    ++pos_;
    return true;
  }
  if (stack_.size() == 1) {
    return fail(off, std::string("unexpected closing delimiter: `") + ch + "`");
  }
  if (stack_.back().delimiter != d) {
    fail(stack_.back().innermost(), std::string("mismatched closing delimiter: `") + ch + "`");
    if (options_.fixed_span == nullptr) error_.end = span(off, off + 1);
    return false;
  }
  ++pos_;
  if (stack_.back().more > 0) {
    // The innermost of the skipped groups one frame stands for.
    if (scanning_ && d == Delimiter::Brace) brace_closed(Frame{d, 0, kNoRecord, kNoSlot}, off);
    --stack_.back().more;
    return true;
  }
  const Frame frame = stack_.back();
  stack_.pop_back();
  if (scanning_) {
    if (d == Delimiter::Brace) brace_closed(frame, off);
    return true;
  }
  if (frame.record != kNoRecord) {
    skipping_ = false;
    TokenRecord& r = out_.mutable_record(frame.record);
    if (options_.fixed_span == nullptr) r.b = static_cast<uint32_t>(pos_);
    r.aux = out_.record_count();
  }
  return true;
}

}  // namespace tamblor::lexing
