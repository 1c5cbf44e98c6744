//! The token side of `tamblor_sdk_macro`; not meant for direct use.
//!
//! The proc-macro crate links the C++ library and hands its entry to
//! [`invocation_handler`]. This crate is separate so that cargo compiles it
//! while the proc-macro crate's build script compiles the C++ library: only
//! the small proc-macro crate waits for the C++.

// How the glue works (for its developers).
//
// The work is done by the C++ library that the proc-macro crate's build.rs
// compiles. This crate only moves tokens across the boundary: it writes the
// compiler's streams in the library's own flat layout (src/ffi/wire_format.h:
// an array of fixed-size records per stream and a store of their texts,
// written with no allocation per token into one request), calls the library
// through one `extern "C"` function, and walks the answer's records once,
// checking each and building the compiler's tokens from it.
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
// The library borrows two things from the compiler during its one call:
// its lexer, for the init function's name, and its test of which spans are
// the placeholder span. That test formats every span, and only the
// position of a refusal's diagnostic depends on it, so the library asks it
// only of a refused item.
//
// Nothing here may take the compiler down: a failure of the library, a
// malformed answer or a panic of this glue becomes one compile error.
//
// Only the proc-macro API of Rust 1.63 is used.

extern crate proc_macro;

use proc_macro::{
    token_stream, Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree,
};
use std::ffi::c_void;
use std::fmt::Write as _;
use std::panic::{self, AssertUnwindSafe};

#[doc(hidden)]
pub mod wire;

use wire::{Record, SlotKind, NO_TREE};

/// The C++ library's `extern "C"` entry (`cpp/ffi/boundary.h` of the
/// `tamblor_sdk_macro` package), which the proc-macro crate links.
#[derive(Clone, Copy)]
pub struct Library {
    /// `tamblor_ffi_expand`: answers a request, borrowing the host's lexer;
    /// never unwinds.
    pub expand:
        unsafe extern "C" fn(*const Host, *const u8, usize, *mut *mut u8, *mut usize) -> u32,
    /// `tamblor_ffi_free`: frees an answer.
    pub free: unsafe extern "C" fn(*mut u8, usize),
}

/// The status of an answered request.
const LIBRARY_OK: u32 = 0;
/// The status of a failure (of the library, or of the host's lexer).
const LIBRARY_INTERNAL_ERROR: u32 = 1;
/// The status of a text that the host's lexer refuses.
const LEX_ERROR: u32 = 3;

/// Expands `#[invocation_handler]` through `library`. A failure of the
/// library, a malformed answer or a panic here becomes one compile error.
pub fn invocation_handler(library: Library, attr: TokenStream, item: TokenStream) -> TokenStream {
    match panic::catch_unwind(AssertUnwindSafe(|| expand(library, attr, item))) {
        Ok(Ok(output)) => output,
        Ok(Err(detail)) => internal_error(&detail),
        Err(_) => internal_error("the glue panicked"),
    }
}

/// What the compiler handed over, by slot number: each tree's span, the tree
/// itself, the group it is in and how many trees it holds; apart, for the
/// reader, how each tree was sent (only leaves and brace groups can come
/// back by origin).
struct Slots {
    trees: Vec<Slot>,
    kinds: Vec<SlotKind>,
}

struct Slot {
    span: Span,
    tree: Option<TokenTree>,
    /// The slot of the group the tree is in; NO_HANDLE at the top.
    parent: u32,
    /// For a group sent with its contents, how many trees it holds.
    children: u32,
}

/// Room for the trees of a typical handler's signature in the buffers that
/// grow with them, so that they seldom grow.
const TYPICAL_TREES: usize = 64;

/// Telling the placeholder span apart takes a formatting of each span, and
/// only the position of a diagnostic depends on it. So the request leaves
/// the spans untested, and only when the library refuses the item does it
/// ask, within the same call, which of them are the placeholder.
fn expand(library: Library, attr: TokenStream, item: TokenStream) -> Result<TokenStream, String> {
    Request::new(attr, item)?.send(library)
}

