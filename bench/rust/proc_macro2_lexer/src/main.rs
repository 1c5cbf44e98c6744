//! Lexes files with `proc_macro2::TokenStream::from_str`. Outside a proc
//! macro, proc-macro2 has no compiler to hand the text to and lexes it with
//! its own fallback lexer, which is what this measures.
//!
//! Usage: proc_macro2_lexer LIST [MIN_SECONDS]
//!
//! LIST names one file a line. Every file is read into memory first and
//! lexed once; those that are not UTF-8 or that the lexer refuses are named
//! on standard error as `rejected: PATH: REASON` and left out. The others are
//! then lexed again and again, a whole pass at a time, until MIN_SECONDS
//! (default 1) of wall time have passed. Standard output gets one line of
//! JSON: the files and bytes lexed, the passes and their seconds, and
//! bytes_per_second.

use std::io::Write;
use std::str::FromStr;
use std::time::Instant;

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() < 2 || args.len() > 3 {
        eprintln!("usage: proc_macro2_lexer LIST [MIN_SECONDS]");
        std::process::exit(2);
    }
    let list = std::fs::read_to_string(&args[1]).unwrap_or_else(|e| {
        eprintln!("{}: {}", args[1], e);
        std::process::exit(2);
    });
    let min_seconds: f64 = args.get(2).map_or(1.0, |s| s.parse().expect("MIN_SECONDS"));

    let mut texts = Vec::new();
    for path in list.lines().filter(|l| !l.is_empty()) {
        let text = match std::fs::read(path).map(String::from_utf8) {
            Ok(Ok(text)) => text,
            Ok(Err(_)) => {
                eprintln!("rejected: {}: not UTF-8", path);
                continue;
            }
            Err(e) => {
                eprintln!("rejected: {}: {}", path, e);
                continue;
            }
        };
        match proc_macro2::TokenStream::from_str(&text) {
            Ok(_) => texts.push(text),
            Err(e) => eprintln!("rejected: {}: {}", path, e),
        }
    }
    let bytes: usize = texts.iter().map(String::len).sum();

    let mut passes = 0u64;
    let start = Instant::now();
    loop {
        for text in &texts {
            let stream = proc_macro2::TokenStream::from_str(text);
            std::hint::black_box(stream.is_ok());
        }
        passes += 1;
        if start.elapsed().as_secs_f64() >= min_seconds {
            break;
        }
    }
    let seconds = start.elapsed().as_secs_f64();
    let mut out = std::io::stdout().lock();
    writeln!(
        out,
        "{{\"files\": {}, \"bytes\": {}, \"passes\": {}, \"seconds\": {}, \"bytes_per_second\": {}}}",
        texts.len(),
        bytes,
        passes,
        seconds,
        (bytes as f64) * (passes as f64) / seconds
    )
    .expect("stdout");
}
