//! Writes the Unicode tables the C++ lexer needs, asking the compiler itself:
//! which characters may start or continue an identifier (as `Ident::new`
//! accepts them) and which characters `char::escape_debug` escapes (as the
//! compiler does when it turns a doc comment into a `doc` attribute).
//! Which characters the lexer takes for emoji in an identifier, the compiler
//! shows only by diagnosing them, so for that table the macro runs the
//! compiler ($RUSTC, else `rustc`) on generated files and reads its errors.
//! Output path: $UNICODE_TABLES_OUT.

use proc_macro::{Ident, Span, TokenStream};
use std::fmt::Write;
use std::path::Path;
use std::process::Command;

fn accepts(text: &str) -> bool {
    std::panic::catch_unwind(|| {
        Ident::new(text, Span::call_site());
    })
    .is_ok()
}

fn ranges(pred: impl Fn(char) -> bool) -> Vec<(u32, u32)> {
    let mut out: Vec<(u32, u32)> = Vec::new();
    for cp in 0x80u32..=0x10FFFF {
        let Some(c) = char::from_u32(cp) else { continue };
        if !pred(c) {
            continue;
        }
        match out.last_mut() {
            Some(last) if last.1 + 1 == cp => last.1 = cp,
            _ => out.push((cp, cp)),
        }
    }
    out
}

fn table(out: &mut String, name: &str, r: &[(u32, u32)]) {
    writeln!(out, "inline constexpr CodeRange {name}[] = {{").unwrap();
    for (lo, hi) in r {
        writeln!(out, "    {{0x{lo:X}, 0x{hi:X}}},").unwrap();
    }
    writeln!(out, "}};").unwrap();
}

fn is_pattern_white_space(c: char) -> bool {
    matches!(c, '\u{85}' | '\u{200E}' | '\u{200F}' | '\u{2028}' | '\u{2029}')
}

/// Lines (1-based) of `file` on which the compiler reports an error whose
/// message starts with `message`.
fn error_lines(dir: &Path, name: &str, text: &str, message: &str) -> Vec<usize> {
    let file = dir.join(name);
    std::fs::write(&file, text).unwrap();
    let rustc = std::env::var("RUSTC").unwrap_or_else(|_| "rustc".into());
    let out = Command::new(rustc)
        .args(["--edition", "2021", "--crate-type", "lib", "--emit", "metadata"])
        .arg("--error-format=short")
        .arg("-o")
        .arg(dir.join("out.rmeta"))
        .arg(&file)
        .output()
        .expect("running rustc");
    let stderr = String::from_utf8_lossy(&out.stderr);
    let prefix = format!("{}:", file.display());
    let mut lines = Vec::new();
    for line in stderr.lines() {
        let Some(rest) = line.strip_prefix(&prefix) else { continue };
        let mut parts = rest.splitn(3, ':');
        let (Some(l), Some(_), Some(msg)) = (parts.next(), parts.next(), parts.next()) else {
            continue;
        };
        if msg.trim_start().strip_prefix("error: ").is_some_and(|m| m.starts_with(message)) {
            lines.push(l.parse().unwrap());
        }
    }
    lines
}

/// Characters that the lexer takes into an identifier as emoji (and then
/// refuses). All such characters lie below U+20000.
fn emoji(dir: &Path) -> Vec<(u32, u32)> {
    // First pass: every other character that cannot continue an identifier is
    // an unknown start of token.
    let candidates: Vec<char> = (0x80u32..0x20000)
        .filter_map(char::from_u32)
        .filter(|&c| !is_pattern_white_space(c) && !accepts(&format!("a{c}")))
        .collect();
    let text: String = candidates.iter().map(|c| format!("_{c}\n")).collect();
    let unknown = error_lines(dir, "pass1.rs", &text, "unknown start of token");
    let mut is_unknown = vec![false; candidates.len()];
    for l in unknown {
        is_unknown[l - 1] = true;
    }
    let rest: Vec<char> =
        candidates.iter().zip(is_unknown).filter(|(_, u)| !u).map(|(c, _)| *c).collect();
    // Second pass: the remaining characters, in identifiers that a macro
    // swallows, so that the diagnostics of invalid identifiers are reached.
    let mut text = String::from("macro_rules! m { ($($t:tt)*) => {} }\nm! {\n");
    for c in &rest {
        text.push_str(&format!("a{c}\n"));
    }
    text.push_str("}\n");
    let found = error_lines(dir, "pass2.rs", &text, "identifiers cannot contain emoji");
    assert_eq!(found.len(), rest.len(), "some characters are neither unknown nor emoji");
    let first_line = 3;
    let set: std::collections::BTreeSet<u32> =
        found.iter().map(|l| rest[l - first_line] as u32).collect();
    ranges(|c| set.contains(&(c as u32)))
}

#[proc_macro]
pub fn write_tables(_: TokenStream) -> TokenStream {
    let hook = std::panic::take_hook();
    std::panic::set_hook(Box::new(|_| {}));
    let start = ranges(|c| accepts(&c.to_string()));
    let cont = ranges(|c| accepts(&format!("a{c}")));
    std::panic::set_hook(hook);
    let dir = std::env::temp_dir().join(format!("unicode_tables_{}", std::process::id()));
    std::fs::create_dir_all(&dir).unwrap();
    let hook = std::panic::take_hook();
    std::panic::set_hook(Box::new(|_| {}));
    let emoji = emoji(&dir);
    std::panic::set_hook(hook);
    std::fs::remove_dir_all(&dir).ok();
    let escaped = ranges(|c| c.escape_debug().next() != Some(c));
    let mut out = String::new();
    out.push_str("// Generated by tools/unicode_tables from the Rust compiler; do not edit.\n");
    out.push_str("// Non-ASCII code point ranges, inclusive.\n\n");
    table(&mut out, "kIdStart", &start);
    out.push('\n');
    table(&mut out, "kIdContinue", &cont);
    out.push('\n');
    table(&mut out, "kEscapeDebug", &escaped);
    out.push('\n');
    table(&mut out, "kEmoji", &emoji);
    let path = std::env::var("UNICODE_TABLES_OUT").expect("UNICODE_TABLES_OUT");
    std::fs::write(path, out).unwrap();
    TokenStream::new()
}
