#!/usr/bin/env python3
"""Writes a large Rust source file for the expander benchmark: thousands of
handlers (every argument and result class, with and without `init_fn`, some
inside modules) with ordinary code between them (structs, impls, functions,
comments, string, raw string, char and byte literals, lifetimes, macros).

Usage: gen_large_source.py OUT.rs [MEGABYTES] [HANDLERS]
       gen_large_source.py --body OUT.rs [MEGABYTES]

With --body, the file is one handler whose body holds MEGABYTES of ordinary
statements (some in nested blocks, closures and macro calls).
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

impl<'a> Thing{n}<'a> {{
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


BODY = '''    let v{n}: u64 = acc.wrapping_mul({m}).wrapping_add(0x{n:x});
    if v{n} % 7 == {k} {{ acc ^= v{n} >> 3; }} else {{ acc = acc.rotate_left({k} + 1); }}
    let s{n} = [v{n}, acc, {n}u64];
    acc = acc.wrapping_add(s{n}.iter().fold(0u64, |a, b| a ^ *b)); // step {n}
    let t{n} = format!("{{}}-{{:?}}", "text {n}", 'c');
'''


def write_body(out, megabytes):
    target = int(megabytes * 1024 * 1024)
    with open(out, "w", encoding="utf-8") as f:
        f.write("use tamblor_sdk_macro::invocation_handler;\n\n"
                "#[invocation_handler]\n"
                "pub fn big_handler(input: String) -> String {\n"
                "    let mut acc: u64 = input.len() as u64;\n")
        size = 0
        n = 0
        while size < target:
            chunk = BODY.format(n=n, m=n % 97 + 3, k=n % 7)
            f.write(chunk)
            size += len(chunk)
            n += 1
        f.write("    format!(\"{}\", acc)\n}\n")


def main():
    if sys.argv[1] == "--body":
        write_body(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 100)
        return
    out = sys.argv[1]
    megabytes = float(sys.argv[2]) if len(sys.argv) > 2 else 50
    handlers = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    target = int(megabytes * 1024 * 1024)
    with open(out, "w", encoding="utf-8") as f:
        f.write("use tamblor_sdk_macro::invocation_handler;\n")
        size = 0
        n = 0
        # Spread the handlers evenly over the file.
        per_handler = max(1, target // handlers)
        next_handler = per_handler // 2
        while size < target:
            chunk = FILLER.format(n=n)
            if size >= next_handler:
                chunk += HANDLERS[n % len(HANDLERS)].format(n=n)
                next_handler += per_handler
            f.write(chunk)
            size += len(chunk)
            n += 1


if __name__ == "__main__":
    main()
