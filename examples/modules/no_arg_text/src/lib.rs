//! A handler without an argument that returns text; the request is read and
//! dropped.

#[path = "../../memory.rs"]
mod memory;

use tamblor_sdk_macro::invocation_handler;

#[invocation_handler]
fn status() -> String {
    String::from("ready")
}
