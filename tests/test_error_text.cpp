// The header's helpers for hosts: the name and text of every error code with
// either sign, fixed answers for values that are no code, and the version
// macros.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <string>

#include "bmpline.h"

namespace {

// One row per code, so both parameterised tests below run once for each entry of kCodes.
struct Code {
  int32_t value;
  const char* spelled;  // the macro as written in the header
};

// googletest finds this by argument-dependent lookup; without it a failing parameter would be
// printed as the raw bytes of the struct.
void PrintTo(const Code& c, std::ostream* os) { *os << c.spelled; }

// The # operator takes its argument before macro expansion, so spelled holds the macro's name
// while value gets its number. Calling this through a second macro would turn the name into the
// number.
#define BMPLINE_CODE(c) \
  Code { c, #c }
// A new code needs a row here, since these tests can't notice one that is missing from the table.
const Code kCodes[] = {
    BMPLINE_CODE(IFF_OK),
    BMPLINE_CODE(IFF_ERR_NOHANDLE),
    BMPLINE_CODE(IFF_ERR_BADARG),
    BMPLINE_CODE(IFF_ERR_UNSUPPORTED),
    BMPLINE_CODE(IFF_ERR_BADREQUEST),
    BMPLINE_CODE(IFF_ERR_NOMEM),
    BMPLINE_CODE(IFF_ERR_BADDATA),
    BMPLINE_CODE(IFF_ERR_NOTBMP),
    BMPLINE_CODE(IFF_ERR_OPEN),
    BMPLINE_CODE(IFF_ERR_CLOSE),
    BMPLINE_CODE(IFF_ERR_READ),
    BMPLINE_CODE(IFF_ERR_WRITE),
    BMPLINE_CODE(IFF_ERR_SEEK),
    BMPLINE_CODE(IFF_ERR_TOOWIDE),
};
#undef BMPLINE_CODE

const std::string kUnknownName = "IFF_ERR_UNKNOWN";
const std::string kUnknownText = "unknown error code";

class ErrorCode : public testing::TestWithParam<Code> {};

TEST_P(ErrorCode, NameIsTheMacroWithEitherSign) {
  const Code& c = GetParam();
  // Both sides go through std::string because EXPECT_EQ on two char pointers compares addresses.
  EXPECT_EQ(std::string(IFFErrorName(c.value)), c.spelled);
  // A failed IFFOpen answers with a negated code while other calls return it as it is, so hosts
  // may pass either.
  EXPECT_EQ(std::string(IFFErrorName(-c.value)), c.spelled);
}

TEST_P(ErrorCode, TextIsOneLineWithEitherSign) {
  const Code& c = GetParam();
  const std::string text = IFFErrorText(c.value);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // A code with no text of its own would pass the other checks with the fallback.
  EXPECT_NE(text, kUnknownText);
  EXPECT_EQ(std::string(IFFErrorText(-c.value)), text);
}

INSTANTIATE_TEST_SUITE_P(Codes, ErrorCode, testing::ValuesIn(kCodes),
                         [](const testing::TestParamInfo<Code>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, which the macro names are.
                           return std::string(info.param.spelled);
                         });

TEST(ErrorText, EveryCodeHasItsOwnText) {
  std::set<std::string> texts;
  for (const Code& c : kCodes) texts.insert(IFFErrorText(c.value));
  // The set drops duplicates, so its size matches the table's row count only when no two codes
  // share a text.
  EXPECT_EQ(texts.size(), sizeof kCodes / sizeof kCodes[0]);
}

TEST(ErrorText, ValuesThatAreNoCodeGetTheFixedAnswers) {
  // The gaps between codes, the ends of the range, and INT32_MIN, whose
  // negation does not fit in 32 bits.
  const int32_t values[] = {
      13, 14, 16, -13, 1000, INT32_MAX, -INT32_MAX, INT32_MIN, INT32_MIN + 1};
  for (const int32_t v : values) {
    // Adds the value to any failure message, since the loop would otherwise not show which one
    // failed.
    SCOPED_TRACE(v);
    EXPECT_EQ(std::string(IFFErrorName(v)), kUnknownName);
    EXPECT_EQ(std::string(IFFErrorText(v)), kUnknownText);
  }
}

TEST(ErrorText, NamesWhatAFailedOpenAnswers) {
  IFFInfo info{};
  // Relies on the folder being absent from the working directory, so that the open itself fails.
  const int32_t h = IFFOpen("no/such/folder/image.bmp", IFF_MODE_READ, &info);
  ASSERT_LT(h, 0);
  EXPECT_EQ(std::string(IFFErrorName(h)), "IFF_ERR_OPEN");
  EXPECT_EQ(std::string(IFFErrorText(h)), IFFErrorText(IFF_ERR_OPEN));
}

TEST(Version, StringSpellsTheThreeNumbers) {
  EXPECT_EQ(std::string(BMPLINE_VERSION_STRING),
            std::to_string(BMPLINE_VERSION_MAJOR) + "." +
                std::to_string(BMPLINE_VERSION_MINOR) + "." +
                std::to_string(BMPLINE_VERSION_PATCH));
}

}  // namespace
