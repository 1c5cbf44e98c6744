//! The wire format (src/ffi/wire_format.h) and the checked reading of the
//! library's answer. The reader knows nothing of the compiler: it validates
//! every record and hands it to a `Builder`, which makes the compiler's
//! tokens in the product and plain values in the tests.
//!
//! A stream crosses as the C++ token model's own flat buffer: a u32 record
//! count, a u32 store size, the records (`Record`, 16 bytes each), the
//! store's bytes, then zero bytes up to a multiple of 4. Both sides run in
//! one process, so integers are in the machine's byte order. Records are in
//! preorder: a group's record comes first, its `aux` is the index of the
//! record after its contents, and its contents follow it; an opaque group
//! (`OPAQUE`, a brace group whose contents stayed with the compiler) has no
//! contents. An identifier's (without `r#`; `JOINT_OR_RAW` marks a raw one),
//! a literal's or a Text record's text is in the store at offset `aux`
//! (`TEXT_IN_STORE`): a u32 length, then the UTF-8 bytes.
//!
//! Spans are in the host's form (`SPAN_HOST`): `span` is a slot number, the
//! handle of a span the compiler gave, and `origin` the slot of the input
//! tree that the record stands for unchanged (`NO_HANDLE` for a tree made by
//! the library). The glue numbers its input trees 1, 2, … in preorder over
//! the attribute stream, then the item stream, and sends each with its own
//! slot as both span and origin; slot 0 is the call site.

use std::borrow::Cow;
use std::fmt;

/// Record kinds: the token model's four, and the response's Text record,
/// which stands for the trees that `TokenStream::from_str` makes of its text.
pub const IDENT: u8 = 0;
pub const PUNCT: u8 = 1;
pub const LITERAL: u8 = 2;
pub const GROUP: u8 = 3;
pub const TEXT: u8 = 4;

/// Record flags. A joint punctuation character or a raw identifier.
pub const JOINT_OR_RAW: u8 = 1;
/// A group without content records.
pub const OPAQUE: u8 = 2;
/// The compiler's placeholder span.
pub const PLACEHOLDER: u8 = 4;
/// `aux` is the offset of the record's text in the store.
pub const TEXT_IN_STORE: u8 = 8;
/// The span is the host's: a handle and an origin.
pub const SPAN_HOST: u8 = 16;
/// The bits of the span's form, of which only the host's crosses.
const SPAN_FORM: u8 = 16 | 32;
const KNOWN_FLAGS: u8 = 63;

/// "TMB2": the format and its version, at the start of a request.
pub const REQUEST_MAGIC: u32 = 0x3242_4d54;
/// The request's header: the magic, the call site's handle, the call site's
/// flags (`PLACEHOLDER`, `UNTESTED_SPANS`) and three zero bytes.
pub const REQUEST_FLAGS_AT: usize = 8;
pub const REQUEST_HEADER_SIZE: usize = 12;
/// The header's flag for spans not tested for the placeholder.
pub const UNTESTED_SPANS: u8 = 2;
/// The library's "no handle" and "no origin"; never a slot number.
pub const NO_HANDLE: u32 = u32::MAX;
/// The slot of the call-site span, the span of every tree of a Text record.
pub const CALL_SITE: u32 = 0;

pub const PARENTHESIS: u8 = 0;
pub const BRACKET: u8 = 1;
pub const BRACE: u8 = 2;
pub const NONE: u8 = 3;

/// One record, in the layout of the C++ `TokenRecord`.
#[repr(C)]
#[derive(Clone, Copy, PartialEq, Debug)]
pub struct Record {
    pub kind: u8,
    pub flags: u8,
    /// A punctuation character or a group's delimiter; ignored on the other
    /// kinds (a literal's kind, which the library works out itself).
    pub detail: u8,
    /// Zero in the host's form.
    pub skip: u8,
    /// The span's slot (the C++ record's `a`).
    pub span: u32,
    /// The origin's slot or `NO_HANDLE` (`b`).
    pub origin: u32,
    /// The text's offset in the store, or a group's end (see above).
    pub aux: u32,
}

pub const RECORD_SIZE: usize = 16;
const _: () = assert!(std::mem::size_of::<Record>() == RECORD_SIZE);

impl Record {
    /// A record of `kind` in the host's form with this span and origin.
    pub fn new(kind: u8, span: u32, origin: u32) -> Record {
        Record {
            kind,
            flags: SPAN_HOST,
            detail: 0,
            skip: 0,
            span,
            origin,
            aux: 0,
        }
    }
}

