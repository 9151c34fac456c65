#pragma once
// `ExpressionParser`: evaluates the user formulas of the silting-up model, one
// statement text at a time, over double values, named variables, the
// constants PI and EULER, thirteen functions and int bit operations.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// `ExpressionVariables`: the variables a parser reads and assigns. Names are
// compared ignoring case; the first matching entry counts.
class ExpressionVariables {
 public:
  static constexpr std::size_t kMaxNameLength = 30;

  // Index of the first entry named so, -1 when none.
  int FindVariable(std::string_view name) const;
  // Overwrites the first entry named so (name and value) or appends one; the
  // stored name is cut to kMaxNameLength characters, the search uses the whole
  // name. Always true.
  bool SetVariable(std::string_view name, double value);
  // False when no entry is named so.
  bool GetVariable(std::string_view name, double& value) const;
  void ClearVariables();

 private:
  struct Entry {
    std::string name;
    double value;
  };
  std::vector<Entry> entries_;
};

class ExpressionParser {
 public:
  // Thrown inside the parser and turned into the result text by
  // EvaluateExpression.
  struct Error {
    Error(int column, int id, std::string_view text = {});
    int column;  // 1-based, leading blanks counted; -1 for the postfix "!"
    int id;
    std::string message;  // the template of the id followed by the text
  };

  static constexpr std::size_t kMaxExpressionLength = 255;
  static constexpr std::size_t kMaxMessageLength = 255;
  static constexpr std::size_t kMaxResultLength = 254;
  static constexpr std::size_t kMaxTokenLength = 30;  // names and numbers

  // Uses the given list, which must outlive the parser; without one the parser
  // keeps its own.
  explicit ExpressionParser(ExpressionVariables* variables = nullptr);
  ExpressionParser(const ExpressionParser&) = delete;
  ExpressionParser& operator=(const ExpressionParser&) = delete;

  // Evaluates one statement and returns "Ans = %g" of its value, or
  // "Error: <message> (col <column>)". Valid until the next evaluation.
  // Variables assigned before an error keep their values.
  const std::string& EvaluateExpression(std::string_view text);

  static std::string ErrorTemplate(int id);

 private:
  enum TokenType { kNoToken = -1, kDelimiter = 0, kNumber = 1, kVariable = 2, kFunction = 3, kOther = 4 };

  void NextToken();
  double ParseAssignment();
  // Operands of the given level joined left to right by the operators with
  // codes first..last.
  double ParseLeftToRight(double (ExpressionParser::*operand)(), int first, int last);
  double ParseBitwise();
  double ParseComparison();
  double ParseSum();
  double ParseProduct();
  double ParsePower();
  double ParseFactorial();
  double ParseUnary();
  double ParseOperand();
  // Code of the current token when it is a delimiter naming an operator, else -1.
  int OperatorCode() const;
  // OperatorCode when it lies in first..last (one grammar level), else -1.
  int OperatorIn(int first, int last) const;
  int TokenColumn() const { return static_cast<int>(tokenStart_) + 1; }
  double ApplyOperator(int code, double a, double b);
  double ApplyFunction(const std::string& name, double x);
  double LookupSymbol(const std::string& name);

  std::unique_ptr<ExpressionVariables> ownVariables_;
  ExpressionVariables* variables_;

  std::string text_;
  std::size_t cursor_ = 0;  // after the current token
  std::string token_;
  TokenType tokenType_ = kNoToken;
  std::size_t tokenStart_ = 0;
  double tokenValue_ = 0.0;  // of a number token
  std::string result_;
};
