#!/bin/bash
# The expander on a large body of real Rust code (Debian's packaged crate
# sources, which scripts/setup.sh --tests installs): the item grammar reads
# every item of every file, every file without handlers comes back byte for
# byte, and a file expanded in pieces gives what it gives whole. Skips when
# the sources are not there.
set -u
corpus=${TAMBLOR_RUST_CORPUS:-/usr/share/cargo/registry}
if [ ! -d "$corpus" ]; then
  echo "SKIPPED: no crate sources under $corpus"
  exit 77
fi
status=0
for test in item_reader_test expand_test expand_pieces_test; do
  TAMBLOR_RUST_CORPUS=$corpus "$TAMBLOR_BUILD_DIR/tests/$test" --gtest_filter='*Corpus*' ||
    status=1
done
exit $status
