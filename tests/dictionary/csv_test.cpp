/*
 * Checks the CSV code from both ends: first the record reader and row writer on plain text, then
 * export of entries to bytes and import of bytes into a store. The import tests look at the counts
 * and line numbers returned as well as at the rows left behind. Line numbers are those of the
 * file's text, so dropped empty lines and breaks inside quotes move later ones. The last test
 * feeds exported bytes to a second store, which ties both halves together.
 */
#include "dictionary/csv.h"

#include <gtest/gtest.h>

#include "support/expected.h"
#include "support/test_dir.h"

namespace parlowen::dictionary {
namespace {

using parlowen::testing::LogCapture;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kHeader = "canonical_form,reading,variants,description,enabled\r\n";

struct ReadCase {
  const char* name;
  std::string_view text;
  // A record is its fields, the line it starts on, and a flag set when a quoted field is never
  // closed; cases that leave the flag out expect false.
  std::vector<CsvRecord> want;
};

TEST(CsvReader, QuotingLineBreaksAndLineNumbers) {
  const std::vector<ReadCase> cases = {
      {"empty text", "", {}},
      {"plain rows with CR LF", "a,b\r\nc,d\r\n", {{{"a", "b"}, 1, false}, {{"c", "d"}, 2, false}}},
      {"LF, lone CR and CR LF each break once", "a\nb\rc\r\nd", {{{"a"}, 1}, {{"b"}, 2}, {{"c"}, 3}, {{"d"}, 4}}},
      {"empty lines are dropped but counted", "a\n\n\r\nb\n", {{{"a"}, 1}, {{"b"}, 4}}},
      {"lines of a comma, spaces or two quotes are records", ",\n  \n\"\"\n",
       {{{"", ""}, 1}, {{"  "}, 2}, {{""}, 3}}},
      {"quoted comma, semicolon, doubled quote and line break", "\"x,y;\"\"z\r\nw\",2\nnext",
       {{{"x,y;\"z\nw", "2"}, 1}, {{"next"}, 3}}},
      {"quoted then bare text joins", "\"ab\"cd,e", {{{"abcd", "e"}, 1}}},
      {"quote inside a bare field is data", "a\"b,\"c\"\"\"", {{{"a\"b", "c\""}, 1}}},
      {"quote after a closed quote is data", "\"a\"b\"c", {{{"ab\"c"}, 1}}},
      {"nothing is trimmed", " a , b ", {{{" a ", " b "}, 1}}},
      {"unterminated last record keeps the rest", "a\n\"open,\r\nmore\nx",
       {{{"a"}, 1}, {{"open,\nmore\nx"}, 2, true}}},
      {"quote at the very end closes", "\"a\"", {{{"a"}, 1}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_csv_records(c.text), c.want);
  }
}

// Writing puts an apostrophe before a formula start, and unguarding takes one off only if a
// formula start is left behind it, which is why 'a comes back unchanged. A text that is already an
// apostrophe plus a formula has to be guarded as well: '=x is written as ''=x and loses one mark.
// Written bare, it would come back as =x.
TEST(CsvFormulaGuard, GuardsOnWriteAndUnguardsOnRead) {
  struct Case {
    std::string_view text;
    bool formula;
    std::string_view written;  // as the only field of a row
    std::string_view read;     // the field read back and unguarded
  };
  const Case cases[] = {
      {"=SUM(A1)", true, "'=SUM(A1)", "=SUM(A1)"},
      {"+1", true, "'+1", "+1"},
      {"-x", true, "'-x", "-x"},
      {"@a", true, "'@a", "@a"},
      {"\tx", true, "'\tx", "\tx"},
      // A CR inside quotes reads back as LF, which is no formula, so the guard stays.
      {"\rx", true, "\"'\rx\"", "'\nx"},
      {"'=x", true, "''=x", "'=x"},
      {"'a", false, "'a", "'a"},
      {"''", false, "''", "''"},
      {"a=b", false, "a=b", "a=b"},
      {"=a;b", true, "\"'=a;b\"", "=a;b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(starts_like_formula(c.text), c.formula);
    std::string row;
    const std::string_view fields[] = {c.text};
    write_csv_row(row, fields);
    EXPECT_EQ(row, std::string(c.written) + "\r\n");
    const auto records = read_csv_records(row);
    // A bare CR in the field would end the record early, so this count also shows that the writer
    // quoted it.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(unguard_csv_field(records[0].fields[0]), c.read);
  }
  EXPECT_FALSE(starts_like_formula(""));
}

TEST(CsvWriter, QuotesOnlyWhereNeeded) {
  std::string out;
  const std::string_view fields[] = {"a", "", "b,c", "d;e", "say \"hi\"", "l1\nl2", "x y"};
  write_csv_row(out, fields);
  EXPECT_EQ(out, "a,,\"b,c\",\"d;e\",\"say \"\"hi\"\"\",\"l1\nl2\",x y\r\n");
  // Splitting keeps empty parts, so an empty field gives one empty variant and not an empty list.
  // Dropping blanks is left to the caller.
  EXPECT_EQ(split_variants(""), std::vector<std::string>{""});
  EXPECT_EQ(split_variants("a;;b;"), (std::vector<std::string>{"a", "", "b", ""}));
}

// Fills DictionaryEntry by position, so it depends on the member order. The fixed values are
// variants_unreadable as false and both times as 0.
DictionaryEntry entry(std::int64_t id, std::string canonical, std::string reading, std::vector<std::string> variants,
                      std::string description, bool enabled) {
  return DictionaryEntry{id, std::move(canonical), std::move(reading), std::move(variants), false,
                         std::move(description), enabled, 0, 0};
}

TEST(CsvExport, WritesBomHeaderAndOneRowPerEntry) {
  const ExportBody empty = export_dictionary_csv_body({});
  EXPECT_EQ(empty.bytes, std::string(kBom) + std::string(kHeader));
  EXPECT_EQ(empty.variants_unreadable, 0u);

  std::vector<DictionaryEntry> entries = {entry(1, "=A1", "よみ", {"a", "b"}, "x, \"y\"", true),
                                          entry(2, "語", "", {}, "", false)};
  // Such an entry is exported with an empty variants field, just like one that has no variants.
  // Only the count tells that something was left out.
  entries[1].variants_unreadable = true;
  const ExportBody body = export_dictionary_csv_body(entries);
  EXPECT_EQ(body.bytes, std::string(kBom) + std::string(kHeader) +
                            "'=A1,よみ,\"a;b\",\"x, \"\"y\"\"\",true\r\n"
                            "語,,,,false\r\n");
  EXPECT_EQ(body.variants_unreadable, 1u);
  EXPECT_EQ(serialize_export_result({2, 1}).dump(), R"({"count":2,"variantsUnreadable":1})");
}

// Holds an empty in-memory store. A test may call SetUp again to start over, because assigning
// store_ destroys the old store together with its rows.
class CsvImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_dictionary_in_memory();
    ASSERT_OK(s);
    store_ = std::move(*s);
  }
  void seed(std::string canonical, std::string reading) {
    ASSERT_OK(store_->insert_dictionary_row(EntryInput{std::move(canonical), std::move(reading), {}, "", true}, 1));
  }
  std::vector<DictionaryEntry> entries() { return store_->list_dictionary_entries().value(); }
  std::unique_ptr<DictionaryStore> store_;
};

struct ImportCase {
  const char* name;
  std::string file;
  // Number of rows added, then the lines skipped as duplicates, then the lines refused as invalid.
  ImportResult want;
  std::vector<std::string> want_canonical;  // canonical forms added, in order
};

std::string five(std::string_view rows) { return std::string(kHeader) + std::string(rows); }

TEST_F(CsvImportTest, RowsAreAddedSkippedOrRefusedByLine) {
  const std::vector<ImportCase> cases = {
      {"bom and header, first row is line 2", std::string(kBom) + five("東京,とうきょう,,,true\r\n"), {1, {}, {}},
       {"東京"}},
      {"header only", five(""), {0, {}, {}}, {}},
      {"quoted header names", "\"canonical_form\",\"reading\",\"variants\",\"description\",\"enabled\"\nx,,,,true",
       {1, {}, {}}, {"x"}},
      {"wrong field counts and a line of two quotes",
       five("a,,,true\r\nb,,,,true,x\r\n\"\"\r\nc,,,,true\r\n"), {1, {}, {2, 3, 4}}, {"c"}},
      {"empty lines count in later line numbers", five("\r\n\r\nbad\r\n"), {0, {}, {4}}, {}},
      {"enabled field forms", five("a,,,,TRUE\nb,,,, False\u3000\nc,,,,1\nd,,,,yes\ne,,,,\n"), {2, {}, {4, 5, 6}},
       {"a", "b"}},
      {"empty or blank canonical form", five(",よみ,,,true\n\u3000 ,,,,true\n"), {0, {}, {2, 3}}, {}},
      {"unterminated last row reported where it starts", five("a,,,,true\n\"b,\n,,,true\n"), {1, {}, {3}}, {"a"}},
      {"same reading twice, katakana against hiragana", five("一,カナ,,,true\n二,かな,,,true\n"), {1, {3}, {}},
       {"一"}},
      {"empty readings never match", five("一,,,,true\n二,,,,true\n"), {2, {}, {}}, {"一", "二"}},
      {"same canonical form in another width", five("ＡＢ,,,,true\nAB,,,,true\nab,,,,true\n"), {2, {3}, {}},
       {"ＡＢ", "ab"}},
      {"variants split, trimmed and unique", five("語,,\" a ;b;;a\",,false\n"), {1, {}, {}}, {"語"}},
      {"two-column form", "reading,display\nよみ,'=読み\n,空\nx\n", {2, {}, {4}}, {"'=読み", "空"}},
  };
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto got = import_dictionary_csv_body(*store_, c.file, 42);
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.want);
    std::vector<std::string> canonical;
    for (const DictionaryEntry& e : entries()) {
      canonical.push_back(e.canonical_form);
      EXPECT_EQ(e.created_at_ms, 42u);
      EXPECT_EQ(e.updated_at_ms, 42u);
    }
    EXPECT_EQ(canonical, c.want_canonical);
  }
}

