// A dictionary CSV file chosen by the user, imported into an empty
// dictionary; what was imported exports to a file that imports again whole.
#include "dictionary/csv.h"
#include "dictionary/store.h"
#include "fuzz_input.h"

// Runs a round trip of import, list, export, import into a second empty store, and compares the
// two listings; input the importer refuses ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlowen::dictionary;
  const auto text = parlowen::fuzz::as_text(data, size);
  (void)read_csv_records(text);

  auto store = open_dictionary_in_memory();
  FUZZ_CHECK(store.has_value());
  const auto imported = import_dictionary_csv_body(**store, text, 1);
  if (!imported) {
    // Bad text may be refused, but a failure of the store itself stops the run.
    FUZZ_CHECK(imported.error().kind != CsvImportError::Kind::Store);
    return 0;
  }
  const auto entries = (*store)->list_dictionary_entries();
  // The store began empty, so its entry count must equal the number reported as added.
  FUZZ_CHECK(entries.has_value() && entries->size() == imported->added);

  const auto exported = export_dictionary_csv_body(*entries);
  FUZZ_CHECK(exported.variants_unreadable == 0);
  auto copy = open_dictionary_in_memory();
  FUZZ_CHECK(copy.has_value());
  const auto reimported = import_dictionary_csv_body(**copy, exported.bytes, 2);
  FUZZ_CHECK(reimported.has_value());
  FUZZ_CHECK(reimported->added == entries->size());
  // These rows were accepted once already, so a line refused now means the export wrote something
  // the import reads differently.
  FUZZ_CHECK(reimported->invalid_lines.empty() && reimported->duplicate_lines.empty());
  const auto copied = (*copy)->list_dictionary_entries();
  FUZZ_CHECK(copied.has_value() && copied->size() == entries->size());
  // Entries are paired by position, so the listing order must survive too; the size check above
  // keeps both indexes in range.
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& a = (*entries)[i];
    const auto& b = (*copied)[i];
    FUZZ_CHECK(a.canonical_form == b.canonical_form && a.reading == b.reading && a.variants == b.variants &&
               a.description == b.description && a.enabled == b.enabled);
  }
  return 0;
}
