#!/usr/bin/env python3
"""Writes a cargo package for the package-mode benchmark: MODULES module
files (1,000 by default) of about MEGABYTES in all (50 MiB by default), with
HANDLERS handlers (2,000 by default) spread over them, each in an inline
module of its file. The tree holds `x.rs` modules, `x/mod.rs` modules,
`#[path]` modules and modules under a `cfg` (of a default feature, and of a
feature that is off: those files are not read).

Usage: gen_package.py DIR [MODULES] [MEGABYTES] [HANDLERS]
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_large_source import FILLER  # noqa: E402

MEMORY = """\
pub fn read_request_from_mem(ptr: *mut u8, len: usize) -> Vec<u8> {
    let _ = (ptr, len);
    Vec::new()
}
#[derive(Debug)]
pub struct WriteError;
pub fn write_response_to_mem(bytes: &[u8]) -> Result<std::ptr::NonNull<u8>, WriteError> {
    let _ = bytes;
    Err(WriteError)
}
"""

HANDLER = """
mod handler_{n} {{
    use crate::memory;
    use tamblor_sdk_macro::invocation_handler;

    #[invocation_handler]
    pub fn handler_{n}(request: String) -> String {{
        format!("{{}} bytes in request {n}", request.len())
    }}
}}
"""


def main():
    out = sys.argv[1]
    modules = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    megabytes = float(sys.argv[3]) if len(sys.argv) > 3 else 50
    handlers = int(sys.argv[4]) if len(sys.argv) > 4 else 2000
    per_file = int(megabytes * 1024 * 1024) // modules
    os.makedirs(os.path.join(out, "src"), exist_ok=True)
    with open(os.path.join(out, "Cargo.toml"), "w") as f:
        f.write('[package]\nname = "bench-package"\nversion = "0.1.0"\nedition = "2021"\n\n'
                '[dependencies]\ntamblor_sdk_macro = { path = "../tamblor_sdk_macro" }\n\n'
                '[features]\ndefault = ["on"]\non = []\noff = []\n')
    with open(os.path.join(out, "src", "memory.rs"), "w") as f:
        f.write(MEMORY)
    root = ["mod memory;\n"]
    n = 0
    for m in range(modules):
        # Every tenth module a folder with its mod.rs, every tenth a #[path]
        # file, every tenth under the default feature; and beside every
        # twentieth, a module of a feature that is off (no file).
        kind = m % 10
        if kind == 1:
            rel = f"group_{m}/mod.rs"
            root.append(f"mod group_{m};\n")
        elif kind == 2:
            rel = f"elsewhere/file_{m}.rs"
            root.append(f'#[path = "elsewhere/file_{m}.rs"]\nmod moved_{m};\n')
        elif kind == 3:
            rel = f"feature_{m}.rs"
            root.append(f'#[cfg(feature = "on")]\nmod feature_{m};\n')
        else:
            rel = f"module_{m}.rs"
            root.append(f"pub mod module_{m};\n")
        if m % 20 == 0:
            root.append(f'#[cfg(feature = "off")]\nmod absent_{m};\n')
        path = os.path.join(out, "src", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        wanted = handlers * (m + 1) // modules - handlers * m // modules
        with open(path, "w", encoding="utf-8") as f:
            size = 0
            filler = 0
            while size < per_file:
                chunk = FILLER.format(n=f"{m}_{filler}", mention="")
                if wanted > 0 and size >= per_file * (handlers - wanted) // max(handlers, 1):
                    chunk += HANDLER.format(n=n)
                    n += 1
                    wanted -= 1
                f.write(chunk)
                size += len(chunk)
                filler += 1
            while wanted > 0:
                f.write(HANDLER.format(n=n))
                n += 1
                wanted -= 1
    with open(os.path.join(out, "src", "lib.rs"), "w") as f:
        f.write("".join(root))
    print(f"{modules} module files, {n} handlers")


if __name__ == "__main__":
    main()
