//! The wire format's records (see src/ffi/wire_format.h) and the checked
//! reading of the library's answer. The reader knows nothing of the compiler:
//! it validates every record and hands it to a `Builder`, which makes the
//! compiler's tokens in the product and plain values in the tests.

pub const END: u8 = 0;
pub const IDENT: u8 = 1;
pub const PUNCT: u8 = 2;
pub const LITERAL: u8 = 3;
pub const GROUP: u8 = 4;
pub const OPAQUE_GROUP: u8 = 5;
pub const TEXT: u8 = 6;
pub const PLACEHOLDER: u8 = 1;
pub const RAW_OR_JOINT: u8 = 2;
pub const HAS_ORIGIN: u8 = 4;
const KNOWN_FLAGS: u8 = PLACEHOLDER | RAW_OR_JOINT | HAS_ORIGIN;
/// The request header's flag for spans not tested for the placeholder.
pub const UNTESTED_SPANS: u8 = 2;
/// "TMB1": the format and its version, at the start of a request.
pub const REQUEST_MAGIC: u32 = 0x3142_4d54;
/// The library's "no handle"; never a slot number.
pub const NO_HANDLE: u32 = u32::MAX;
/// The slot of the call-site span, the span of every tree of a Text record.
pub const CALL_SITE: u32 = 0;

pub const PARENTHESIS: u8 = 0;
pub const BRACKET: u8 = 1;
pub const BRACE: u8 = 2;
pub const NONE: u8 = 3;

/// How a slot's input tree was sent: its record tag and, for a group, its
/// delimiter. Only leaves and opaque groups can come back by origin.
#[derive(Clone, Copy, PartialEq, Debug)]
pub struct SlotKind {
    pub tag: u8,
    pub delimiter: u8,
}

/// Makes output trees from records that the reader has checked. Spans and
/// origins are slot numbers known to be in range. A `Tree` is what one record
/// makes: one tree, or for a Text record the trees of its text.
pub trait Builder {
    type Tree;
    /// The input tree of slot `origin`, carrying the span of slot `span`.
    fn original(&mut self, origin: u32, span: u32) -> Result<Self::Tree, String>;
    /// `text` is a valid ASCII identifier, or non-ASCII text the builder
    /// must judge itself.
    fn ident(&mut self, text: &str, raw: bool, span: u32) -> Result<Self::Tree, String>;
    fn punct(&mut self, ch: char, joint: bool, span: u32) -> Self::Tree;
    /// `text` is a literal that the compiler lexes without complaint.
    fn literal(&mut self, text: &str, span: u32) -> Result<Self::Tree, String>;
    fn group(&mut self, delimiter: u8, trees: Vec<Self::Tree>, span: u32) -> Self::Tree;
    /// `text` is the non-empty source text of consecutive trees that all have
    /// the call-site span, as `TokenStream::from_str` makes them.
    fn text(&mut self, text: &str) -> Result<Self::Tree, String>;
}

pub fn put_u32(out: &mut Vec<u8>, v: u32) {
    out.extend_from_slice(&v.to_le_bytes());
}

pub fn put_text(out: &mut Vec<u8>, text: &str) -> Result<(), String> {
    let len = u32::try_from(text.len()).map_err(|_| "a token is too long".to_string())?;
    put_u32(out, len);
    out.extend_from_slice(text.as_bytes());
    Ok(())
}

/// A bounds-checked cursor.
struct Reader<'a> {
    bytes: &'a [u8],
    pos: usize,
}

impl<'a> Reader<'a> {
    fn u8(&mut self) -> Result<u8, String> {
        let b = *self.bytes.get(self.pos).ok_or_else(|| self.truncated())?;
        self.pos += 1;
        Ok(b)
    }

    fn u32(&mut self) -> Result<u32, String> {
        let end = self.pos.checked_add(4).ok_or_else(|| self.truncated())?;
        let b = self
            .bytes
            .get(self.pos..end)
            .ok_or_else(|| self.truncated())?;
        self.pos = end;
        Ok(u32::from_le_bytes([b[0], b[1], b[2], b[3]]))
    }

