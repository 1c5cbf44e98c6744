// Expanding this call writes the table file; the crate itself is empty.
unicode_tables_probe::write_tables!();
