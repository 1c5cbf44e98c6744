#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora from the compile fixtures.

Usage: make_seeds.py SOURCE_DIR OUT_DIR

OUT_DIR/lexer       every fixture file as it is
OUT_DIR/entry       for each `#[invocation_handler(...)]` of a fixture: the
                    mode byte, the attribute's text, 0x00, the item's text
                    (tests/support/fuzz_input.h), in each lexing mode
OUT_DIR/boundary    the same calls (after a byte 1), and requests in the wire
                    format (after a byte 0)
OUT_DIR/expand_file every fixture file as it is
"""

import glob
import hashlib
import os
import sys

OPEN = {"(": ")", "[": "]", "{": "}"}


def skip_string(text, i):
    """Index after the string or char literal that starts at text[i]."""
    quote = text[i]
    i += 1
    while i < len(text) and text[i] != quote:
        i += 2 if text[i] == "\\" else 1
    return i + 1


def balanced_end(text, i):
    """Index after the group that opens at text[i]."""
    stack = []
    while i < len(text):
        c = text[i]
        if c == '"':
            i = skip_string(text, i)
            continue
        if text.startswith("//", i):
            i = text.find("\n", i) if "\n" in text[i:] else len(text)
            continue
        if c in OPEN:
            stack.append(OPEN[c])
        elif stack and c == stack[-1]:
            stack.pop()
            if not stack:
                return i + 1
        i += 1
    return len(text)


def item_end(text, i):
    """Index after the item that starts at text[i]: its body or its `;`."""
    while i < len(text):
        c = text[i]
        if c == '"':
            i = skip_string(text, i)
            continue
        if c == ";":
            return i + 1
        if c == "{":
            return balanced_end(text, i)
        if c in "([":
            i = balanced_end(text, i)
            continue
        i += 1
    return len(text)


def calls(text):
    """(attribute text, item text) of each use of the macro."""
    out = []
    start = 0
    while True:
        at = text.find("#[invocation_handler", start)
        if at < 0:
            return out
        end = balanced_end(text, at + 1)
        inner = text[at + 2 : end - 1]
        attr = ""
        if "(" in inner:
            open_at = inner.index("(")
            attr = inner[open_at + 1 : inner.rindex(")")]
        item_at = end
        while item_at < len(text) and text[item_at].isspace():
            item_at += 1
        out.append((attr, text[item_at : item_end(text, item_at)]))
        start = end


def write(directory, data):
    os.makedirs(directory, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


# Programs for the structure mode (mode 3 of tests/support/fuzz_input.h):
# pairs of (operation, argument) bytes. Operation 14 appends a fragment of
# kFragments, 0 a word of kWords, 4 a punctuation character of kPuncts, 7 to
# 10 open a group ( [ invisible {, 11 closes it, 12 appends an opaque brace
# group, 13 picks how the next spans are made, 15 appends a lifetime.
WORDS = ["fn", "pub", "const", "unsafe", "async", "extern", "crate", "self", "super",
         "Self", "in", "where", "impl", "dyn", "for", "mut", "ref", "box", "as", "String",
         "Vec", "u8", "i32", "str", "Box", "Option", "init_fn", "init", "invoke", "h", "x"]
PUNCTS = ":;,.=<>&*-+!#?@|/$~^%"


def program(*parts):
    out = bytearray([3])
    for part in parts:
        if isinstance(part, tuple):
            out += bytes(part)
        elif part in WORDS:
            out += bytes([0, WORDS.index(part)])
        elif part in PUNCTS:
            out += bytes([4, PUNCTS.index(part)])
        elif part in ("(", "[", "<none>", "{"):
            out += bytes([7 + ("(", "[", "<none>", "{").index(part), 0])
        elif part == ")":
            out += bytes([11, 0])
        elif part == "{}":
            out += bytes([12, 0])
        else:
            raise ValueError(part)
    return bytes(out)


PROGRAMS = [
    program((14, 0)),
    program((14, 1)),
    program("fn", "h", "(", "x", ":", "<none>", "String", ")", ")", "-", ">", "String", "{}"),
    program("<none>", "pub", ")", "fn", "h", "(", ")", "-", ">", "<none>", "Vec", "<", "u8", ">",
            ")", "<none>", "{}", ")"),
    program((13, 2), "fn", "h", "(", (13, 0), "x", ":", "Vec", "<", "u8", ">", ")", "-", ">",
            (13, 1), "String", "{}"),
    program((0x80 | 13, 0), (0x80 | 14, 4), "fn", "init", "(", ")", "-", ">", "String", "{}"),
    program("#", "[", "x", ")", "fn", "h", "(", (14, 11), ")", "-", ">", "String", "{}"),
]


# The flat wire format's constants (src/tokens/token_stream.h, src/ffi/wire_format.h).
KIND = {"ident": 0, "punct": 1, "literal": 2, "group": 3, "opaque": 3}
JOINT_OR_RAW, OPAQUE, TEXT_IN_STORE, SPAN_HOST = 1, 2, 8, 16
REQUEST_MAGIC = 0x32424D54  # "TMB2"


def wire_request(attr, item):
    """A request in the wire format (src/ffi/wire_format.h) for two streams
    given as lists of ("ident", text) / ("literal", text) / ("punct", ch,
    joint) / ("group", delimiter, [...]) / ("opaque", delimiter); handles are
    numbered in order, each record's origin its handle. Integers are in the
    machine's byte order, as the glue writes them."""
    counter = [0]

    def u32(v):
        return v.to_bytes(4, sys.byteorder)

    def stream(trees):
        records = []  # [kind, flags, detail, a, b, aux]
        store = bytearray()

        def add(trees):
            for t in trees:
                counter[0] += 1
                h = counter[0]
                record = [KIND[t[0]], SPAN_HOST, 0, h, h, 0]
                records.append(record)
                if t[0] in ("ident", "literal"):
                    text = t[1].encode()
                    record[1] |= TEXT_IN_STORE
                    record[5] = len(store)
                    store.extend(u32(len(text)) + text)
                elif t[0] == "punct":
                    record[2] = ord(t[1])
                    if t[2]:
                        record[1] |= JOINT_OR_RAW
                elif t[0] == "opaque":
                    record[1] |= OPAQUE
                    record[2] = t[1]
                    record[5] = len(records)
                else:
                    record[2] = t[1]
                    add(t[2])
                    record[5] = len(records)

        add(trees)
        out = bytearray(u32(len(records)) + u32(len(store)))
        for kind, flags, detail, a, b, aux in records:
            out += bytes([kind, flags, detail, 0]) + u32(a) + u32(b) + u32(aux)
        out += store
        out += bytes(-len(store) % 4)
        return bytes(out)

    return u32(REQUEST_MAGIC) + u32(0) + bytes(4) + stream(attr) + stream(item)


