/*
 * Evaluates a line of arithmetic text and returns the value or an error message as text.
 * EvaluateExpression reads the first token; the parse methods then descend from the weakest
 * operators to single operands and compute while they read, without building a tree. They share
 * the current token: each method starts on its first token and leaves the first one that it does
 * not use. Errors are thrown from any depth and become text in EvaluateExpression. Variables,
 * among them the last result "Ans", live in a set that the caller may supply, so they last from
 * one expression to the next.
 */
#include "surface/exprpars.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/intrange.h"

namespace {

// Operator texts by operator code.
constexpr std::array<std::string_view, 18> kOperators = {
    "&", "|", "<<", ">>", "=", "<>", "<", ">", "<=", ">=", "+", "-", "*", "/", "%", "||", "^", "!"};
// These codes are positions in kOperators, as are the ranges used by the parse methods and the
// cases of ApplyOperator. Moving or inserting an operator means changing them all.
constexpr int kPower = 16;
constexpr int kFactorial = 17;

// The minus and the brackets are left out on purpose: NextToken takes them one at a time, so that
// "2*-3" splits into "*" and "-".
constexpr std::string_view kOperatorCharacters = "&|<>=+/*%^!";

// Plain ASCII tests: the text may hold any byte, and <cctype> is undefined for
// negative chars and depends on the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = Upper(c);
  return upper;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Accepts only whole numbers within int; the column is used for the error alone. For 5 it forms
// 5*4*3*2 = 120.
double Factorial(double x, int column) {
  if (!TruncatesToInt32(x) || x != std::trunc(x)) throw ExpressionParser::Error(column, 400, "factorial");
  const int n = static_cast<int>(x);
  double product = n;
  // Stops at inf, so that a large n cannot stall the run.
  for (int i = n - 1; i >= 2 && !std::isinf(product); --i) product *= i;
  // For x = 0 the product started at 0 and the loop did not run; the factorial is 1.
  return product == 0.0 ? 1.0 : product;
}

}  // namespace

// Compares without regard to case and returns the position, or -1 if the name is unknown.
int ExpressionVariables::FindVariable(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (EqualIgnoringCase(entries_[i].name, name)) return static_cast<int>(i);
  return -1;
}

// An entry found under the same name is replaced together with its spelling: setting "abc" after
// "ABC" leaves one entry, now written "abc".
bool ExpressionVariables::SetVariable(std::string_view name, double value) {
  const std::string_view stored = name.substr(0, kMaxNameLength);
  const int index = FindVariable(name);
  if (index < 0) {
    entries_.push_back({std::string(stored), value});
  } else {
    entries_[index] = {std::string(stored), value};
  }
  return true;
}

// Leaves value untouched if the name is unknown, so the caller must look at the result first.
bool ExpressionVariables::GetVariable(std::string_view name, double& value) const {
  const int index = FindVariable(name);
  if (index < 0) return false;
  value = entries_[index].value;
  return true;
}

void ExpressionVariables::ClearVariables() { entries_.clear(); }

// The offending text is joined to the template and the whole is then cut to the permitted length,
// so a long token loses its end.
ExpressionParser::Error::Error(int column, int id, std::string_view text)
    : column(column), id(id), message(ErrorTemplate(id)) {
  message += text;
  if (message.size() > kMaxMessageLength) message.resize(kMaxMessageLength);
}

// Templates ending in a blank expect the offending token, operator or function name behind them;
// the others stand alone.
std::string ExpressionParser::ErrorTemplate(int id) {
  switch (id) {
    case 1: return "Syntax error in part: ";
    case 2: return "Syntax error";
    case 3: return "Parentesis ) missing";
    case 4: return "Empty expression";
    case 5: return "Unexpected part: ";
    case 6: return "Unexpected end of expression";
    case 7: return "Value expected";
    case 101: return "Unknown operator ";
    case 102: return "Unknown function ";
    case 103: return "Unknown variable ";
    case 200: return "Too long expression, maximum number of characters exceeded";
    case 300: return "Defining variable failed";
    case 400: return "Integer value expected in function ";
    case 401: return "Division by zero in operator ";
    case 402: return "Integer value out of range in operator ";
    default: return "Unknown error";
  }
}

