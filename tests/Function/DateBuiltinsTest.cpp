// The date built-ins called in-process under two time zones (UTC and one with
// daylight saving): expected dates from Python's datetime and zoneinfo, far
// from the epoch on both sides, the month and leap-year rules, and dates that
// cannot be broken down.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Date_Builtins.h"

using namespace valuetest;

namespace {

using Builtin = void (*)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*);

// Calls a built-in directly, without a game around it. An exception is written to error when the
// caller expects one, and is a test failure otherwise; in both cases the clean-up below still
// runs, because the catch does not rethrow.
RValue CallRaw(Builtin fn, const std::vector<double>& args, std::string* error = nullptr)
{
    std::vector<RValue> values;
    for (double d : args) values.push_back(Real(d));
    RValue result;
    SetUndefined(&result);
    // Set only around the call, so that no later test sees a name left over from this one.
    g_CurrentBuiltinName = "date";
    try {
        fn(result, nullptr, nullptr, static_cast<int32_t>(values.size()), values.data());
    } catch (const BRQVLException& e) {
        if (error) *error = e.message;
        else ADD_FAILURE() << e.message;
    }
    g_CurrentBuiltinName = "";
    ResetScratchArea();
    return result;
}

double Num(Builtin fn, const std::vector<double>& args)
{
    // The kind is checked without ending the test, so after a wrong kind the value returned means
    // nothing.
    const RValue r = CallRaw(fn, args);
    EXPECT_EQ(r.Kind(), VALUE_REAL);
    return r.val;
}

std::string Str(Builtin fn, double d)
{
    RValue r = CallRaw(fn, {d});
    // The text is copied out before the result is freed.
    std::string s = r.Kind() == VALUE_STRING ? Text(r) : "<not a string>";
    FreeValue(&r);
    return s;
}

// Runs the test body under the zone given, restoring TZ and the local setting.
class DateZone : public testing::Test {
protected:
    void UseZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        // The C library takes up a changed TZ for certain only after tzset, so the two calls
        // belong together.
        tzset();
    }
    void SetUp() override
    {
        const char* tz = getenv("TZ");
        // Unset and empty are different states of TZ, so a flag records which one to restore. The
        // text is copied because setenv may invalidate the pointer from getenv.
        hadTz_ = tz != nullptr;
        if (tz) savedTz_ = tz;
    }
    void TearDown() override
    {
        // The local or UTC setting outlives a test, so it goes back to 0, local time, which the
        // tests expect to start from.
        Num(F_DateSetTimezone, {0});
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadTz_ = false;
    std::string savedTz_;
};

struct Stamp {
    std::vector<double> fields;  // year, month, day, hour, minute, second
    // Days since 30 December 1899 in UTC, with half a second on top: 2 January 1970 is 25570, and
    // 0.5 / 86400 adds 0.00000578704.
    double date;
    // Weekdays count from Sunday as 0, so Friday, 2 January 1970, is 5. Days of the year count
    // from 1.
    double weekday, dayOfYear;
};

TEST_F(DateZone, UtcDatesRoundTripFarFromTheEpoch)
{
    UseZone("UTC");
    EXPECT_EQ(Num(F_DateGetTimezone, {}), 0.0);
    // 1 selects UTC, 0 local time.
    Num(F_DateSetTimezone, {1});
    EXPECT_EQ(Num(F_DateGetTimezone, {}), 1.0);
    const Stamp stamps[] = {
        {{1970, 1, 2, 0, 0, 0}, 25570.00000578704, 5, 2},
        {{1969, 7, 20, 20, 17, 0}, 25404.845144675925, 0, 201},
        {{1901, 12, 14, 0, 0, 0}, 714.0000057870384, 6, 348},
        {{2100, 3, 1, 12, 0, 5}, 73110.50006365741, 1, 60},
    };
    // In the order of Stamp's fields, so that index i below picks the getter and its expected
    // value together.
    const Builtin getters[] = {F_DateGetYear, F_DateGetMonth, F_DateGetDay, F_DateGetHour, F_DateGetMinute,
                               F_DateGetSecond};
    for (const Stamp& s : stamps) {
        // The date is compared exactly, and then each field is read back from it, which catches an
        // error in either direction.
        const double d = Num(F_DateCreateDatetime, s.fields);
        EXPECT_EQ(d, s.date) << s.fields[0];
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Num(getters[i], {d}), s.fields[i]) << s.fields[0] << " field " << i;
        EXPECT_EQ(Num(F_DateGetWeekday, {d}), s.weekday) << s.fields[0];
        EXPECT_EQ(Num(F_DateGetDayOfYear, {d}), s.dayOfYear) << s.fields[0];
    }
    // Day 32 rolls into the next month.
    EXPECT_EQ(Num(F_DateCreateDatetime, {2021, 1, 32, 0, 0, 0}), Num(F_DateCreateDatetime, {2021, 2, 1, 0, 0, 0}));
    // One second before the epoch is the library's failure value.
    std::string error;
    // The error string is passed because this call is meant to throw. Other dates before 1970 are
    // accepted, as the 1969 and 1901 stamps above show.
    CallRaw(F_DateCreateDatetime, {1969, 12, 31, 23, 59, 59}, &error);
    EXPECT_EQ(error.find("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect") !=
                  std::string::npos,
              true)
        << error;
}

