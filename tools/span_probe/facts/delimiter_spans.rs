// A handler whose item holds groups of every delimiter: attribute brackets
// and their arguments, the parameter list, a pattern in parentheses, and a
// body with groups of its own. span_probe::delimiters, after our attribute,
// sees the item that the macro re-emitted.
use tamblor_sdk_macro::invocation_handler;

#[rustfmt::skip]
mod memory {
    pub fn read_request_from_mem(_: *mut u8, _: usize) -> Vec<u8> { Vec::new() }
    pub fn write_response_to_mem(_: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> { Err(()) }
}

/// Doc before ours.
#[invocation_handler]
#[allow(unused_parens, clippy::all)]
#[span_probe::delimiters]
fn handler((name): String) -> String {
    let pair = (1, [2, 3]);
    format!("{}{:?}", name, pair)
}
