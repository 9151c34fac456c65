// Evaluates each line of standard input with one expression parser and prints
// the result text on a line of its own (read by expression_oracle.py).
#include <iostream>
#include <string>

#include "surface/exprpars.h"

int main() {
  ExpressionParser parser;
  std::string line;
  while (std::getline(std::cin, line)) std::cout << parser.EvaluateExpression(line) << '\n';
  return std::cout.good() ? 0 : 1;
}