/// A request in the wire format and the slots of the trees it holds.
struct Request {
    bytes: Vec<u8>,
    slots: Slots,
}

impl Request {
    /// The request for `attr` and `item`, its spans untested.
    fn new(attr: TokenStream, item: TokenStream) -> Result<Request, String> {
        let mut request = Request {
            bytes: Vec::with_capacity(1024),
            slots: Slots {
                trees: Vec::with_capacity(TYPICAL_TREES),
                kinds: Vec::with_capacity(TYPICAL_TREES),
            },
        };
        request.slots.trees.push(Slot {
            span: Span::call_site(),
            tree: None,
            parent: wire::NO_HANDLE,
            children: 0,
        });
        request.slots.kinds.push(NO_TREE);
        let out = &mut request.bytes;
        wire::put_u32(out, wire::REQUEST_MAGIC);
        wire::put_u32(out, wire::CALL_SITE);
        out.extend_from_slice(&[wire::UNTESTED_SPANS, 0, 0, 0]);
        let mut encoder = Encoder {
            records: Vec::with_capacity(TYPICAL_TREES),
            store: Vec::with_capacity(TYPICAL_TREES * 8),
            open: Vec::new(),
        };
        for stream in [attr, item] {
            encoder.stream(stream, Some(&mut request.slots), &mut request.bytes)?;
        }
        Ok(request)
    }

    /// Sends the request and builds the compiler's tokens from the answer.
    fn send(&self, library: Library) -> Result<TokenStream, String> {
        let mut placeholders = |handles: &mut Vec<u32>| self.slots.placeholders(handles);
        let response = Response::call(library, &self.bytes, &mut placeholders)?;
        let mut compiler = Compiler {
            slots: &self.slots,
            run: Vec::new(),
            streams: Vec::new(),
        };
        let pieces = wire::read_response(response.bytes(), &self.slots.kinds, &mut compiler)?;
        Ok(compiler.concat(pieces.into_iter()))
    }
}

impl Slots {
    /// Appends the slot numbers of the placeholder spans, the call site's too.
    fn placeholders(&self, handles: &mut Vec<u32>) {
        let mut debug = String::new();
        for (slot, tree) in self.trees.iter().enumerate() {
            if is_placeholder(tree.span, &mut debug) {
                handles.push(slot as u32);
            }
        }
    }
}

/// The compiler prints its placeholder span's byte range as `bytes(0..0)`
/// (after a syntax-context number); no real token has that empty range.
/// `no-location` is the form under `-Z span-debug`. `debug` is scratch room.
fn is_placeholder(span: Span, debug: &mut String) -> bool {
    debug.clear();
    let _ = write!(debug, "{:?}", span);
    debug.ends_with("bytes(0..0)") || debug.starts_with("no-location")
}

/// Writes the streams of a request: the records of one stream, then its
/// store of texts, each one flat array, appended to the request when the
/// stream ends. The arrays serve every stream.
struct Encoder {
    records: Vec<Record>,
    store: Vec<u8>,
    /// The groups being written: the iterator of the stream around each, the
    /// index of its record, whose end is written when it closes, and its slot.
    open: Vec<(token_stream::IntoIter, usize, u32)>,
}