TEST_F(DateZone, LocalSettingFollowsDaylightSavingWhileIncrementsCountInUtc)
{
    UseZone("Europe/Berlin");
    const double noon = Num(F_DateCreateDatetime, {2021, 7, 1, 12, 0, 0});
    // Noon in Berlin in July is 10:00 UTC, and 10 / 24 is the .41667 seen here. The stored date is
    // thus in UTC; the setting matters when fields are turned into a date and back.
    EXPECT_EQ(noon, 44378.416672453706);
    EXPECT_EQ(Num(F_DateGetHour, {noon}), 12.0);
    Num(F_DateSetTimezone, {1});
    EXPECT_EQ(Num(F_DateGetHour, {noon}), 10.0);
    Num(F_DateSetTimezone, {0});

    // 01:30 local on the night the clocks go forward; one hour later in UTC
    // is 03:30 local.
    const double before = Num(F_DateCreateDatetime, {2021, 3, 28, 1, 30, 0});
    // 01:30 is still winter time, one hour ahead of UTC, so the fraction stands for 00:30. Adding
    // an hour gives 01:30 UTC, by then two hours behind local time.
    EXPECT_EQ(before, 44283.02083912037);
    const double after = Num(F_DateIncHour, {before, 1});
    EXPECT_EQ(Num(F_DateGetHour, {after}), 3.0);
    EXPECT_EQ(Num(F_DateGetMinute, {after}), 30.0);
    EXPECT_EQ(Num(F_DateIsToday, {Num(F_DateCurrentDatetime, {})}), 1.0);
    EXPECT_EQ(Num(F_DateIsToday, {before}), 0.0);
    EXPECT_EQ(Str(F_DateTimeString, noon).empty(), false);
}

TEST_F(DateZone, CalendarRulesForMonthsYearsAndWeeks)
{
    UseZone("UTC");
    Num(F_DateSetTimezone, {1});
    // Fields out of range are refused here, whereas creating a date rolls them over, as day 32 did
    // above.
    const struct {
        std::vector<double> fields;
        double valid;
    } validity[] = {
        {{2020, 2, 29, 0, 0, 0}, 1}, {{2021, 2, 29, 0, 0, 0}, 0}, {{1900, 1, 1, 0, 0, 0}, 0},
        {{2020, 1, 1, 24, 0, 0}, 0}, {{2020, 1, 1, -1, 0, 0}, 0}, {{2020, 4, 31, 0, 0, 0}, 0},
        {{2020, 13, 1, 0, 0, 0}, 0}, {{2000, 2, 29, 23, 59, 59}, 1}, {{-5, 1, 1, 0, 0, 0}, 0},
    };
    for (const auto& v : validity) EXPECT_EQ(Num(F_DateValidDatetime, v.fields), v.valid) << v.fields[0] << "-" << v.fields[1];

    // Midnight unless an hour is given; minutes and seconds are always 0.
    auto day = [](double y, double m, double d, double h = 0) { return Num(F_DateCreateDatetime, {y, m, d, h, 0, 0}); };
    // 2000 is divisible by 400 and leap; 1900 is divisible by 100 only and is not.
    EXPECT_EQ(Num(F_DateLeapYear, {day(2000, 6, 1)}), 1.0);
    EXPECT_EQ(Num(F_DateLeapYear, {day(1900, 6, 1)}), 0.0);
    EXPECT_EQ(Num(F_DateDaysInYear, {day(2024, 6, 1)}), 366.0);
    EXPECT_EQ(Num(F_DateDaysInMonth, {day(2024, 2, 10)}), 29.0);
    EXPECT_EQ(Num(F_DateDaysInMonth, {day(2100, 2, 10)}), 28.0);
    // The week is the day of the year divided by 7, rounded down: day 6 gives 0 and day 7 gives 1.
    EXPECT_EQ(Num(F_DateGetWeek, {day(2021, 1, 6)}), 0.0);
    EXPECT_EQ(Num(F_DateGetWeek, {day(2021, 1, 7)}), 1.0);
    EXPECT_EQ(Num(F_DateGetDayOfYear, {day(2021, 1, 1)}), 1.0);
    EXPECT_EQ(Num(F_DateGetHourOfYear, {day(2021, 1, 1, 5)}), 5.0);
    // 31 December 2020 is day 366, so 365 whole days lie before it, plus 23 hours. Hours, minutes
    // and seconds of the year count from 0, unlike days.
    EXPECT_EQ(Num(F_DateGetSecondOfYear, {day(2020, 12, 31, 23)}), 365.0 * 86400 + 23 * 3600);
    EXPECT_EQ(Num(F_DateGetMinuteOfYear, {day(2020, 12, 31, 23)}), 365.0 * 1440 + 23 * 60);

    // 31 January + 1 month overflows into March.
    EXPECT_EQ(Num(F_DateIncMonth, {44227.000005787035, 1}), 44258.000005787035);
    // The same step in a leap year: 31 January 2020 becomes 31 February, which is 2 March, 31 days
    // on. In 2021 it is 3 March.
    EXPECT_EQ(Num(F_DateIncMonth, {43861.000005787035, 1}), 43892.000005787035);
    EXPECT_EQ(Num(F_DateIncYear, {day(2020, 6, 15), 30}), 54954.000005787035);
    // Negative counts go backwards. The exact match also shows that the half second is not added
    // again by an increment.
    EXPECT_EQ(Num(F_DateIncWeek, {day(2020, 6, 15), -2}), day(2020, 6, 1));
    EXPECT_EQ(Num(F_DateIncSecond, {day(2020, 6, 15), 86400}), day(2020, 6, 16));
}

