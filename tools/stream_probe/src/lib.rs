//! Probe: an attribute macro named `invocation_handler` that writes to
//! standard error the two streams the compiler hands it, in the format of
//! `tamblor-expand --streams`, and returns its item unchanged. Comparing the
//! two dumps shows that the expander hands the macro what the compiler does
//! (tests/scripts/expand_streams.sh).

extern crate proc_macro;

use proc_macro::{Delimiter, Spacing, Span, TokenStream, TokenTree};
use std::fmt::Write;

/// `lo..hi` from the span's Debug form (`#0 bytes(lo..hi)`).
fn range(span: Span) -> String {
    let text = format!("{:?}", span);
    match (text.find("bytes("), text.rfind(')')) {
        (Some(start), Some(end)) if start + 6 <= end => text[start + 6..end].to_string(),
        _ => text,
    }
}

fn dump(stream: TokenStream, depth: usize, out: &mut String) {
    for tree in stream {
        let pad = "  ".repeat(depth);
        match tree {
            TokenTree::Group(g) => {
                let delimiter = match g.delimiter() {
                    Delimiter::Parenthesis => "()",
                    Delimiter::Bracket => "[]",
                    Delimiter::Brace => "{}",
                    Delimiter::None => "none",
                };
                let _ = writeln!(out, "{}group {} {}", pad, delimiter, range(g.span()));
                dump(g.stream(), depth + 1, out);
            }
            TokenTree::Ident(i) => {
                let _ = writeln!(out, "{}ident {} {}", pad, i, range(i.span()));
            }
            TokenTree::Punct(p) => {
                let spacing = if p.spacing() == Spacing::Joint { "joint" } else { "alone" };
                let _ = writeln!(out, "{}punct {} {} {}", pad, p.as_char(), spacing, range(p.span()));
            }
            TokenTree::Literal(l) => {
                let _ = writeln!(out, "{}literal {} {}", pad, l, range(l.span()));
            }
        }
    }
}

#[proc_macro_attribute]
pub fn invocation_handler(attr: TokenStream, item: TokenStream) -> TokenStream {
    let mut out = String::new();
    let _ = writeln!(out, "call_site {}", range(Span::call_site()));
    let _ = writeln!(out, "attr");
    dump(attr, 1, &mut out);
    let _ = writeln!(out, "item");
    dump(item.clone(), 1, &mut out);
    let _ = writeln!(out, "end");
    eprint!("{}", out);
    item
}
