//! The token side of `tamblor_sdk_macro`; not meant for direct use.
//!
//! The proc-macro crate links the C++ library and hands its entry to
//! [`invocation_handler`]. This crate is separate so that cargo compiles it
//! while the proc-macro crate's build script compiles the C++ library: only
//! the small proc-macro crate waits for the C++.

// How the glue works (for its developers).
//
// The work is done by the C++ library that the proc-macro crate's build.rs
// compiles. This crate only moves tokens across the boundary: it turns the
// compiler's streams into the byte records of the wire format
// (src/ffi/wire_format.h), calls the library through one `extern "C"`
// function, checks the answer and builds the compiler's tokens from it.
//
// Spans travel by reference. Every token tree the compiler hands over gets a
// slot in a table, and its slot number is the handle of its span and of the
// tree itself; slot 0 is the call site. The library answers with handles, so
// every output token carries exactly a span that the compiler gave, and a
// token that the library passes through unchanged comes back as the very
// same tree. The tokens that the library makes at the call site (most of the
// generated code) come back as source text, which the compiler parses in one
// call, `TokenStream::from_str`, into the same trees with that same span,
// instead of one call per token to make and place each. Brace groups are
// never opened: they cross as opaque groups and come back as the compiler's
// own group, so the cost of an expansion does not grow with the handler's
// body. Another group that comes back with the span of an input group and
// exactly that group's own trees, unchanged, is that group: it comes back as
// the compiler's own too, keeping the spans of its delimiters, which a group
// made anew cannot have (`Group::set_span` gives both the whole span).
//
// Nothing here may take the compiler down: a failure of the library, a
// malformed answer or a panic of this glue becomes one compile error.
//
// Only the proc-macro API of Rust 1.63 is used.

extern crate proc_macro;

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::panic::{self, AssertUnwindSafe};

#[doc(hidden)]
pub mod wire;

use wire::{SlotKind, HAS_ORIGIN, NO_HANDLE, PLACEHOLDER, RAW_OR_JOINT, UNTESTED_SPANS};

/// The C++ library's `extern "C"` entry (src/ffi/boundary.h), which the
/// proc-macro crate links.
#[derive(Clone, Copy)]
pub struct Library {
    /// `tamblor_ffi_expand`: answers a request; never unwinds.
    pub expand: unsafe extern "C" fn(*const u8, usize, *mut *mut u8, *mut usize) -> u32,
    /// `tamblor_ffi_free`: frees an answer.
    pub free: unsafe extern "C" fn(*mut u8, usize),
}

/// The status of an answered request.
const LIBRARY_OK: u32 = 0;
/// The status that asks for the request again with its spans tested.
const LIBRARY_TEST_SPANS: u32 = 2;

/// Expands `#[invocation_handler]` through `library`. A failure of the
/// library, a malformed answer or a panic here becomes one compile error.
pub fn invocation_handler(library: Library, attr: TokenStream, item: TokenStream) -> TokenStream {
    match panic::catch_unwind(AssertUnwindSafe(|| expand(library, attr, item))) {
        Ok(Ok(output)) => output,
        Ok(Err(detail)) => internal_error(&detail),
        Err(_) => internal_error("the glue panicked"),
    }
}

/// What the compiler handed over, by slot number: the span, how the tree was
/// sent, the tree itself, the group it is in (`NO_HANDLE` at the top) and,
/// for a group, how many trees it holds.
struct Slots {
    spans: Vec<Span>,
    kinds: Vec<SlotKind>,
    trees: Vec<Option<TokenTree>>,
    parents: Vec<u32>,
    children: Vec<u32>,
}

/// Telling the placeholder span apart takes a formatting of each span, and
/// only the position of a diagnostic depends on it. So the first request
/// leaves the spans untested, and only when the library refuses the item
/// does it ask for them and get the request again with them tested.
fn expand(library: Library, attr: TokenStream, item: TokenStream) -> Result<TokenStream, String> {
    if let Some(output) = expand_once(library, attr.clone(), item.clone(), false)? {
        return Ok(output);
    }
    match expand_once(library, attr, item, true)? {
        Some(output) => Ok(output),
        None => Err("the library asked for tested spans twice".to_string()),
    }
}

