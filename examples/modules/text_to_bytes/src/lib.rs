//! A handler that takes text and returns bytes.

#[path = "../../memory.rs"]
mod memory;

use tamblor_sdk_macro::invocation_handler;

/// The request's characters as little-endian UTF-32 code points.
#[invocation_handler]
fn code_points(text: String) -> Vec<u8> {
    text.chars().flat_map(|c| u32::from(c).to_le_bytes()).collect()
}