impl Encoder {
    /// Appends `stream`, giving every tree the next slot. With no slots (the
    /// tokens of a text the library asked to lex), every tree is at the call
    /// site without origin and brace groups are sent with their contents.
    /// One walk without recursion: the depth of nesting costs no stack.
    fn stream(
        &mut self,
        stream: TokenStream,
        mut slots: Option<&mut Slots>,
        out: &mut Vec<u8>,
    ) -> Result<(), String> {
        self.records.clear();
        self.store.clear();
        let mut trees = stream.into_iter();
        loop {
            let tree = match trees.next() {
                Some(tree) => tree,
                None => match self.open.pop() {
                    Some((outer, at, _)) => {
                        self.records[at].aux = self.records.len() as u32;
                        trees = outer;
                        continue;
                    }
                    None => break,
                },
            };
            let index = self.records.len();
            let (handle, parent) = match slots.as_deref_mut() {
                Some(slots) => {
                    // Slot numbers stop short of NO_HANDLE.
                    if slots.trees.len() >= wire::NO_HANDLE as usize {
                        return Err("too many tokens".to_string());
                    }
                    let parent = match self.open.last() {
                        Some(&(_, _, slot)) => {
                            slots.trees[slot as usize].children += 1;
                            slot
                        }
                        None => wire::NO_HANDLE,
                    };
                    (slots.trees.len() as u32, parent)
                }
                None => (wire::CALL_SITE, wire::NO_HANDLE),
            };
            let mut record = Record::new(
                wire::IDENT,
                handle,
                if slots.is_some() {
                    handle
                } else {
                    wire::NO_HANDLE
                },
            );
            let mut inner = None;
            match &tree {
                TokenTree::Ident(ident) => {
                    let (at, raw) = wire::put_ident(&mut self.store, ident, true)?;
                    record.flags |= wire::TEXT_IN_STORE | if raw { wire::JOINT_OR_RAW } else { 0 };
                    record.aux = at;
                }
                TokenTree::Punct(punct) => {
                    let ch = punct.as_char();
                    if !ch.is_ascii() {
                        return Err(format!("unexpected punctuation {:?} from the compiler", ch));
                    }
                    record.kind = wire::PUNCT;
                    record.detail = ch as u8;
                    if punct.spacing() == Spacing::Joint {
                        record.flags |= wire::JOINT_OR_RAW;
                    }
                }
                TokenTree::Literal(literal) => {
                    record.kind = wire::LITERAL;
                    record.flags |= wire::TEXT_IN_STORE;
                    record.aux = wire::put_text(&mut self.store, literal)?;
                }
                TokenTree::Group(group) => {
                    record.kind = wire::GROUP;
                    record.detail = delimiter_code(group.delimiter());
                    // Brace groups of the input stay here; the library sees
                    // only their span.
                    if record.detail == wire::BRACE && slots.is_some() {
                        record.flags |= wire::OPAQUE;
                        record.aux = index as u32 + 1;
                    } else {
                        inner = Some(group.stream().into_iter());
                    }
                }
            }
            self.records.push(record);
            let inner = match inner {
                Some(inner) => inner,
                None => {
                    if let Some(slots) = slots.as_deref_mut() {
                        // A leaf, or a brace group: the tree can come back.
                        let delimiter = if record.kind == wire::GROUP {
                            record.detail
                        } else {
                            wire::NONE
                        };
                        slots.trees.push(Slot {
                            span: tree.span(),
                            tree: Some(tree),
                            parent,
                            children: 0,
                        });
                        slots.kinds.push(SlotKind {
                            kind: record.kind,
                            delimiter,
                        });
                    }
                    continue;
                }
            };
            if let Some(slots) = slots.as_deref_mut() {
                // Kept, should it come back unchanged (see Compiler::group).
                slots.trees.push(Slot {
                    span: tree.span(),
                    tree: Some(tree),
                    parent,
                    children: 0,
                });
                slots.kinds.push(NO_TREE);
            }
            self.open
                .push((std::mem::replace(&mut trees, inner), index, handle));
        }
        wire::put_stream(out, &self.records, &self.store).map(|_| ())
    }
}

fn delimiter_code(d: Delimiter) -> u8 {
    match d {
        Delimiter::Parenthesis => wire::PARENTHESIS,
        Delimiter::Bracket => wire::BRACKET,
        Delimiter::Brace => wire::BRACE,
        Delimiter::None => wire::NONE,
    }
}

/// What the library borrows from the compiler for one call
/// (`TamblorFfiHost` in `cpp/ffi/boundary.h` of the `tamblor_sdk_macro`
/// package): its lexer, with which the library turns the init function's
/// name back into tokens, and its test of which spans are the placeholder,
/// which the library asks only of a refusal.
#[repr(C)]
pub struct Host {
    context: *mut c_void,
    lex: extern "C" fn(*mut c_void, *const u8, usize, *mut *const u8, *mut usize) -> u32,
    placeholders: extern "C" fn(*mut c_void, *mut *const u32, *mut usize) -> u32,
}