/// One request and its answer; None when the library asks for the spans to
/// be tested for the placeholder (only when `test_spans` is false).
fn expand_once(
    library: Library,
    attr: TokenStream,
    item: TokenStream,
    test_spans: bool,
) -> Result<Option<TokenStream>, String> {
    let call_site = Span::call_site();
    let mut slots = Slots {
        spans: vec![call_site],
        kinds: vec![SlotKind {
            tag: wire::END,
            delimiter: wire::NONE,
        }],
        trees: vec![None],
        parents: vec![NO_HANDLE],
        children: vec![0],
    };
    let mut request = Vec::with_capacity(256);
    wire::put_u32(&mut request, wire::REQUEST_MAGIC);
    wire::put_u32(&mut request, 0);
    request.push(if !test_spans {
        UNTESTED_SPANS
    } else if is_placeholder(call_site) {
        PLACEHOLDER
    } else {
        0
    });
    encode_stream(attr, test_spans, &mut slots, &mut request)?;
    encode_stream(item, test_spans, &mut slots, &mut request)?;

    let response = match Response::call(library, &request)? {
        Some(response) => response,
        None => return Ok(None),
    };
    drop(request);
    let mut compiler = Compiler { slots: &slots };
    let pieces = wire::read_response(response.bytes(), &slots.kinds, &mut compiler)?;
    Ok(Some(concat(pieces)))
}

/// The compiler prints its placeholder span's byte range as `bytes(0..0)`
/// (after a syntax-context number); no real token has that empty range.
/// `no-location` is the form under `-Z span-debug`.
fn is_placeholder(span: Span) -> bool {
    let debug = format!("{:?}", span);
    debug.ends_with("bytes(0..0)") || debug.starts_with("no-location")
}

/// Appends the records of `stream` and its End record, giving every tree a
/// slot; with `test_spans`, marks the placeholder spans. Iterative: the depth
/// of nesting costs no stack.
fn encode_stream(
    stream: TokenStream,
    test_spans: bool,
    slots: &mut Slots,
    out: &mut Vec<u8>,
) -> Result<(), String> {
    let mut stack = vec![stream.into_iter()];
    // The slot of each open group; the stream itself is NO_HANDLE.
    let mut groups = vec![NO_HANDLE];
    while let Some(top) = stack.last_mut() {
        let tree = match top.next() {
            Some(tree) => tree,
            None => {
                out.push(wire::END);
                stack.pop();
                groups.pop();
                continue;
            }
        };
        let handle = u32::try_from(slots.spans.len())
            .ok()
            .filter(|h| *h != NO_HANDLE)
            .ok_or_else(|| "too many tokens".to_string())?;
        let span = tree.span();
        let mut flags = HAS_ORIGIN;
        if test_spans && is_placeholder(span) {
            flags |= PLACEHOLDER;
        }
        let mut kind = SlotKind {
            tag: wire::END,
            delimiter: wire::NONE,
        };
        let mut inner = None;
        match &tree {
            TokenTree::Ident(ident) => {
                let text = ident.to_string();
                let (raw, text) = match text.strip_prefix("r#") {
                    Some(rest) => (true, rest.to_string()),
                    None => (false, text),
                };
                if raw {
                    flags |= RAW_OR_JOINT;
                }
                kind.tag = wire::IDENT;
                write_header(out, kind.tag, flags, handle);
                wire::put_text(out, &text)?;
            }
            TokenTree::Punct(punct) => {
                if punct.spacing() == Spacing::Joint {
                    flags |= RAW_OR_JOINT;
                }
                let ch = punct.as_char();
                if !ch.is_ascii() {
                    return Err(format!("unexpected punctuation {:?} from the compiler", ch));
                }
                kind.tag = wire::PUNCT;
                write_header(out, kind.tag, flags, handle);
                out.push(ch as u8);
            }
            TokenTree::Literal(literal) => {
                kind.tag = wire::LITERAL;
                write_header(out, kind.tag, flags, handle);
                wire::put_text(out, &literal.to_string())?;
            }
            TokenTree::Group(group) => {
                kind.delimiter = delimiter_code(group.delimiter());
                // Brace groups stay here; the library sees only their span.
                if kind.delimiter == wire::BRACE {
                    kind.tag = wire::OPAQUE_GROUP;
                } else {
                    kind.tag = wire::GROUP;
                    inner = Some(group.stream().into_iter());
                }
                write_header(out, kind.tag, flags, handle);
                out.push(kind.delimiter);
            }
        }
        let parent = groups[groups.len() - 1];
        if parent != NO_HANDLE {
            slots.children[parent as usize] += 1;
        }
        slots.spans.push(span);
        slots.kinds.push(kind);
        slots.trees.push(Some(tree));
        slots.parents.push(parent);
        slots.children.push(0);
        if let Some(inner) = inner {
            stack.push(inner);
            groups.push(handle);
        }
    }
    Ok(())
}

