#pragma once
// The one diagnostics log of a process: console and Delft-FEWS PI "Diag" XML
// file. A message is a chain of pieces; the first may carry a level prefix
// ("FATAL: " ... "SKIP: "), the last C-string piece contains "[end-entry]".
// Only process 0 writes anything.

#include <cstddef>
#include <fstream>
#include <iomanip>
#include <iosfwd>
#include <string>
#include <string_view>

class DiagnosticsLog {
 public:
  // Opens the diagnostics file (empty name: "Tarvel_Diag.xml"); throws int 320
  // when neither the name nor the default can be opened.
  DiagnosticsLog(const std::string& fileName, int threshold);
  ~DiagnosticsLog();
  DiagnosticsLog(const DiagnosticsLog&) = delete;
  DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

  DiagnosticsLog& operator<<(const char* piece);
  DiagnosticsLog& operator<<(const std::string& piece);
  // A single character is text, never a number.
  DiagnosticsLog& operator<<(char piece);
  DiagnosticsLog& operator<<(int number);
  DiagnosticsLog& operator<<(long number);
  DiagnosticsLog& operator<<(long long number);
  DiagnosticsLog& operator<<(unsigned int number);
  DiagnosticsLog& operator<<(unsigned long number);
  DiagnosticsLog& operator<<(unsigned long long number);
  DiagnosticsLog& operator<<(double number);
  // Width applies to the next output only; fill persists.
  DiagnosticsLog& SetWidth(decltype(std::setw(0)) width);
  DiagnosticsLog& SetFill(decltype(std::setfill('0')) fill);
  DiagnosticsLog& operator<<(decltype(std::setw(0)) width) { return SetWidth(width); }
  DiagnosticsLog& operator<<(decltype(std::setfill('0')) fill) { return SetFill(fill); }

  // Writes the tail of the file and closes it; the destructor calls it.
  void Close();

  const std::string& FileName() const { return fileName_; }
  int ProcessNumber() const { return processNumber_; }

 private:
  // Decides level, entry and suppression for a piece (null for numbers, width
  // and fill) and prepares the file text of a C-string piece.
  void FeedXml(const char* text);
  // The entry bookkeeping of FeedXml (empty text for numbers, width and fill);
  // returns the length of the level prefix at the start of the text.
  std::size_t BeginPiece(std::string_view text);
  DiagnosticsLog& WriteText(std::string_view piece);
  template <typename T>
  DiagnosticsLog& WriteNumber(T number);
  bool FileWritable() const { return processNumber_ == 0 && file_.is_open() && file_.good(); }
  bool PieceReachesFile() const { return FileWritable() && !entrySuppressed_; }
  // Element markup written around the pieces, never padded by a pending width.
  void WriteMarkup(std::string_view markup);
  std::string ProcessPrefix() const;
  bool OpenFile();

  int processNumber_ = 0;
  int processCount_ = 1;
  std::ofstream file_;
  std::ostream& console_;
  bool entryPending_ = true;
  bool entrySuppressed_ = false;
  int level_ = 0;
  std::string prepared_;
  std::string fileName_;
  int threshold_ = 4;
  bool closed_ = false;
};
