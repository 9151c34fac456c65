/*
 * Checks how irrigation entries are built: schedule rules in words are expanded into dated
 * amounts, and the control file's irrigation sections are read into a table. A test passes a rule
 * through Expand, or control-file text through Read or ReadSection, and gets back the thrown int,
 * or 0 for a normal return, while the console text of that latest call stays in console_. Events
 * then turns an entry's 1-based arrays into a plain list for comparison. Error tests compare the
 * code and the message, so the printed wording is fixed here too.
 */
#include "tables/irrigtab.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "control_table_fixture.h"

namespace {

// Month lengths as the model time gives them for an end year that is not a
// leap year, among them 2000 (divisible by 100).
constexpr MonthLengthTable kModelMonths{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Element 0 is padding, so a month number indexes its length directly. The lengths add up to 366
// here and to 365 in kModelMonths, the year lengths that the limit messages below quote.
constexpr MonthLengthTable kLeapModelMonths{0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct Event {
  std::int64_t month;
  std::int64_t day;
  double amount;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << e.month << "/" << e.day << ":" << e.amount;
}

// Element 0 of the arrays is no event, so the loop runs from 1 to dateCount inclusive. With a
// dateCount of 0 it touches no array, which matters for entries whose arrays are empty.
std::vector<Event> Events(const IrrigationEntry& entry) {
  std::vector<Event> events;
  for (std::int32_t k = 1; k <= entry.dateCount; ++k)
    events.push_back({entry.month[k], entry.day[k], entry.amount[k]});
  return events;
}

// The expected console text is compared character by character, so its odd spellings, the blanks
// before line ends and the numbering belong to it. A change to the printed description has to be
// made here as well.
const std::string kRuleForms =
    "there are 4 possible ways to define irrigation rules:\n"
    "two schedule variants:\n"
    "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
    "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
    " where MM and DD are Month and day, XX is the first irrigation amount \n"
    " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
    " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
    " and AA is a repeat counter (only in the secound format).\n"
    " The model recognises both formats by the different formats by analysing the\n"
    " key-words \"starting from\", \"to\" and \"times\"\n"
    " note: there may be defined multiple irrigation schemes in one row,\n"
    " but they have to be of the same type (1. or 2.) \n"
    " and they have to be seperated by a semicolon (;)\n"
    " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be provided\n"
    " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be provided\n";

class IrrigationTest : public ControlTableTest {
 protected:
  // The 3 is the type number that the error messages quote as irrigation type 3; it is passed
  // whatever number the entry was constructed with.
  int Expand(IrrigationEntry& entry, const std::string& text, const MonthLengthTable& months = kModelMonths) {
    return Run([&] { ExpandIrrigationSchedule(entry, log_, text, 3, months); });
  }
  // Reads the control file's irrigation sections for the soil-model kind.
  int Read(const std::string& controlText, int kind, std::optional<IrrigationTable>& table) {
    control_.Open(controlText);
    return Run([&] {
      // The assignment happens after the reader returns. When it throws, table keeps what it held
      // before the call.
      table = ReadIrrigationTable(control_, control_.File(), kModelMonths, kind, switch_);
    });
  }
  int ReadSection(const std::string& body, std::optional<IrrigationTable>& table) {
    return Read("[irrigation]\n1 on\n[irrigation_table]\n" + body, 2, table);
  }
  std::int32_t switch_ = -1;
};

// A range rule steps from the start date by the interval while the end date is not passed, then
// spreads the amounts evenly over the events found. The last event thus gets the end amount even
// when it falls before the end date: 5/20 to 6/5 every 10 days stops at 5/30 with the full 20 mm.
TEST_F(IrrigationTest, ExpandsScheduleRules) {
  struct Case {
    const char* text;
    std::vector<Event> events;
  };
  // A step adds the interval to the day and takes off the length of the current month at most
  // once. From 1/31 with 31 days this gives 62 - 31 = 31, so 2/31, then 62 - 28 = 34, so 3/34. The
  // dates written in the rule are clamped, as 2/31 to 2/28 or 14/45 to 12/31; stepped dates are
  // not.
  const Case cases[] = {
      // 6/9 lies after the end date.
      {"starting from 5 20 with 10 mm to 6 5 with 20 mm every 10 day", {{5, 20, 10}, {5, 30, 20}}},
      {"starting from 5 20 with 10 mm to 6 9 with 20 mm every 10 day",
       {{5, 20, 10}, {5, 30, 15}, {6, 9, 20}}},
      {"starting from 12 20 with 4 mm to 1 10 with 8 mm every 10 day",
       {{12, 20, 4}, {12, 30, 6}, {1, 9, 8}}},
      // Same month, end before start: the start event alone, with the end amount.
      {"starting from 5 20 with 10 mm to 5 10 with 20 mm every 5 day", {{5, 20, 20}}},
      {"starting from 1 28 with 7 mm 3 times every 7 days", {{1, 28, 7}, {2, 4, 7}, {2, 11, 7}}},
      // A step moves the month once; the day stays beyond February's length.
      {"starting from 1 31 with 1 mm 3 times every 31 days", {{1, 31, 1}, {2, 31, 1}, {3, 34, 1}}},
      // Two rules: the numbering and the count run on.
      {"starting from 3 1 with 5 mm to 3 11 with 15 mm every 5 day; "
       "starting from 4 1 with 2 mm to 4 2 with 9 mm every 1 day",
       {{3, 1, 5}, {3, 6, 10}, {3, 11, 15}, {4, 1, 2}, {4, 2, 9}}},
      {"starting from 7 1 with 3 mm 2 times every 5 days;starting from 8 1 with 4 mm 1 times every 5 days",
       {{7, 1, 3}, {7, 6, 3}, {8, 1, 4}}},
      // Month first, then the day against that month.
      {"starting from 13 40 with 1 mm 1 times every 3 days", {{12, 31, 1}}},
      {"starting from 0 0 with 1 mm 1 times every 3 days", {{1, 1, 1}}},
      {"starting from 2 31 with 1 mm to 2 10 with 2 mm every 4 day", {{2, 28, 2}}},
      {"starting from 12 30 with 1 mm to 14 45 with 2 mm every 1 day", {{12, 30, 1}, {12, 31, 2}}},
  };
  for (const Case& c : cases) {
    IrrigationEntry entry(3);
    ASSERT_EQ(Expand(entry, c.text), 0) << c.text << console_;
    EXPECT_EQ(Events(entry), c.events) << c.text;
    EXPECT_EQ(entry.month.size(), entry.dateCount + 1u);
    EXPECT_EQ(entry.amount[0], 0.0);
  }
}

TEST_F(IrrigationTest, ClampsWithTheModelCalendarNotTheGregorianOne) {
  // End year 2000: the model time gives February 28 days, although
  // 29 February 2000 exists.
  IrrigationEntry model(1);
  // The start is clamped to 2/28; one day on, 29 is beyond the 28 days of February and becomes
  // 3/1.
  ASSERT_EQ(Expand(model, "starting from 2 29 with 2 mm 2 times every 1 days", kModelMonths), 0);
  EXPECT_EQ(Events(model), (std::vector<Event>{{2, 28, 2}, {3, 1, 2}}));

  IrrigationEntry leap(1);
  ASSERT_EQ(Expand(leap, "starting from 2 29 with 2 mm 2 times every 1 days", kLeapModelMonths), 0);
  EXPECT_EQ(Events(leap), (std::vector<Event>{{2, 29, 2}, {3, 1, 2}}));
}

// Rules whose interval never skips a month agree with calendar arithmetic.
// Oracle: std::chrono::year_month_day over the non-leap years 2001/2002.
TEST_F(IrrigationTest, RangeAndRepeatRulesAgreeWithChronoDates) {
  using namespace std::chrono;
  struct Case {
    unsigned m0, d0, m1, d1;
    int interval;
  };
  // Every interval is at most 28 days, so a single month change per step is enough. Two of the
  // ranges run over the year end.
  const Case cases[] = {{1, 5, 3, 20, 9}, {11, 25, 2, 10, 6}, {7, 1, 7, 31, 3}, {2, 20, 3, 3, 4},
                        {12, 31, 1, 1, 1}, {4, 30, 6, 30, 28}};
  for (const Case& c : cases) {
    const year_month_day start{year{2001}, month{c.m0}, day{c.d0}};
    const year_month_day end{year{c.m1 < c.m0 ? 2002 : 2001}, month{c.m1}, day{c.d1}};
    std::vector<year_month_day> dates;
    for (sys_days t = sys_days(start); t <= sys_days(end); t += days(c.interval)) dates.emplace_back(t);

    const std::string rule = "starting from " + std::to_string(c.m0) + " " + std::to_string(c.d0) +
                             " with 2 mm to " + std::to_string(c.m1) + " " + std::to_string(c.d1) +
                             " with 8 mm every " + std::to_string(c.interval) + " day";
    IrrigationEntry range(1);
    ASSERT_EQ(Expand(range, rule), 0) << rule;
    ASSERT_EQ(range.dateCount, static_cast<std::int32_t>(dates.size())) << rule;
    for (std::size_t j = 0; j < dates.size(); ++j) {
      EXPECT_EQ(range.month[j + 1], static_cast<unsigned>(dates[j].month())) << rule;
      EXPECT_EQ(range.day[j + 1], static_cast<unsigned>(dates[j].day())) << rule;
      // The amount rises in equal steps from 2 to 8 mm, so three dates get 2, 5 and 8 mm. A single
      // date would divide by zero in this formula and takes the end amount instead, as the
      // expansion does.
      const double expected =
          dates.size() == 1 ? 8.0 : 2.0 + 6.0 * static_cast<double>(j) / static_cast<double>(dates.size() - 1);
      EXPECT_NEAR(range.amount[j + 1], expected, 1e-12) << rule;
    }

    const std::string repeat = "starting from " + std::to_string(c.m0) + " " + std::to_string(c.d0) +
                               " with 2 mm " + std::to_string(dates.size()) + " times every " +
                               std::to_string(c.interval) + " days";
    IrrigationEntry repeated(1);
    ASSERT_EQ(Expand(repeated, repeat), 0) << repeat;
    ASSERT_EQ(repeated.dateCount, static_cast<std::int32_t>(dates.size()));
    for (std::size_t j = 0; j < dates.size(); ++j) {
      EXPECT_EQ(repeated.month[j + 1], static_cast<unsigned>(dates[j].month())) << repeat;
      EXPECT_EQ(repeated.day[j + 1], static_cast<unsigned>(dates[j].day())) << repeat;
      EXPECT_EQ(repeated.amount[j + 1], 2.0);
    }
  }
}

TEST_F(IrrigationTest, RefusesBadRulesWithTheRuleDescriptionAndCode29) {
  const char* texts[] = {
      "every day 10 mm",                                              // no "starting from"
      "starting from 5 20 with 10 mm daily",                          // neither word
      "starting from may 20 with 10 mm to 6 5 with 20 mm every 10 day",
      "starting from 5 20 10 mm 3 times every 2 days",                // no "with"
      "starting from 5 20 with ten mm 3 times every 2 days",
      "starting from 5 20 with 10 mm to june 5 with 20 mm every 10 day",
      "starting from 5 20 with 10 mm to 6 5 every 10 day",            // no second "with"
      "starting from 5 20 with 10 mm to 6 5 with lots every 10 day",  // end amount unreadable
      "starting from 5 20 with 10 mm to 6 5 with 20 mm each 10 day",  // no "every"
      "starting from 5 20 with 10 mm to 6 5 with 20 mm every ten day",
      "starting from 5 20 with 10 mm to 6 5 with 20 mm every 0 day",  // would never end
      "starting from 5 20 with 10 mm to 6 5 with 20 mm every -3 day",
      "starting from 5 20 with 10 mm 0 times every 2 days",
      "starting from 5 20 with 10 mm -2 times every 2 days",
      "starting from 5 20 with 10 mm some times every 2 days",
      "starting from 5 20 with 10 mm 3 times every 0 days",
      // "to" is any substring: the rule below is taken as a range rule.
      "starting from 5 20 with 10 mm 3 times every 2 days for tomatoes",
      "starting from",
  };
  for (const char* text : texts) {
    IrrigationEntry entry(3);
    EXPECT_EQ(Expand(entry, text), 29) << text;
    EXPECT_EQ(console_, "irrigation description for irrigation type 3 is wrong " + kRuleForms + "\n") << text;
  }
}

// Intervals and event counts are bounded by the model year (365 days here,
// 366 with the leap February), so neither day sums nor memory can run away.
TEST_F(IrrigationTest, RefusesSchedulesBeyondOneYearNamingTheRule) {
  // The limit itself is accepted: an interval of 365 days and 365 events pass in a year of 365
  // days, and 366 events pass in a leap year. The largest 64-bit interval must be refused before
  // it is added to a day, since that sum would overflow. With two rules in one text, the message
  // quotes just the failing one, without its semicolon.
  const struct {
    const char* text;
    const MonthLengthTable& months;
    int code;
    const char* message;
  } cases[] = {
      {"starting from 1 1 with 5 mm to 12 31 with 5 mm every 365 day", kModelMonths, 0, ""},
      {"starting from 1 1 with 5 mm 365 times every 1 days", kModelMonths, 0, ""},
      {"starting from 1 1 with 5 mm 366 times every 1 days", kLeapModelMonths, 0, ""},
      {"starting from 1 1 with 5 mm to 12 31 with 5 mm every 9223372036854775807 day", kModelMonths, 29,
       "irrigation rule \"starting from 1 1 with 5 mm to 12 31 with 5 mm every 9223372036854775807 day\" of "
       "irrigation type 3: an interval of 9223372036854775807 days is longer than the year of 365 days\n"},
      {"starting from 1 1 with 5 mm 2 times every 9223372036854775807 days", kModelMonths, 29,
       "irrigation rule \"starting from 1 1 with 5 mm 2 times every 9223372036854775807 days\" of irrigation "
       "type 3: an interval of 9223372036854775807 days is longer than the year of 365 days\n"},
      {"starting from 1 1 with 5 mm 2 times every 366 days", kModelMonths, 29,
       "an interval of 366 days is longer than the year of 365 days\n"},
      {"starting from 1 1 with 5 mm 1 times every 1 days; starting from 2 1 with 5 mm 366 times every 1 days ;",
       kModelMonths, 29,
       "irrigation rule \"starting from 2 1 with 5 mm 366 times every 1 days\" of irrigation type 3: "
       "366 events are more than the 365 days of the year\n"},
      {"starting from 1 1 with 5 mm 2147483647 times every 1 days", kLeapModelMonths, 29,
       "2147483647 events are more than the 366 days of the year\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    IrrigationEntry entry(3);
    EXPECT_EQ(Expand(entry, c.text, c.months), c.code) << console_;
    EXPECT_NE(console_.find(c.message), std::string::npos) << console_;
  }
}

// The "to" inside "into" passes for a keyword at first, but neither word follows the amount, so an
// extra line is printed before the rule description. A text without either word, such as "with 10
// mm daily" above, gets the description alone.
TEST_F(IrrigationTest, RuleWithTheWordsOnlyBeforeItsAmountNamesTheMissingKeywords) {
  IrrigationEntry entry(3);
  EXPECT_EQ(Expand(entry, "starting from 5 20 into the field with 10 mm"), 29);
  EXPECT_EQ(console_, "none of the keywords \"to\" or \"times\" could be found!\n\n"
                      "irrigation description for irrigation type 3 is wrong " + kRuleForms + "\n");
}

TEST_F(IrrigationTest, ReadsAllFourMethodsAndKeepsOtherMethodsAsRead) {
  const std::string name(70, 'w');
  std::optional<IrrigationTable> table;
  ASSERT_EQ(ReadSection("5\n"
                        "11 maize 1 2 30 5 2\n 5 1 12.5\n 6 15 20\n"
                        "12 " + name + " 2 1 25 4 starting from 1 28 with 7 mm 3 times every 7 days\n"
                        "13 drip 3 1 10 3.45\n"
                        "14 demand 4 2 0.6\n"
                        "15 later 9 1 1 2\n",
                        table),
            0)
      << console_;
  EXPECT_EQ(switch_, 1);
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->size(), 6u);
  const IrrigationTable& t = *table;
  // Element 0 is no entry; its code holds the number of entries, here 5, while size() is 6.
  EXPECT_EQ(t[0].code, 5);

  EXPECT_EQ(t[1].code, 11);
  EXPECT_EQ(t[1].name, "maize");
  EXPECT_EQ(t[1].method, 1);
  EXPECT_EQ(t[1].origin, 2);
  EXPECT_EQ(t[1].psi_dry, 30.0);
  EXPECT_EQ(t[1].psi_wet, 5.0);
  EXPECT_EQ(Events(t[1]), (std::vector<Event>{{5, 1, 12.5}, {6, 15, 20}}));

  EXPECT_EQ(t[2].name, name);
  EXPECT_EQ(Events(t[2]), (std::vector<Event>{{1, 28, 7}, {2, 4, 7}, {2, 11, 7}}));
  EXPECT_EQ(t[2].psi_dry, 25.0);

  EXPECT_EQ(t[3].method, 3);
  EXPECT_EQ(t[3].psi_dry, 10.0);
  EXPECT_EQ(t[3].psi_wet, 3.45);
  EXPECT_EQ(t[3].dateCount, 0);
  // A method without dates leaves the arrays empty, without even the element 0, so dateCount has
  // to be checked before they are indexed.
  EXPECT_TRUE(t[3].month.empty());

  EXPECT_EQ(t[4].method, 4);
  EXPECT_EQ(t[4].origin, 2);
  EXPECT_EQ(t[4].minEtrEtp, 0.6);
  // The line of entry 14 gives the ratio 0.6 and no suctions. The 20 and 3.45 are supplied by the
  // reader.
  EXPECT_EQ(t[4].psi_dry, 20.0);
  EXPECT_EQ(t[4].psi_wet, 3.45);
  EXPECT_EQ(t[4].dateCount, 0);
  EXPECT_TRUE(t[4].amount.empty());

  EXPECT_EQ(t[5].method, 9);
  EXPECT_EQ(t[5].psi_wet, 2.0);
  EXPECT_EQ(t[5].dateCount, 0);
}

TEST_F(IrrigationTest, NamesTheEntryPositionInEveryReadFailure) {
  struct Case {
    const char* secondEntry;
    const char* message;
  };
  // The failing entry is the second one; its code 47 is not what is named.
  const Case cases[] = {
      {"47 plot x 1 10 3", "for irrigation code 2: code, name, method, or origin could not be read correctly\n"},
      {"47 plot 3", "for irrigation code 2: code, name, method, or origin could not be read correctly\n"},
      {"47 plot 4 1 high", "for irrigation code 2: min(ETR/ETP) could not be read correctly\n"},
      {"47 plot 3 1 10 wet", "for irrigation code 2: psi_dry or psi_wet could not be read correctly\n"},
      {"47 plot 1 1 10 3 many", "for irrigation code 2: tabcnt could not be read correctly\n"},
      {"47 plot 1 1 10 3 -1", "for irrigation code 2: tabcnt could not be read correctly\n"},
      {"47 plot 1 1 10 3 3 5 1 2 5 x 2 6 1 2",
       "for irrigation code 2 month[2] or day[2] or amount[2] could not be read\n"},
      {"47 plot 1 1 10 3 2 5 1 2", "for irrigation code 2 month[2] or day[2] or amount[2] could not be read\n"},
  };
  for (const Case& c : cases) {
    std::optional<IrrigationTable> table;
    // The valid first entry makes position and code differ, so the 2 expected in the messages can
    // only be the position.
    EXPECT_EQ(ReadSection(std::string("2\n11 maize 3 1 10 3.45\n") + c.secondEntry + "\n", table), 29)
        << c.secondEntry;
    EXPECT_EQ(console_, std::string(c.message) + "\n") << c.secondEntry;
  }
  std::optional<IrrigationTable> table;
  EXPECT_EQ(ReadSection("two\n", table), 29);
  EXPECT_EQ(ReadSection("3\n11 maize 3 1 10 3.45\n", table), 29);  // fewer entries than counted
  EXPECT_EQ(console_,
            "irrigation table [irrigation_table]: the count asks for 3 entries, but only 1 come before the end of "
            "the file\n");
}

TEST_F(IrrigationTest, RefusesScheduleTextsBeyondTheLineLimit) {
  std::string rule = "starting from 5 1 with 2 mm 2 times every 3 days;";
  // One rule has 49 characters, so the loop stops at 48 rules with 2352 characters; a further rule
  // would make 2401. The entry still reads at 48 rules, with 48 * 2 = 96 events, and the text with
  // the 49th rule is refused.
  std::string text;
  while (text.size() + rule.size() <= 2399) text += rule;
  std::optional<IrrigationTable> table;
  ASSERT_EQ(ReadSection("1\n5 long 2 1 10 3 " + text + "\n", table), 0) << console_;
  EXPECT_EQ((*table)[1].dateCount, static_cast<std::int32_t>(2 * (text.size() / rule.size())));
  EXPECT_EQ(ReadSection("1\n5 long 2 1 10 3 " + text + rule + "\n", table), 29);
}

TEST_F(IrrigationTest, SwitchAndSoilModelKindDecideWhetherATableIsRead) {
  // Starts filled, so the checks show that the reader clears the table rather than leaving it
  // alone.
  std::optional<IrrigationTable> table = IrrigationTable(2);
  // TOPMODEL kind: nothing is read, not even the switch.
  EXPECT_EQ(Read("[other]\n", 1, table), 0);
  EXPECT_FALSE(table.has_value());
  EXPECT_EQ(switch_, -1);

  table = IrrigationTable(2);
  // With the switch at 0 no table section is needed: the text has none and the call still returns
  // normally.
  EXPECT_EQ(Read("[irrigation]\n0 off\n", 2, table), 0) << console_;
  EXPECT_FALSE(table.has_value());
  EXPECT_EQ(switch_, 0);

  EXPECT_EQ(Read("[other]\n1\n", 2, table), 17);
  EXPECT_NE(console_.find("[irrigation]; (EOF)not found!"), std::string::npos) << console_;
  EXPECT_EQ(Read("[irrigation]\n1\n", 2, table), 17);
  EXPECT_NE(console_.find("[irrigation_table]; (EOF)not found!"), std::string::npos) << console_;

  // The sections may stand in either order, so the search for the second one cannot simply go on
  // from the first. A count of 0 gives a table with element 0 alone.
  ASSERT_EQ(Read("[irrigation_table]\n0\n[irrigation]\n2\n", 2, table), 0);
  EXPECT_EQ(switch_, 2);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->size(), 1u);
}

}  // namespace

namespace {

// One impossible value per table: the message names the section, the entry
// (position, code and name), the event where there is one, the key and the
// value; code 29.
TEST_F(IrrigationTest, RefusesImpossibleValuesWithCode29) {
  struct Case {
    const char* entry;
    const char* message;
  };
  // Here a written month 13 or day 0 is refused, whereas a rule text has such dates clamped. In
  // the last case the range gives three events, so the middle amount is about half of -1e300,
  // which is -5e+299; event 1 with 10 mm passes and event 2 is named.
  const Case cases[] = {
      {"13 drip 3 1 nan 3.45\n", "irrigation code 1 (13 drip), psi_dry: nan is outside 0 to inf"},
      {"13 drip 3 1 10 -3.45\n", "irrigation code 1 (13 drip), psi_wet: -3.45 is outside 0 to inf"},
      {"14 demand 4 2 1.6\n", "irrigation code 1 (14 demand), min(ETR/ETP): 1.6 is outside 0 to 1"},
      {"14 demand 4 2 inf\n", "min(ETR/ETP): inf is outside"},
      {"11 maize 1 2 30 5 2\n 5 1 12.5\n 6 15 -20\n", "irrigation code 1 (11 maize), event 2, amount: -20 is outside"},
      {"11 maize 1 2 30 5 1\n 13 1 12.5\n", "event 1, month: 13 is outside 1 to 12"},
      {"11 maize 1 2 30 5 1\n 5 0 12.5\n", "event 1, day: 0 is outside 1 to 31"},
      {"12 sched 2 1 25 4 starting from 1 28 with nan mm 3 times every 7 days\n",
       "irrigation code 1 (12 sched), event 1, amount: nan is outside"},
      {"12 sched 2 1 25 4 starting from 5 20 with 10 mm to 6 9 with -1e300 mm every 10 days\n",
       "event 2, amount: -5e+299 is outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::optional<IrrigationTable> table;
    EXPECT_EQ(ReadSection(std::string("1\n") + c.entry, table), 29);
    EXPECT_NE(console_.find(c.message), std::string::npos) << console_;
    EXPECT_NE(console_.find(", [irrigation_table], irrigation code 1 ("), std::string::npos) << console_;
  }
}

TEST_F(IrrigationTest, RefusesStrayTextAfterTheLastEntry) {
  std::optional<IrrigationTable> table;
  EXPECT_EQ(ReadSection("1\n13 drip 3 1 10 3.45\n# a comment\n\n", table), 0) << console_;
  EXPECT_EQ(ReadSection("1\n13 drip 3 1 10 3.45\nrandom bytes\n[next]\n", table), 29);
  EXPECT_NE(console_.find("irrigation table [irrigation_table], line 6: neither an entry, a known key, a comment nor "
                          "blank: random bytes"),
            std::string::npos)
      << console_;
  // What is left on the entry's own line counts as stray as well. It is quoted with its leading
  // blank, hence the two blanks after the colon.
  EXPECT_EQ(ReadSection("1\n13 drip 3 1 10 3.45 3.45\n", table), 29);
  EXPECT_NE(console_.find("line 5: neither an entry, a known key, a comment nor blank:  3.45"),
            std::string::npos)
      << console_;
}

}  // namespace
