//! A handler that takes text and returns text. A request that is not UTF-8
//! makes `invoke` panic: the call traps in a wasm host.

#[path = "../../memory.rs"]
mod memory;

use tamblor_sdk_macro::invocation_handler;

/// Greets the name in the request.
#[invocation_handler]
fn greet(name: String) -> String {
    format!("Hello, {}!", name)
}
