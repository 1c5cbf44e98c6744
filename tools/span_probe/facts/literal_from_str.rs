// `Literal::from_str` reports malformed text as an error of the crate being
// compiled (at the text it was given), so the glue checks literal text
// before giving it to the compiler.
// expect-error: 1:1: unterminated double quote string
// expect-error: 1:1: no valid digits found for number
span_probe::parse_literal!("\"abc");
span_probe::parse_literal!("0x");
