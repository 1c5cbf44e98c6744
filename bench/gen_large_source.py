#!/usr/bin/env python3
"""Writes a large Rust source file for the expander benchmarks: thousands of
handlers (every argument and result class, with and without `init_fn`, some
inside modules) with ordinary code between them (structs, impls, functions,
comments, string, raw string, char and byte literals, lifetimes, macros).
With --body, one handler instead, whose body is MEGABYTES of ordinary
statements (arithmetic, `if`/`else` blocks, arrays, closures). MEGABYTES are
MiB, 50 by default. With --mention-comments, every impl body also carries a
comment and a string naming the macro, which must not make the expander
keep the groups around them.

Usage: gen_large_source.py [--mention-comments] OUT.rs [MEGABYTES] [HANDLERS]
       gen_large_source.py --body OUT.rs [MEGABYTES]
"""

import sys

FILLER = '''
/// Documentation for item {n}: it explains what `Thing{n}` does.
#[derive(Debug, Clone, PartialEq)]
pub struct Thing{n}<'a> {{
    name: &'a str,
    values: Vec<u64>,
    flags: [u8; 4],
}}

impl<'a> Thing{n}<'a> {{{mention}
    /* A block comment /* nested */ before a method. */
    pub fn new(name: &'a str) -> Self {{
        let raw = r#"raw "quoted" text {n}"#;
        let bytes = b"bytes\\x00\\n";
        let ch = '\\u{{1F600}}';
        let _ = (raw, bytes, ch, b'x', 1.5e3_f64, 0x_ff_u8, 1_000i64);
        Thing{n} {{ name, values: vec![1, 2, 3], flags: [0; 4] }}
    }}

    pub fn total(&self) -> u64 {{
        // Sum of the values, wrapping.
        self.values.iter().fold(0u64, |acc, v| acc.wrapping_add(*v)) + {n}
    }}

    fn label(&self) -> String {{
        format!("{{}}-{{:?}}", self.name, self.flags)
    }}
}}

pub fn helper_{n}(input: &[u8]) -> Option<usize> {{
    match input.first() {{
        Some(b'a'..=b'z') => Some(input.len() * 2),
        Some(&c) if c > 127 => None,
        _ => input.iter().position(|&b| b == b';'),
    }}
}}
'''

HANDLERS = [
    '''
#[invocation_handler]
pub fn handler_{n}(request: String) -> String {{
    let words: Vec<&str> = request.split(' ').collect();
    format!("{{}} words in request {n}", words.len())
}}
''',
    '''
/// A byte handler.
#[inline]
#[invocation_handler()]
fn handler_{n}(request: Vec<u8>) -> Vec<u8> {{
    request.iter().rev().copied().collect()
}}
''',
    '''
#[tamblor_sdk_macro::invocation_handler(init_fn = init_{n})]
pub fn handler_{n}() -> String {{
    String::from("no request {n}")
}}
''',
    '''
pub mod module_{n} {{
    use super::*;

    #[invocation_handler]
    pub fn handler_{n}(request: Vec<u8>) -> String {{
        String::from_utf8_lossy(&request).into_owned()
    }}
}}
''',
]


def body_statements(i):
    """Four ordinary statements of a handler body, the `i`th group; they use
    and update `acc: u64`."""
    return [
        f"    let v{i}: u64 = acc.wrapping_mul({i % 97 + 3}).wrapping_add(0x{i:x});",
        f"    if v{i} % 7 == {i % 7} {{ acc ^= v{i} >> 3; }} else {{ acc = acc.rotate_left({i % 31 + 1}); }}",
        f"    let s{i} = [v{i}, acc, {i}u64];",
        f"    acc = acc.wrapping_add(s{i}.iter().fold(0u64, |a, b| a ^ *b));",
    ]


def write_big_body(out, target):
    """One handler whose body holds at least `target` bytes of statements."""
    with open(out, "w", encoding="utf-8") as f:
        f.write("use tamblor_sdk_macro::invocation_handler;\n\n#[invocation_handler]\n"
                "pub fn big_handler(input: String) -> String {\n"
                "    let mut acc: u64 = input.len() as u64;\n")
        size = 0
        i = 0
        while size < target:
            chunk = "\n".join(body_statements(i)) + "\n"
            f.write(chunk)
            size += len(chunk)
            i += 1
        f.write("    format!(\"{}\", acc)\n}\n")


# The macro's name in a comment and a string of an impl body.
MENTION = '''
    // Not an `invocation_handler`: these methods are called directly.
    const NOTE: &str = "see invocation_handler";'''


def main():
    args = sys.argv[1:]
    body = args[:1] == ["--body"]
    if body:
        args = args[1:]
    mention = ""
    if args[:1] == ["--mention-comments"]:
        mention = MENTION
        args = args[1:]
    out = args[0]
    megabytes = float(args[1]) if len(args) > 1 else 50
    target = int(megabytes * 1024 * 1024)
    if body:
        write_big_body(out, target)
        return
    handlers = int(args[2]) if len(args) > 2 else 5000
    with open(out, "w", encoding="utf-8") as f:
        f.write("use tamblor_sdk_macro::invocation_handler;\n")
        size = 0
        n = 0
        # Spread the handlers evenly over the file.
        per_handler = max(1, target // handlers)
        next_handler = per_handler // 2
        while size < target:
            chunk = FILLER.format(n=n, mention=mention)
            if size >= next_handler:
                chunk += HANDLERS[n % len(HANDLERS)].format(n=n)
                next_handler += per_handler
            f.write(chunk)
            size += len(chunk)
            n += 1


if __name__ == "__main__":
    main()