/// The records that `bytes` holds, in place when they are aligned for
/// `Record` (as in the library's buffers), else copied.
fn as_records(bytes: &[u8]) -> Cow<'_, [Record]> {
    let count = bytes.len() / RECORD_SIZE;
    if bytes.as_ptr() as usize % std::mem::align_of::<Record>() == 0 {
        // SAFETY: `count` records' worth of readable, aligned bytes that
        // live as long as the slice, and every bit pattern is a `Record`.
        return Cow::Borrowed(unsafe {
            std::slice::from_raw_parts(bytes.as_ptr() as *const Record, count)
        });
    }
    let mut records = Vec::with_capacity(count);
    for i in 0..count {
        let record = &bytes[i * RECORD_SIZE..(i + 1) * RECORD_SIZE];
        // SAFETY: 16 readable bytes, as above; the read needs no alignment.
        records.push(unsafe { std::ptr::read_unaligned(record.as_ptr() as *const Record) });
    }
    Cow::Owned(records)
}

/// How a slot's input tree can come back by origin: as a leaf of the record
/// kind `kind`, or as an opaque group (`kind` GROUP) with `delimiter`.
#[derive(Clone, Copy, PartialEq, Debug)]
pub struct SlotKind {
    pub kind: u8,
    pub delimiter: u8,
}

/// A slot whose tree cannot come back by origin: the call site, and the
/// groups sent with their contents.
pub const NO_TREE: SlotKind = SlotKind {
    kind: u8::MAX,
    delimiter: NONE,
};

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
    /// The group of `contents`, taken off the reader's one array of trees.
    fn group(
        &mut self,
        delimiter: u8,
        contents: std::vec::Drain<'_, Self::Tree>,
        span: u32,
    ) -> Self::Tree;
    /// `text` is the non-empty source text of consecutive trees that all have
    /// the call-site span, as `TokenStream::from_str` makes them.
    fn text(&mut self, text: &str) -> Result<Self::Tree, String>;
}

pub fn put_u32(out: &mut Vec<u8>, v: u32) {
    out.extend_from_slice(&v.to_ne_bytes());
}

/// Overwrites the u32 at `at`.
pub fn patch_u32(out: &mut [u8], at: usize, v: u32) {
    out[at..at + 4].copy_from_slice(&v.to_ne_bytes());
}

fn u32_at(bytes: &[u8], at: usize) -> u32 {
    u32::from_ne_bytes([bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]])
}

/// Writes formatted text straight into a byte buffer.
pub struct TextWriter<'a>(pub &'a mut Vec<u8>);

impl<'a> fmt::Write for TextWriter<'a> {
    fn write_str(&mut self, s: &str) -> fmt::Result {
        self.0.extend_from_slice(s.as_bytes());
        Ok(())
    }
}

/// Appends `text` to `store` as the store holds texts, formatted in place;
/// gives its offset. Offsets and lengths are cut to 32 bits: `put_stream`
/// refuses a store that does not fit them.
pub fn put_text<T: fmt::Display + ?Sized>(store: &mut Vec<u8>, text: &T) -> Result<u32, String> {
    put_ident(store, text, false).map(|(at, _)| at)
}

/// `put_text` for an identifier: the `r#` of a raw one is left out, and the
/// flag says whether there was one.
pub fn put_ident<T: fmt::Display + ?Sized>(
    store: &mut Vec<u8>,
    text: &T,
    strip_raw: bool,
) -> Result<(u32, bool), String> {
    use fmt::Write;
    let at = store.len();
    store.extend_from_slice(&[0; 4]);
    let start = at + 4;
    write!(TextWriter(store), "{}", text).map_err(|_| "a token did not format".to_string())?;
    let raw = strip_raw && store[start..].starts_with(b"r#");
    if raw {
        store.copy_within(start + 2.., start);
        store.truncate(store.len() - 2);
    }
    let length = (store.len() - start) as u32;
    patch_u32(store, at, length);
    Ok((at as u32, raw))
}

