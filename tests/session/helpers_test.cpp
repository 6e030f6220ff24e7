#include "helpers.h"

#include <gtest/gtest.h>

#include <climits>

#include "case_label.h"

namespace {

struct StoiCase {
  const char* text;
  int expected;
};

// Its text as the case's name, so that CTest lists no raw bytes.
void PrintTo(const StoiCase& c, std::ostream* os) {
  *os << '"' << CaseLabel(c.text) << '"';
}

class StoiTest : public ::testing::TestWithParam<StoiCase> {};

TEST_P(StoiTest, TakesTheLeadingNumber) {
  EXPECT_EQ(::stoi(GetParam().text), GetParam().expected) << "text: '" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoiTest,
    ::testing::Values(StoiCase{"42", 42}, StoiCase{"  \t\n42", 42}, StoiCase{"-17", -17},
                      StoiCase{"+8", 8}, StoiCase{"12abc", 12}, StoiCase{"3.9", 3}, StoiCase{"", 0},
                      StoiCase{"abc", 0}, StoiCase{"-", 0}, StoiCase{"+-1", 0}, StoiCase{"- 1", 0},
                      StoiCase{"007", 7}, StoiCase{"2147483647", INT_MAX},
                      StoiCase{"-2147483648", INT_MIN}, StoiCase{"2147483648", INT_MAX},
                      StoiCase{"-2147483649", INT_MIN},
                      StoiCase{"99999999999999999999999", INT_MAX},
                      StoiCase{"-99999999999999999999999", INT_MIN}),
    [](const ::testing::TestParamInfo<StoiCase>& info) {
      return "case" + std::to_string(info.index) + "_" + CaseLabel(info.param.text);
    });

TEST(ToStringTest, DecimalTextOfAnyInt) {
  EXPECT_EQ(to_string(0), "0");
  EXPECT_EQ(to_string(1001), "1001");
  EXPECT_EQ(to_string(-5), "-5");
  EXPECT_EQ(to_string(INT_MAX), "2147483647");
  EXPECT_EQ(to_string(INT_MIN), "-2147483648");
}

TEST(ToStringTest, RoundTripsThroughStoi) {
  for (int v : {INT_MIN, -1000, -1, 0, 1, 86400, 1700000000, INT_MAX}) {
    EXPECT_EQ(::stoi(to_string(v)), v);
  }
}

}  // namespace