// Without a set from the caller the parser makes and owns one. A set that is passed in stays the
// caller's and must outlive the parser.
ExpressionParser::ExpressionParser(ExpressionVariables* variables) : variables_(variables) {
  if (variables_ == nullptr) {
    ownVariables_ = std::make_unique<ExpressionVariables>();
    variables_ = ownVariables_.get();
  }
}

// Catches the parser's own errors, so a malformed expression comes back as text. The returned
// reference points to a member that the next call overwrites.
const std::string& ExpressionParser::EvaluateExpression(std::string_view text) {
  try {
    // The column just past the longest text accepted.
    if (text.size() > kMaxExpressionLength) throw Error(static_cast<int>(kMaxExpressionLength) + 1, 200);
    text_ = text;
    cursor_ = 0;
    NextToken();
    // An empty delimiter is the mark for the end of the text; here it means that there was nothing
    // but blanks.
    if (tokenType_ == kDelimiter && token_.empty()) throw Error(TokenColumn(), 4);
    const double value = ParseAssignment();
    // After a complete expression only the end may follow. "2 3" fails with 5 at the "3", and "2)"
    // with 101 at the bracket.
    if (!token_.empty()) throw Error(TokenColumn(), tokenType_ == kDelimiter ? 101 : 5, token_);
    // Set only after success, so a failed expression leaves the previous "Ans" in place.
    variables_->SetVariable("Ans", value);
    char buffer[64];
    // The text shows six significant digits, as in 0.333333 for 1/3, while the variable "Ans"
    // keeps the full value.
    std::snprintf(buffer, sizeof buffer, "Ans = %g", value);
    result_ = buffer;
  } catch (const Error& error) {
    // The message may hold "%": it is never used as a format.
    result_ = "Error: " + error.message + " (col " + std::to_string(error.column) + ")";
  }
  if (result_.size() > kMaxResultLength) result_.resize(kMaxResultLength);
  return result_;
}

// Moves to the next token and sets its type, text, start and, for numbers, value. At the end of
// the text it gives an empty delimiter, and does so again if called once more.
void ExpressionParser::NextToken() {
  while (cursor_ < text_.size() && (text_[cursor_] == ' ' || text_[cursor_] == '\t')) ++cursor_;
  tokenStart_ = cursor_;
  tokenValue_ = 0.0;
  const auto take = [&](auto belongs) {
    while (cursor_ < text_.size() && belongs(text_[cursor_])) ++cursor_;
  };
  if (cursor_ == text_.size()) {
    tokenType_ = kDelimiter;
  } else if (const char c = text_[cursor_]; c == '(' || c == ')' || c == '-') {
    ++cursor_;
    tokenType_ = kDelimiter;
  } else if (kOperatorCharacters.find(c) != std::string_view::npos) {
    // Takes the whole run of operator characters, so that "<=" and "<<" become one token. Whether
    // the run is a known operator is decided in OperatorCode.
    take([](char d) { return kOperatorCharacters.find(d) != std::string_view::npos; });
    tokenType_ = kDelimiter;
  } else if (IsDigit(c) || c == '.') {
    take([](char d) { return IsDigit(d) || d == '.'; });
    if (cursor_ < text_.size() && (text_[cursor_] == 'E' || text_[cursor_] == 'e')) {
      ++cursor_;
      if (cursor_ < text_.size() && (text_[cursor_] == '+' || text_[cursor_] == '-')) ++cursor_;
      take(IsDigit);
    }
    tokenType_ = kNumber;
  } else if (IsLetter(c) || c == '_') {
    take([](char d) { return IsLetter(d) || IsDigit(d) || d == '_'; });
    // Looks past blanks for a bracket without moving the cursor: "sin (1)" is a function call,
    // "sin" without a bracket a variable.
    std::size_t next = cursor_;
    while (next < text_.size() && (text_[next] == ' ' || text_[next] == '\t')) ++next;
    tokenType_ = next < text_.size() && text_[next] == '(' ? kFunction : kVariable;
  } else {
    // An unknown character takes the rest of the text with it, so that the error message can quote
    // the part that was not understood.
    cursor_ = text_.size();
    tokenType_ = kOther;
  }
  token_.assign(text_, tokenStart_, cursor_ - tokenStart_);
  if (tokenType_ == kOther) throw Error(TokenColumn(), 1, token_);
  if ((tokenType_ == kNumber || tokenType_ == kVariable || tokenType_ == kFunction) &&
      token_.size() > kMaxTokenLength)
    throw Error(TokenColumn(), 1, token_);
  // The longest prefix that the conversion accepts: "1.2.3" is 1.2, "2e" is 2.
  if (tokenType_ == kNumber) tokenValue_ = std::strtod(token_.c_str(), nullptr);
}