/// Appends the stream of `records` and `store`; gives the offset of its
/// first record in `out`.
pub fn put_stream(out: &mut Vec<u8>, records: &[Record], store: &[u8]) -> Result<usize, String> {
    let (count, size) = match (u32::try_from(records.len()), u32::try_from(store.len())) {
        (Ok(count), Ok(size)) => (count, size),
        _ => return Err("the input is too long".to_string()),
    };
    let record_bytes = records.len() * RECORD_SIZE;
    out.reserve(8 + record_bytes + store.len() + 3);
    put_u32(out, count);
    put_u32(out, size);
    let at = out.len();
    // SAFETY: `Record` is repr(C), four u8 then three u32: 16 bytes without
    // padding, so the records are `record_bytes` initialised bytes.
    out.extend_from_slice(unsafe {
        std::slice::from_raw_parts(records.as_ptr() as *const u8, record_bytes)
    });
    out.extend_from_slice(store);
    out.resize(out.len() + (4 - store.len() % 4) % 4, 0);
    Ok(at)
}

fn truncated() -> String {
    "truncated output".to_string()
}

/// The records and the store of the stream that is the whole of `bytes`.
fn split_stream(bytes: &[u8]) -> Result<(&[u8], &[u8]), String> {
    if bytes.len() < 8 {
        return Err(truncated());
    }
    let count = u32_at(bytes, 0) as usize;
    let size = u32_at(bytes, 4) as usize;
    let records_end = count
        .checked_mul(RECORD_SIZE)
        .and_then(|n| n.checked_add(8))
        .ok_or_else(truncated)?;
    let store_end = records_end.checked_add(size).ok_or_else(truncated)?;
    let end = store_end
        .checked_add((4 - size % 4) % 4)
        .ok_or_else(truncated)?;
    if bytes.len() < end {
        return Err(truncated());
    }
    if bytes.len() > end {
        return Err("trailing bytes after the output".to_string());
    }
    if bytes[store_end..].iter().any(|b| *b != 0) {
        return Err("padding that is not zero in the output".to_string());
    }
    Ok((&bytes[8..records_end], &bytes[records_end..store_end]))
}

/// The text at `at` in `store`.
fn stored_text(store: &[u8], at: u32) -> Result<&str, String> {
    let at = at as usize;
    if at > store.len() || store.len() - at < 4 {
        return Err("text outside the store in the output".to_string());
    }
    let length = u32_at(store, at) as usize;
    let start = at + 4;
    if store.len() - start < length {
        return Err("text outside the store in the output".to_string());
    }
    std::str::from_utf8(&store[start..start + length])
        .map_err(|_| "token text in the output is not UTF-8".to_string())
}

/// A group whose contents are being read: the index of the record after
/// them, where its trees start in the reader's array, its delimiter and span.
struct Open {
    end: u32,
    first: usize,
    delimiter: u8,
    span: u32,
}

/// Replaces the trees of the innermost open group by the group.
fn close<B: Builder>(builder: &mut B, trees: &mut Vec<B::Tree>, group: Open) {
    let tree = builder.group(group.delimiter, trees.drain(group.first..), group.span);
    trees.push(tree);
}