    fn text(&mut self) -> Result<&'a str, String> {
        let len = usize::try_from(self.u32()?).map_err(|_| self.truncated())?;
        let end = self.pos.checked_add(len).ok_or_else(|| self.truncated())?;
        let b = self
            .bytes
            .get(self.pos..end)
            .ok_or_else(|| self.truncated())?;
        self.pos = end;
        std::str::from_utf8(b).map_err(|_| "token text in the output is not UTF-8".to_string())
    }

    fn truncated(&self) -> String {
        format!("truncated output at byte {}", self.pos)
    }
}

/// Reads the response: one stream and nothing after. Iterative, so nesting
/// depth costs no stack.
pub fn read_response<B: Builder>(
    bytes: &[u8],
    slots: &[SlotKind],
    builder: &mut B,
) -> Result<Vec<B::Tree>, String> {
    // Open groups: (delimiter, span, trees so far); the bottom one is the stream.
    let mut stack: Vec<(u8, u32, Vec<B::Tree>)> = vec![(NONE, 0, Vec::new())];
    let mut r = Reader { bytes, pos: 0 };
    loop {
        let tag = r.u8()?;
        if tag == END {
            let (delimiter, span, trees) = match stack.pop() {
                Some(frame) => frame,
                None => return Err("unbalanced output".to_string()),
            };
            match stack.last_mut() {
                Some(parent) => parent.2.push(builder.group(delimiter, trees, span)),
                None if r.pos == bytes.len() => return Ok(trees),
                None => return Err("trailing bytes after the output".to_string()),
            }
            continue;
        }
        if tag > TEXT {
            return Err(format!("unknown record tag {} in the output", tag));
        }
        let flags = r.u8()?;
        if flags & !KNOWN_FLAGS != 0 {
            return Err(format!("unknown record flags {:#x} in the output", flags));
        }
        if tag == TEXT && flags & HAS_ORIGIN != 0 {
            return Err("text record with an origin in the output".to_string());
        }
        let raw_or_joint = flags & RAW_OR_JOINT != 0;
        if raw_or_joint && tag != IDENT && tag != PUNCT {
            return Err("raw or joint flag on a literal or group in the output".to_string());
        }
        let span = r.u32()?;
        if span as usize >= slots.len() {
            return Err(format!("span handle {} out of range in the output", span));
        }
        let origin = if flags & HAS_ORIGIN != 0 {
            Some(r.u32()?)
        } else {
            None
        };
        // A group with contents is rebuilt from them: an origin on it says
        // nothing about what the library did to the contents.
        let origin = if tag == GROUP { None } else { origin };
        if let Some(origin) = origin {
            let slot = slots
                .get(origin as usize)
                .ok_or_else(|| format!("origin {} out of range in the output", origin))?;
            if slot.tag != tag {
                return Err(format!(
                    "origin {} is not a tree of its record's kind",
                    origin
                ));
            }
        }
        let tree = match tag {
            IDENT => {
                let text = r.text()?;
                match origin {
                    Some(origin) => builder.original(origin, span)?,
                    None => {
                        check_ident(text, raw_or_joint)?;
                        builder.ident(text, raw_or_joint, span)?
                    }
                }
            }
            PUNCT => {
                let ch = r.u8()? as char;
                match origin {
                    Some(origin) => builder.original(origin, span)?,
                    None if is_punct_char(ch) => builder.punct(ch, raw_or_joint, span),
                    None => return Err(format!("invalid punctuation {:?} in the output", ch)),
                }
            }
            LITERAL => {
                let text = r.text()?;
                match origin {
                    Some(origin) => builder.original(origin, span)?,
                    None if literal::is_valid(text) => builder.literal(text, span)?,
                    None => return Err(format!("invalid literal `{}` in the output", text)),
                }
            }
            TEXT => {
                // The text's trees get the span that `from_str` gives.
                if span != CALL_SITE {
                    return Err("text record without the call-site span in the output".to_string());
                }
                let text = r.text()?;
                if text.is_empty() {
                    return Err("empty text record in the output".to_string());
                }
                builder.text(text)?
            }
            _ => {
                let delimiter = r.u8()?;
                if delimiter > NONE {
                    return Err(format!("unknown delimiter {} in the output", delimiter));
                }
                if tag == GROUP {
                    stack.push((delimiter, span, Vec::new()));
                    continue;
                }
                let origin = origin
                    .ok_or_else(|| "opaque group without origin in the output".to_string())?;
                if slots[origin as usize].delimiter != delimiter {
                    return Err("opaque group's delimiter differs from its origin's".to_string());
                }
                builder.original(origin, span)?
            }
        };
        match stack.last_mut() {
            Some(frame) => frame.2.push(tree),
            None => return Err("unbalanced output".to_string()),
        }
    }
}