RAW_REQUESTS = [
    wire_request([], []),
    wire_request(
        [("ident", "init_fn"), ("punct", "=", False), ("ident", "init")],
        [("ident", "fn"), ("ident", "h"),
         ("group", 0, [("ident", "x"), ("punct", ":", False), ("ident", "String")]),
         ("punct", "-", True), ("punct", ">", False), ("ident", "String"), ("opaque", 2)]),
    wire_request([], [("ident", "fn"), ("ident", "h"), ("group", 0, []), ("punct", "-", True),
                      ("punct", ">", False), ("group", 3, [("ident", "Vec"), ("punct", "<", False),
                      ("ident", "u8"), ("punct", ">", False)]), ("opaque", 2)]),
    wire_request([], [("ident", "struct"), ("ident", "S"), ("literal", "\"s\""), ("punct", ";", False)]),
]


def main():
    source, out = sys.argv[1], sys.argv[2]
    files = sorted(glob.glob(os.path.join(source, "tests/fixtures/**/*.rs"), recursive=True))
    files += sorted(glob.glob(os.path.join(source, "tests/front/fixtures/*.rs")))
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        write(os.path.join(out, "lexer"), data)
        write(os.path.join(out, "expand_file"), data)
        text = data.decode("utf-8", "replace")
        for attr, item in calls(text):
            body = attr.encode() + b"\0" + item.encode()
            for mode in (0, 1):
                write(os.path.join(out, "entry"), bytes([mode]) + body)
                write(os.path.join(out, "boundary"), bytes([1, mode]) + body)
            # Invisible groups and placeholder spans on the first trees.
            write(os.path.join(out, "entry"), bytes([2]) + body + b"\0\x02\x03\x00\x01\x06\x05")
    for p in PROGRAMS:
        write(os.path.join(out, "entry"), p)
        write(os.path.join(out, "boundary"), bytes([1]) + p)
    for r in RAW_REQUESTS:
        write(os.path.join(out, "boundary"), bytes([0]) + r)


if __name__ == "__main__":
    main()