/// Tag, flags, span handle and the origin handle, which for input is the
/// same slot.
fn write_header(out: &mut Vec<u8>, tag: u8, flags: u8, handle: u32) {
    out.push(tag);
    out.push(flags);
    wire::put_u32(out, handle);
    wire::put_u32(out, handle);
}

fn delimiter_code(d: Delimiter) -> u8 {
    match d {
        Delimiter::Parenthesis => wire::PARENTHESIS,
        Delimiter::Bracket => wire::BRACKET,
        Delimiter::Brace => wire::BRACE,
        Delimiter::None => wire::NONE,
    }
}

/// The library's answer; its memory is the library's and goes back to it.
pub struct Response {
    data: *mut u8,
    len: usize,
    free: unsafe extern "C" fn(*mut u8, usize),
}

impl Response {
    /// Sends `request` to the library's entry and keeps its answer, or its
    /// description of the failure; None when the library asks for the
    /// request again with its spans tested.
    pub fn call(library: Library, request: &[u8]) -> Result<Option<Response>, String> {
        let mut response = Response {
            data: std::ptr::null_mut(),
            len: 0,
            free: library.free,
        };
        // SAFETY: the request outlives the call; the entry only writes the
        // two out-parameters and never unwinds.
        let status = unsafe {
            (library.expand)(
                request.as_ptr(),
                request.len(),
                &mut response.data,
                &mut response.len,
            )
        };
        if response.data.is_null() {
            response.len = 0;
        }
        if status == LIBRARY_OK {
            return Ok(Some(response));
        }
        if status == LIBRARY_TEST_SPANS {
            return Ok(None);
        }
        let detail = String::from_utf8_lossy(response.bytes()).into_owned();
        Err(if detail.is_empty() {
            "the library failed".to_string()
        } else {
            detail
        })
    }

    pub fn bytes(&self) -> &[u8] {
        if self.data.is_null() {
            &[]
        } else {
            // SAFETY: the library returned `len` readable bytes at `data`,
            // alive until tamblor_ffi_free.
            unsafe { std::slice::from_raw_parts(self.data, self.len) }
        }
    }
}

impl Drop for Response {
    fn drop(&mut self) {
        // SAFETY: `data` came from the library's entry, or is null.
        unsafe { (self.free)(self.data, self.len) }
    }
}

/// What one record of the answer makes: a tree, an input tree that comes
/// back unchanged from its slot, or the trees that the compiler parsed from a
/// Text record, left in the stream it gave them in.
enum Piece {
    Tree(TokenTree),
    Kept(u32, TokenTree),
    Parsed(TokenStream),
}

/// The stream of `pieces`, in order. Each run of trees is collected in one
/// step and parsed streams are joined as they are, so the compiler is asked
/// to concatenate a few streams instead of taking every tree apart.
fn concat(pieces: Vec<Piece>) -> TokenStream {
    let mut streams: Vec<TokenStream> = Vec::new();
    let mut trees: Vec<TokenTree> = Vec::new();
    for piece in pieces {
        match piece {
            Piece::Tree(tree) | Piece::Kept(_, tree) => trees.push(tree),
            Piece::Parsed(stream) => {
                if !trees.is_empty() {
                    streams.push(std::mem::take(&mut trees).into_iter().collect());
                }
                streams.push(stream);
            }
        }
    }
    if streams.is_empty() {
        return trees.into_iter().collect();
    }
    if !trees.is_empty() {
        streams.push(trees.into_iter().collect());
    }
    if streams.len() == 1 {
        if let Some(stream) = streams.pop() {
            return stream;
        }
    }
    streams.into_iter().collect()
}

/// Builds the compiler's tokens from checked records.
struct Compiler<'a> {
    slots: &'a Slots,
}

impl<'a> Compiler<'a> {
    /// The input group of slot `span` when the output group with that span
    /// and `delimiter` holds exactly its trees, each unchanged, in order.
    fn unchanged_group(&self, delimiter: u8, pieces: &[Piece], span: u32) -> Option<TokenTree> {
        let slot = span as usize;
        let kind = self.slots.kinds[slot];
        if kind.tag != wire::GROUP
            || kind.delimiter != delimiter
            || self.slots.children[slot] as usize != pieces.len()
        {
            return None;
        }
        // Distinct trees of this group, in increasing slot order, as many as
        // it holds: its trees, in order.
        let mut previous = span;
        for piece in pieces {
            match piece {
                Piece::Kept(origin, _)
                    if *origin > previous && self.slots.parents[*origin as usize] == span =>
                {
                    previous = *origin
                }
                _ => return None,
            }
        }
        self.slots.trees[slot].clone()
    }
}

