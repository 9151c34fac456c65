#include "framework/diaglog.h"

#include <ctime>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "framework/exchange.h"

namespace {

constexpr std::string_view kEndMarker = "[end-entry]";
constexpr const char* kDefaultName = "Tarvel_Diag.xml";
constexpr int kDiagFileError = 320;

struct LevelPrefix {
  std::string_view text;
  int level;
};
// SKIP lies above every threshold: interactive prompts stay on the console.
constexpr LevelPrefix kPrefixes[] = {{"FATAL: ", 0},   {"ERROR: ", 1}, {"WARNING: ", 2},
                                     {"INFO: ", 3},    {"DEBUG: ", 4}, {"SKIP: ", 5}};
constexpr int kLevelWithoutPrefix = 4;

const LevelPrefix* FindPrefix(std::string_view text) {
  for (const auto& prefix : kPrefixes)
    if (text.substr(0, prefix.text.size()) == prefix.text) return &prefix;
  return nullptr;
}

// Local time as YYYY-MM-DDThh:mm:ss.
std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::ostringstream stamp;
  stamp << std::setfill('0') << std::setw(4) << local.tm_year + 1900 << '-' << std::setw(2)
        << local.tm_mon + 1 << '-' << std::setw(2) << local.tm_mday << 'T' << std::setw(2)
        << local.tm_hour << ':' << std::setw(2) << local.tm_min << ':' << std::setw(2)
        << local.tm_sec;
  return stamp.str();
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at the start of text that XML 1.0
// accepts as a character (0 when there is none).
std::size_t Utf8SequenceLength(std::string_view text) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!IsContinuation(at(i))) return 0;
  // U+FFFE and U+FFFF are not XML characters.
  if (lead == 0xEF && at(1) == 0xBF && at(2) >= 0xBE) return 0;
  return length;
}

// The description text as it goes into the attribute of the file. The file
// declares UTF-8 and must stay well-formed whatever a message holds: markup
// characters become entities, a newline becomes ';', other control characters
// except tab and CR become a blank, and a byte that is not part of valid UTF-8
// is taken as a Latin-1 character. C-string pieces also lose every "---" (a
// run of n dashes keeps n mod 3); names passed as strings keep their dashes.
std::string EscapeForFile(std::string_view text, bool dropDashTriples) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '-' && dropDashTriples) {
      std::size_t run = 0;
      while (i < text.size() && text[i] == '-') ++run, ++i;
      out.append(run % 3, '-');
      continue;
    }
    if (byte >= 0x80) {
      std::size_t length = Utf8SequenceLength(text.substr(i));
      if (length > 0) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
        ++i;
      }
      continue;
    }
    switch (byte) {
      case '&': out += "&amp;"; break;
      case '\n': out += ';'; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      case '\t':
      case '\r': out += static_cast<char>(byte); break;
      default: out += byte < 0x20 ? ' ' : static_cast<char>(byte); break;
    }
    ++i;
  }
  return out;
}

}  // namespace

DiagnosticsLog::DiagnosticsLog(const std::string& fileName, int threshold)
    : console_(std::cout), fileName_(fileName), threshold_(threshold) {
  if (fileName_.empty()) fileName_ = kDefaultName;
  if (exchange::IsMpiBuild()) {
    processNumber_ = exchange::Rank();
    processCount_ = exchange::Size();
    // Everything from the last '.' on, also when that '.' lies in a directory
    // part ("../diag" becomes "._0.xml"), gives way to the process suffix.
    auto dot = fileName_.rfind('.');
    if (dot != std::string::npos) fileName_.erase(dot);
    fileName_ += "_" + std::to_string(processNumber_) + ".xml";
  }
  if (processNumber_ != 0) return;

  if (!OpenFile()) {
    console_ << ProcessPrefix() << "\n ----- Warning -----\n error opening diagnostics output file "
             << fileName_ << "\n"
             << ProcessPrefix()
             << "\nusing default name Tarvel_Diag.xml in actual working directory\n"
                " -------------------\n\n"
             << std::endl;
    fileName_ = kDefaultName;
    if (!OpenFile()) {
      console_ << ProcessPrefix() << "Error opening diagnostics output file " << fileName_ << "\n"
               << std::flush;
      throw kDiagFileError;
    }
  }
  file_ << "<?xml version='1.0' encoding='UTF-8'?>\n"
           "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" \n"
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
           "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
           "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n"
           "\t<line level=\"3\" description= \"Tarvel start at "
        << TimeStamp() << "\"/>\n"
        << std::flush;
}

DiagnosticsLog::~DiagnosticsLog() { Close(); }

bool DiagnosticsLog::OpenFile() {
  file_.clear();
  file_.open(fileName_, std::ios::out | std::ios::trunc);
  if (file_.is_open()) return true;
  file_.clear();
  return false;
}