// Gives -1 for operands, brackets, the end of the text and runs that form no operator; this is
// what ends the loops of the parse methods.
int ExpressionParser::OperatorCode() const {
  if (tokenType_ != kDelimiter) return -1;
  for (std::size_t code = 0; code < kOperators.size(); ++code)
    if (token_ == kOperators[code]) return static_cast<int>(code);
  return -1;
}

int ExpressionParser::OperatorIn(int first, int last) const {
  const int code = OperatorCode();
  return code >= first && code <= last ? code : -1;
}

// A name alone does not tell an assignment from a value, so the token after it is read and, if it
// is no "=", the parser steps back. Only a "=" right after a leading name assigns: "a=2" sets a,
// "1+a=2" compares, and "a=b=2" gives a the result 1 or 0 of the comparison.
double ExpressionParser::ParseAssignment() {
  if (tokenType_ == kVariable) {
    const std::size_t cursor = cursor_;
    const std::size_t start = tokenStart_;
    const std::string name = token_;
    NextToken();
    if (tokenType_ == kDelimiter && token_ == "=") {
      NextToken();
      const double value = ParseBitwise();
      if (!variables_->SetVariable(name, value)) throw Error(TokenColumn(), 300);
      return value;
    }
    // The number value need not be restored, because the token put back is a variable and does not
    // use it.
    cursor_ = cursor;
    tokenStart_ = start;
    token_ = name;
    tokenType_ = kVariable;
  }
  return ParseBitwise();
}

// Handles one level of priority: an operand, then operators of the code range with an operand
// each, applied at once. So 10-4-3 is first 6, then 3. The operand method is the next stronger
// level and must leave the token behind its operand as the current one.
double ExpressionParser::ParseLeftToRight(double (ExpressionParser::*operand)(), int first, int last) {
  double value = (this->*operand)();
  for (int code; (code = OperatorIn(first, last)) >= 0;) {
    NextToken();
    const double right = (this->*operand)();
    value = ApplyOperator(code, value, right);
  }
  return value;
}

// The four operators of this level rank equally and go from left to right: 1|2&2 is (1|2)&2 = 2.
double ExpressionParser::ParseBitwise() { return ParseLeftToRight(&ExpressionParser::ParseComparison, 0, 3); }
double ExpressionParser::ParseComparison() { return ParseLeftToRight(&ExpressionParser::ParseSum, 4, 9); }
double ExpressionParser::ParseSum() { return ParseLeftToRight(&ExpressionParser::ParseProduct, 10, 11); }
// "||" ranks with the multiplication: 1+2||3 is 1 plus the exclusive or of 2 and 3, which is 1, so
// 2.
double ExpressionParser::ParseProduct() { return ParseLeftToRight(&ExpressionParser::ParsePower, 12, 15); }

// Powers also go from left to right: 2^3^2 is 8^2 = 64. The sign belongs to the base, so -2^2
// gives 4.
double ExpressionParser::ParsePower() {
  double value = ParseFactorial();
  while (OperatorCode() == kPower) {
    NextToken();
    // The exponent is a signed operand with its own "!": 2^3! is 2^6.
    double exponent = ParseUnary();
    while (OperatorCode() == kFactorial) {
      NextToken();
      exponent = ApplyOperator(kFactorial, exponent, 0.0);
    }
    value = ApplyOperator(kPower, value, exponent);
  }
  return value;
}

// Applies the factorial to the operand as often as it follows: "3! !" is 6 and then 720.
double ExpressionParser::ParseFactorial() {
  double value = ParseUnary();
  while (OperatorCode() == kFactorial) {
    NextToken();
    value = ApplyOperator(kFactorial, value, 0.0);
  }
  return value;
}

// Takes at most one sign: in "--2" the second minus reaches ParseOperand and gives the error
// "Value expected".
double ExpressionParser::ParseUnary() {
  bool negate = false;
  if (tokenType_ == kDelimiter && token_ == "-") {
    negate = true;
    NextToken();
  }
  double value;
  if (tokenType_ == kFunction) {
    const std::string name = token_;
    NextToken();
    // The token after the name is the "(" that made it a function.
    const double argument = ParseOperand();
    value = ApplyFunction(name, argument);
  } else {
    value = ParseOperand();
  }
  return negate ? -value : value;
}

