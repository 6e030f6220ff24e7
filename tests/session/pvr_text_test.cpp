// Texts for the host's 1024-byte fields: cut to at most 1023 bytes, never inside a character.
#include "pvr_text.h"

#include <gtest/gtest.h>
#include <string.h>
#include "case_label.h"

#include <string>

namespace {

struct CutCase {
  const char* what;
  std::string text;
  size_t kept;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << CaseLabel(c.what);
}

class PvrTextTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(PvrTextTest, KeepsWholeCharactersWithinTheField) {
  char field[1024];
  memset(field, 'x', sizeof(field));
  CopyPvrText(field, GetParam().text);
  EXPECT_EQ(strlen(field), GetParam().kept) << GetParam().what;
  EXPECT_EQ(std::string(field), GetParam().text.substr(0, GetParam().kept)) << GetParam().what;
}

const std::string kA(1024, 'a');

INSTANTIATE_TEST_SUITE_P(
    Texts, PvrTextTest,
    ::testing::Values(
        CutCase{"empty", "", 0}, CutCase{"1023 bytes fit", kA.substr(0, 1023), 1023},
        CutCase{"1024 bytes", kA, 1023},
        CutCase{"two-byte character across the end", kA.substr(0, 1022) + "é", 1022},
        CutCase{"three-byte character across the end", kA.substr(0, 1021) + "€x", 1021},
        CutCase{"four-byte character across the end", kA.substr(0, 1020) + "😀", 1020},
        CutCase{"character ending at the last byte", kA.substr(0, 1021) + "é", 1023},
        CutCase{"character starting after the last byte", kA.substr(0, 1023) + "é", 1023},
        CutCase{"Cyrillic, two bytes each",
                [] {
                  std::string t;
                  while (t.size() < 2000)
                    t += "Избранное";
                  return t;
                }(),
                1022},
        CutCase{"not UTF-8: a plain byte cut", std::string(1030, '\x80'), 1023}));

TEST(PvrTextTest, ASmallFieldTakesWhatFits) {
  char field[4];
  CopyPvrText(field, sizeof(field), "éé");
  EXPECT_STREQ(field, "é");
  CopyPvrText(field, 1, "abc");
  EXPECT_STREQ(field, "");
}

}  // namespace