/// The punctuation characters `Punct::new` accepts.
pub fn is_punct_char(ch: char) -> bool {
    matches!(
        ch,
        '=' | '<'
            | '>'
            | '!'
            | '~'
            | '+'
            | '-'
            | '*'
            | '/'
            | '%'
            | '^'
            | '&'
            | '|'
            | '@'
            | '.'
            | ','
            | ';'
            | ':'
            | '#'
            | '$'
            | '?'
            | '\''
    )
}

/// Refuses text that cannot be an identifier. ASCII text is judged fully;
/// non-ASCII text passes when it could be one, for the builder to judge.
fn check_ident(text: &str, raw: bool) -> Result<(), String> {
    let invalid = || format!("invalid identifier `{}` in the output", text);
    let first = text.chars().next().ok_or_else(invalid)?;
    let plausible = if text.is_ascii() {
        (first == '_' || first.is_ascii_alphabetic())
            && text.chars().all(|c| c == '_' || c.is_ascii_alphanumeric())
    } else {
        !first.is_numeric() && text.chars().all(|c| c == '_' || c.is_alphanumeric())
    };
    // These cannot be raw identifiers.
    let bad_raw = raw && matches!(text, "_" | "self" | "super" | "crate" | "Self");
    if plausible && !bad_raw {
        Ok(())
    } else {
        Err(invalid())
    }
}

/// The forms of literal text accepted from the library: those the compiler's
/// lexer takes without reporting an error, without suffixes on anything but
/// numbers, and without C strings (unknown to older compilers).
pub mod literal {
    pub fn is_valid(text: &str) -> bool {
        let b = text.as_bytes();
        match b.first() {
            Some(b'-') => b.get(1).map_or(false, u8::is_ascii_digit) && number(&b[1..]),
            Some(c) if c.is_ascii_digit() => number(b),
            Some(b'"') => quoted(&text[1..], b'"', Mode::Str),
            Some(b'\'') => quoted(&text[1..], b'\'', Mode::Char),
            Some(b'r') => raw(&b[1..], false),
            Some(b'b') => match b.get(1) {
                Some(b'"') => quoted(&text[2..], b'"', Mode::ByteStr),
                Some(b'\'') => quoted(&text[2..], b'\'', Mode::Byte),
                Some(b'r') => raw(&b[2..], true),
                _ => false,
            },
            _ => false,
        }
    }

    #[derive(Clone, Copy, PartialEq)]
    enum Mode {
        Str,
        ByteStr,
        Char,
        Byte,
    }

    fn digits(b: &[u8], i: &mut usize, ok: fn(u8) -> bool) -> usize {
        let mut n = 0;
        while *i < b.len() && (b[*i] == b'_' || ok(b[*i])) {
            if b[*i] != b'_' {
                n += 1;
            }
            *i += 1;
        }
        n
    }

    /// A suffix (possibly empty) that takes the rest of the text.
    fn suffix(b: &[u8]) -> bool {
        match b.first() {
            None => true,
            Some(c) if c.is_ascii_alphabetic() || *c == b'_' => {
                b.iter().all(|c| c.is_ascii_alphanumeric() || *c == b'_')
            }
            _ => false,
        }
    }

    fn number(b: &[u8]) -> bool {
        let mut i = 0;
        if b.len() > 1 && b[0] == b'0' && matches!(b[1], b'x' | b'o' | b'b') {
            i = 2;
            let ok: fn(u8) -> bool = match b[1] {
                b'x' => |c: u8| c.is_ascii_hexdigit(),
                b'o' => |c: u8| (b'0'..=b'7').contains(&c),
                _ => |c: u8| c == b'0' || c == b'1',
            };
            return digits(b, &mut i, ok) > 0 && suffix(&b[i..]);
        }
        digits(b, &mut i, |c: u8| c.is_ascii_digit());
        if i < b.len() && b[i] == b'.' {
            i += 1;
            if i == b.len() {
                return true;
            }
            if !b[i].is_ascii_digit() {
                return false;
            }
            digits(b, &mut i, |c: u8| c.is_ascii_digit());
        }
        if i < b.len() && (b[i] == b'e' || b[i] == b'E') {
            i += 1;
            if i < b.len() && (b[i] == b'+' || b[i] == b'-') {
                i += 1;
            }
            if digits(b, &mut i, |c: u8| c.is_ascii_digit()) == 0 {
                return false;
            }
        }
        suffix(&b[i..])
    }