impl<'a> wire::Builder for Compiler<'a> {
    type Tree = Piece;

    fn original(&mut self, origin: u32, span: u32) -> Result<Piece, String> {
        let tree = match self.slots.trees.get(origin as usize) {
            Some(Some(tree)) => tree.clone(),
            _ => return Err(format!("origin {} has no tree", origin)),
        };
        if span == origin {
            return Ok(Piece::Kept(origin, tree));
        }
        let span = self.slots.spans[span as usize];
        Ok(Piece::Tree(match tree {
            TokenTree::Ident(mut t) => {
                t.set_span(span);
                TokenTree::Ident(t)
            }
            TokenTree::Punct(mut t) => {
                t.set_span(span);
                TokenTree::Punct(t)
            }
            TokenTree::Literal(mut t) => {
                t.set_span(span);
                TokenTree::Literal(t)
            }
            TokenTree::Group(mut t) => {
                t.set_span(span);
                TokenTree::Group(t)
            }
        }))
    }

    fn ident(&mut self, text: &str, raw: bool, span: u32) -> Result<Piece, String> {
        let span = self.slots.spans[span as usize];
        let build = || {
            if raw {
                Ident::new_raw(text, span)
            } else {
                Ident::new(text, span)
            }
        };
        if text.is_ascii() {
            return Ok(Piece::Tree(TokenTree::Ident(build())));
        }
        // The compiler's rules for non-ASCII identifiers are narrower than
        // the reader's check; let it judge, and turn its refusal into an error.
        panic::catch_unwind(AssertUnwindSafe(build))
            .map(|ident| Piece::Tree(TokenTree::Ident(ident)))
            .map_err(|_| format!("invalid identifier `{}` in the output", text))
    }

    fn punct(&mut self, ch: char, joint: bool, span: u32) -> Piece {
        let mut punct = Punct::new(
            ch,
            if joint {
                Spacing::Joint
            } else {
                Spacing::Alone
            },
        );
        punct.set_span(self.slots.spans[span as usize]);
        Piece::Tree(TokenTree::Punct(punct))
    }

    fn literal(&mut self, text: &str, span: u32) -> Result<Piece, String> {
        let mut literal: Literal = text
            .parse()
            .map_err(|_| format!("the compiler refused the literal `{}`", text))?;
        literal.set_span(self.slots.spans[span as usize]);
        Ok(Piece::Tree(TokenTree::Literal(literal)))
    }

    fn group(&mut self, delimiter: u8, pieces: Vec<Piece>, span: u32) -> Piece {
        if let Some(tree) = self.unchanged_group(delimiter, &pieces, span) {
            return Piece::Kept(span, tree);
        }
        let delimiter = match delimiter {
            wire::PARENTHESIS => Delimiter::Parenthesis,
            wire::BRACKET => Delimiter::Bracket,
            wire::BRACE => Delimiter::Brace,
            _ => Delimiter::None,
        };
        let mut group = Group::new(delimiter, concat(pieces));
        group.set_span(self.slots.spans[span as usize]);
        Piece::Tree(TokenTree::Group(group))
    }

    fn text(&mut self, text: &str) -> Result<Piece, String> {
        // `from_str` gives every tree the call-site span, that of slot 0.
        text.parse::<TokenStream>()
            .map(Piece::Parsed)
            .map_err(|_| format!("the compiler refused the output text `{}`", text))
    }
}

/// The message of the compile error that reports a failure of this crate.
pub fn internal_error_message(detail: &str) -> String {
    format!(
        "internal error of tamblor_sdk_macro ({}); please report it at the project's issue tracker",
        detail
    )
}

/// The compile error that reports a failure of this crate itself.
fn internal_error(detail: &str) -> TokenStream {
    let span = Span::call_site();
    let message = internal_error_message(detail);
    let mut text = Literal::string(&message);
    text.set_span(span);
    let mut bang = Punct::new('!', Spacing::Alone);
    bang.set_span(span);
    let mut group = Group::new(
        Delimiter::Brace,
        TokenStream::from(TokenTree::Literal(text)),
    );
    group.set_span(span);
    vec![
        TokenTree::Ident(Ident::new("compile_error", span)),
        TokenTree::Punct(bang),
        TokenTree::Group(group),
    ]
    .into_iter()
    .collect()
}
