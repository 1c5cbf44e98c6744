//! A handler without an argument that returns bytes; the request is read and
//! dropped.

#[path = "../../memory.rs"]
mod memory;

use tamblor_sdk_macro::invocation_handler;

#[invocation_handler]
fn version() -> Vec<u8> {
    vec![0x00, 0x01, 0xfe, 0xff]
}
