// Strict reading of command arguments and records.
#include "commands/inputs.h"

#include <gtest/gtest.h>

#include <functional>

namespace parlowen::commands {
namespace {

using nlohmann::json;

// One argument value read by one reader: accepted or an argument error.
struct ArgCase {
  const char* name;
  // Kept as text and parsed in the test, so the number type is the one the JSON parser picks: 5.0
  // arrives as a floating-point number and 5 as an integer, a difference the readers depend on.
  const char* value;  // JSON text of the argument "v"
  std::function<bool(Inputs&)> read;  // true when the reader produced a value
  bool accepted;
};

bool reads_u64(Inputs& in) { return in.u64("v").has_value(); }
bool reads_i64(Inputs& in) { return in.i64("v").has_value(); }
bool reads_u32(Inputs& in) { return in.u32("v").has_value(); }
bool reads_bool(Inputs& in) { return in.boolean("v").has_value(); }
bool reads_text(Inputs& in) { return in.text("v").has_value(); }
bool reads_list(Inputs& in) { return in.text_list("v").has_value(); }
// The result is an optional within an optional. The outer one tells whether reading succeeded, so
// null counts as accepted here although the inner one is empty.
bool reads_optional(Inputs& in) { return in.optional_text("v").has_value(); }

// The limits come in pairs, one value that just fits and the next one that does not. 4294967295 is
// accepted as u32 and 4294967296 is not. For i64, 9223372036854775808 still parses as an unsigned
// integer, so the reader itself has to check the range. 18446744073709551616 exceeds every integer
// type and is parsed as floating point, which the u64 reader refuses.
const ArgCase kArgCases[] = {
    {"u64 zero", "0", reads_u64, true},
    {"u64 largest", "18446744073709551615", reads_u64, true},
    {"u64 too large", "18446744073709551616", reads_u64, false},
    {"u64 negative", "-1", reads_u64, false},
    {"u64 written as 5.0", "5.0", reads_u64, false},
    {"u64 exponent", "1e3", reads_u64, false},
    {"u64 as string", "\"5\"", reads_u64, false},
    {"i64 negative", "-9223372036854775808", reads_i64, true},
    {"i64 largest", "9223372036854775807", reads_i64, true},
    {"i64 too large", "9223372036854775808", reads_i64, false},
    {"i64 fraction", "1.5", reads_i64, false},
    {"i64 as string", "\"1\"", reads_i64, false},
    {"u32 largest", "4294967295", reads_u32, true},
    {"u32 too large", "4294967296", reads_u32, false},
    {"bool", "true", reads_bool, true},
    {"bool as number", "1", reads_bool, false},
    {"text", "\"あ\"", reads_text, true},
    {"text as null", "null", reads_text, false},
    {"list", "[\"a\", \"b\"]", reads_list, true},
    {"empty list", "[]", reads_list, true},
    {"list with a number", "[\"a\", 1]", reads_list, false},
    {"list as null", "null", reads_list, false},
    {"optional as null", "null", reads_optional, true},
    {"optional as text", "\"mic\"", reads_optional, true},
    {"optional as number", "3", reads_optional, false},
};

TEST(Inputs, WireTypesAreStrict) {
  for (const ArgCase& c : kArgCases) {
    SCOPED_TRACE(c.name);
    // No record is read in this test, so the records pointer may be null.
    Inputs in("cmd", json{{"v", json::parse(c.value)}}, nullptr);
    EXPECT_EQ(c.read(in), c.accepted);
    // The reader's result and ok() must agree. A command can therefore read all its inputs first
    // and check ok() once.
    EXPECT_EQ(in.ok(), c.accepted);
    if (!c.accepted) {
      EXPECT_NE(in.error().find("`v`"), std::string::npos) << in.error();
    }
  }
}

// Absence is an error for a required argument but not for optional_text, which treats a missing
// key like null. ok() stays true until the required `enabled` is read.
TEST(Inputs, MissingKeysAndOptionalText) {
  Inputs in("set_microphone", json::object(), nullptr);
  const auto name = in.optional_text("name");  // absent means none
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->has_value());
  EXPECT_TRUE(in.ok());
  EXPECT_FALSE(in.boolean("enabled").has_value());
  EXPECT_EQ(in.error(), "command set_microphone is missing its argument `enabled`");

  Inputs not_an_object("cmd", json::array(), nullptr);  // reads as no arguments
  EXPECT_FALSE(not_an_object.u64("id").has_value());
  EXPECT_FALSE(not_an_object.ok());
}

// Both reads fail, but the error keeps the text of the earlier one. The order in which a command
// reads its inputs thus decides which message the caller sees.
TEST(Inputs, TheFirstFailingInputDecides) {
  auto records = std::make_shared<app::Records>();
  Inputs in("stop_recording", json{{"recordingId", "7"}}, records);
  EXPECT_FALSE(in.u64("recordingId").has_value());
  EXPECT_EQ(in.record<int>("controller"), nullptr);
  EXPECT_EQ(in.error(), "argument `recordingId` of command stop_recording must be an unsigned 64-bit integer");

  // With no earlier failure the missing record is reported itself, which shows that the argument
  // error above had hidden it.
  Inputs records_only("get_home", json::object(), records);
  EXPECT_EQ(records_only.record<int>("home"), nullptr);
  EXPECT_EQ(records_only.error(), "command get_home needs `home`, which the program has not set up");
}

// Records are found by type; the name passed to record() serves the error text, so the int stored
// without a name is read as "home". A type registered with a null pointer differs from one never
// registered: it gives null and leaves ok() true, so a command must check the pointer itself.
TEST(Inputs, ARecordRegisteredAsAbsentReadsAsNullWithoutError) {
  auto records = std::make_shared<app::Records>();
  records->put<double>(nullptr);
  records->put(std::make_shared<int>(4));
  Inputs in("get_settings", json::object(), records);
  EXPECT_EQ(in.record<double>("llm"), nullptr);
  EXPECT_EQ(*in.record<int>("home"), 4);
  EXPECT_TRUE(in.ok());
}

}  // namespace
}  // namespace parlowen::commands
