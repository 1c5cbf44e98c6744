//! A handler with an initialisation function, which `invoke` runs once,
//! before the first request. The module exports `init_calls` so that a host
//! can check that.

#[path = "../../memory.rs"]
mod memory;

use std::sync::atomic::{AtomicU32, Ordering};

use tamblor_sdk_macro::invocation_handler;

static INIT_CALLS: AtomicU32 = AtomicU32::new(0);
static CALLS: AtomicU32 = AtomicU32::new(0);

fn init() {
    INIT_CALLS.fetch_add(1, Ordering::SeqCst);
}

/// How many times `init` has run.
#[no_mangle]
pub extern "C" fn init_calls() -> u32 {
    INIT_CALLS.load(Ordering::SeqCst)
}

/// Says which call this is, how often `init` had run before it, and how
/// long the request was.
#[invocation_handler(init_fn = init)]
fn count(request: Vec<u8>) -> String {
    let call = CALLS.fetch_add(1, Ordering::SeqCst) + 1;
    format!(
        "call {}: init ran {} time(s), {} request bytes",
        call,
        INIT_CALLS.load(Ordering::SeqCst),
        request.len()
    )
}