/// Reads the response: one stream and nothing after. One walk over the
/// records, with a stack of the open groups' ends: nesting depth costs no
/// call stack, and the trees of all groups share one array.
pub fn read_response<B: Builder>(
    bytes: &[u8],
    slots: &[SlotKind],
    builder: &mut B,
) -> Result<Vec<B::Tree>, String> {
    let (records, store) = split_stream(bytes)?;
    let records = as_records(records);
    let records: &[Record] = &records;
    let count = records.len() as u32;
    let mut trees: Vec<B::Tree> = Vec::with_capacity(count as usize);
    let mut open: Vec<Open> = Vec::new();
    for i in 0..count {
        loop {
            match open.last() {
                Some(group) if group.end == i => {}
                _ => break,
            }
            if let Some(group) = open.pop() {
                close(builder, &mut trees, group);
            }
        }
        let r = records[i as usize];
        if r.kind > TEXT {
            return Err(format!("unknown record kind {} in the output", r.kind));
        }
        if r.flags & !KNOWN_FLAGS != 0 {
            return Err(format!("unknown record flags {:#x} in the output", r.flags));
        }
        if r.flags & SPAN_FORM != SPAN_HOST {
            return Err("a span that is not the host's in the output".to_string());
        }
        let raw_or_joint = r.flags & JOINT_OR_RAW != 0;
        if raw_or_joint && r.kind != IDENT && r.kind != PUNCT {
            return Err("raw or joint flag on a literal, group or text in the output".to_string());
        }
        let opaque = r.flags & OPAQUE != 0;
        if opaque && r.kind != GROUP {
            return Err("opaque flag on a record that is no group in the output".to_string());
        }
        let has_text = r.kind == IDENT || r.kind == LITERAL || r.kind == TEXT;
        if (r.flags & TEXT_IN_STORE != 0) != has_text {
            return Err(
                "a text where none belongs, or none where one does, in the output".to_string(),
            );
        }
        if r.span as usize >= slots.len() {
            return Err(format!("span handle {} out of range in the output", r.span));
        }
        // A group with contents is rebuilt from them: an origin on it says
        // nothing about what the library did to the contents.
        let origin = if r.origin == NO_HANDLE || (r.kind == GROUP && !opaque) {
            None
        } else {
            Some(r.origin)
        };
        if let Some(origin) = origin {
            if r.kind == TEXT {
                return Err("text record with an origin in the output".to_string());
            }
            let slot = slots
                .get(origin as usize)
                .ok_or_else(|| format!("origin {} out of range in the output", origin))?;
            if slot.kind != r.kind {
                return Err(format!(
                    "origin {} is not a tree of its record's kind",
                    origin
                ));
            }
        }
        let tree = match r.kind {
            IDENT => {
                let text = stored_text(store, r.aux)?;
                match origin {
                    Some(origin) => builder.original(origin, r.span)?,
                    None => {
                        check_ident(text, raw_or_joint)?;
                        builder.ident(text, raw_or_joint, r.span)?
                    }
                }
            }
            PUNCT => {
                let ch = r.detail as char;
                match origin {
                    Some(origin) => builder.original(origin, r.span)?,
                    None if is_punct_char(ch) => builder.punct(ch, raw_or_joint, r.span),
                    None => return Err(format!("invalid punctuation {:?} in the output", ch)),
                }
            }
            LITERAL => {
                let text = stored_text(store, r.aux)?;
                match origin {
                    Some(origin) => builder.original(origin, r.span)?,
                    None if literal::is_valid(text) => builder.literal(text, r.span)?,
                    None => return Err(format!("invalid literal `{}` in the output", text)),
                }
            }
            TEXT => {
                // The text's trees get the span that `from_str` gives.
                if r.span != CALL_SITE {
                    return Err("text record without the call-site span in the output".to_string());
                }
                let text = stored_text(store, r.aux)?;
                if text.is_empty() {
                    return Err("empty text record in the output".to_string());
                }
                builder.text(text)?
            }
            _ => {
                if r.detail > NONE {
                    return Err(format!("unknown delimiter {} in the output", r.detail));
                }
                let end = open.last().map_or(count, |group| group.end);
                if !opaque {
                    if r.aux <= i || r.aux > end {
                        return Err("group that ends outside its place in the output".to_string());
                    }
                    open.push(Open {
                        end: r.aux,
                        first: trees.len(),
                        delimiter: r.detail,
                        span: r.span,
                    });
                    continue;
                }
                // i < count, so i + 1 does not overflow.
                if r.aux != i + 1 {
                    return Err("opaque group with contents in the output".to_string());
                }
                let origin = origin
                    .ok_or_else(|| "opaque group without origin in the output".to_string())?;
                if slots[origin as usize].delimiter != r.detail {
                    return Err("opaque group's delimiter differs from its origin's".to_string());
                }
                builder.original(origin, r.span)?
            }
        };
        trees.push(tree);
    }
    // The groups still open end with the stream.
    while let Some(group) = open.pop() {
        close(builder, &mut trees, group);
    }
    Ok(trees)
}

/// The punctuation characters `Punct::new` accepts (the token table's
/// `TAMBLOR_PUNCT` entries, src/tokens/token_kinds.def; a test compares).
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
    // These cannot be raw identifiers (the table's `NotRaw` words).
    let bad_raw = raw && matches!(text, "_" | "self" | "super" | "crate" | "Self");
    if plausible && !bad_raw {
        Ok(())
    } else {
        Err(invalid())
    }
}

