//! An example module: one handler that greets by name, with a
//! once-on-first-call initialisation.

mod memory;

use std::sync::atomic::{AtomicU32, Ordering};

use tamblor_sdk_macro::invocation_handler;

static INIT_CALLS: AtomicU32 = AtomicU32::new(0);

fn init() {
    INIT_CALLS.fetch_add(1, Ordering::SeqCst);
}

/// How many times `init` has run; the host checks that it is exactly once.
#[unsafe(no_mangle)]
pub extern "C" fn init_calls() -> u32 {
    INIT_CALLS.load(Ordering::SeqCst)
}

#[invocation_handler(init_fn = init)]
fn greeting(name: String) -> String {
    format!("Hello, {name}!")
}