    /// The rest of a quoted literal after its opening quote: the body, the
    /// closing `quote`, and nothing after.
    fn quoted(rest: &str, quote: u8, mode: Mode) -> bool {
        let bytes_only = mode == Mode::ByteStr || mode == Mode::Byte;
        let single = mode == Mode::Char || mode == Mode::Byte;
        let mut chars = rest.char_indices().peekable();
        let mut count = 0;
        while let Some((i, c)) = chars.next() {
            if c as u32 == quote as u32 {
                let closed_at_end = i + 1 == rest.len();
                return closed_at_end && (!single || count == 1);
            }
            count += 1;
            match c {
                '\r' => return false,
                '\n' | '\t' if single => return false,
                '\\' => {
                    let (_, e) = match chars.next() {
                        Some(e) => e,
                        None => return false,
                    };
                    match e {
                        'n' | 'r' | 't' | '\\' | '0' | '\'' | '"' => {}
                        'x' => {
                            let hi = chars.next().and_then(|(_, c)| c.to_digit(16));
                            let lo = chars.next().and_then(|(_, c)| c.to_digit(16));
                            match (hi, lo) {
                                (Some(hi), Some(_)) if bytes_only || hi <= 7 => {}
                                _ => return false,
                            }
                        }
                        'u' if !bytes_only => {
                            if chars.next().map(|(_, c)| c) != Some('{') {
                                return false;
                            }
                            let mut value: u32 = 0;
                            let mut n = 0;
                            loop {
                                match chars.next().map(|(_, c)| c) {
                                    Some('}') => break,
                                    Some('_') if n > 0 => {}
                                    Some(h) => match h.to_digit(16) {
                                        Some(d) if n < 6 => {
                                            value = value * 16 + d;
                                            n += 1;
                                        }
                                        _ => return false,
                                    },
                                    None => return false,
                                }
                            }
                            if n == 0 || char::from_u32(value).is_none() {
                                return false;
                            }
                        }
                        '\n' if !single => {
                            // A line continuation skips the following whitespace.
                            while let Some((_, w)) = chars.peek() {
                                if !matches!(w, ' ' | '\t' | '\n' | '\r') {
                                    break;
                                }
                                if *w == '\r' {
                                    return false;
                                }
                                chars.next();
                            }
                        }
                        _ => return false,
                    }
                }
                c if bytes_only && !c.is_ascii() => return false,
                _ => {}
            }
        }
        false
    }

    /// A raw string after its `r` (or `br`): hashes, a quote, a body without
    /// carriage returns, the quote and as many hashes, nothing after.
    fn raw(b: &[u8], bytes_only: bool) -> bool {
        let hashes = b.iter().take_while(|c| **c == b'#').count();
        if hashes > 255 || b.get(hashes) != Some(&b'"') {
            return false;
        }
        let body = &b[hashes + 1..];
        let mut i = 0;
        while i < body.len() {
            let c = body[i];
            if c == b'\r' || (bytes_only && !c.is_ascii()) {
                return false;
            }
            let after = &body[i + 1..];
            if c == b'"' && after.len() >= hashes && after[..hashes].iter().all(|c| *c == b'#') {
                return after.len() == hashes;
            }
            i += 1;
        }
        false
    }
}

/// A builder for tests, here and in the proc-macro crate.
#[cfg(any(test, feature = "testing"))]
pub mod testing {
    use super::Builder;

    /// Prints what it builds: `text@span`, `#origin@span`, `(…)@span`.
    pub struct Printer;

