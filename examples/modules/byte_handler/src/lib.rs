//! A handler that takes bytes and returns bytes: any request is valid.

#[path = "../../memory.rs"]
mod memory;

use tamblor_sdk_macro::invocation_handler;

/// The request's bytes in reverse order, so that a response that is the
/// request buffer handed back unchanged is told apart.
#[invocation_handler]
fn reverse(mut request: Vec<u8>) -> Vec<u8> {
    request.reverse();
    request
}