TEST_F(DateZone, SpansAndComparisons)
{
    // Plain day numbers, so no zone is chosen: these functions work on the whole part and the
    // fraction alone.
    const double a = 44000.25, b = 44365.5;
    EXPECT_EQ(Num(F_DateDaySpan, {a, b}), Num(F_DateDaySpan, {b, a}));
    EXPECT_EQ(Num(F_DateDaySpan, {a, b}), 365.25);
    // A year is 365.25 days here, and the tolerance leaves room for rounding in the last bit.
    EXPECT_NEAR(Num(F_DateYearSpan, {a, b}), 1.0, 2.3e-16);
    EXPECT_EQ(Num(F_DateHourSpan, {b, a}), 365.25 * 24);
    EXPECT_EQ(Num(F_DateSecondSpan, {a, b}), 365.25 * 86400);
    const double ten = 44000 + 10.0 / 24, twenty = 44000 + 20.0 / 24;
    EXPECT_EQ(Num(F_DateCompareDate, {ten, twenty}), 0.0);
    EXPECT_EQ(Num(F_DateCompareDatetime, {ten, twenty}), -1.0);
    // Only the fractions count: 20:00 is later than 10:00 even though the second date is a day
    // ahead.
    EXPECT_EQ(Num(F_DateCompareTime, {twenty, ten + 1}), 1.0);
    EXPECT_EQ(Num(F_DateDateOf, {twenty}), 44000.0);
    // The whole part is cut off towards zero, so the sign stays; rounding down would give 0.75.
    EXPECT_EQ(Num(F_DateTimeOf, {-1.25}), -0.25);
}

TEST_F(DateZone, DatesThatCannotBeBrokenDownGiveTheDefaults)
{
    UseZone("UTC");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // None of these fits a calendar time. The answers differ by function: most getters below give
    // -1, but the day of the year gives 0 and the days in a year 365.
    for (double bad : {nan, 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(Num(F_DateGetYear, {bad}), -1.0);
        EXPECT_EQ(Num(F_DateGetWeek, {bad}), -1.0);
        EXPECT_EQ(Num(F_DateGetDayOfYear, {bad}), 0.0);
        EXPECT_EQ(Num(F_DateDaysInYear, {bad}), 365.0);
        EXPECT_EQ(Num(F_DateIsToday, {bad}), 0.0);
        EXPECT_EQ(Str(F_DateDatetimeString, bad), "invalid time");
        EXPECT_EQ(Num(F_DateIncDay, {bad, 1}), -1.0);
    }
    // A count that would overflow the calendar field is refused, not wrapped.
    EXPECT_EQ(Num(F_DateIncYear, {44000, 2147483647.0}), -1.0);
}

} // namespace
