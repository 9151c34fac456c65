// The expression parser of the silting-up formulas: result texts of single
// statements, variables, and the limits of texts, tokens and results.
#include "surface/exprpars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One statement and the complete text expected back: "Ans = " with the value, or "Error: " with
// message and column.
struct Case {
  std::string text;
  std::string result;
};

// Runs the cases in order on one parser, so variables and Ans set by one case are visible to the
// later ones; reordering a list can change its results. A mismatch does not stop the remaining
// cases.
void ExpectResults(ExpressionParser& parser, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(parser.EvaluateExpression(c.text), c.result) << "text: " << c.text;
}

// Each case gives a different number under another grouping. "5 | 3 & 8" is (5 | 3) & 8 = 7 & 8 =
// 0, but 5 if "&" bound tighter. "2 + 3 || 1" is 2 + (3 XOR 1) = 2 + 2 = 4, and "4 | 2 = 2" is 4 |
// 1 = 5. Values print with six significant digits, hence 1.23457e+06 for 1234567.
TEST(ExpressionParser, EvaluatesPrecedenceAndAssociativity) {
  ExpressionParser parser;
  ExpectResults(parser, {
      {"1+2*3", "Ans = 7"},
      {"2^3^2", "Ans = 64"},          // "^" is left-associative
      {"-2^2", "Ans = 4"},            // unary minus binds tighter than "^"
      {"-2^-2", "Ans = 0.25"},
      {"2*-3", "Ans = -6"},
      {"2--3", "Ans = 5"},
      {"-(-2)", "Ans = 2"},
      {"10-4-3", "Ans = 3"},
      {"8/4/2", "Ans = 1"},
      {"7 % 3 || 1", "Ans = 0"},      // "||" is XOR on the product level
      {"2 + 3 || 1", "Ans = 4"},
      {"5 & 3 | 8", "Ans = 9"},       // left to right on one level
      {"5 | 3 & 8", "Ans = 0"},
      {"1 < 2 < 3", "Ans = 1"},       // (1 < 2) < 3
      {"3 < 2 < 1", "Ans = 1"},
      {"1 = 1", "Ans = 1"},
      {"4 | 2 = 2", "Ans = 5"},       // comparisons bind tighter than "|"
      {"1 << 2 < 3", "Ans = 2"},      // and than the shifts
      {"2 + 3 << 1", "Ans = 10"},     // and sums tighter than shifts
      {"1 < 2 & 0", "Ans = 0"},
      {"3! + 4", "Ans = 10"},
      {"0!", "Ans = 1"},
      {"1!", "Ans = 1"},
      {"-3!", "Ans = -3"},            // (-3)!: a negative integer n gives n
      {"2^3!", "Ans = 64"},           // the exponent takes its own "!"
      {"3! ^ 2", "Ans = 36"},
      {"3!^2", "Error: Unknown operator !^ (col 2)"},  // one run of operator characters
      {"2 ^ 2 ^ -1", "Ans = 0.25"},
      {"1.5e3 + 1E-1", "Ans = 1500.1"},
      {"1.2.3*2", "Ans = 2.4"},       // the longest number prefix counts
      {"2e*3", "Ans = 6"},
      {".5", "Ans = 0.5"},
      {"\t 1 +\t2 ", "Ans = 3"},
      {"1e400", "Ans = inf"},
      {"1/0", "Ans = inf"},
      {"-1/0", "Ans = -inf"},
      {"log(0)", "Ans = -inf"},
      {"1234567", "Ans = 1.23457e+06"},
  });
}

