// A handler whose item holds groups of every delimiter: attribute brackets
// and their arguments, the parameter list, a pattern in parentheses, and a
// body with groups of its own. span_probe::delimiters, after our attribute,
// sees the item that the macro re-emitted.
use tamblor_sdk_macro::invocation_handler;

mod memory {
    pub fn read_request_from_mem(_ptr: *mut u8, _len: usize) -> Vec<u8> {
        Vec::new()
    }
    pub fn write_response_to_mem(_bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, ()> {
        Err(())
    }
}

/// Doc before ours.
#[invocation_handler]
#[allow(unused_parens, clippy::all)]
#[span_probe::delimiters]
fn handler((name): String) -> String {
    let pair = (1, [2, 3]);
    format!("{}{:?}", name, pair)
}
