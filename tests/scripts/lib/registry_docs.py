#!/usr/bin/env python3
"""Checks that documentation read from a registry works without the repository.

    registry_docs.py rustdoc --repo DIR DOC_DIR CRATE_DIR...
        For each crate, the rustdoc pages in DOC_DIR/<crate name>/: every link
        of the written documentation (the pages' doc blocks) goes to a page of
        the same crate, and its #fragment to an element of that page, or to
        the standard library's documentation (an absolute URL); no word
        names a path that the repository DIR has but the crate's own folder
        CRATE_DIR lacks (`examples/greeting`, `scripts/run.sh`).
    registry_docs.py readme --repo DIR CRATE_DIR...
        Each crate's README.md, which a registry shows on the crate's page:
        every link an absolute URL of the standard library's documentation,
        and no word naming a path of the repository outside the crate.

Exit status 0 when nothing failed; one line per problem.
"""

import argparse
import html.parser
import os
import re
import sys
import urllib.parse

STD_DOCS = "https://doc.rust-lang.org/"
# A word that reads as a relative path: two or more segments.
PATH = re.compile(r"^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)+/?$")


class Page(html.parser.HTMLParser):
    """The ids of a rustdoc page, and the links and code spans of its doc
    blocks."""

    def __init__(self):
        super().__init__()
        self.ids = set()
        self.links = []
        self.text = []
        self._stack = []  # for each open element: whether it starts a doc block
        self._in_doc = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        if tag in ("br", "img", "input", "meta", "link", "wbr", "hr"):
            return
        starts = "docblock" in (a.get("class") or "").split()
        self._stack.append(starts)
        if starts:
            self._in_doc += 1
        if self._in_doc and tag == "a" and a.get("href"):
            self.links.append(a["href"])

    def handle_endtag(self, tag):
        if self._stack and self._stack.pop():
            self._in_doc -= 1

    def handle_data(self, data):
        if self._in_doc:
            self.text.append(data)


def repository_paths(text, repo, crate_dir):
    """The words of `text` that name a path of the repository outside the
    crate's folder."""
    found = []
    for word in re.split(r"[\s`()\[\],;:'\"]+", text):
        word = word.rstrip(".")
        if PATH.match(word) and os.path.exists(os.path.join(repo, word)) and \
                not os.path.exists(os.path.join(crate_dir, word)) and word not in found:
            found.append(word)
    return found


def crate_name(crate_dir):
    with open(os.path.join(crate_dir, "Cargo.toml"), encoding="utf-8") as f:
        m = re.search(r'^name\s*=\s*"([^"]+)"', f.read(), re.M)
    return m.group(1)


def cmd_rustdoc(args):
    problems = []
    for crate_dir in args.crates:
        name = crate_name(crate_dir)
        root = os.path.realpath(os.path.join(args.doc_dir, name))
        pages = {}
        for dirpath, _, files in os.walk(root):
            for f in files:
                if f.endswith(".html"):
                    path = os.path.join(dirpath, f)
                    page = Page()
                    with open(path, encoding="utf-8") as h:
                        page.feed(h.read())
                    pages[os.path.realpath(path)] = page
        if not pages:
            problems.append(f"{name}: no rustdoc pages in {root}")
        for path, page in sorted(pages.items()):
            where = os.path.relpath(path, args.doc_dir)
            for href in page.links:
                if re.match(r"^[a-z][a-z0-9+.-]*:", href):
                    if not href.startswith(STD_DOCS):
                        problems.append(f"{where}: a link outside the crate: {href}")
                    continue
                url = urllib.parse.urlsplit(href)
                target = path if not url.path else \
                    os.path.realpath(os.path.join(os.path.dirname(path), url.path))
                if target not in pages:
                    problems.append(f"{where}: a link to no page of the crate: {href}")
                elif url.fragment and url.fragment not in pages[target].ids:
                    problems.append(f"{where}: a link to no element of its page: {href}")
            for span in repository_paths(" ".join(page.text), args.repo, crate_dir):
                problems.append(f"{where}: names a path of the repository: {span}")
    return problems


def cmd_readme(args):
    problems = []
    for crate_dir in args.crates:
        path = os.path.join(crate_dir, "README.md")
        where = os.path.relpath(path, args.repo)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            problems.append(f"{where}: {e.strerror}")
            continue
        # Code blocks and spans are not prose: their brackets are no links.
        prose = re.sub(r"```.*?```", "", text, flags=re.S)
        prose = re.sub(r"`[^`\n]+`", "", prose)
        for href in re.findall(r"\]\(([^)\s]+)", prose) + \
                re.findall(r"^\s*\[[^\]]+\]:\s*(\S+)", prose, re.M) + \
                re.findall(r"<([a-z]+://[^>]+)>", prose):
            if not href.startswith(STD_DOCS):
                problems.append(f"{where}: a link that needs the repository or another site: "
                                f"{href}")
        for span in repository_paths(text, args.repo, crate_dir):
            problems.append(f"{where}: names a path of the repository: {span}")
    return problems


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("rustdoc")
    r.add_argument("--repo", required=True)
    r.add_argument("doc_dir")
    r.add_argument("crates", nargs="+")
    m = sub.add_parser("readme")
    m.add_argument("--repo", required=True)
    m.add_argument("crates", nargs="+")
    args = p.parse_args()
    problems = {"rustdoc": cmd_rustdoc, "readme": cmd_readme}[args.command](args)
    for problem in problems:
        print(f"FAILED {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
