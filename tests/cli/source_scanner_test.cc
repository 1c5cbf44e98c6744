// The scanner must split a file exactly as the lexer does and refuse
// exactly what the lexer refuses, with the lexer's message and position.
#include "cli/source_scanner.h"
#include "tokens/unicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/source_file.h"
#include "support/rust_corpus.h"
#include "tokens/lexer.h"

namespace tamblor::cli {
namespace {

// A half-open byte range of the source: `lo` is the first byte and `hi` is one past the last. Both
// sides of the comparison are reduced to lists of these, and two are equal only when both ends
// match.
struct Piece {
  uint32_t lo;
  uint32_t hi;
  friend bool operator==(const Piece&, const Piece&) = default;
};

std::ostream& operator<<(std::ostream& os, const Piece& p) { return os << p.lo << ".." << p.hi; }

// The lexer's tokens as byte ranges: a group gives its two delimiters, a doc
// comment (all of whose tokens carry the comment's span) gives one range,
// a lifetime (a `'` and an identifier, both spanning it) one.
void flatten(const TokenStream& stream, std::vector<Piece>& out) {
  // One nesting level still being walked. `group` is empty for the outermost stream, which has no
  // delimiter to emit when it ends. The explicit stack lets deeply nested input be flattened
  // without recursion.
  struct Frame {
    TokenView::iterator next;
    TokenView::iterator end;
    std::optional<TokenTree> group;
  };
  std::vector<Frame> stack{{stream.begin(), stream.end(), std::nullopt}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.end) {
      // The closing delimiter is the group's last byte: a group spanning 5..9 gave 5..6 when it
      // was entered and gives 8..9 here, after everything inside it.
      if (f.group) out.push_back({f.group->span().hi - 1, f.group->span().hi});
      stack.pop_back();
      continue;
    }
    // The token is copied and the iterator advanced before the push below, since growing `stack`
    // may move its frames and leave `f` dangling.
    const TokenTree t = *f.next;
    ++f.next;
    const Span s = t.span();
    // A token with exactly the range just emitted is dropped. For a doc comment the `#` emits the
    // range, and the bracket group after it is skipped here before it could be pushed, so its
    // contents are not visited.
    if (!out.empty() && out.back().lo == s.lo && out.back().hi == s.hi) continue;
    if (t.is_group()) {
      stack.push_back({t.stream().begin(), t.stream().end(), t});
      out.push_back({s.lo, s.lo + 1});
    } else {
      out.push_back({s.lo, s.hi});
    }
  }
}

// What one side made of a text. When `ok` is false only the message and position count; pieces
// gathered before the refusal are not compared.
struct Outcome {
  bool ok = true;
  std::vector<Piece> pieces;
  std::string message;
  uint32_t lo = 0;
  uint32_t line = 0;
  uint32_t column = 0;
};

Outcome scan(const std::string& text) {
  Outcome o;
  SourceScanner scanner(text);
  ScanToken t;
  while (scanner.next(t)) {
    // An opening delimiter is cut to its first byte, whatever `hi` says, to match the one-byte
    // piece that `flatten` writes for a group's start.
    if (t.kind == ScanKind::Open) {
      o.pieces.push_back({t.lo, t.lo + 1});
    } else {
      o.pieces.push_back({t.lo, t.hi});
    }
  }
  // The scanner only names a range to lex again. The message and position compared later are those
  // the lexer gives for that range, so they match the whole-file run only if the range reproduces
  // the same first error at the same place.
  if (scanner.fault()) {
    o.ok = false;
    SourceFile file("f.rs", text);
    Result<TokenStream> r = file.lex_range(scanner.fault()->lex_from, scanner.fault()->lex_until);
    if (r.ok()) {
      // With no lexer error to report, the position stays 0 and this text stands in for the
      // message, so the comparison shows a mismatch.
      o.message = "(lexer accepts the scanner's fault: " + scanner.fault()->message + ")";
    } else {
      o.message = r.error().message;
      o.lo = r.error().start.lo;
      o.line = r.error().start.line;
      o.column = r.error().start.column;
    }
  }
  return o;
}

Outcome lex_whole(const std::string& text) {
  Outcome o;
  Result<TokenStream> r = lex(text);
  if (r.ok()) {
    flatten(*r, o.pieces);
  } else {
    o.ok = false;
    o.message = r.error().message;
    o.lo = r.error().start.lo;
    o.line = r.error().start.line;
    o.column = r.error().start.column;
  }
  return o;
}

// Empty when the scanner agrees with the lexer on `text`.
std::string disagreement(const std::string& text) {
  Outcome a = scan(text);
  Outcome b = lex_whole(text);
  std::ostringstream os;
  // The verdicts are compared first, because a message means nothing when only one side refused,
  // and the pieces mean nothing unless both accepted.
  if (a.ok != b.ok) {
    os << "scanner " << (a.ok ? "accepts" : "refuses (" + a.message + ")") << ", lexer "
       << (b.ok ? "accepts" : "refuses (" + b.message + ")");
    return os.str();
  }
  if (!a.ok) {
    if (a.message != b.message || a.lo != b.lo || a.line != b.line || a.column != b.column) {
      os << "scanner: " << a.message << " @" << a.line << ":" << a.column << " (" << a.lo
         << "), lexer: " << b.message << " @" << b.line << ":" << b.column << " (" << b.lo << ")";
    }
    return os.str();
  }
  // Running to the longer length catches a missing tail: with 3 pieces against 2 that agree so
  // far, index 2 reports one side as "ends". Only the first difference is returned, as later ones
  // usually follow from it.
  for (size_t i = 0; i < std::max(a.pieces.size(), b.pieces.size()); ++i) {
    if (i >= a.pieces.size() || i >= b.pieces.size() || !(a.pieces[i] == b.pieces[i])) {
      os << "token " << i << ": scanner ";
      if (i < a.pieces.size()) {
        os << a.pieces[i] << " `" << text.substr(a.pieces[i].lo, a.pieces[i].hi - a.pieces[i].lo)
           << "`";
      } else {
        os << "ends";
      }
      os << ", lexer ";
      if (i < b.pieces.size()) {
        os << b.pieces[i] << " `" << text.substr(b.pieces[i].lo, b.pieces[i].hi - b.pieces[i].lo)
           << "`";
      } else {
        os << "ends";
      }
      return os.str();
    }
  }
  return {};
}

TEST(SourceScanner, SplitsAndRefusesAsTheLexer) {
  // No expected verdict is listed, since the lexer's own result is the expectation. A new case
  // needs only its text. Where a hex escape is followed by a letter such as `b`, the literal is
  // split in two, or the letter would be read as another hex digit.
  const std::vector<std::string> cases = {
      "",
      "fn main() {}\n",
      "\xEF\xBB\xBF fn f() {}",
      "#!/usr/bin/env run\nfn f() {}",
      "#![allow(x)]\nfn f() {}",
      "#! [allow(x)]",
      "a::b->c=>d..=e...f<<=g>>=h!=i==j&&k||l",
      "'a 'static 'r#a '_ 'b' '\\'' '\\n' '\\u{1F600}' 'é' '日'",
      "b'a' b'\\x7f' b'\\'' br\"x\" br#\"x\"# b\"a\\x00\" c\"a\" cr\"a\" cr#\"a\"#",
      "r\"raw\" r#\"raw \" quote\"# r##\"two\"# still\"## rb rc",
      "\"a\\\"b\" \"a\\\\\" \"\\\n   continued\" \"\\u{7FFF}\" \"\\x41\" \"\\0\" \"é日\"",
      "\"crlf\r\ninside\"\r\nfn f() {}\r\n",
      "1 1u8 1.0 1.5e10 1e-3 1E+3_f64 0x_FF 0o7 0b1_0 1..2 1.a 1.0.0 2. 0.1f32 1__ 0xffu8",
      "x.0.1 tuple.0 1.max(2)",
      "/// outer\n//! inner\n/** block outer */ /*! block inner */ //// not /*** not */ /**/",
      "/* nested /* comments */ still */ fn f() {}",
      "// comment at end without newline",
      "/// doc with CR LF\r\nfn f() {}",
      "r#match r#in r#fn _ __ _x x_ 名前 Ünïcödé",
      "$ ? @ ~ # % ^",
      "a\xC2\xA0"
      "b",
      "a\xE2\x80\xA8"
      "b",
      "fn f() { let x = \"unterminated",
      "fn f() { /* unterminated",
      "fn f() { /** unterminated doc",
      "'",
      "''",
      "'ab",
      "'1a",
      "'a#",
      "'r#self",
      "r#self",
      "r#_",
      "foo#",
      "foo\"x\"",
      "b'ab'",
      "b'é'",
      "'\\q'",
      "\"\\q\"",
      "b\"é\"",
      "\"\\u{D800}\"",
      "\"\\x80\"",
      "c\"\\0\"",
      "'\\x7f' '\\x41' \"\\x7F\\u{10FFFF}\\u{1_0}\\u{0}\" b'\\xff' b\"\\xff\\x00\" "
      "c\"\\xff\\u{41}\"",
      "'\\x80'",
      "\"\\x4G\"",
      "\"\\x4\"",
      "\"\\u{110000}\"",
      "\"\\u{_1}\"",
      "\"\\u{}\"",
      "\"\\u{1234567}\"",
      "\"\\u{12\"",
      "\"\\u41\"",
      "b\"\\u{41}\"",
      "b'\\u{41}'",
      "c\"\\x00\"",
      "c\"\\u{0}\"",
      "'\\u{41}' '\\u{1F600}' '\\u{DFFF}'",
      "\"line \\\n   continued\" \"crlf \\\r\n   continued\"",
      "0x",
      "0b",
      "0b2",
      "0o9",
      "1e",
      "0x1.5",
      "fn f() { ( }",
      "fn f() }",
      ")",
      "fn f() {",
      "fn f() {\n",
      "((([[[{{{",
      "let 😀 = 1;",
      "let a😀b = 1; \"unterminated",
      "\\",
      "`",
      "\x01",
      "r#\"unterminated raw",
      "r#x#",
      "r##",
      "\"bare\rcr\"",
      "/// bare\rcr\n",
      "/** bare\rcr */",
      "x\r",
      "/// ends with cr\r",
  };
  for (const std::string& c : cases) {
    EXPECT_EQ(disagreement(c), "") << "input: " << c;
  }
}

// Every file of a large body of real Rust code (the directory named by
// TAMBLOR_RUST_CORPUS; skipped when it is not set).
TEST(SourceScanner, AgreesWithTheLexerOnACorpus) {
  const char* dir = testing::rust_corpus_dir();
  if (dir == nullptr) GTEST_SKIP() << "TAMBLOR_RUST_CORPUS is not a directory";
  size_t files = 0;
  testing::for_each_rust_file(dir, [&](const std::filesystem::path& path, const std::string& text) {
    // Files that are not valid UTF-8 are left out before counting, so they do not satisfy the
    // check on `files` below.
    if (find_invalid_utf8(text) != std::string::npos) return;
    ++files;
    EXPECT_EQ(disagreement(text), "") << "file: " << path;
  });
  // Without this, a directory holding no usable Rust file would pass with nothing compared.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace tamblor::cli
