// Reading a response back into a token stream, as the glue reads it, Text
// records lexed with this library's own lexer.
#include "support/wire_response.h"

#include <cstring>
#include <string>
#include <utility>

#include "base/list.h"
#include "ffi/wire_checks.h"
#include "ffi/wire_format.h"
#include "front/lexer.h"

namespace tamblor::wire {

using checks::at_record;
using checks::check_record;
using checks::RawStream;
using checks::read_raw;

// Decodes the bytes of one response into a TokenStream in a single pass over flat records.
// read_raw splits off the records and their text store, check_record vets each record and yields
// its text, and the record's kind then picks the call that appends to the output. Groups are
// nested through a stack of end indexes, and the first failure returns an error and drops the
// partial stream.
Result<TokenStream> decode_response(Bytes bytes) {
  size_t pos = 0;
  Result<RawStream> raw = read_raw(bytes, &pos);
  if (!raw) return std::move(raw).error();
  if (pos != bytes.size()) return wire_error("trailing bytes after the response");
  // Rebuilt tree by tree: a Text record becomes the trees of its text.
  TokenStream out;
  // End indexes of the open groups, innermost last, counted in wire records and not in output
  // records, since one Text record may add several trees.
  List<uint32_t> ends;
  for (uint32_t i = 0; i < raw->count; ++i) {
    // A loop, because nested groups can end together: with groups at 0 and 1 both ending at 3, i =
    // 3 closes two.
    while (!ends.empty() && ends.back() == i) {
      ends.pop_back();
      out.close_group();
    }
    TokenRecord r;
    std::memcpy(&r, raw->records + size_t{i} * sizeof r, sizeof r);
    std::string_view text;
    // The innermost open group's end, or the record count at top level, is passed as the limit for
    // this record.
    Result<bool> checked =
        check_record(r, i, ends.empty() ? raw->count : ends.back(), raw->store, true, &text);
    if (!checked) return std::move(checked).error();
    const Span span = Span::from_handle(r.a, (r.flags & TokenRecord::kPlaceholder) != 0);
    // Taken before the push, so it is the index the new tree will get.
    const uint32_t at = out.record_count();
    switch (r.kind) {
      case kTextRecord: {
        // As `TokenStream::from_str` reads it: every tree gets the one span.
        LexOptions options;
        options.fixed_span = &span;
        Result<TokenStream> trees = lex(text, options);
        if (!trees) {
          return wire_error("text that does not lex" + at_record(i) + ": " + trees.error().message);
        }
        out.append(*trees);
        continue;
      }
      case static_cast<uint8_t>(TokenTree::Kind::Ident):
        out.push_ident(text, span, (r.flags & TokenRecord::kJointOrRaw) != 0);
        break;
      case static_cast<uint8_t>(TokenTree::Kind::Literal):
        out.push_literal(text, classify_literal(text), span);
        break;
      case static_cast<uint8_t>(TokenTree::Kind::Punct):
        out.push_punct(static_cast<char>(r.detail),
                       (r.flags & TokenRecord::kJointOrRaw) ? Spacing::Joint : Spacing::Alone,
                       span);
        break;
      default:
        if ((r.flags & TokenRecord::kOpaque) != 0) {
          out.push_opaque_group(static_cast<Delimiter>(r.detail), span, r.b);
          continue;
        }
        out.open_group(static_cast<Delimiter>(r.detail), span);
        ends.push_back(r.aux);
        break;
    }
    if (r.b != TokenTree::kNoOrigin) out.set_origin(at, r.b);
  }
  // Groups that end at the record count are still open here, as the loop stops before reaching
  // that index.
  while (!ends.empty()) {
    ends.pop_back();
    out.close_group();
  }
  return out;
}

}  // namespace tamblor::wire