// Reads a bracket, a number or a variable and moves past it. A bracket starts again at the weakest
// level, though not at an assignment, so "=" inside it compares.
double ExpressionParser::ParseOperand() {
  if (tokenType_ == kDelimiter && token_ == "(") {
    NextToken();
    const double value = ParseBitwise();
    if (tokenType_ != kDelimiter || token_ != ")") throw Error(TokenColumn(), 3);
    NextToken();
    return value;
  }
  if (tokenType_ == kNumber) {
    const double value = tokenValue_;
    NextToken();
    return value;
  }
  if (tokenType_ == kVariable) {
    // The look-up comes before NextToken, which replaces the name in token_.
    const double value = LookupSymbol(token_);
    NextToken();
    return value;
  }
  throw Error(TokenColumn(), tokenType_ == kDelimiter && token_.empty() ? 6 : 7);
}

// Comparisons and the basic operations work on doubles; the remaining operators first cut their
// operands to int, so 7.9 % 4 is 7 % 4 = 3. A "/" by zero is not an error here and follows the
// floating-point rules.
double ExpressionParser::ApplyOperator(int code, double a, double b) {
  switch (code) {
    case 4: return a == b ? 1.0 : 0.0;
    case 5: return a != b ? 1.0 : 0.0;
    case 6: return a < b ? 1.0 : 0.0;
    case 7: return a > b ? 1.0 : 0.0;
    case 8: return a <= b ? 1.0 : 0.0;
    case 9: return a >= b ? 1.0 : 0.0;
    case 10: return a + b;
    case 11: return a - b;
    case 12: return a * b;
    case 13: return a / b;
    case kPower: return std::pow(a, b);
    case kFactorial: return Factorial(a, -1);
    default: break;
  }
  // The int operations: NaN and values beyond int would be undefined to convert.
  if (!TruncatesToInt32(a) || !TruncatesToInt32(b)) throw Error(TokenColumn(), 402, kOperators[code]);
  const int x = static_cast<int>(a);
  const int y = static_cast<int>(b);
  switch (code) {
    case 0: return x & y;
    case 1: return x | y;
    // The shift is done unsigned, so that bits may run into the sign without undefined behaviour.
    // The count is taken modulo 32: 1<<33 gives 2.
    case 2: return static_cast<int>(static_cast<unsigned>(x) << (y & 31));
    case 3: return x >> (y & 31);
    case 14:
      // An int division by zero would end the process with SIGFPE; INT_MIN % -1 too.
      if (y == 0) throw Error(TokenColumn(), 401, kOperators[code]);
      return y == -1 ? 0 : x % y;
    default: return x ^ y;  // "||"
  }
}

// Function names are compared in upper case, so "Sin" and "SIN" are the same. Angles are in
// radians, and LOG is the natural logarithm. Arguments outside a function's domain, such as
// SQRT(-1), raise no error and give NaN.
double ExpressionParser::ApplyFunction(const std::string& name, double x) {
  const std::string upper = UpperCase(name);
  if (upper == "ABS") return std::fabs(x);
  if (upper == "EXP") return std::exp(x);
  if (upper == "SIGN") return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0;
  if (upper == "SQRT") return std::sqrt(x);
  if (upper == "LOG") return std::log(x);
  if (upper == "LOG10") return std::log10(x);
  if (upper == "SIN") return std::sin(x);
  if (upper == "COS") return std::cos(x);
  if (upper == "TAN") return std::tan(x);
  if (upper == "ASIN") return std::asin(x);
  if (upper == "ACOS") return std::acos(x);
  if (upper == "ATAN") return std::atan(x);
  if (upper == "FACTORIAL") return Factorial(x, TokenColumn());
  throw Error(TokenColumn(), 102, name);
}

double ExpressionParser::LookupSymbol(const std::string& name) {
  const std::string upper = UpperCase(name);
  // The constants come first: a variable named pi can be set but not read.
  if (upper == "PI") return 3.141592653589793;
  if (upper == "EULER") return 2.718281828459045;
  double value;
  // "Ans" is found here like any other variable, once an earlier expression has succeeded.
  if (!variables_->GetVariable(name, value)) throw Error(TokenColumn(), 103, name);
  return value;
}