    impl Builder for Printer {
        type Tree = String;
        fn original(&mut self, origin: u32, span: u32) -> Result<String, String> {
            Ok(format!("#{}@{}", origin, span))
        }
        fn ident(&mut self, text: &str, raw: bool, span: u32) -> Result<String, String> {
            Ok(format!("{}{}@{}", if raw { "r#" } else { "" }, text, span))
        }
        fn punct(&mut self, ch: char, joint: bool, span: u32) -> String {
            format!("{}{}@{}", ch, if joint { "~" } else { "" }, span)
        }
        fn literal(&mut self, text: &str, span: u32) -> Result<String, String> {
            Ok(format!("{}@{}", text, span))
        }
        fn group(&mut self, delimiter: u8, trees: Vec<String>, span: u32) -> String {
            let (open, close) = ["()", "[]", "{}", "<>"][delimiter as usize].split_at(1);
            format!("{}{}{}@{}", open, trees.join(" "), close, span)
        }
        fn text(&mut self, text: &str) -> Result<String, String> {
            Ok(format!("`{}`", text))
        }
    }
}

#[cfg(test)]
mod tests {
    use super::testing::Printer;
    use super::*;

    // Slots: 0 call site, 1 ident, 2 punct, 3 literal, 4 brace group, 5 paren group.
    fn slots() -> Vec<SlotKind> {
        let kind = |tag, delimiter| SlotKind { tag, delimiter };
        vec![
            kind(END, NONE),
            kind(IDENT, NONE),
            kind(PUNCT, NONE),
            kind(LITERAL, NONE),
            kind(OPAQUE_GROUP, BRACE),
            kind(GROUP, PARENTHESIS),
        ]
    }

    // Record builders for the cases below.
    fn head(tag: u8, flags: u8, span: u32, origin: Option<u32>) -> Vec<u8> {
        let mut b = vec![tag, flags | if origin.is_some() { HAS_ORIGIN } else { 0 }];
        put_u32(&mut b, span);
        if let Some(o) = origin {
            put_u32(&mut b, o);
        }
        b
    }
    fn text(tag: u8, flags: u8, span: u32, origin: Option<u32>, t: &str) -> Vec<u8> {
        let mut b = head(tag, flags, span, origin);
        put_text(&mut b, t).unwrap();
        b
    }
    fn ident(span: u32, t: &str) -> Vec<u8> {
        text(IDENT, 0, span, None, t)
    }
    fn lit(t: &str) -> Vec<u8> {
        text(LITERAL, 0, 0, None, t)
    }
    fn punct(flags: u8, span: u32, origin: Option<u32>, ch: u8) -> Vec<u8> {
        let mut b = head(PUNCT, flags, span, origin);
        b.push(ch);
        b
    }
    fn group(tag: u8, span: u32, origin: Option<u32>, delimiter: u8) -> Vec<u8> {
        let mut b = head(tag, 0, span, origin);
        b.push(delimiter);
        b
    }
    fn cat(parts: &[Vec<u8>]) -> Vec<u8> {
        parts.concat()
    }
    fn source(flags: u8, span: u32, t: &str) -> Vec<u8> {
        let mut b = vec![TEXT, flags];
        put_u32(&mut b, span);
        put_text(&mut b, t).unwrap();
        b
    }

    #[test]
    fn reads_valid_output() {
        let cases: Vec<(&str, Vec<u8>, &str)> = vec![
            ("empty", vec![END], ""),
            (
                "leaves",
                cat(&[
                    ident(1, "x"),
                    text(IDENT, RAW_OR_JOINT, 0, None, "fn"),
                    punct(RAW_OR_JOINT, 2, None, b':'),
                    lit("\"s\""),
                    vec![END],
                ]),
                "x@1 r#fn@0 :~@2 \"s\"@0",
            ),
            (
                "nested groups",
                cat(&[
                    group(GROUP, 5, None, BRACKET),
                    group(GROUP, 0, Some(5), NONE),
                    ident(1, "a"),
                    vec![END, END, END],
                ]),
                "[<a@1>@0]@5",
            ),
            (
                "text records, at the top and in groups",
                cat(&[
                    source(0, 0, "a + b"),
                    group(GROUP, 5, None, PARENTHESIS),
                    source(PLACEHOLDER, 0, "c"),
                    ident(1, "d"),
                    vec![END, END],
                ]),
                "`a + b` (`c` d@1)@5",
            ),
            (
                "originals keep their tree, take the chosen span",
                cat(&[
                    text(IDENT, 0, 0, Some(1), "ignored"),
                    punct(0, 2, Some(2), b'+'),
                    group(OPAQUE_GROUP, 4, Some(4), BRACE),
                    vec![END],
                ]),
                "#1@0 #2@2 #4@4",
            ),
        ];
        for (name, bytes, expected) in cases {
            let got = read_response(&bytes, &slots(), &mut Printer);
            assert_eq!(
                got.map(|t| t.join(" ")),
                Ok(expected.to_string()),
                "{}",
                name
            );
        }
    }

