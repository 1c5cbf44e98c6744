//! Probe: prints what the compiler hands an attribute macro, with the Debug
//! form of every span, so that facts about spans are checked, not guessed
//! (tests/scripts/rustc_facts.sh). With `--cfg probe_locations` (stable
//! only) it also prints line and column.
#![allow(unknown_lints, unexpected_cfgs)]

extern crate proc_macro;

use proc_macro::{Delimiter, Span, TokenStream, TokenTree};
use std::fmt::Write;

fn span_text(span: Span) -> String {
    #[allow(unused_mut)]
    let mut s = format!("{:?}", span);
    #[cfg(probe_locations)]
    {
        let _ = write!(s, " @{}:{}", span.start().line(), span.start().column());
    }
    s
}

fn dump(stream: TokenStream, depth: usize, out: &mut String) {
    for tree in stream {
        let pad = "  ".repeat(depth);
        match tree {
            TokenTree::Group(g) => {
                let _ = writeln!(out, "{}Group {:?} {}", pad, g.delimiter(), span_text(g.span()));
                if g.delimiter() != Delimiter::Brace || depth < 2 {
                    dump(g.stream(), depth + 1, out);
                }
            }
            TokenTree::Ident(i) => {
                let _ = writeln!(out, "{}Ident {} {}", pad, i, span_text(i.span()));
            }
            TokenTree::Punct(p) => {
                let _ = writeln!(
                    out,
                    "{}Punct {} {:?} {}",
                    pad,
                    p.as_char(),
                    p.spacing(),
                    span_text(p.span())
                );
            }
            TokenTree::Literal(l) => {
                let _ = writeln!(out, "{}Literal {} {}", pad, l, span_text(l.span()));
            }
        }
    }
}

#[proc_macro_attribute]
pub fn probe(attr: TokenStream, item: TokenStream) -> TokenStream {
    let mut out = String::new();
    let _ = writeln!(out, "== call_site {}", span_text(Span::call_site()));
    let _ = writeln!(out, "-- attr (empty: {})", attr.is_empty());
    dump(attr, 1, &mut out);
    let _ = writeln!(out, "-- item");
    dump(item.clone(), 1, &mut out);
    eprint!("{}", out);
    item
}

/// Prints each group of its item (nested ones too) with the Debug form of its
/// span and of its delimiters' spans, `group DELIMITER SPAN open SPAN close
/// SPAN`, and returns the item unchanged. Placed after another attribute, it
/// shows what that attribute's macro re-emitted.
#[proc_macro_attribute]
pub fn delimiters(_attr: TokenStream, item: TokenStream) -> TokenStream {
    let mut out = String::new();
    groups(item.clone(), &mut out);
    eprint!("{}", out);
    item
}

fn groups(stream: TokenStream, out: &mut String) {
    for tree in stream {
        if let TokenTree::Group(g) = tree {
            let _ = writeln!(
                out,
                "group {:?} {} open {} close {}",
                g.delimiter(),
                span_text(g.span()),
                span_text(g.span_open()),
                span_text(g.span_close())
            );
            groups(g.stream(), out);
        }
    }
}

/// Returns its item unchanged after replacing it with a compile error at the
/// call site: shows where rustc reports a call-site error.
#[proc_macro_attribute]
pub fn call_site_error(_attr: TokenStream, _item: TokenStream) -> TokenStream {
    "compile_error! { \"at call site\" }".parse().unwrap()
}

/// `parse_literal!("text")`: gives `text` to `Literal::from_str` and drops
/// the result, to show what the compiler reports for malformed text.
#[proc_macro]
pub fn parse_literal(input: TokenStream) -> TokenStream {
    let text = input.to_string();
    let text = text.trim_matches('"').replace("\\\"", "\"");
    // Unterminated text even panics inside the compiler's parser.
    let _ = std::panic::catch_unwind(|| text.parse::<proc_macro::Literal>().is_ok());
    TokenStream::new()
}

/// Deletes its item: an item that the compiler hands to it and that leaves no
/// error was parsed whole, so it is valid input for an attribute macro.
#[proc_macro_attribute]
pub fn delete(_attr: TokenStream, _item: TokenStream) -> TokenStream {
    TokenStream::new()
}