/// The host's side of a call: where the lexer's last answer stays until the
/// next, and the test of the placeholders with its answer.
struct Lender<'a> {
    answer: Vec<u8>,
    encoder: Encoder,
    placeholders: &'a mut dyn FnMut(&mut Vec<u32>),
    handles: Vec<u32>,
}

/// Lexes a text for the library as `TokenStream::from_str` does: answers
/// the tokens as one stream of the wire format, or the compiler's
/// description of the fault. Never unwinds.
extern "C" fn lend_lexer(
    lender: *mut c_void,
    text: *const u8,
    text_len: usize,
    answer: *mut *const u8,
    answer_len: *mut usize,
) -> u32 {
    // SAFETY: the library calls back during `Response::call`, with the
    // `Lender` that outlives that call, `text_len` readable bytes at `text`
    // and two writable out-parameters.
    let (lender, text) = unsafe {
        (
            &mut *(lender as *mut Lender<'_>),
            std::slice::from_raw_parts(text, text_len),
        )
    };
    let status = match panic::catch_unwind(AssertUnwindSafe(|| lender.lex(text))) {
        Ok(status) => status,
        Err(_) => {
            lender.answer.clear();
            lender
                .answer
                .extend_from_slice(b"the glue panicked while lexing");
            LIBRARY_INTERNAL_ERROR
        }
    };
    // SAFETY: as above.
    unsafe {
        *answer = lender.answer.as_ptr();
        *answer_len = lender.answer.len();
    }
    status
}

/// Names the placeholder spans for the library. Never unwinds.
extern "C" fn lend_placeholders(
    lender: *mut c_void,
    handles: *mut *const u32,
    count: *mut usize,
) -> u32 {
    // SAFETY: as in `lend_lexer`.
    let lender = unsafe { &mut *(lender as *mut Lender<'_>) };
    lender.handles.clear();
    let status = match panic::catch_unwind(AssertUnwindSafe(|| {
        (lender.placeholders)(&mut lender.handles)
    })) {
        Ok(()) => LIBRARY_OK,
        Err(_) => LIBRARY_INTERNAL_ERROR,
    };
    // SAFETY: as in `lend_lexer`.
    unsafe {
        *handles = lender.handles.as_ptr();
        *count = lender.handles.len();
    }
    status
}

impl<'a> Lender<'a> {
    fn lex(&mut self, text: &[u8]) -> u32 {
        self.answer.clear();
        let text = match std::str::from_utf8(text) {
            Ok(text) => text,
            Err(_) => {
                self.answer
                    .extend_from_slice(b"a text to lex that is not UTF-8");
                return LIBRARY_INTERNAL_ERROR;
            }
        };
        match text.parse::<TokenStream>() {
            Ok(stream) => match self.encoder.stream(stream, None, &mut self.answer) {
                Ok(()) => LIBRARY_OK,
                Err(detail) => {
                    self.answer.clear();
                    self.answer.extend_from_slice(detail.as_bytes());
                    LIBRARY_INTERNAL_ERROR
                }
            },
            Err(error) => {
                let _ = write!(wire::TextWriter(&mut self.answer), "{}", error);
                LEX_ERROR
            }
        }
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
    /// description of the failure. Should the library ask which spans are
    /// the placeholder, `placeholders` appends their handles.
    pub fn call(
        library: Library,
        request: &[u8],
        placeholders: &mut dyn FnMut(&mut Vec<u32>),
    ) -> Result<Response, String> {
        let mut response = Response {
            data: std::ptr::null_mut(),
            len: 0,
            free: library.free,
        };
        let mut lender = Lender {
            answer: Vec::new(),
            encoder: Encoder {
                records: Vec::new(),
                store: Vec::new(),
                open: Vec::new(),
            },
            placeholders,
            handles: Vec::new(),
        };
        let host = Host {
            context: &mut lender as *mut Lender<'_> as *mut c_void,
            lex: lend_lexer,
            placeholders: lend_placeholders,
        };
        // SAFETY: the request and the host outlive the call; the entry only
        // writes the two out-parameters and never unwinds.
        let status = unsafe {
            (library.expand)(
                &host,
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
            return Ok(response);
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

/// Builds the compiler's tokens from checked records.
struct Compiler<'a> {
    slots: &'a Slots,
    /// Scratch room of `concat`, kept from one call to the next.
    run: Vec<TokenTree>,
    streams: Vec<TokenStream>,
}

impl<'a> Compiler<'a> {
    /// The stream of `pieces`, in order. Each run of trees is collected in one
    /// step and parsed streams are joined as they are, so the compiler is
    /// asked to concatenate a few streams instead of taking every tree apart.
    fn concat<I: Iterator<Item = Piece>>(&mut self, pieces: I) -> TokenStream {
        for piece in pieces {
            match piece {
                Piece::Tree(tree) | Piece::Kept(_, tree) => self.run.push(tree),
                Piece::Parsed(stream) => {
                    if !self.run.is_empty() {
                        let run = self.run.drain(..).collect();
                        self.streams.push(run);
                    }
                    self.streams.push(stream);
                }
            }
        }
        if self.streams.is_empty() {
            return self.run.drain(..).collect();
        }
        if !self.run.is_empty() {
            let run = self.run.drain(..).collect();
            self.streams.push(run);
        }
        if self.streams.len() == 1 {
            if let Some(stream) = self.streams.pop() {
                return stream;
            }
        }
        self.streams.drain(..).collect()
    }

    /// The input group of slot `span` when the output group with that span
    /// and `delimiter` holds exactly its trees, each unchanged, in order.
    fn unchanged_group(&self, delimiter: u8, pieces: &[Piece], span: u32) -> Option<TokenTree> {
        let slot = &self.slots.trees[span as usize];
        match &slot.tree {
            Some(TokenTree::Group(group))
                if delimiter_code(group.delimiter()) == delimiter
                    && slot.children as usize == pieces.len() => {}
            _ => return None,
        }
        // Distinct trees of this group, in increasing slot order, as many as
        // it holds: its trees, in order.
        let mut previous = span;
        for piece in pieces {
            match piece {
                Piece::Kept(origin, _)
                    if *origin > previous && self.slots.trees[*origin as usize].parent == span =>
                {
                    previous = *origin
                }
                _ => return None,
            }
        }
        slot.tree.clone()
    }
}

impl<'a> wire::Builder for Compiler<'a> {
    type Tree = Piece;

    fn original(&mut self, origin: u32, span: u32) -> Result<Piece, String> {
        let tree = match self.slots.trees.get(origin as usize) {
            Some(Slot {
                tree: Some(tree), ..
            }) => tree.clone(),
            _ => return Err(format!("origin {} has no tree", origin)),
        };
        if span == origin {
            return Ok(Piece::Kept(origin, tree));
        }
        let span = self.slots.trees[span as usize].span;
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
        let span = self.slots.trees[span as usize].span;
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
        punct.set_span(self.slots.trees[span as usize].span);
        Piece::Tree(TokenTree::Punct(punct))
    }

    fn literal(&mut self, text: &str, span: u32) -> Result<Piece, String> {
        let mut literal: Literal = text
            .parse()
            .map_err(|_| format!("the compiler refused the literal `{}`", text))?;
        literal.set_span(self.slots.trees[span as usize].span);
        Ok(Piece::Tree(TokenTree::Literal(literal)))
    }

    fn group(&mut self, delimiter: u8, contents: std::vec::Drain<'_, Piece>, span: u32) -> Piece {
        if let Some(tree) = self.unchanged_group(delimiter, contents.as_slice(), span) {
            return Piece::Kept(span, tree);
        }
        let delimiter = match delimiter {
            wire::PARENTHESIS => Delimiter::Parenthesis,
            wire::BRACKET => Delimiter::Bracket,
            wire::BRACE => Delimiter::Brace,
            _ => Delimiter::None,
        };
        let mut group = Group::new(delimiter, self.concat(contents));
        group.set_span(self.slots.trees[span as usize].span);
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