/// The forms of literal text accepted from the library: those the compiler's
/// lexer takes without reporting an error, without suffixes on anything but
/// numbers, and without C strings (unknown to older compilers): the token
/// table's `TAMBLOR_LITERAL` forms of every edition.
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
        fn group(
            &mut self,
            delimiter: u8,
            contents: std::vec::Drain<'_, String>,
            span: u32,
        ) -> String {
            let (open, close) = ["()", "[]", "{}", "<>"][delimiter as usize].split_at(1);
            let contents: Vec<String> = contents.collect();
            format!("{}{}{}@{}", open, contents.join(" "), close, span)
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

    // Slots: 0 call site, 1 ident, 2 punct, 3 literal, 4 brace group, 5 paren
    // group (sent with its contents).
    fn slots() -> Vec<SlotKind> {
        let kind = |kind, delimiter| SlotKind { kind, delimiter };
        vec![
            NO_TREE,
            kind(IDENT, NONE),
            kind(PUNCT, NONE),
            kind(LITERAL, NONE),
            kind(GROUP, BRACE),
            NO_TREE,
        ]
    }

    /// A response written record by record.
    #[derive(Default)]
    struct Out {
        records: Vec<Record>,
        store: Vec<u8>,
        open: Vec<usize>,
    }

    fn out() -> Out {
        Out::default()
    }

    impl Out {
        fn record(mut self, r: Record) -> Out {
            self.records.push(r);
            self
        }
        fn with_text(mut self, mut r: Record, t: &str) -> Out {
            r.flags |= TEXT_IN_STORE;
            r.aux = put_text(&mut self.store, t).unwrap();
            self.record(r)
        }
        fn ident(self, span: u32, t: &str) -> Out {
            self.with_text(Record::new(IDENT, span, NO_HANDLE), t)
        }
        fn raw(self, span: u32, t: &str) -> Out {
            self.ident(span, t).last(|r| r.flags |= JOINT_OR_RAW)
        }
        fn lit(self, t: &str) -> Out {
            self.with_text(Record::new(LITERAL, 0, NO_HANDLE), t)
        }
        fn punct(self, ch: u8, joint: bool, span: u32) -> Out {
            let mut r = Record::new(PUNCT, span, NO_HANDLE);
            r.detail = ch;
            if joint {
                r.flags |= JOINT_OR_RAW;
            }
            self.record(r)
        }
        fn text(self, t: &str) -> Out {
            self.with_text(Record::new(TEXT, CALL_SITE, NO_HANDLE), t)
        }
        fn open(mut self, delimiter: u8, span: u32) -> Out {
            self.open.push(self.records.len());
            let mut r = Record::new(GROUP, span, NO_HANDLE);
            r.detail = delimiter;
            self.record(r)
        }
        fn close(mut self) -> Out {
            let at = self.open.pop().unwrap();
            self.records[at].aux = self.records.len() as u32;
            self
        }
        fn braces(self, span: u32, origin: u32) -> Out {
            let mut r = Record::new(GROUP, span, origin);
            r.flags |= OPAQUE;
            r.detail = BRACE;
            r.aux = self.records.len() as u32 + 1;
            self.record(r)
        }
        /// Changes record `i`.
        fn at(mut self, i: usize, f: impl FnOnce(&mut Record)) -> Out {
            f(&mut self.records[i]);
            self
        }
        fn last(self, f: impl FnOnce(&mut Record)) -> Out {
            let i = self.records.len() - 1;
            self.at(i, f)
        }
        fn origin(self, origin: u32) -> Out {
            self.last(|r| r.origin = origin)
        }
        fn store(mut self, f: impl FnOnce(&mut Vec<u8>)) -> Out {
            f(&mut self.store);
            self
        }
        fn bytes(&self) -> Vec<u8> {
            let mut out = Vec::new();
            put_stream(&mut out, &self.records, &self.store).unwrap();
            out
        }
    }

    /// Reads `bytes` placed at four successive addresses, so that the
    /// records are aligned once and unaligned three times; the readings agree.
    fn read(bytes: &[u8]) -> Result<String, String> {
        let mut readings = (0..4).map(|shift| {
            let mut placed = vec![0; shift];
            placed.extend_from_slice(bytes);
            read_response(&placed[shift..], &slots(), &mut Printer).map(|t| t.join(" "))
        });
        let first = readings.next().unwrap();
        for other in readings {
            assert_eq!(other, first, "{:?}", bytes);
        }
        first
    }

    #[test]
    fn reads_valid_output() {
        let cases: Vec<(&str, Out, &str)> = vec![
            ("empty", out(), ""),
            (
                "leaves",
                out()
                    .ident(1, "x")
                    .raw(0, "fn")
                    .punct(b':', true, 2)
                    .lit("\"s\""),
                "x@1 r#fn@0 :~@2 \"s\"@0",
            ),
            (
                "nested groups; an origin on a group with contents is ignored",
                out()
                    .open(BRACKET, 5)
                    .open(NONE, 0)
                    .origin(5)
                    .ident(1, "a")
                    .close()
                    .close(),
                "[<a@1>@0]@5",
            ),
            (
                "groups that end together, and empty groups",
                out()
                    .open(PARENTHESIS, 0)
                    .open(BRACKET, 0)
                    .close()
                    .close()
                    .open(PARENTHESIS, 0)
                    .close(),
                "([]@0)@0 ()@0",
            ),
            (
                "text records, at the top and in groups",
                out()
                    .text("a + b")
                    .open(PARENTHESIS, 5)
                    .text("c")
                    .last(|r| r.flags |= PLACEHOLDER)
                    .ident(1, "d")
                    .close(),
                "`a + b` (`c` d@1)@5",
            ),
            (
                "originals keep their tree, take the chosen span",
                out()
                    .ident(0, "ignored")
                    .origin(1)
                    .punct(b'+', false, 2)
                    .origin(2)
                    .braces(4, 4),
                "#1@0 #2@2 #4@4",
            ),
        ];
        for (name, out, expected) in cases {
            assert_eq!(read(&out.bytes()), Ok(expected.to_string()), "{}", name);
        }
    }

    #[test]
    fn refuses_malformed_output() {
        let x = || out().ident(1, "x");
        let with = |out: Out, f: &dyn Fn(&mut Vec<u8>)| {
            let mut bytes = out.bytes();
            f(&mut bytes);
            bytes
        };
        // (case, what the refusal says, bytes)
        let cases: Vec<(&str, &str, Vec<u8>)> = vec![
            ("no bytes", "truncated", vec![]),
            ("half a header", "truncated", vec![0; 4]),
            (
                "count past the end",
                "truncated",
                with(x(), &|b| patch_u32(b, 0, 2)),
            ),
            (
                "huge count",
                "truncated",
                with(x(), &|b| patch_u32(b, 0, u32::MAX)),
            ),
            (
                "store past the end",
                "truncated",
                with(x(), &|b| patch_u32(b, 4, 9)),
            ),
            (
                "huge store",
                "truncated",
                with(x(), &|b| patch_u32(b, 4, u32::MAX)),
            ),
            (
                "no padding",
                "truncated",
                with(x(), &|b| b.truncate(b.len() - 1)),
            ),
            (
                "padding not zero",
                "padding",
                with(x(), &|b| *b.last_mut().unwrap() = 1),
            ),
            (
                "trailing bytes",
                "trailing",
                with(x(), &|b| b.extend_from_slice(&[0; 4])),
            ),
            (
                "group not closed",
                "ends outside",
                out().open(PARENTHESIS, 0).bytes(),
            ),
            (
                "group past the end",
                "ends outside",
                out()
                    .open(PARENTHESIS, 0)
                    .close()
                    .last(|r| r.aux = 2)
                    .bytes(),
            ),
            (
                "group past its parent's end",
                "ends outside",
                out()
                    .open(PARENTHESIS, 0)
                    .open(BRACKET, 0)
                    .ident(0, "x")
                    .close()
                    .close()
                    .ident(0, "y")
                    .at(1, |r| r.aux = 4)
                    .bytes(),
            ),
            (
                "unknown kind",
                "unknown record kind",
                x().last(|r| r.kind = 5).bytes(),
            ),
            (
                "unknown flag",
                "unknown record flags",
                x().last(|r| r.flags |= 64).bytes(),
            ),
            (
                "span in the source's form",
                "not the host's",
                x().last(|r| r.flags &= !SPAN_HOST).bytes(),
            ),
            (
                "span in the table's form",
                "not the host's",
                x().last(|r| r.flags = r.flags & !SPAN_HOST | 32).bytes(),
            ),
            (
                "span out of range",
                "span handle 6 out of range",
                out().ident(6, "x").bytes(),
            ),
            (
                "span without handle",
                "out of range",
                out().ident(NO_HANDLE, "x").bytes(),
            ),
            (
                "origin out of range",
                "origin 6 out of range",
                out().ident(0, "x").origin(6).bytes(),
            ),
            (
                "origin of another kind",
                "not a tree of its record's kind",
                out().lit("1").origin(1).bytes(),
            ),
            (
                "punct origin on ident",
                "not a tree of its record's kind",
                out().ident(0, "x").origin(2).bytes(),
            ),
            (
                "call site as origin",
                "not a tree of its record's kind",
                out().ident(0, "x").origin(0).bytes(),
            ),
            (
                "opaque without origin",
                "without origin",
                out().braces(0, NO_HANDLE).bytes(),
            ),
            (
                "opaque with another delimiter",
                "delimiter differs",
                out().braces(0, 4).last(|r| r.detail = BRACKET).bytes(),
            ),
            (
                "group with contents as opaque",
                "not a tree of its record's kind",
                out().braces(0, 5).last(|r| r.detail = PARENTHESIS).bytes(),
            ),
            (
                "opaque with contents",
                "with contents",
                out()
                    .braces(0, 4)
                    .ident(0, "x")
                    .at(0, |r| r.aux = 2)
                    .bytes(),
            ),
            (
                "opaque leaf",
                "opaque flag",
                x().last(|r| r.flags |= OPAQUE).bytes(),
            ),
            (
                "unknown delimiter",
                "unknown delimiter",
                out().open(4, 0).close().bytes(),
            ),
            (
                "raw literal",
                "raw or joint",
                out().lit("1").last(|r| r.flags |= JOINT_OR_RAW).bytes(),
            ),
            (
                "joint group",
                "raw or joint",
                out()
                    .open(PARENTHESIS, 0)
                    .close()
                    .last(|r| r.flags |= JOINT_OR_RAW)
                    .bytes(),
            ),
            (
                "bad punct",
                "invalid punctuation",
                out().punct(b'a', false, 0).bytes(),
            ),
            (
                "non-ASCII punct",
                "invalid punctuation",
                out().punct(0xe9, false, 0).bytes(),
            ),
            (
                "punct with a text",
                "a text where none",
                out()
                    .punct(b'+', false, 0)
                    .last(|r| r.flags |= TEXT_IN_STORE)
                    .bytes(),
            ),
            (
                "ident without its text",
                "a text where none",
                x().last(|r| r.flags &= !TEXT_IN_STORE).bytes(),
            ),
            (
                "text not at the call site",
                "call-site span",
                out().text("x").last(|r| r.span = 1).bytes(),
            ),
            (
                "text with an origin",
                "text record with an origin",
                out().text("x").origin(1).bytes(),
            ),
            (
                "raw or joint text",
                "raw or joint",
                out().text("x").last(|r| r.flags |= JOINT_OR_RAW).bytes(),
            ),
            ("empty text", "empty text", out().text("").bytes()),
            (
                "text record without its text",
                "a text where none",
                out().text("x").last(|r| r.flags &= !TEXT_IN_STORE).bytes(),
            ),
            (
                "text not UTF-8",
                "not UTF-8",
                x().store(|s| s[4] = 0xff).bytes(),
            ),
            (
                "text of an original not UTF-8",
                "not UTF-8",
                out().ident(0, "x").origin(1).store(|s| s[4] = 0xff).bytes(),
            ),
            (
                "text past the store",
                "outside the store",
                x().store(|s| patch_u32(s, 0, 2)).bytes(),
            ),
            (
                "huge text length",
                "outside the store",
                x().store(|s| patch_u32(s, 0, u32::MAX)).bytes(),
            ),
            (
                "text offset past the store",
                "outside the store",
                x().last(|r| r.aux = 2).bytes(),
            ),
            (
                "huge text offset",
                "outside the store",
                x().last(|r| r.aux = u32::MAX - 1).bytes(),
            ),
        ];
        for (name, refusal, bytes) in cases {
            let got = read(&bytes);
            assert!(
                matches!(&got, Err(e) if e.contains(refusal)),
                "{}: {:?}",
                name,
                got
            );
        }
    }

    #[test]
    fn refuses_text_the_compiler_would_not_take() {
        let mut cases: Vec<(String, Out)> = Vec::new();
        for t in ["", "1a", "a b", "a-b", "$crate", "r#x"] {
            cases.push((format!("ident {:?}", t), out().ident(0, t)));
        }
        for t in ["_", "self", "super", "crate", "Self"] {
            cases.push((format!("raw {:?}", t), out().raw(0, t)));
        }
        for t in ["\"abc", "abc", "-", "- 1", "'ab'", "0x"] {
            cases.push((format!("literal {:?}", t), out().lit(t)));
        }
        for (name, out) in cases {
            assert!(read(&out.bytes()).is_err(), "{}", name);
        }
        let ok = out().ident(0, "_").ident(0, "été").raw(0, "fn");
        assert!(read(&ok.bytes()).is_ok());
    }

    #[test]
    fn writes_texts_as_the_store_holds_them() {
        let mut store = vec![9];
        assert_eq!(put_ident(&mut store, "r#fn", true), Ok((1, true)));
        assert_eq!(put_ident(&mut store, "r#fn", false), Ok((7, false)));
        assert_eq!(put_text(&mut store, &1.5), Ok(15));
        let mut want = vec![9];
        for t in ["fn", "r#fn", "1.5"] {
            put_u32(&mut want, t.len() as u32);
            want.extend_from_slice(t.as_bytes());
        }
        assert_eq!(store, want);
        let mut bytes = vec![7];
        let records = [Record::new(IDENT, 1, 1)];
        assert_eq!(put_stream(&mut bytes, &records, &store), Ok(9));
        assert_eq!(bytes.len(), 1 + 8 + RECORD_SIZE + store.len() + 2);
        assert_eq!((u32_at(&bytes, 1), u32_at(&bytes, 5)), (1, 22));
        assert_eq!(as_records(&bytes[9..25])[0], records[0]);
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
            fn group(&mut self, _: u8, trees: std::vec::Drain<'_, usize>, _: u32) -> usize {
                trees.max().map_or(1, |d| d + 1)
            }
            fn text(&mut self, _: &str) -> Result<usize, String> {
                Ok(0)
            }
        }
        const DEPTH: usize = 1_000_000;
        let mut nested = out();
        for _ in 0..DEPTH {
            nested = nested.open(PARENTHESIS, 0);
        }
        nested = nested.ident(0, "x");
        for _ in 0..DEPTH {
            nested = nested.close();
        }
        assert_eq!(
            read_response(&nested.bytes(), &slots(), &mut Depth),
            Ok(vec![DEPTH])
        );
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

/// The copies above of the token table's facts, against the table itself
/// when it is beside the crate (in the repository, not in a package).
#[cfg(test)]
mod table_tests {
    use super::{check_ident, is_punct_char, literal};

    fn table() -> Option<String> {
        let path = concat!(
            env!("CARGO_MANIFEST_DIR"),
            "/../../src/tokens/token_kinds.def"
        );
        std::fs::read_to_string(path).ok()
    }

    /// The arguments of each `NAME(...)` line of the table.
    fn entries<'a>(table: &'a str, name: &str) -> Vec<Vec<&'a str>> {
        let open = format!("{}(", name);
        table
            .lines()
            .filter_map(|l| l.strip_prefix(open.as_str()))
            .filter_map(|l| l.strip_suffix(')'))
            .map(|args| args.split(", ").collect())
            .collect()
    }

    /// A C character literal's character: `'x'` or `'\x'`.
    fn c_char(text: &str) -> char {
        let inner = &text[1..text.len() - 1];
        inner.chars().last().unwrap()
    }

    /// A C string literal's text (the table's have no escapes).
    fn c_str(text: &str) -> &str {
        &text[1..text.len() - 1]
    }

    #[test]
    fn punctuation_raw_names_and_literal_forms_are_the_tables() {
        let table = match table() {
            Some(t) => t,
            None => {
                eprintln!("src/tokens/token_kinds.def is not beside the crate: not compared");
                return;
            }
        };
        let punct: Vec<char> = entries(&table, "TAMBLOR_PUNCT")
            .iter()
            .map(|e| c_char(e[1]))
            .collect();
        assert!(
            punct.len() > 20,
            "read {} punctuation characters",
            punct.len()
        );
        for c in (0u8..=0x7f).map(char::from).chain(['\u{a0}', '\u{2212}']) {
            assert_eq!(is_punct_char(c), punct.contains(&c), "{:?}", c);
        }

        let keywords = entries(&table, "TAMBLOR_KEYWORD");
        assert!(keywords.len() > 60, "read {} keywords", keywords.len());
        for e in &keywords {
            let word = c_str(e[1]);
            let not_raw = e[5].contains("NotRaw");
            assert_eq!(check_ident(word, true).is_err(), not_raw, "r#{}", word);
        }

        let literals = entries(&table, "TAMBLOR_LITERAL");
        assert_eq!(literals.len(), 10);
        for e in &literals {
            let (prefix, quote, raw, from) = (c_str(e[1]), e[2], e[3] == "1", e[4]);
            if quote == "0" {
                continue;
            }
            let quote = c_char(quote);
            let hashes = if raw { "#" } else { "" };
            let text = format!("{}{}{}x{}{}", prefix, hashes, quote, quote, hashes);
            assert_eq!(literal::is_valid(&text), from == "2015", "{}", text);
        }
    }
}
