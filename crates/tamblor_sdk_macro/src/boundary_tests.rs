//! The glue and the library this crate links, without the compiler: requests
//! made as the glue makes them, answers read as it reads them, and answers
//! mangled on the way back.

use super::LIBRARY;
use std::cell::Cell;
use std::panic;
use tamblor_sdk_macro_glue::wire::testing::Printer;
use tamblor_sdk_macro_glue::wire::{self, read_response, Record, SlotKind, NO_TREE};
use tamblor_sdk_macro_glue::{internal_error_message, Host, Library, Response};

/// A token tree as the compiler would hand it over.
enum Tree {
    Ident(&'static str),
    Punct(char, bool),
    Group(u8, Vec<Tree>),
    Braces,
}
use Tree::*;

/// The request for two streams, numbered as the glue numbers them, their
/// spans untested as the glue sends them, and the kind of every slot.
fn request(attr: &[Tree], item: &[Tree]) -> (Vec<u8>, Vec<SlotKind>) {
    fn records(
        trees: &[Tree],
        kinds: &mut Vec<SlotKind>,
        out: &mut Vec<Record>,
        store: &mut Vec<u8>,
    ) {
        for tree in trees {
            let handle = kinds.len() as u32;
            let mut r = Record::new(wire::IDENT, handle, handle);
            let mut kind = SlotKind {
                kind: wire::IDENT,
                delimiter: wire::NONE,
            };
            match tree {
                Ident(text) => {
                    r.flags |= wire::TEXT_IN_STORE;
                    r.aux = wire::put_text(store, *text).unwrap();
                }
                Punct(ch, joint) => {
                    r.kind = wire::PUNCT;
                    r.detail = *ch as u8;
                    if *joint {
                        r.flags |= wire::JOINT_OR_RAW;
                    }
                    kind.kind = wire::PUNCT;
                }
                Braces => {
                    r.kind = wire::GROUP;
                    r.flags |= wire::OPAQUE;
                    r.detail = wire::BRACE;
                    r.aux = out.len() as u32 + 1;
                    kind = SlotKind {
                        kind: wire::GROUP,
                        delimiter: wire::BRACE,
                    };
                }
                Group(delimiter, inner) => {
                    r.kind = wire::GROUP;
                    r.detail = *delimiter;
                    kinds.push(NO_TREE);
                    let at = out.len();
                    out.push(r);
                    records(inner, kinds, out, store);
                    out[at].aux = out.len() as u32;
                    continue;
                }
            }
            kinds.push(kind);
            out.push(r);
        }
    }
    let mut kinds = vec![NO_TREE];
    let mut out = Vec::new();
    wire::put_u32(&mut out, wire::REQUEST_MAGIC);
    wire::put_u32(&mut out, wire::CALL_SITE);
    out.extend_from_slice(&[wire::UNTESTED_SPANS, 0, 0, 0]);
    for trees in [attr, item] {
        let (mut list, mut store) = (Vec::new(), Vec::new());
        records(trees, &mut kinds, &mut list, &mut store);
        wire::put_stream(&mut out, &list, &store).unwrap();
    }
    (out, kinds)
}

/// `fn h(x: String) -> String {}` with `init_fn = start`.
fn handler() -> (Vec<u8>, Vec<SlotKind>) {
    request(
        &[Ident("init_fn"), Punct('=', false), Ident("start")],
        &[
            Ident("fn"),
            Ident("h"),
            Group(
                wire::PARENTHESIS,
                vec![Ident("x"), Punct(':', false), Ident("String")],
            ),
            Punct('-', true),
            Punct('>', false),
            Ident("String"),
            Braces,
        ],
    )
}

/// The answer to `request`, read, the host naming no placeholder.
fn answer(request: &[u8], kinds: &[SlotKind]) -> Result<String, String> {
    answer_naming(LIBRARY, request, kinds, &[]).map(|(answer, _)| answer)
}

/// The answer to `request` from `library`, read, the host naming the spans
/// of `placeholders`; and how many times the library asked for them.
fn answer_naming(
    library: Library,
    request: &[u8],
    kinds: &[SlotKind],
    placeholders: &[u32],
) -> Result<(String, u32), String> {
    let mut asks = 0;
    let mut name = |handles: &mut Vec<u32>| {
        asks += 1;
        handles.extend_from_slice(placeholders);
    };
    let response = Response::call(library, request, &mut name)?;
    let read = read_response(response.bytes(), kinds, &mut Printer)?;
    Ok((read.join(" "), asks))
}

thread_local!(static CALLS: Cell<u32> = const { Cell::new(0) });

/// The library's entry, counting its calls on this thread.
unsafe extern "C" fn counted_expand(
    host: *const Host,
    request: *const u8,
    request_len: usize,
    response: *mut *mut u8,
    response_len: *mut usize,
) -> u32 {
    CALLS.with(|calls| calls.set(calls.get() + 1));
    super::tamblor_ffi_expand(host, request, request_len, response, response_len)
}

#[test]
fn the_library_answers_requests_made_as_the_glue_makes_them() {
    let (bytes, kinds) = handler();
    let got = answer(&bytes, &kinds).unwrap();
    // The handler comes back as the compiler's own trees, then the wrapper,
    // made at the call site, as text (`…`) wherever no other tree is inside.
    assert!(
        got.starts_with("#4@4 #5@5 (#7@7 #8@8 #9@9)@6 #10@10 #11@11 #12@12 #13@13 `static mut "),
        "{}",
        got
    );
    assert!(
        got.contains(" fn invoke ( ptr : * mut u8 , len : usize ) -> std :: ptr"),
        "{}",
        got
    );
    // The init function's name is made anew, at the call site.
    assert!(got.contains("{ start ( ) ;"), "{}", got);
    // The call of the handler uses the handler's own name: the body is a
    // group record around it.
    assert!(got.contains("let result =` #5@5 `( arg ) ;"), "{}", got);
    assert!(got.ends_with("has failed\" )`}@0"), "{}", got);

    let (bytes, kinds) = request(&[], &[Ident("struct"), Ident("S"), Punct(';', false)]);
    assert_eq!(
        answer(&bytes, &kinds),
        Ok("compile_error@1 !@1 {\"expected `fn`\"@1}@1".to_string())
    );
}

#[test]
fn every_item_crosses_once_and_only_a_refusal_asks_for_placeholders() {
    let counted = Library {
        expand: counted_expand,
        free: LIBRARY.free,
    };
    let (accepted, accepted_kinds) = handler();
    let (refused, refused_kinds) = request(&[], &[Ident("struct"), Ident("S"), Punct(';', false)]);
    for (name, bytes, kinds, asks) in [
        ("accepted", &accepted, &accepted_kinds, 0),
        ("refused", &refused, &refused_kinds, 1),
    ] {
        CALLS.with(|calls| calls.set(0));
        let got = answer_naming(counted, bytes, kinds, &[]);
        assert_eq!(
            got.as_ref().map(|(_, asked)| *asked),
            Ok(asks),
            "{}: {:?}",
            name,
            got
        );
        assert_eq!(CALLS.with(Cell::get), 1, "{}", name);
    }
}

#[test]
fn malformed_requests_are_internal_errors_that_say_so() {
    let (valid, _) = handler();
    let mut trailing = valid.clone();
    trailing.extend_from_slice(&[0; 4]);
    let mut old_magic = valid.clone();
    old_magic[..4].copy_from_slice(b"TMB1");
    let cases: Vec<(&str, Vec<u8>)> = vec![
        ("empty", vec![]),
        ("the previous format's magic", old_magic),
        ("truncated", valid[..valid.len() - 3].to_vec()),
        ("trailing bytes", trailing),
    ];
    for (name, bytes) in cases {
        match Response::call(LIBRARY, &bytes, &mut |_| {}) {
            Ok(_) => panic!("{}: answered", name),
            Err(detail) => assert!(
                detail.starts_with("malformed request: "),
                "{}: {}",
                name,
                detail
            ),
        }
    }
}

#[test]
fn internal_errors_say_what_failed_and_where_to_report_it() {
    assert_eq!(
        internal_error_message("out of memory"),
        "internal error of tamblor_sdk_macro (out of memory); please report it at the project's \
         issue tracker"
    );
}

/// A small deterministic generator (xorshift), for mangling bytes.
struct Mangler(u64);

impl Mangler {
    fn next(&mut self) -> u64 {
        self.0 ^= self.0 << 13;
        self.0 ^= self.0 >> 7;
        self.0 ^= self.0 << 17;
        self.0
    }
    fn below(&mut self, n: usize) -> usize {
        (self.next() % n.max(1) as u64) as usize
    }
}

#[test]
fn mangled_answers_are_refused_or_read_never_a_panic() {
    let (bytes, kinds) = handler();
    let response = Response::call(LIBRARY, &bytes, &mut |_| {}).unwrap();
    let good = response.bytes().to_vec();
    let mut m = Mangler(0x2545_f491_4f6c_dd1d);
    let mut refused = 0;
    for round in 0..20000 {
        let mut bad = good.clone();
        for _ in 0..1 + m.below(4) {
            if bad.is_empty() {
                bad.push(m.next() as u8);
                continue;
            }
            let at = m.below(bad.len());
            match m.below(4) {
                0 => bad[at] ^= 1 << m.below(8),
                1 => bad[at] = m.next() as u8,
                2 => {
                    bad.truncate(at);
                }
                _ => bad.insert(at, m.next() as u8),
            }
        }
        let read = panic::catch_unwind(|| read_response(&bad, &kinds, &mut Printer));
        match read {
            Ok(Err(_)) => refused += 1,
            Ok(Ok(_)) => {}
            Err(_) => panic!("round {}: reading mangled output panicked", round),
        }
    }
    assert!(
        refused > 10000,
        "only {} of the mangled answers were refused",
        refused
    );
}

#[test]
fn the_placeholders_the_host_names_place_the_diagnostic() {
    // `fn h(x: u32) -> String {}`: slots 1 `fn` … 6 `u32` … 10 the body.
    let item = [
        Ident("fn"),
        Ident("h"),
        Group(
            wire::PARENTHESIS,
            vec![Ident("x"), Punct(':', false), Ident("u32")],
        ),
        Punct('-', true),
        Punct('>', false),
        Ident("String"),
        Braces,
    ];
    let message = "\"Only String and Vec<u8> input types are supported (also, it is possible not \
                   to specify the input argument)\"";
    let at_type = format!("compile_error@6 !@6 {{{}@6}}@6", message);
    // A diagnostic at a placeholder span goes to the call site, as text.
    let at_call_site = format!("`compile_error ! {{ {} }}`", message);
    for (marks, expected) in [
        (vec![], &at_type),
        (vec![0, 4, 7], &at_type),
        (vec![6], &at_call_site),
    ] {
        let (bytes, kinds) = request(&[], &item);
        let got = answer_naming(LIBRARY, &bytes, &kinds, &marks);
        assert_eq!(got, Ok((expected.clone(), 1)), "{:?}", marks);
    }
}