    #[test]
    fn refuses_malformed_output() {
        let cases: Vec<(&str, Vec<u8>)> = vec![
            ("no bytes", vec![]),
            ("no end", ident(1, "x")),
            ("trailing bytes", vec![END, END]),
            (
                "group not closed",
                cat(&[group(GROUP, 0, None, PARENTHESIS), vec![END]]),
            ),
            ("unknown tag", vec![9, 0, 0, 0, 0, 0, END]),
            ("unknown flag", cat(&[punct(8, 0, None, b'+'), vec![END]])),
            ("span out of range", cat(&[ident(6, "x"), vec![END]])),
            (
                "span without handle",
                cat(&[ident(NO_HANDLE, "x"), vec![END]]),
            ),
            (
                "origin out of range",
                cat(&[text(IDENT, 0, 0, Some(6), "x"), vec![END]]),
            ),
            (
                "origin of another kind",
                cat(&[text(LITERAL, 0, 0, Some(1), "1"), vec![END]]),
            ),
            (
                "punct origin on ident record",
                cat(&[text(IDENT, 0, 0, Some(2), "x"), vec![END]]),
            ),
            (
                "call site as origin",
                cat(&[text(IDENT, 0, 0, Some(0), "x"), vec![END]]),
            ),
            (
                "opaque without origin",
                cat(&[group(OPAQUE_GROUP, 0, None, BRACE), vec![END]]),
            ),
            (
                "opaque with another delimiter",
                cat(&[group(OPAQUE_GROUP, 0, Some(4), BRACKET), vec![END]]),
            ),
            (
                "non-brace group as opaque",
                cat(&[group(OPAQUE_GROUP, 0, Some(5), PARENTHESIS), vec![END]]),
            ),
            (
                "unknown delimiter",
                cat(&[group(GROUP, 0, None, 4), vec![END, END]]),
            ),
            (
                "raw literal",
                cat(&[text(LITERAL, RAW_OR_JOINT, 0, None, "1"), vec![END]]),
            ),
            ("bad punct", cat(&[punct(0, 0, None, b'a'), vec![END]])),
            (
                "text not at the call site",
                cat(&[source(0, 1, "x"), vec![END]]),
            ),
            (
                "text with an origin",
                cat(&[head(TEXT, 0, 0, Some(1)), vec![1, 0, 0, 0, b'x', END]]),
            ),
            (
                "raw or joint text",
                cat(&[source(RAW_OR_JOINT, 0, "x"), vec![END]]),
            ),
            ("empty text", cat(&[source(0, 0, ""), vec![END]])),
            (
                "text not UTF-8",
                cat(&[head(TEXT, 0, 0, None), vec![1, 0, 0, 0, 0xff, END]]),
            ),
            (
                "text past the end",
                cat(&[head(TEXT, 0, 0, None), vec![2, 0, 0, 0, b'x', END]]),
            ),
            (
                "non-ASCII punct",
                cat(&[punct(0, 0, None, 0xe9), vec![END]]),
            ),
            (
                "length past the end",
                cat(&[
                    head(IDENT, 0, 0, None),
                    vec![0xff, 0xff, 0xff, 0xff, b'x', END],
                ]),
            ),
            (
                "text not UTF-8",
                cat(&[head(IDENT, 0, 0, None), vec![1, 0, 0, 0, 0xff, END]]),
            ),
        ];
        for (name, bytes) in cases {
            let got = read_response(&bytes, &slots(), &mut Printer);
            assert!(got.is_err(), "{}: {:?}", name, got);
        }
    }