// Names are matched without regard to case. The six printed digits absorb rounding, so tan(Pi/4)
// prints 1 even if its last bits differ, whereas "exp(1) = EULER" compares the full values. 170!
// is the largest factorial a double can hold; 171! is about 1.24e309, beyond the maximum of about
// 1.8e308, and becomes inf.
TEST(ExpressionParser, EvaluatesFunctionsAndConstants) {
  ExpressionParser parser;
  ExpectResults(parser, {
      {"sin (0)", "Ans = 0"},         // a blank may stand before the "("
      {"SiN(PI/2)", "Ans = 1"},
      {"cos(pi)", "Ans = -1"},
      {"tan(Pi/4)", "Ans = 1"},
      {"asin(1)*2", "Ans = 3.14159"},
      {"acos(-1)", "Ans = 3.14159"},
      {"atan(1)*4", "Ans = 3.14159"},
      {"abs(-2.5)", "Ans = 2.5"},
      {"-abs(-2.5)", "Ans = -2.5"},
      {"exp(1) = EULER", "Ans = 1"},
      {"log(euler^2)", "Ans = 2"},
      {"log10(1000)", "Ans = 3"},
      {"sqrt(16)", "Ans = 4"},
      {"sign(-0.1)", "Ans = -1"},
      {"sign(0)", "Ans = 0"},
      {"sign(7)", "Ans = 1"},
      {"factorial(5)", "Ans = 120"},
      {"Factorial(0)", "Ans = 1"},
      {"sqrt(sqrt(16)+12)", "Ans = 4"},
      {"170!", "Ans = 7.25742e+306"},
      {"171!", "Ans = inf"},
      {"2147483647!", "Ans = inf"},   // stops multiplying once infinite
      {"factorial(-5)", "Ans = -5"},
  });
}

TEST(ExpressionParser, ComparesWithNotANumber) {
  ExpressionParser parser;
  // Floating-point 0/0 yields NaN as an ordinary operand, not an error. By the IEEE rules a NaN is
  // unequal even to itself, so of the comparisons only "<>" gives 1. The last three cases use
  // plain numbers to show that the operators still tell true from false.
  const std::string nan = "(0/0)";
  ExpectResults(parser, {
      {nan + " = " + nan, "Ans = 0"},
      {nan + " <> " + nan, "Ans = 1"},
      {nan + " < 1", "Ans = 0"},
      {nan + " > 1", "Ans = 0"},
      {nan + " <= 1", "Ans = 0"},
      {"1 >= " + nan, "Ans = 0"},
      {"2 <= 2", "Ans = 1"},
      {"2 >= 3", "Ans = 0"},
      {"2 <> 3", "Ans = 1"},
  });
}

// Operands lose their fraction before the operation: 7.5 % 2.5 is 7 % 2 = 1. Shift counts keep
// their low five bits, so -28 & 31 = 4 and 256 >> 4 = 16. For -2147483648 % -1 the quotient
// 2147483648 does not fit an int, yet the remainder must come out as 0. Results near the int
// limits are compared inside the expression because six printed digits would hide an error of one;
// the parentheses are needed since "=" binds tighter than the shifts and "|".
TEST(ExpressionParser, AppliesIntOperationsOnTruncatedValues) {
  ExpressionParser parser;
  ExpectResults(parser, {
      {"7.9 & 3.9", "Ans = 3"},
      {"-7.9 | 0", "Ans = -7"},                 // truncated towards zero
      {"6 || 3", "Ans = 5"},
      {"-7 % 3", "Ans = -1"},                   // the sign of the left operand
      {"7 % -3", "Ans = 1"},
      {"7.5 % 2.5", "Ans = 1"},
      {"-2147483648 % -1", "Ans = 0"},
      {"-1 >> 1", "Ans = -1"},                  // the sign is kept
      {"-8 >> 2", "Ans = -2"},
      {"-8 << 1", "Ans = -16"},
      {"(1 << 31) = -2147483648", "Ans = 1"},
      {"1 << 32", "Ans = 1"},                   // shift counts modulo 32
      {"(1 << -1) = -2147483648", "Ans = 1"},   // -1 & 31 is 31
      {"256 >> -28", "Ans = 16"},
      {"(2147483647.9 | 0) = 2147483647", "Ans = 1"},
      {"(-2147483648.9 | 0) = -2147483648", "Ans = 1"},
  });
}

