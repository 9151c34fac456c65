// The statement block of the silting-up formulas: where the search finds it,
// how the brackets are joined over lines, and how the statements are cut.
#include "surface/siltup_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// One row of the table: the file's text and what ReadStatementBlock must make of it. With a status
// other than kFound the last two fields stay empty and are not compared.
struct BlockCase {
  const char* what;
  std::string text;  // what follows the section's last positional line
  StatementBlockStatus status;
  std::vector<std::string> statements;
  std::string nextLine;  // found: where reading stands afterwards ("" at the end)
};

TEST(SiltingUpStatementBlock, FindsJoinsAndSplitsTheBlock) {
  using St = StatementBlockStatus;
  // A blank line ends the search for the key word, but between the key word and its bracket blank
  // lines are skipped. Statements end at semicolons, not at the closing bracket: {X=1; Y=2} gives
  // only X=1, and {Z=1;;V=2;} gives Z=1, an empty one and V=2.
  const BlockCase cases[] = {
      {"one line", "SiltingUpExpressions {X=1; Y = 2 ;Z=X+Y;}\nnext\n", St::kFound, {"X=1", "Y=2", "Z=X+Y"}, "next\n"},
      {"bracket on the next line", "SiltingUpExpressions\n{\nX = 1;\n Y\t= 2;\r\n}\nnext\n", St::kFound,
       {"X=1", "Y=2"}, "next\n"},
      {"bracket after blank lines", "SiltingUpExpressions \t\n  \t \n  { X=1; }\n", St::kFound, {"X=1"}, ""},
      {"two semicolons keep an empty statement", "SiltingUpExpressions\n{Z=1;;V=2;}\n", St::kFound,
       {"Z=1", "", "V=2"}, ""},
      {"text after the last semicolon is dropped", "SiltingUpExpressions {X=1; Y=2}\n", St::kFound, {"X=1"}, ""},
      {"blanks inside names are removed", "SiltingUpExpressions {I nf = 1 0 ;}\n", St::kFound, {"Inf=10"}, ""},
      {"other lines before the key word are passed over", "# formulas\nmore words\nSiltingUpExpressions{X=1;}\n",
       St::kFound, {"X=1"}, ""},
      {"a block without a semicolon is passed over", "SiltingUpExpressions {X=1}\nSiltingUpExpressions {Y=2;}\n",
       St::kFound, {"Y=2"}, ""},
      {"the last block may end the file without its line end", "SiltingUpExpressions {X=1;}", St::kFound, {"X=1"},
       ""},
      {"a leading blank hides the key word", " SiltingUpExpressions {X=1;}\n", St::kNotFound, {}, ""},
      {"a blank line ends the search", "\nSiltingUpExpressions {X=1;}\n", St::kNotFound, {}, ""},
      {"a last line without its line end ends the search", "words", St::kNotFound, {}, ""},
      {"an empty rest of the file", "", St::kNotFound, {}, ""},
      {"only blocks without a semicolon", "SiltingUpExpressions {X=1}\n", St::kNotFound, {}, ""},
      {"words before the bracket on the key line are passed over", "SiltingUpExpressions X=1; {Y=2;}\n", St::kFound,
       {"Y=2"}, ""},
      {"words on a line before the bracket", "SiltingUpExpressions\nX=1;\n{Y=2;}\n", St::kNoOpeningBracket, {}, ""},
      {"no bracket before the end", "SiltingUpExpressions\n\n", St::kNoOpeningBracket, {}, ""},
      {"no closing bracket before the end", "SiltingUpExpressions {X=1;\nY=2;\n", St::kNoClosingBracket, {}, ""},
      {"a closing bracket before the opening one counts not", "SiltingUpExpressions } {X=1;\n",
       St::kNoClosingBracket, {}, ""},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile("block.txt", c.text);
    std::FILE* file = std::fopen("block.txt", "r");
    // A failed ASSERT leaves the whole test, so the cases after it do not run; reading from a null
    // file would be undefined.
    ASSERT_NE(file, nullptr);
    // The list starts with an entry so that a reader which appends to it, instead of replacing its
    // content, fails the comparison below.
    std::vector<std::string> statements = {"left from before"};
    EXPECT_EQ(ReadStatementBlock(file, statements), c.status);
    if (c.status == StatementBlockStatus::kFound) {
      EXPECT_EQ(statements, c.statements);
      char rest[256] = "";
      // fgets keeps the line end, so "next\n" shows that the block's last line was consumed whole;
      // stopping right behind the bracket would give "\n". At the end of the file it returns null
      // and rest stays empty.
      if (std::fgets(rest, sizeof rest, file) == nullptr) rest[0] = '\0';
      EXPECT_EQ(std::string(rest), c.nextLine);
    }
    // The next case writes the same file name again, so the handle is closed first. Failed EXPECTs
    // do not return, so this is reached after them too.
    std::fclose(file);
  }
}

}  // namespace
