//! Dumps the token trees that the compiler hands to a procedural macro, in
//! the format of `tamblor-expand --tokens`.
//!
//! `token_probe::dump! { "OUT" { ... } }` writes the dump of the tokens
//! between the inner braces to the file OUT. The inner brace must end its
//! line; lines are counted from the line after it, so pasting a source file
//! right after that line gives the positions the file itself has.

use proc_macro::{Delimiter, Spacing, TokenStream, TokenTree};
use std::fmt::Write;

#[proc_macro]
pub fn dump(input: TokenStream) -> TokenStream {
    let mut it = input.into_iter();
    let path = match it.next() {
        Some(TokenTree::Literal(lit)) => {
            let s = lit.to_string();
            s.trim_matches('"').to_string()
        }
        _ => panic!("dump!: expected the output path"),
    };
    let body = match it.next() {
        Some(TokenTree::Group(g)) if g.delimiter() == Delimiter::Brace => g,
        _ => panic!("dump!: expected a braced body"),
    };
    let base = body.span_open().line();
    let mut out = String::new();
    dump_stream(&mut out, body.stream(), 0, base);
    std::fs::write(&path, out).unwrap_or_else(|e| panic!("dump!: {path}: {e}"));
    TokenStream::new()
}

fn position(out: &mut String, span: proc_macro::Span, base: usize) {
    writeln!(out, " @{}:{}", span.line() - base, span.column()).unwrap();
}

// Two spaces a level up to 100 levels, then the depth in brackets, as
// `tamblor-expand --tokens` indents.
fn indent(out: &mut String, depth: usize) {
    const LIMIT: usize = 100;
    out.push_str(&"  ".repeat(depth.min(LIMIT)));
    if depth > LIMIT {
        write!(out, "[{depth}] ").unwrap();
    }
}

fn dump_stream(out: &mut String, stream: TokenStream, depth: usize, base: usize) {
    for tree in stream {
        indent(out, depth);
        match tree {
            TokenTree::Ident(i) => {
                write!(out, "ident {i}").unwrap();
                position(out, i.span(), base);
            }
            TokenTree::Punct(p) => {
                let spacing = match p.spacing() {
                    Spacing::Joint => "joint",
                    Spacing::Alone => "alone",
                };
                write!(out, "punct {} {spacing}", p.as_char()).unwrap();
                position(out, p.span(), base);
            }
            TokenTree::Literal(l) => {
                write!(out, "literal {l}").unwrap();
                position(out, l.span(), base);
            }
            TokenTree::Group(g) => {
                let d = match g.delimiter() {
                    Delimiter::Parenthesis => "()",
                    Delimiter::Bracket => "[]",
                    Delimiter::Brace => "{}",
                    Delimiter::None => "none",
                };
                write!(out, "group {d}").unwrap();
                position(out, g.span(), base);
                dump_stream(out, g.stream(), depth + 1, base);
                indent(out, depth);
                out.push_str("end\n");
            }
        }
    }
}