// Columns count from 1 and point at the token where parsing stopped, or just past the end: "(1+2"
// has four characters and reports column 5. A function is looked up only after its argument and
// ")" are read, so "foo (1) + 2" reports the "+" in column 9. Errors from the "!" operator carry
// no position and show -1, while the same error from factorial() has a column. The part with
// "%s%n%d" must come back unchanged, so input text may not serve as a format string.
TEST(ExpressionParser, ReportsErrorsWithMessageAndColumn) {
  ExpressionParser parser;
  ExpectResults(parser, {
      {"", "Error: Empty expression (col 1)"},
      {"   ", "Error: Empty expression (col 4)"},
      {"(1+2", "Error: Parentesis ) missing (col 5)"},
      {"(1+2 3)", "Error: Parentesis ) missing (col 6)"},
      {"2 3", "Error: Unexpected part: 3 (col 3)"},
      {"2 x", "Error: Unexpected part: x (col 3)"},
      {"2 $", "Error: Syntax error in part: $ (col 3)"},
      {"1 + $a b", "Error: Syntax error in part: $a b (col 5)"},
      {"1 +\n2", "Error: Syntax error in part: \n2 (col 4)"},  // only blanks and tabs are skipped
      {"2 $%s%n%d", "Error: Syntax error in part: $%s%n%d (col 3)"},
      {"x+1", "Error: Unknown variable x (col 1)"},
      {"1 + sin", "Error: Unknown variable sin (col 5)"},
      {"foo(1)", "Error: Unknown function foo (col 7)"},
      {"foo (1) + 2", "Error: Unknown function foo (col 9)"},
      {"foo(x)", "Error: Unknown variable x (col 5)"},  // the argument comes first
      {"2.5!", "Error: Integer value expected in function factorial (col -1)"},
      {"2^2.5!", "Error: Integer value expected in function factorial (col -1)"},
      {"2147483648!", "Error: Integer value expected in function factorial (col -1)"},
      {"(0/0)!", "Error: Integer value expected in function factorial (col -1)"},
      {"factorial(2.5) + 1", "Error: Integer value expected in function factorial (col 16)"},
      {"3!+4", "Error: Unknown operator !+ (col 2)"},
      {"3!!", "Error: Unknown operator !! (col 2)"},
      {"(1))", "Error: Unknown operator ) (col 4)"},
      {"1 == 1", "Error: Unknown operator == (col 3)"},
      {"2 ** 3", "Error: Unknown operator ** (col 3)"},
      {"--2", "Error: Value expected (col 2)"},
      {"2 * * 3", "Error: Value expected (col 5)"},
      {"()", "Error: Value expected (col 2)"},
      {"1+", "Error: Unexpected end of expression (col 3)"},
      {"-", "Error: Unexpected end of expression (col 2)"},
      {"sin", "Error: Unknown variable sin (col 1)"},
  });
}

// An int division by zero would end the process with SIGFPE, and a value that
// does not truncate to an int cannot be converted.
TEST(ExpressionParser, RefusesIntOperandsOutOfRange) {
  ExpressionParser parser;
  // Both operands are read before either is checked, so the column is that of the token after the
  // right one: in "(1e10 >> 1) + 2" the left operand is too large, but column 11 is the ")". The
  // zero test follows truncation, which makes 0.9 a zero divisor. Infinity and NaN count as out of
  // range too.
  ExpectResults(parser, {
      {"5 % 0", "Error: Division by zero in operator % (col 6)"},
      {"(5 % 0.9) + 1", "Error: Division by zero in operator % (col 9)"},
      {"2147483648 & 1", "Error: Integer value out of range in operator & (col 15)"},
      {"1 | -2147483649", "Error: Integer value out of range in operator | (col 16)"},
      {"1 << 2147483648", "Error: Integer value out of range in operator << (col 16)"},
      {"(1e10 >> 1) + 2", "Error: Integer value out of range in operator >> (col 11)"},
      {"(0/0) % 2", "Error: Integer value out of range in operator % (col 10)"},
      {"1 || (1/0)", "Error: Integer value out of range in operator || (col 11)"},
  });
}

