// The Ctrl-C menu's answer: one word of standard input as a decimal number.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "topmodel/modappli.h"

namespace {

// The answers of successive menus reading the same input.
std::vector<std::int32_t> Answers(const std::string& input, int menus) {
  std::FILE* in = std::tmpfile();
  std::fputs(input.c_str(), in);
  std::rewind(in);
  std::vector<std::int32_t> answers;
  for (int k = 0; k < menus; ++k) answers.push_back(topmodel::ReadMenuWord(in));
  std::fclose(in);
  return answers;
}

struct MenuCase {
  const char* name;
  std::string input;
  std::vector<std::int32_t> answers;
};

class MenuWord : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuWord, GivesTheAnswers) {
  const MenuCase& c = GetParam();
  EXPECT_EQ(Answers(c.input, static_cast<int>(c.answers.size())), c.answers);
}

const std::string kWordOf299 = std::string(298, '0') + "2";
const std::string kWordOf300 = std::string(299, '0') + "2";

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuWord,
    ::testing::Values(
        MenuCase{"each_choice", "0\n1\n2\n3\n", {0, 1, 2, 3}},
        MenuCase{"outside_the_choices", "7 -1 4 99999999999999999999\n", {0, 0, 0, 0}},
        MenuCase{"no_number", "abc\n", {0}},
        MenuCase{"number_then_letters", "3x\n", {3}},
        MenuCase{"blanks_and_lines_before", " \t\n\n 2\n", {2}},
        MenuCase{"end_of_input", "", {0, 0}},
        // The buffer's limit: a longer word is no answer, and all of it is
        // read, so that the next menu takes the next word.
        MenuCase{"word_of_299", kWordOf299 + "\n3\n", {2, 3}},
        MenuCase{"word_of_300_read_whole", kWordOf300 + "\n3\n", {0, 3}},
        MenuCase{"long_ones_then_two", std::string(400, '1') + " 2", {0, 2}}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

}  // namespace
