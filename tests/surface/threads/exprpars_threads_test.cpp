// Parsers with their own variable lists run in parallel, one per grid row in
// the silting-up model. The CI runs this test under ThreadSanitizer too.
#include "surface/exprpars.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

namespace {

constexpr int kParsers = 8;
constexpr int kCells = 400;

// Statements as a user writes them: inputs read, results assigned, one of
// them failing for some cells.
const std::vector<std::string> kStatements = {
    "W = A * exp(-B * Q) + (R > 30)",
    "Z = sqrt(abs(L - M)) + sin(N) ^ 2",
    "X = (O << 2) | (P % 7)",
    "Y = factorial(Q % 8) / (1 + W)",
    "V = 100 % (Q % 5)",  // a remainder by zero every fifth cell
    "V = Z + W * X - Y",
};

// The result texts of every statement of every cell for one parser; the
// variables differ between parsers and cells.
std::vector<std::string> EvaluateCells(int parserIndex) {
  ExpressionVariables variables;
  ExpressionParser parser(&variables);
  std::vector<std::string> results;
  const char inputs[] = "ABLMNOPQR";
  for (int cell = 0; cell < kCells; ++cell) {
    for (int i = 0; inputs[i] != '\0'; ++i)
      variables.SetVariable(std::string(1, inputs[i]), 0.37 * (i + 1) + parserIndex - 0.01 * cell);
    variables.SetVariable("Q", cell % 11 + parserIndex);
    for (const std::string& statement : kStatements) results.push_back(parser.EvaluateExpression(statement));
    double v = 0.0;
    variables.GetVariable("V", v);
    results.push_back(std::to_string(v));
    variables.ClearVariables();
  }
  return results;
}

TEST(ExpressionParserThreads, ParallelParsersGiveTheSequentialTexts) {
  std::vector<std::vector<std::string>> sequential(kParsers);
  for (int p = 0; p < kParsers; ++p) sequential[p] = EvaluateCells(p);

  std::vector<std::vector<std::string>> parallel(kParsers);
  int teamSize = 0;
#pragma omp parallel num_threads(kParsers)
  {
#pragma omp single
    teamSize = omp_get_num_threads();
#pragma omp for schedule(static, 1)
    for (int p = 0; p < kParsers; ++p) parallel[p] = EvaluateCells(p);
  }
  EXPECT_EQ(teamSize, kParsers);
  for (int p = 0; p < kParsers; ++p) EXPECT_EQ(parallel[p], sequential[p]) << "parser " << p;

  // The texts differ between parsers, and the failing statement fails.
  EXPECT_NE(sequential[0], sequential[1]);
  EXPECT_EQ(sequential[0][4], "Error: Division by zero in operator % (col 18)");
}

}  // namespace