TEST(ExpressionParser, LimitsTextsTokensAndResults) {
  ExpressionParser parser;
  std::string longest = "0";
  while (longest.size() < ExpressionParser::kMaxExpressionLength) longest += "+1";
  // The text starts with one character and grows by two, so 127 rounds give 1 + 2 * 127 = 255
  // characters and a sum of 127.
  ASSERT_EQ(longest.size(), 255u);
  EXPECT_EQ(parser.EvaluateExpression(longest), "Ans = 127");
  // One trailing blank is enough to exceed the limit: the length is checked on the whole text,
  // blanks included.
  EXPECT_EQ(parser.EvaluateExpression(longest + " "),
            "Error: Too long expression, maximum number of characters exceeded (col 256)");

  const std::string name30(30, 'n');
  // "1." and 28 zeros make 30 characters, the longest token accepted. Names, numbers and function
  // names of 31 characters are refused below. The first case assigns the variable that the second
  // one reads.
  const std::string number30 = "1." + std::string(28, '0');
  ExpectResults(parser, {
      {name30 + " = 2", "Ans = 2"},
      {name30 + "*2", "Ans = 4"},
      {"2*" + name30 + "n", "Error: Syntax error in part: " + name30 + "n (col 3)"},
      {number30, "Ans = 1"},
      {"1 + " + number30 + "0", "Error: Syntax error in part: " + number30 + "0 (col 5)"},
      {name30 + "n(1)", "Error: Syntax error in part: " + name30 + "n (col 1)"},
  });

  // A long rest of text in the message: the result is cut, not overrun.
  const std::string rest = "$" + std::string(250, '%');
  // The input has 2 + 251 = 253 characters, within the limit of 255, so the syntax error is
  // reported and not the length.
  const std::string& result = parser.EvaluateExpression("1 " + rest);
  EXPECT_EQ(result.size(), ExpressionParser::kMaxResultLength);
  // The expected text has no column at its end, because the cut falls before that part of the
  // message.
  EXPECT_EQ(result, ("Error: Syntax error in part: " + rest).substr(0, ExpressionParser::kMaxResultLength));
}

TEST(ExpressionParser, AssignsVariablesAtStatementLevelOnly) {
  // The list is passed in so that the test can read stored values directly, at full precision. The
  // parser keeps using it, so it is declared first and outlives the parser.
  ExpressionVariables variables;
  ExpressionParser parser(&variables);
  double value = 0.0;

  // An assignment is also a result: it stores 3 in both a and Ans.
  EXPECT_EQ(parser.EvaluateExpression("a = 3"), "Ans = 3");
  ASSERT_TRUE(variables.GetVariable("a", value));
  EXPECT_EQ(value, 3.0);
  ASSERT_TRUE(variables.GetVariable("ANS", value));
  EXPECT_EQ(value, 3.0);
  // Only the first "=" of a statement, after a leading name, assigns; later ones compare. With b
  // at 1, "a = b = 2" stores 0 in a and leaves b alone. Inside parentheses "=" compares, so c has
  // to exist already. The cases build on each other: x_1 is -0 - 1 = -1 because a was just set to
  // 0, and _y is then -2.
  ExpectResults(parser, {
      {"A*2", "Ans = 6"},
      {"ans + 1", "Ans = 7"},
      {"b = 1", "Ans = 1"},
      {"a = b = 1", "Ans = 1"},   // a receives whether b equals 1
      {"a", "Ans = 1"},
      {"a = b = 2", "Ans = 0"},
      {"a", "Ans = 0"},
      {"(c = 1)", "Error: Unknown variable c (col 2)"},
      {"x_1 = -a - 1", "Ans = -1"},
      {"_y=x_1*2", "Ans = -2"},
      {"pi = 4", "Ans = 4"},      // stored, but the constant is read
      {"pi", "Ans = 3.14159"},
      {"a =", "Error: Unexpected end of expression (col 4)"},
  });
  // The list does hold 4 under this name, although an expression that reads pi gets the constant.
  ASSERT_TRUE(variables.GetVariable("Pi", value));
  EXPECT_EQ(value, 4.0);

  // An assignment done before the error stays; Ans keeps the last good value.
  EXPECT_EQ(parser.EvaluateExpression("d = 5 5"), "Error: Unexpected part: 5 (col 7)");
  ASSERT_TRUE(variables.GetVariable("d", value));
  EXPECT_EQ(value, 5.0);
  EXPECT_EQ(parser.EvaluateExpression("1+"), "Error: Unexpected end of expression (col 3)");
  ASSERT_TRUE(variables.GetVariable("Ans", value));
  // Three failed statements have run since "pi" and none changed Ans. The comparison with all
  // digits shows that Ans keeps the full double, not the rounded 3.14159 of the result text.
  EXPECT_EQ(value, 3.141592653589793);  // from the statement "pi"
}

