#!/usr/bin/env python3
"""tamblor-expand's package mode against cargo on generated packages.

Each case is a small package whose Cargo.toml depends on the macro crate by
path. cargo builds it (`cargo build`, or `cargo test --no-run --lib` for the
cases that expand the crate as a test), and `tamblor-expand --check
--error-format=json` checks it with the same options: the first error
(message, file, line, column) must be the same, or both must be silent.
When both are silent, the crate as `tamblor-expand` prints it replaces the
package's sources and must build as the package's edition.

Cases marked `known` name what the expander does not do yet: they are run
and reported, and fail the test only when they start to agree (then the mark
is to be removed).

Usage: package_cases.py --expand BIN --macro-crate DIR [--only REGEX] OUT_DIR
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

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

USE = "use tamblor_sdk_macro::invocation_handler;\n"
HANDLER = "#[invocation_handler]\nfn greeting(name: String) -> String {\n    name\n}\n"


def case(name, files, edition="2021", features=None, args=(), rename=None, known=None,
         test=False, root="src/lib.rs", check=None):
    """`check`: what `tamblor-expand --check` is given in place of `args`
    (a folder, checked file by file)."""
    return dict(name=name, files=files, edition=edition, features=features or {},
                args=list(args), rename=rename, known=known, test=test, root=root,
                check=list(args) if check is None else list(check))


def cases():
    c = []
    # Module trees: x.rs, x/mod.rs, nested folders, #[path], inline modules
    # with out-of-line children.
    c.append(case("tree_basic", {
        "src/lib.rs": "mod memory;\npub mod handlers;\n",
        "src/memory.rs": MEMORY,
        "src/handlers.rs": "mod inner;\n",
        "src/handlers/inner.rs": "use crate::memory;\n" + USE + HANDLER}))
    c.append(case("tree_mod_rs", {
        "src/lib.rs": "mod memory;\nmod handlers;\n",
        "src/memory.rs": MEMORY,
        "src/handlers/mod.rs": "mod greet;\n",
        "src/handlers/greet.rs": "use crate::memory;\n" + USE + HANDLER}))
    c.append(case("tree_path_attribute", {
        "src/lib.rs": "#[path = \"rt/mem.rs\"]\nmod memory;\n#[path = \"h/x.rs\"]\nmod handlers;\n",
        "src/rt/mem.rs": MEMORY,
        "src/h/x.rs": "mod sibling;\n",
        "src/h/sibling.rs": "use crate::memory;\n" + USE + HANDLER}))
    c.append(case("tree_inline_parent", {
        "src/lib.rs": "mod memory;\nmod outer {\n    mod inner;\n}\n",
        "src/memory.rs": MEMORY,
        "src/outer/inner.rs": "use crate::memory;\n" + USE + HANDLER}))
    c.append(case("tree_inline_in_file_module", {
        "src/lib.rs": "mod memory;\nmod a;\n",
        "src/memory.rs": MEMORY,
        "src/a.rs": "mod b {\n    mod c;\n}\n",
        "src/a/b/c.rs": "use crate::memory;\n" + USE + HANDLER}))
    c.append(case("tree_inline_path", {
        "src/lib.rs": "mod memory;\n#[path = \"elsewhere\"]\nmod outer {\n    mod inner;\n}\n",
        "src/memory.rs": MEMORY,
        "src/elsewhere/inner.rs": "use crate::memory;\n" + USE + HANDLER}))
    c.append(case("tree_missing_module", {
        "src/lib.rs": "mod memory;\nmod absent;\n",
        "src/memory.rs": MEMORY}))
    c.append(case("tree_both_files", {
        "src/lib.rs": "mod twice;\n",
        "src/twice.rs": "",
        "src/twice/mod.rs": ""}))
    c.append(case("tree_refusal_in_module", {
        "src/lib.rs": "mod memory;\nmod handlers;\n",
        "src/memory.rs": MEMORY,
        "src/handlers.rs": "use crate::memory;\n" + USE +
        "#[invocation_handler]\nfn greeting(a: u32) -> String {\n    a.to_string()\n}\n"}))
    # cfg'd modules and features.
    c.append(case("cfg_module_off", {
        "src/lib.rs": "mod memory;\n#[cfg(feature = \"extra\")]\nmod extra;\n",
        "src/memory.rs": MEMORY}, features={"extra": []}))
    c.append(case("cfg_module_on", {
        "src/lib.rs": "mod memory;\n#[cfg(feature = \"extra\")]\nmod extra;\n",
        "src/memory.rs": MEMORY}, features={"extra": []}, args=["--features", "extra"]))
    c.append(case("cfg_default_feature", {
        "src/lib.rs": "mod memory;\n#[cfg(feature = \"on\")]\nmod handlers;\n",
        "src/memory.rs": MEMORY,
        "src/handlers.rs": "use crate::memory;\n" + USE +
        "#[invocation_handler]\nfn greeting(a: u32) -> String {\n    a.to_string()\n}\n"},
        features={"default": ["on"], "on": []}))
    c.append(case("cfg_no_default_features", {
        "src/lib.rs": "mod memory;\n#[cfg(feature = \"on\")]\nmod handlers;\n",
        "src/memory.rs": MEMORY,
        "src/handlers.rs": "use crate::memory;\n" + USE +
        "#[invocation_handler]\nfn greeting(a: u32) -> String {\n    a.to_string()\n}\n"},
        features={"default": ["on"], "on": []}, args=["--no-default-features"]))
    c.append(case("cfg_feature_chain", {
        "src/lib.rs": "mod memory;\n#[cfg(feature = \"deep\")]\nmod gone;\n",
        "src/memory.rs": MEMORY},
        features={"default": ["mid"], "mid": ["deep"], "deep": []}))
    c.append(case("cfg_all_features", {
        "src/lib.rs": "mod memory;\n#[cfg(feature = \"b\")]\nmod gone;\n",
        "src/memory.rs": MEMORY}, features={"a": [], "b": []}, args=["--all-features"]))
    c.append(case("cfg_inner_attribute_off", {
        "src/lib.rs": "mod memory;\nmod handlers;\n",
        "src/memory.rs": MEMORY,
        "src/handlers.rs": "#![cfg(feature = \"x\")]\nmod missing;\n"}, features={"x": []}))
    # A configuration name that stable refuses.
    c.append(case("cfg_gated_name", {
        "src/lib.rs": "mod memory;\n#[cfg(all(overflow_checks, not(overflow_checks)))]\nmod gone;\n" + USE + HANDLER,
        "src/memory.rs": MEMORY}))
    # ... wherever the compiler configures: in a body, in a module file that
    # names no handler; not in the file of a module that `cfg` removes.
    c.append(case("cfg_gated_name_in_body", {
        "src/lib.rs": "mod memory;\nmod plain;\n" + USE + HANDLER, "src/memory.rs": MEMORY,
        "src/plain.rs": "pub fn f() -> bool {\n    #[cfg(overflow_checks)]\n    let _x = 1;\n"
                        "    cfg!(ub_checks)\n}\n"}))
    c.append(case("cfg_gated_name_in_removed_module", {
        "src/lib.rs": "mod memory;\n#[cfg(any())]\nmod gone;\n" + USE + HANDLER,
        "src/memory.rs": MEMORY, "src/gone.rs": "#[cfg(overflow_checks)]\npub fn f() {}\n"}))
    # Tests: cfg(test) and #[test] items.
    c.append(case("tests_cfg_test_module", {
        "src/lib.rs": "mod memory;\n#[cfg(test)]\nmod tests;\n",
        "src/memory.rs": MEMORY,
        "src/tests.rs": "use crate::memory;\n" + USE +
        "#[invocation_handler]\nfn greeting(a: u32) -> String {\n    a.to_string()\n}\n"}))
    c.append(case("tests_cfg_test_module_in_test_build", {
        "src/lib.rs": "mod memory;\n#[cfg(test)]\nmod tests;\n",
        "src/memory.rs": MEMORY,
        "src/tests.rs": "use crate::memory;\n" + USE +
        "#[invocation_handler]\nfn greeting(a: u32) -> String {\n    a.to_string()\n}\n"},
        args=["--tests"], test=True))
    c.append(case("tests_test_function", {
        "src/lib.rs": "mod memory;\n" + USE +
        "#[test]\nfn t() {\n    use crate::memory;\n"
        "    #[invocation_handler]\n    fn greeting(a: u32) -> String {\n"
        "        a.to_string()\n    }\n}\n",
        "src/memory.rs": MEMORY}))
    # What cfg removes before the macro runs: statements, match arms, items
    # under a raw `r#cfg`.
    refused = "fn {name}(a: u32) -> String {{\n        a.to_string()\n    }}\n"
    c.append(case("cfg_statement_arm_raw", {
        "src/lib.rs": "mod memory;\n" + USE + "pub fn f(x: u8) {\n    use crate::memory;\n"
        "    #[cfg(any())]\n    let _y = {\n        #[invocation_handler]\n        " +
        refused.format(name="a") + "    };\n    match x {\n        #[cfg(any())]\n"
        "        1 => {\n            #[invocation_handler]\n            " +
        refused.format(name="b") + "        }\n        _ => {}\n    }\n"
        "    #[r#cfg(any())]\n    {\n        #[invocation_handler]\n        " +
        refused.format(name="c") + "    }\n}\n#[r#cfg(any())]\n#[invocation_handler]\n" +
        refused.format(name="d"),
        "src/memory.rs": MEMORY}))
    # Renamed dependencies and the names of the macro.
    c.append(case("rename_dependency", {
        "src/lib.rs": "mod memory;\nuse sdk::invocation_handler;\n" + HANDLER,
        "src/memory.rs": MEMORY}, rename="sdk"))
    c.append(case("rename_dependency_path", {
        "src/lib.rs": "mod memory;\n#[sdk::invocation_handler]\nfn greeting(name: String) -> "
        "String {\n    name\n}\n",
        "src/memory.rs": MEMORY}, rename="sdk"))
    c.append(case("use_alias", {
        "src/lib.rs": "mod memory;\nuse tamblor_sdk_macro::invocation_handler as handler;\n"
        "#[handler]\nfn greeting(name: String) -> String {\n    name\n}\n",
        "src/memory.rs": MEMORY}))
    c.append(case("use_forgotten", {
        "src/lib.rs": "mod memory;\n" + HANDLER, "src/memory.rs": MEMORY}))
    c.append(case("use_in_other_module", {
        "src/lib.rs": "mod memory;\nmod a;\nmod b;\n", "src/memory.rs": MEMORY,
        "src/a.rs": USE, "src/b.rs": "use crate::memory;\n" + HANDLER}))
    refusal = "fn greeting(a: u32) -> String {\n    a.to_string()\n}\n"
    resolution = {
        # A group with `self as`, a glob, a parent's glob, a re-export under
        # another name, `extern crate ... as`, paths through modules.
        "group_self_as": "use tamblor_sdk_macro::{self as sdk};\n#[sdk::invocation_handler]\n",
        "group_rename": "use tamblor_sdk_macro::{invocation_handler as h};\n#[h]\n",
        "glob": "use tamblor_sdk_macro::*;\n#[invocation_handler]\n",
        "extern_crate_as": "extern crate tamblor_sdk_macro as sdk;\n#[sdk::invocation_handler]\n",
        "crate_path": USE + "#[crate::invocation_handler]\n",
        "self_path": USE + "#[self::invocation_handler]\n",
        "unknown_crate": "#[nowhere::invocation_handler]\n",
        "missing_in_module": "mod a {}\n#[crate::a::invocation_handler]\n",
        "missing_in_self": "#[self::invocation_handler]\n",
        "reexport": "mod a {\n    pub use tamblor_sdk_macro::invocation_handler as h;\n}\n"
                    "use crate::a::h;\n#[h]\n",
        "reexport_path": "mod a {\n    pub use tamblor_sdk_macro::invocation_handler;\n}\n"
                         "#[a::invocation_handler]\n",
        "parent_glob": USE + "mod child {\n    use super::*;\n    #[invocation_handler]\n"
                       "    fn greeting(a: u32) -> String {\n        a.to_string()\n    }\n}\n",
        "import_unknown_crate": "use nowhere::invocation_handler;\n#[invocation_handler]\n",
        "import_missing_in_module": "mod a {}\nuse crate::a::invocation_handler;\n"
                                    "#[invocation_handler]\n",
        "alias_elsewhere": "mod a {\n    #[allow(unused_imports)]\n"
                           "    use tamblor_sdk_macro::invocation_handler as h;\n}\n#[h]\n",
    }
    for name, text in resolution.items():
        body = text if name == "parent_glob" else text + refusal
        c.append(case(f"resolve_{name}", {"src/lib.rs": "mod memory;\n" + body,
                                         "src/memory.rs": MEMORY}))
    c.append(case("resolve_renamed_original_name", {
        "src/lib.rs": "mod memory;\n#[tamblor_sdk_macro::invocation_handler]\n" + refusal,
        "src/memory.rs": MEMORY}, rename="sdk"))
    c.append(case("resolve_macro_use_2015", {
        "src/lib.rs": "#[macro_use]\nextern crate tamblor_sdk_macro;\nmod memory;\nmod a;\n",
        "src/a.rs": "#[invocation_handler]\n" + refusal,
        "src/memory.rs": MEMORY}, edition="2015"))
    c.append(case("resolve_use_without_extern_crate_2015", {
        "src/lib.rs": "mod memory;\nmod a;\n",
        "src/a.rs": USE + "#[invocation_handler]\n" + refusal,
        "src/memory.rs": MEMORY}, edition="2015"))
    c.append(case("resolve_extern_crate_2015", {
        "src/lib.rs": "extern crate tamblor_sdk_macro;\nmod memory;\nmod a;\n",
        "src/a.rs": USE + "#[invocation_handler]\n" + refusal,
        "src/memory.rs": MEMORY}, edition="2015"))
    # Editions.
    for edition in ("2015", "2018", "2021", "2024"):
        memory_use = "use memory;\n" if edition == "2015" else "use crate::memory;\n"
        extern = "#[macro_use]\nextern crate tamblor_sdk_macro;\n" if edition == "2015" else ""
        c.append(case(f"edition_{edition}", {
            "src/lib.rs": extern + "mod memory;\nmod handlers;\n",
            "src/memory.rs": MEMORY,
            "src/handlers.rs": memory_use + ("" if edition == "2015" else USE) +
            ("use tamblor_sdk_macro::invocation_handler;\n" if edition == "2015" else "") +
            HANDLER}, edition=edition))
    # Two attributes on one item: two `invoke`s in one module.
    c.append(case("two_attributes", {
        "src/lib.rs": "mod memory;\n" + USE + "#[invocation_handler]\n" + HANDLER,
        "src/memory.rs": MEMORY}))
    # Refused positions.
    c.append(case("attribute_on_statement", {
        "src/lib.rs": "mod memory;\n" + USE +
        "fn f() {\n    #[invocation_handler]\n    let x = 1;\n    let _ = x;\n}\n",
        "src/memory.rs": MEMORY}))
    # A block inside a type.
    c.append(case("block_in_array_type", {
        "src/lib.rs": "mod memory;\n" + USE +
        "pub struct S([u8; {\n    use crate::memory;\n    #[invocation_handler]\n"
        "    fn greeting(a: u32) -> String {\n        a.to_string()\n    }\n    1\n}]);\n",
        "src/memory.rs": MEMORY}))
    # Where the compiler expands the attribute inside types and values, and
    # where it refuses it.
    inner_refusal = ("{{\n    use crate::memory;\n    #[invocation_handler]\n"
                     "    fn greeting(a: u32) -> String {{\n        a.to_string()\n    }}\n"
                     "    {value}\n}}")
    places = {
        "const_generic_argument": "pub struct A<const N: usize>;\npub type T = A<" +
                                  inner_refusal.format(value="1") + ">;\n",
        "enum_discriminant": "pub enum E {\n    A = " + inner_refusal.format(value="1") +
                             ",\n}\n",
        "struct_field": "pub struct S {\n    pub f: [u8; " + inner_refusal.format(value="1") +
                        "],\n}\n",
        "cfg_removed_field": "pub struct S {\n    #[cfg(any())]\n    pub f: [u8; " +
                             inner_refusal.format(value="1") + "],\n    pub g: u8,\n}\n",
        "cfg_removed_variant": "pub enum E {\n    #[cfg(any())]\n    A = " +
                               inner_refusal.format(value="1") + ",\n    B,\n}\n",
        "fn_parameter_type": "pub fn f(_: [u8; " + inner_refusal.format(value="1") + "]) {}\n",
        # `cfg` removes a parameter or a tuple variant's field before the
        # attributes in it are looked at; it stays on a handler's own
        # parameter, which the macro is handed with it.
        "cfg_removed_parameter": "pub fn f(#[cfg(any())] _x: [u8; " +
                                 inner_refusal.format(value="1") + "], _y: u8) {}\n",
        "cfg_removed_tuple_variant_field": "pub enum E {\n    A(#[cfg(any())] [u8; " +
                                           inner_refusal.format(value="1") + "], u8),\n}\n",
        "cfg_removed_parameter_attribute": "pub fn f(#[cfg(any())] #[invocation_handler] _x: u8) "
                                           "{}\n",
        "cfg_attr_parameter_attribute": "pub fn f(#[cfg_attr(all(), invocation_handler)] _x: u8) "
                                        "{}\n",
        "cfg_on_handler_parameter": "#[invocation_handler]\nfn greeting(#[cfg(any())] a: u32, "
                                    "name: String) -> String {\n    name\n}\n",
        "parameter": "pub fn f(#[invocation_handler] x: u8) -> u8 {\n    x\n}\n",
        "inner_module": "mod m {\n    #![tamblor_sdk_macro::invocation_handler]\n"
                        "    fn g() -> String {\n        String::new()\n    }\n}\n",
        "expression_statement": "pub fn f() {\n    let _ = 1;\n    #[invocation_handler]\n"
                                "    5;\n}\n",
        "two_handlers_in_module": "mod memory2 {}\n" + HANDLER +
                                  "#[invocation_handler]\nfn other(name: String) -> String {\n"
                                  "    name\n}\n",
        "handlers_in_two_modules": "mod a {\n    use crate::memory;\n    " + USE.strip() +
                                   "\n    #[invocation_handler]\n    fn g(n: String) -> String "
                                   "{\n        n\n    }\n}\n" + HANDLER,
    }
    for name, text in places.items():
        c.append(case(f"place_{name}", {"src/lib.rs": "mod memory;\n" + USE + text,
                                       "src/memory.rs": MEMORY}))
    # Qualifier sequences as the compiler's parser reads them.
    # `safe` is no reserved word: the compiler takes it as a second qualifier
    # only on a second look, which a plain `pub` rules out; `gen` is a
    # qualifier from 2024 on.
    for name, quals in (("misordered", "async unsafe const fn"),
                        ("extern_then_unsafe", 'extern "C" unsafe fn'),
                        ("pub_after_async", "async pub fn"),
                        ("restricted_async_safe", "pub(crate) async safe fn"),
                        ("async_safe", "async safe fn"),
                        ("pub_async_safe", "pub async safe fn"),
                        ("unsafe_safe", "unsafe safe fn"),
                        ("async_gen", "async gen fn")):
        for edition in ("2021", "2024"):
            c.append(case(f"qualifiers_{name}_{edition}", {
                "src/lib.rs": "mod memory;\n" + USE + "#[invocation_handler]\n" + quals +
                " greeting(a: u32) -> String {\n    a.to_string()\n}\n",
                "src/memory.rs": MEMORY}, edition=edition))
    # Targets other than the library, as cargo's options select them.
    handler_crate = "mod memory;\nmod handlers;\n"
    handlers = "use crate::memory;\n" + USE + HANDLER
    c.append(case("target_bin", {
        "src/lib.rs": "pub fn shared() {}\n", "src/bin/tool.rs": handler_crate +
        "fn main() {\n    mypkg_shared();\n}\nfn mypkg_shared() {\n    target_bin::shared();\n}\n",
        "src/bin/memory.rs": MEMORY, "src/bin/handlers.rs": handlers},
        args=["--bin", "tool"], root="src/bin/tool.rs",
        known=None))
    c.append(case("target_example", {
        "src/lib.rs": "", "examples/ex/main.rs": handler_crate + "fn main() {}\n",
        "examples/ex/memory.rs": MEMORY, "examples/ex/handlers.rs": handlers},
        args=["--example", "ex"], root="examples/ex/main.rs"))
    c.append(case("target_integration_test", {
        "src/lib.rs": "", "tests/it.rs": handler_crate + "#[test]\nfn t() {}\n",
        "tests/memory.rs": MEMORY, "tests/handlers.rs": handlers},
        args=["--test", "it"], root="tests/it.rs"))
    c.append(case("target_main_only", {
        "src/main.rs": handler_crate + "fn main() {}\n",
        "src/memory.rs": MEMORY, "src/handlers.rs": handlers}, root="src/main.rs"))
    # `--check DIR` checks what cargo builds: not a file whose `mod` a
    # `cfg` removes (there, or in a parent), nor one that no `mod` names.
    refused_file = USE + "#[invocation_handler]\nfn greeting(a: u32) -> String {\n" \
        "    a.to_string()\n}\n"
    c.append(case("check_dir_unbuilt_files", {
        "src/lib.rs": "mod memory;\n#[cfg(feature = \"x\")]\nmod extra;\nmod sub;\n",
        "src/memory.rs": MEMORY, "src/extra.rs": "use crate::memory;\n" + refused_file,
        "src/sub.rs": "#[cfg(any())]\nmod gone;\n", "src/sub/gone.rs": "fn broken( {\n",
        "src/stray.rs": refused_file}, features={"x": []}, check=["src"]))
    c.append(case("check_dir_built_files", {
        "src/lib.rs": "mod memory;\nmod handlers;\n", "src/memory.rs": MEMORY,
        "src/handlers.rs": "use crate::memory;\n" + refused_file}, check=["src"]))
    c.append(case("place_inner_file", {
        "src/lib.rs": "mod memory;\nmod m;\n", "src/memory.rs": MEMORY,
        "src/m.rs": "#![tamblor_sdk_macro::invocation_handler]\nfn g() -> String {\n"
                    "    String::new()\n}\n"}))
    return c


def first_error(lines, from_cargo):
    for line in lines.splitlines():
        if not line.startswith("{"):
            continue
        try:
            d = json.loads(line)
        except ValueError:
            continue
        if from_cargo:
            if d.get("reason") != "compiler-message":
                continue
            d = d["message"]
        if d.get("level") != "error" or d.get("message", "").startswith("aborting"):
            continue
        spans = [s for s in d.get("spans", []) if s.get("is_primary")]
        if spans:
            s = spans[0]
            return (d["message"], s["file_name"], s["line_start"], s["column_start"])
        return (d["message"], None, 0, 0)
    return None


def manifest(c, macro_crate):
    dep = f'path = "{macro_crate}"'
    if c["rename"]:
        deps = f'{c["rename"]} = {{ package = "tamblor_sdk_macro", {dep} }}\n'
    else:
        deps = f"tamblor_sdk_macro = {{ {dep} }}\n"
    features = "".join(f'{k} = {json.dumps(v)}\n' for k, v in c["features"].items())
    return (f'[package]\nname = "{c["name"].replace("_", "-")}"\nversion = "0.1.0"\n'
            f'edition = "{c["edition"]}"\n\n[dependencies]\n{deps}\n[features]\n{features}')


def cargo(c, pkg, target_dir):
    if "--test" in c["args"]:
        command = ["cargo", "test", "--no-run"]
    elif c["test"]:
        command = ["cargo", "test", "--no-run", "--lib"]
    else:
        command = ["cargo", "build"]
    args = [a for a in c["args"] if a != "--tests"]
    r = subprocess.run(command + ["--offline", "--message-format=json", "--target-dir",
                                  target_dir] + args,
                       cwd=pkg, capture_output=True, text=True)
    return r


def run_case(c, out_dir, expand, macro_crate, target_dir):
    pkg = os.path.join(out_dir, c["name"])
    shutil.rmtree(pkg, ignore_errors=True)
    os.makedirs(pkg)
    with open(os.path.join(pkg, "Cargo.toml"), "w") as f:
        f.write(manifest(c, macro_crate))
    for path, text in c["files"].items():
        full = os.path.join(pkg, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    built = cargo(c, pkg, target_dir)
    theirs = first_error(built.stdout, True)
    checked = subprocess.run([expand, "--check", "--error-format=json"] + c["check"], cwd=pkg,
                             capture_output=True, text=True)
    ours = first_error(checked.stderr, False)
    problems = []
    if theirs != ours:
        problems.append(f"cargo: {theirs}\n    tamblor-expand: {ours}")
    elif theirs is None:
        printed = subprocess.run([expand] + c["args"], cwd=pkg, capture_output=True, text=True)
        if printed.returncode != 0:
            problems.append(f"printing failed: {printed.stderr.strip()}")
        else:
            # The printed crate replaces its root (its modules are inlined,
            # their files no longer read) and builds as it did.
            with open(os.path.join(pkg, c["root"]), "w") as f:
                f.write(printed.stdout)
            rebuilt = cargo(c, pkg, target_dir)
            again = first_error(rebuilt.stdout, True)
            if again is not None or rebuilt.returncode != 0:
                problems.append(f"the printed crate does not build: {again}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--expand", required=True)
    parser.add_argument("--macro-crate", required=True)
    parser.add_argument("--only")
    parser.add_argument("out_dir")
    a = parser.parse_args()
    os.makedirs(a.out_dir, exist_ok=True)
    target_dir = os.path.join(a.out_dir, "target")
    failures = passes = known = 0
    for c in cases():
        if a.only and not re.search(a.only, c["name"]):
            continue
        problems = run_case(c, a.out_dir, a.expand, a.macro_crate, target_dir)
        if c["known"]:
            if problems:
                known += 1
                print(f"known   {c['name']} ({c['known']}): {problems[0]}")
            else:
                failures += 1
                print(f"FAILED  {c['name']}: agrees now; remove its `known` mark")
        elif problems:
            failures += 1
            print(f"FAILED  {c['name']}:\n    " + "\n    ".join(problems))
        else:
            passes += 1
    print(f"{passes} agree, {known} known to disagree, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