std::string DiagnosticsLog::ProcessPrefix() const {
  std::ostringstream prefix;
  prefix << "(mpi-rank " << std::setw(2) << processNumber_ << ") ";
  return prefix.str();
}

void DiagnosticsLog::WriteMarkup(std::string_view markup) {
  auto width = file_.width(0);
  file_ << markup;
  file_.width(width);
}

void DiagnosticsLog::Close() {
  if (closed_) return;
  closed_ = true;
  if (!FileWritable()) return;
  if (!entryPending_ && !entrySuppressed_) WriteMarkup("\"/>\n");
  file_.width(0);
  file_ << "\t<line level=\"3\" description= \"Tarvel finished at " << TimeStamp()
        << "\"/>\n</Diag>\n";
  file_.close();
}

std::size_t DiagnosticsLog::BeginPiece(std::string_view text) {
  std::size_t prefixLength = 0;
  const LevelPrefix* prefix = FindPrefix(text);
  if (prefix) {
    level_ = prefix->level;
    prefixLength = prefix->text.size();
    bool entryWasOpen = !entryPending_;
    entryPending_ = true;
    if (entryWasOpen && !entrySuppressed_ && FileWritable()) {
      WriteMarkup("\"/>\n");
      file_.flush();
    }
  } else if (entryPending_) {
    level_ = kLevelWithoutPrefix;
  }
  entrySuppressed_ = level_ > threshold_;
  if (entryPending_) {
    if (PieceReachesFile())
      WriteMarkup("\t<line level=\"" + std::to_string(level_) + "\" description= \"");
    entryPending_ = false;
  }
  return prefixLength;
}

void DiagnosticsLog::FeedXml(const char* text) {
  std::string_view body = text ? std::string_view(text) : std::string_view();
  std::size_t prefixLength = BeginPiece(body);
  if (!text) return;
  body.remove_prefix(prefixLength);
  // A marker ends the text where it stands; callers put it last, but a
  // misplaced one must not cut real text on one side only.
  auto marker = body.find(kEndMarker);
  prepared_ = EscapeForFile(body.substr(0, marker), true);
  if (marker != std::string_view::npos) prepared_ += "\"/>";
}

DiagnosticsLog& DiagnosticsLog::operator<<(const char* piece) {
  if (!piece) throw std::logic_error("DiagnosticsLog: null text piece");
  std::string_view text(piece);
  auto marker = text.find(kEndMarker);
  bool endsEntry = marker != std::string_view::npos;
  std::string_view consoleText = text.substr(0, marker);
  if (const LevelPrefix* prefix = FindPrefix(consoleText))
    consoleText.remove_prefix(prefix->text.size());
  if (processNumber_ == 0 && !consoleText.empty()) console_ << consoleText;

  FeedXml(piece);
  if (PieceReachesFile()) file_ << prepared_;

  if (endsEntry) {
    if (processNumber_ == 0) {
      console_ << std::endl;
      // In the MPI program every console line after the first names process 0.
      if (exchange::IsMpiBuild()) console_ << ProcessPrefix();
      if (PieceReachesFile()) file_ << std::endl;
    }
    entryPending_ = true;
    entrySuppressed_ = false;
  }
  return *this;
}

// String and char pieces: a prefix sets the level but stays in the text, and
// "[end-entry]" ends nothing. Names may hold markup characters, so the file
// gets them escaped; the console gets them as they are.
DiagnosticsLog& DiagnosticsLog::WriteText(std::string_view piece) {
  if (processNumber_ == 0) console_ << piece;
  BeginPiece(piece);
  if (PieceReachesFile()) file_ << EscapeForFile(piece, false);
  return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(const std::string& piece) { return WriteText(piece); }
DiagnosticsLog& DiagnosticsLog::operator<<(char piece) { return WriteText(std::string_view(&piece, 1)); }

template <typename T>
DiagnosticsLog& DiagnosticsLog::WriteNumber(T number) {
  if (processNumber_ == 0) console_ << number;
  FeedXml(nullptr);
  if (PieceReachesFile()) file_ << number;
  return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(int number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(long number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(long long number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned int number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned long number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(unsigned long long number) { return WriteNumber(number); }
DiagnosticsLog& DiagnosticsLog::operator<<(double number) { return WriteNumber(number); }

DiagnosticsLog& DiagnosticsLog::SetWidth(decltype(std::setw(0)) width) {
  if (processNumber_ == 0) console_ << width;
  FeedXml(nullptr);
  if (PieceReachesFile()) file_ << width;
  return *this;
}

DiagnosticsLog& DiagnosticsLog::SetFill(decltype(std::setfill('0')) fill) {
  if (processNumber_ == 0) console_ << fill;
  FeedXml(nullptr);
  // The fill persists, so the file takes it also during a suppressed entry;
  // otherwise a later written entry would pad with a stale character.
  if (FileWritable()) file_ << fill;
  return *this;
}