TEST_F(CsvImportTest, RowsRepeatingExistingEntriesAreDuplicates) {
  seed("東京", "とうきょう");
  seed("ABC", "");
  const auto got = import_dictionary_csv_body(
      *store_, five("東京都,トウキョウ,,,true\nＡＢＣ,,,,true\nabc,,,,true\n新,,,,true\n"), 1);
  ASSERT_OK(got);
  EXPECT_EQ(*got, (ImportResult{2, {2, 3}, {}}));
  EXPECT_EQ(serialize_import_result(*got).dump(),
            R"({"added":2,"skippedDuplicate":2,"skippedInvalid":0,"duplicateLines":[2,3],"invalidLines":[]})");
}

TEST_F(CsvImportTest, BadFilesAreRefusedWhole) {
  struct Case {
    const char* name;
    std::string file;
    CsvImportError::Kind want;
  };
  const Case cases[] = {
      {"UTF-16 with its mark", std::string("\xFF\xFE", 2) + "r\0e\0", CsvImportError::Kind::NotUtf8},
      {"one invalid byte after good rows", five("a,,,,true\nb\xC0,,,,true\n"), CsvImportError::Kind::NotUtf8},
      {"empty file", "", CsvImportError::Kind::UnknownHeader},
      {"blank lines only", "\r\n\n\r", CsvImportError::Kind::UnknownHeader},
      {"two byte-order marks", std::string(kBom) + std::string(kBom) + five(""), CsvImportError::Kind::UnknownHeader},
      {"capitals", "Reading,display\n", CsvImportError::Kind::UnknownHeader},
      {"space after the comma", "reading, display\n", CsvImportError::Kind::UnknownHeader},
      {"four of five names", "canonical_form,reading,variants,description\n", CsvImportError::Kind::UnknownHeader},
      {"a row first", "x,,,,true\n" + five(""), CsvImportError::Kind::UnknownHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = import_dictionary_csv_body(*store_, c.file, 1);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.want);
    EXPECT_TRUE(entries().empty());
  }
  // Converting the error to a failure is what writes the log line, one per conversion; the JSON
  // for these kinds carries no detail.
  LogCapture log;
  const CsvFailure f = csv_import_failure(CsvImportError{CsvImportError::Kind::NotUtf8, {}, 0});
  EXPECT_EQ(serialize_csv_failure(f).dump(), R"({"kind":"not-utf8"})");
  EXPECT_EQ(serialize_csv_failure(csv_import_failure(CsvImportError{CsvImportError::Kind::UnknownHeader, {}, 0})).dump(),
            R"({"kind":"unknown-header"})");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"CSV が UTF-8 ではありません", "CSV の見出しが取り込める形ではありません"}));
  EXPECT_EQ(serialize_csv_failure({CsvFailure::Kind::File, 0}).dump(), R"({"kind":"file"})");
}

