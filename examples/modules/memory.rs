//! The `memory` runtime shared by the modules in this folder; the same
//! convention as examples/greeting/src/memory.rs, written for edition 2021 so
//! that older compilers (which know neither edition 2024 nor
//! `#[unsafe(no_mangle)]`) build it too.
//!
//! The host copies a request into a buffer it got from `allocate` and passes
//! it to `invoke`, which takes ownership of it. The response is a block of a
//! little-endian `u32` length followed by that many bytes; the host releases
//! it with `deallocate(ptr, 4 + length)`.

use std::alloc::{alloc, dealloc, Layout};
use std::ptr::NonNull;

/// Allocates `len` bytes for the host to write a request into.
#[no_mangle]
pub extern "C" fn allocate(len: usize) -> *mut u8 {
    if len == 0 {
        return NonNull::dangling().as_ptr();
    }
    match Layout::array::<u8>(len) {
        // SAFETY: the layout has a non-zero size.
        Ok(layout) => unsafe { alloc(layout) },
        Err(_) => std::ptr::null_mut(),
    }
}

/// Releases a block obtained from `allocate` or returned by `invoke`.
///
/// # Safety
/// `ptr` and `len` must describe one block this module handed out.
#[no_mangle]
pub unsafe extern "C" fn deallocate(ptr: *mut u8, len: usize) {
    if len != 0 && !ptr.is_null() {
        dealloc(ptr, Layout::array::<u8>(len).unwrap())
    }
}

/// Takes ownership of the request that the host wrote at `ptr`.
pub fn read_request_from_mem(ptr: *mut u8, len: usize) -> Vec<u8> {
    if len == 0 || ptr.is_null() {
        return Vec::new();
    }
    // SAFETY: the host allocated `len` bytes with `allocate` and gave them up.
    unsafe { Vec::from_raw_parts(ptr, len, len) }
}

#[derive(Debug)]
pub struct WriteError;

/// Copies the response into a fresh length-prefixed block for the host.
pub fn write_response_to_mem(bytes: &[u8]) -> Result<NonNull<u8>, WriteError> {
    let len = u32::try_from(bytes.len()).map_err(|_| WriteError)?;
    let block = NonNull::new(allocate(bytes.len() + 4)).ok_or(WriteError)?;
    // SAFETY: the block holds 4 + bytes.len() bytes.
    unsafe {
        std::ptr::copy_nonoverlapping(len.to_le_bytes().as_ptr(), block.as_ptr(), 4);
        std::ptr::copy_nonoverlapping(bytes.as_ptr(), block.as_ptr().add(4), bytes.len());
    }
    Ok(block)
}
