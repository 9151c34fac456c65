#pragma once
// The method-3 statement block of "[SiltingUpModel]":
//   SiltingUpExpressions { X = ... ; Y = ... ; Z = ... ; }
// The statements are kept as text; the step parses them.
//
// For users: each cell starts with A-J (SU_PAR01-10), K (mean grain
// diameter), L, M, N (sand, clay, silt), O (days since tillage), P (rain,
// mm/h), Q (kinetic energy so far) and R (step, minutes). The statements up
// to the first one whose text holds "V=" run first and give Z (disposition)
// and W (energy per mm of rain); Q then takes the new energy and the rest
// gives V, the capacity of the step in mm. The split looks at the text
// only: "LV=..." or "(V==1)" split there too, while "v=..." does not.
// A variable never assigned counts as 0.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

enum class StatementBlockStatus {
  kFound,
  kNoOpeningBracket,  // 400
  kNoClosingBracket,  // 401
  kNotFound,          // 402
};

// Splits the text between the brackets at ";": each piece ending with ";" is
// one statement with every blank, tab, CR and LF removed (an empty piece
// stays as an empty statement); text after the last ";" is dropped. Returns
// false, adding nothing, when the text holds no ";".
bool SplitStatements(std::string_view block, std::vector<std::string>& statements);

// Reads lines from the file until a line starting with
// "SiltingUpExpressions" opens a block holding a ";"; an empty line, a line
// without its line end or the end of the file ends the search. The opening
// bracket may follow on later lines holding nothing but blanks; the block
// ends at the first "}" after it. statements is emptied first.
StatementBlockStatus ReadStatementBlock(std::FILE* file, std::vector<std::string>& statements);