TEST_F(CsvImportTest, InsertFailureStopsAndKeepsEarlierRows) {
  ASSERT_OK(store_->lock_connection().connection().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON dictionary WHEN NEW.canonical_form = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // The rows a and b go in, the trigger stops bad, and c is not added. The import is not one
  // transaction: the two rows stay, and the error carries the count 2, which reaches both the log
  // line and the JSON.
  auto got = import_dictionary_csv_body(*store_, five("a,,,,true\nb,,,,true\nbad,,,,true\nc,,,,true\n"), 1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), (CsvImportError{CsvImportError::Kind::Store, DictionaryError::store("refused"), 2}));
  EXPECT_EQ(entries().size(), 2u);

  LogCapture log;
  const CsvFailure f = csv_import_failure(got.error());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"辞書を操作できません: refused（2 件は追加済み）"});
  EXPECT_EQ(serialize_csv_failure(f).dump(), R"({"kind":"store","added":2})");

  ASSERT_OK(store_->lock_connection().connection().exec("DROP TABLE dictionary"));
  auto unreadable = import_dictionary_csv_body(*store_, five("a,,,,true\n"), 1);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind, CsvImportError::Kind::Store);
  EXPECT_EQ(unreadable.error().added, 0u);
}

// What export writes, import reads back as the same entries.
TEST_F(CsvImportTest, ExportThenImportRoundTrips) {
  const std::vector<EntryInput> inputs = {
      {"=SUM(A1)", "'=よみ", {"-x", "@y", "'a"}, "comma, semi; \"quote\"\r\nnext line", true},
      {"'abc", "", {}, "", false},
      {"+1", "ぷらす", {"ぷらすいち"}, "\t", true},
  };
  for (const EntryInput& in : inputs) ASSERT_OK(store_->insert_dictionary_row(in, 5));
  // Rows as stored are compared, not the inputs, because inserting normalises them.
  const std::vector<DictionaryEntry> before = entries();
  const ExportBody body = export_dictionary_csv_body(before);

  auto fresh = open_dictionary_in_memory();
  ASSERT_OK(fresh);
  // The new store hands out ids in the same order and the import gets the same time, 5, so whole
  // entries can be compared, ids and times included.
  auto got = import_dictionary_csv_body(**fresh, body.bytes, 5);
  ASSERT_OK(got);
  EXPECT_EQ(*got, (ImportResult{3, {}, {}}));
  std::vector<DictionaryEntry> after = (*fresh)->list_dictionary_entries().value();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    DictionaryEntry want = before[i];
    if (i == 0) want.description = "comma, semi; \"quote\"\nnext line";  // CR LF inside quotes reads as LF
    EXPECT_EQ(after[i], want);
  }
}

}  // namespace
}  // namespace parlowen::dictionary