    #[test]
    fn refuses_text_the_compiler_would_not_take() {
        let idents = [
            ("", false),
            ("1a", false),
            ("a b", false),
            ("a-b", false),
            ("$crate", false),
            ("r#x", false),
        ];
        let raw = ["_", "self", "super", "crate", "Self"];
        let mut cases: Vec<(String, Vec<u8>)> = Vec::new();
        for (t, _) in idents.iter() {
            cases.push((format!("ident {:?}", t), cat(&[ident(0, t), vec![END]])));
        }
        for t in raw.iter() {
            cases.push((
                format!("raw {:?}", t),
                cat(&[text(IDENT, RAW_OR_JOINT, 0, None, t), vec![END]]),
            ));
        }
        for t in ["\"abc", "abc", "-", "- 1", "'ab'", "0x"] {
            cases.push((format!("literal {:?}", t), cat(&[lit(t), vec![END]])));
        }
        for (name, bytes) in cases {
            assert!(
                read_response(&bytes, &slots(), &mut Printer).is_err(),
                "{}",
                name
            );
        }
        let ok = cat(&[
            ident(0, "_"),
            ident(0, "été"),
            text(IDENT, RAW_OR_JOINT, 0, None, "fn"),
            vec![END],
        ]);
        assert!(read_response(&ok, &slots(), &mut Printer).is_ok());
    }

    #[test]
    fn million_nested_groups_need_no_stack() {
        struct Depth;
        impl Builder for Depth {
            type Tree = usize;
            fn original(&mut self, _: u32, _: u32) -> Result<usize, String> {
                Ok(0)
            }
            fn ident(&mut self, _: &str, _: bool, _: u32) -> Result<usize, String> {
                Ok(0)
            }
            fn punct(&mut self, _: char, _: bool, _: u32) -> usize {
                0
            }
            fn literal(&mut self, _: &str, _: u32) -> Result<usize, String> {
                Ok(0)
            }
            fn group(&mut self, _: u8, trees: Vec<usize>, _: u32) -> usize {
                trees.iter().max().map_or(1, |d| d + 1)
            }
            fn text(&mut self, _: &str) -> Result<usize, String> {
                Ok(0)
            }
        }
        const DEPTH: usize = 1_000_000;
        let mut bytes = Vec::new();
        for _ in 0..DEPTH {
            bytes.extend(group(GROUP, 0, None, PARENTHESIS));
        }
        bytes.extend(ident(0, "x"));
        bytes.extend(std::iter::repeat(END).take(DEPTH + 1));
        assert_eq!(read_response(&bytes, &slots(), &mut Depth), Ok(vec![DEPTH]));
    }

    #[test]
    fn literal_forms() {
        let cases = [
            ("1", true),
            ("-1", true),
            ("1_000u32", true),
            ("0xffu8", true),
            ("0o17", true),
            ("0b1010_i8", true),
            ("1.5", true),
            ("1.", true),
            ("1.5e-3f64", true),
            ("1e10", true),
            ("1E+3", true),
            ("\"\"", true),
            ("\"a\\n\\t\\\\\\\"\\'\\0\\x7f\\u{1F600}é\"", true),
            ("\"line\\\n    continued\"", true),
            ("'a'", true),
            ("'\\''", true),
            ("'é'", true),
            ("b'a'", true),
            ("b'\\xff'", true),
            ("b\"\\xff\"", true),
            ("r\"a\\q\"", true),
            ("r#\"a\"b\"#", true),
            ("br##\"x\"#\"##", true),
            ("0x", false),
            ("0b2", false),
            ("1e", false),
            ("1e+", false),
            ("1.e3", false),
            ("1._5", false),
            ("1.5.3", false),
            ("--1", false),
            ("-\"s\"", false),
            ("\"abc", false),
            ("\"a\"suffix", false),
            ("\"\\q\"", false),
            ("\"\\x80\"", false),
            ("\"\\u{D800}\"", false),
            ("\"\\u{110000}\"", false),
            ("\"\\u{}\"", false),
            ("\"\\u{1234567}\"", false),
            ("\"\r\"", false),
            ("''", false),
            ("'ab'", false),
            ("'\n'", false),
            ("'\\u{41}", false),
            ("b'é'", false),
            ("b\"é\"", false),
            ("b'\\u{41}'", false),
            ("r\"a", false),
            ("r#\"a\"", false),
            ("r#\"a\"##", false),
            ("br\"é\"", false),
            ("r\"\r\"", false),
            ("c\"s\"", false),
            ("x", false),
            ("", false),
        ];
        for (text, valid) in cases.iter() {
            assert_eq!(literal::is_valid(text), *valid, "{:?}", text);
        }
    }
}