TEST(ExpressionParser, KeepsItsOwnListOrSharesTheGivenOne) {
  ExpressionParser own;
  // Without a given list, variables last from one statement to the next within the parser.
  EXPECT_EQ(own.EvaluateExpression("k = 2"), "Ans = 2");
  EXPECT_EQ(own.EvaluateExpression("k * 3"), "Ans = 6");

  ExpressionVariables shared;
  ExpressionParser first(&shared);
  ExpressionParser second(&shared);
  // Both parsers work on the same list, not on copies: second reads what first stored, and
  // clearing the list from outside makes k unknown to first as well.
  EXPECT_EQ(first.EvaluateExpression("k = 5"), "Ans = 5");
  EXPECT_EQ(second.EvaluateExpression("k + 1"), "Ans = 6");
  shared.ClearVariables();
  EXPECT_EQ(first.EvaluateExpression("k"), "Error: Unknown variable k (col 1)");
}

TEST(ExpressionVariables, FindsTheFirstEntryIgnoringCase) {
  ExpressionVariables variables;
  // A missing name gives index -1, and a failed GetVariable leaves the caller's value untouched,
  // here still -1.0.
  EXPECT_EQ(variables.FindVariable("a"), -1);
  double value = -1.0;
  EXPECT_FALSE(variables.GetVariable("a", value));
  EXPECT_EQ(value, -1.0);

  EXPECT_TRUE(variables.SetVariable("Alpha", 1.0));
  EXPECT_TRUE(variables.SetVariable("beta", 2.0));
  EXPECT_TRUE(variables.SetVariable("ALPHA", 3.0));  // overwrites the entry
  // Indices count from 0 in the order of first storing. Overwriting under another spelling keeps
  // the entry in its place, so beta stays at 1.
  EXPECT_EQ(variables.FindVariable("alpha"), 0);
  EXPECT_EQ(variables.FindVariable("BETA"), 1);
  ASSERT_TRUE(variables.GetVariable("aLpHa", value));
  EXPECT_EQ(value, 3.0);

  // Stored names are cut to 30 characters.
  const std::string name30(30, 'v');
  // The 33 characters are cut to the first 30, so looking up name30 finds the entry. Its index 2
  // also shows that storing "ALPHA" added no entry.
  variables.SetVariable(name30 + "xyz", 4.0);
  EXPECT_EQ(variables.FindVariable(name30), 2);
  ASSERT_TRUE(variables.GetVariable(name30, value));
  EXPECT_EQ(value, 4.0);

  // Clearing has to remove every entry, so the first and the last one are looked up.
  variables.ClearVariables();
  EXPECT_EQ(variables.FindVariable("alpha"), -1);
  EXPECT_EQ(variables.FindVariable(name30), -1);
}

}  // namespace
