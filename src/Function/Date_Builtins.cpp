// Dates are reals counting days since 30 December 1899; the calendar work is
// the C library's, in local time or UTC per the process-wide setting.
#include "Function/Date_Builtins.h"

#include <clocale>
#include <cmath>
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"

namespace {
// Converts between day-count reals and the C library's calendar, and builds the script date
// functions on that. Most functions that read a date go through DateToSeconds and BreakDownDate to
// a struct tm, then pick or combine its fields; creating and moving a date goes the other way,
// ending in SecondsToDate. The one shared state is s_dateUtc, which picks UTC or local time for
// reading, creating and printing, while increments work in UTC regardless. Spans and comparisons
// skip the calendar and calculate on the reals themselves.
constexpr double kEpochDay = 25569.0;
// February is listed with 28 days; DateMonthLength adds the leap day.
constexpr int kDateMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Local time until F_DateSetTimezone changes it. Stored dates do not depend on it, only how they
// are broken down or put together.
bool s_dateUtc = false;

// 2024 and 2000 are leap years, 2023 and 1900 are not.
bool IsDateLeapYear(int64_t y) { return y % 4 == 0 && (y % 400 == 0 || y % 100 != 0); }

// month0 counts from 0 and is used as an index unchecked, so callers must keep it within 0 to 11.
int DateMonthLength(int64_t year, int month0)
{
    return month0 == 1 && IsDateLeapYear(year) ? 29 : kDateMonthDays[month0];
}

// The added half second puts the date in the middle of its second, so rounding errors in the
// double cannot push it into a neighbouring one. Second 0 becomes 25569 plus 0.5/86400;
// DateToSeconds gets about 0.5 back and floors it to 0.
double SecondsToDate(time_t t) { return (static_cast<double>(t) + 0.5) / 86400.0 + kEpochDay; }

// False for dates whose seconds do not fit a time_t (NaN, infinities, huge).
// Rounds down, not toward zero: the half second added on the way in would
// otherwise move every date before 1970 one second later.
bool DateToSeconds(double d, time_t& t)
{
    const double s = (d - kEpochDay) * 86400.0;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well. The limits lie just inside the 64-bit range, which keeps the cast below defined.
    if (!(s > -9.2e18 && s < 9.2e18)) return false;
    t = static_cast<time_t>(std::floor(s));
    return true;
}

bool BreakDownDate(double d, struct tm& out, bool utc)
{
    time_t t = 0;
    if (!DateToSeconds(d, t)) return false;
    // Can still fail after the seconds fit, since the C library returns null when the year does
    // not fit the int in struct tm.
    return (utc ? gmtime_r(&t, &out) : localtime_r(&t, &out)) != nullptr;
}

bool BreakDownPerSetting(RValue* args, int32_t argc, struct tm& out)
{
    return BreakDownDate(BRGetReal(args, argc, 0), out, s_dateUtc);
}

int32_t DateDayOfYear(const struct tm& t)
{
    const int64_t year = static_cast<int64_t>(t.tm_year) + 1900;
    int32_t doy = t.tm_mday;
    // Adds the full months before this one to the day of the month, so 1 January is day 1. 1 March
    // 2024 gives 1 + 31 + 29 = 61.
    for (int m = 0; m < t.tm_mon && m < 12; ++m) doy += DateMonthLength(year, m);
    return doy;
}

// The five year-relative counts; years before 0 give 0.
enum class YearCount { Week, Day, Hour, Minute, Second };

double CountInYear(const struct tm& t, YearCount which)
{
    if (static_cast<int64_t>(t.tm_year) + 1900 < 0) return 0.0;
    const int32_t doy = DateDayOfYear(t);
    // Seconds since the start of the year, hence doy - 1. At most 366 * 86400 = 31622400, well
    // within 32 bits. 2 January 01:30:05 gives 91805 seconds, which is minute 1530 and hour 25.
    const int32_t seconds = (doy - 1) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    switch (which) {
    // Integer division of a day number that starts at 1: days 1 to 6 are week 0, day 7 begins week
    // 1, and day 365 is in week 52.
    case YearCount::Week: return doy / 7;
    case YearCount::Day: return doy;
    case YearCount::Hour: return (doy - 1) * 24 + t.tm_hour;
    case YearCount::Minute: return seconds / 60;
    case YearCount::Second: return seconds;
    }
    return 0.0;
}

enum class DateUnit { Year, Month, Week, Day, Hour, Minute, Second };

// Moves the date in UTC; fields that would overflow the calendar's int give -1.
double IncrementDate(double d, int32_t amount, DateUnit unit)
{
    struct tm t {};
    // Always UTC, whatever the setting, so adding a day is exactly 86400 seconds and no clock
    // change can shift the time.
    if (!BreakDownDate(d, t, true)) return -1.0;
    int* field = nullptr;
    // 64 bits wide, so that neither the multiplication by 7 for weeks nor the addition below can
    // overflow before the range check.
    int64_t by = amount;
    switch (unit) {
    case DateUnit::Year: field = &t.tm_year; break;
    case DateUnit::Month: field = &t.tm_mon; break;
    case DateUnit::Week: field = &t.tm_mday; by *= 7; break;
    case DateUnit::Day: field = &t.tm_mday; break;
    case DateUnit::Hour: field = &t.tm_hour; break;
    case DateUnit::Minute: field = &t.tm_min; break;
    case DateUnit::Second: field = &t.tm_sec; break;
    }
    const int64_t moved = *field + by;
    if (moved < INT32_MIN || moved > INT32_MAX) return -1.0;
    *field = static_cast<int>(moved);
    // timegm carries fields that are out of range into the next larger ones, so only one field
    // needs changing. 31 January 2023 plus one month becomes 31 February, which turns into 3
    // March.
    const time_t s = timegm(&t);
    return SecondsToDate(s);
}

void DateResultString(RValue& result, const char* text)
{
    result.pRefString = RefString::Create(text);
    result.flags = 0;
    result.kind = VALUE_STRING;
}

void DateString(RValue& result, int32_t argc, RValue* args, const char* format)
{
    SetReal(&result, 0.0);
    struct tm t {};
    // A date that cannot be broken down gives a fixed text, not an error, so the result is a
    // string on both paths.
    if (!BreakDownPerSetting(args, argc, t)) {
        DateResultString(result, "invalid time");
        return;
    }
    char text[1024];
    // Takes the user's locale from the environment, so that strftime writes names and field order
    // in the local manner.
    setlocale(LC_ALL, "");
    const size_t n = strftime(text, sizeof text, format, &t);
    // setlocale acts on the whole process, so "C" is put back at once; otherwise C library number
    // formatting and parsing would follow the user's decimal sign.
    setlocale(LC_ALL, "C");
    // strftime returns 0 and leaves the buffer unspecified when the text does not fit; ending the
    // string at index 0 then keeps those contents out of the result.
    text[n < sizeof text ? n : 0] = '\0';
    DateResultString(result, text);
}

double CompareDates(double a, double b) { return a == b ? 0.0 : (a > b ? 1.0 : -1.0); }
} // namespace

// Follows the same setting as BreakDownPerSetting, so its fields can be compared directly with
// those of a date argument.
struct tm CurrentTimeStruct()
{
    const time_t now = time(nullptr);
    struct tm t {};
    if (s_dateUtc)
        gmtime_r(&now, &t);
    else
        localtime_r(&now, &t);
    return t;
}

void F_DateCurrentDatetime(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // Seconds since 1970 are the same in every time zone, so the setting plays no part here.
    SetReal(&result, SecondsToDate(time(nullptr)));
}

void F_DateCreateDatetime(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // This 0 is what remains as the result on the error path below.
    SetReal(&result, 0.0);
    int32_t f[6];
    for (int32_t i = 0; i < 6; ++i) f[i] = BRGetInt32(args, argc, i);
    struct tm t {};
    const int64_t year = static_cast<int64_t>(f[0]) - 1900;
    // Years before 1900 are raised to 1900, since tm_year counts from there and is not allowed to
    // go negative.
    t.tm_year = static_cast<int>(year < 0 ? 0 : year);
    // The subtraction is done in 64 bits, so the smallest 32-bit month cannot overflow it.
    t.tm_mon = static_cast<int>(static_cast<int64_t>(f[1]) - 1);
    t.tm_mday = f[2];
    t.tm_hour = f[3];
    t.tm_min = f[4];
    t.tm_sec = f[5];
    // Lets mktime work out whether daylight saving applies; a 0 here would move local summer dates
    // by an hour.
    t.tm_isdst = -1;
    // Fields out of range are carried over, not refused: month 13 of 2023 becomes January 2024.
    // F_DateValidDatetime is the strict check.
    const time_t s = s_dateUtc ? timegm(&t) : mktime(&t);
    // -1 is the failure value of both functions and also the last second before 1970 UTC, so that
    // moment raises the error too. Other negative counts pass.
    if (s == static_cast<time_t>(-1)) {
        RaiseErrorText("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    SetReal(&result, SecondsToDate(s));
}

void F_DateValidDatetime(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    int32_t f[6];
    for (int32_t i = 0; i < 6; ++i) f[i] = BRGetInt32(args, argc, i);
    // The month is checked before DateMonthLength uses it as an index, so the order of the tests
    // matters. 29 February passes for 2024 and fails for 2023. The casts to unsigned turn negative
    // times into huge numbers, so one comparison covers both ends.
    const bool valid = f[0] >= 1970 && f[1] >= 1 && f[1] <= 12 && f[2] >= 1 && f[2] <= DateMonthLength(f[0], f[1] - 1) &&
                       static_cast<uint32_t>(f[3]) <= 23 && static_cast<uint32_t>(f[4]) <= 59 &&
                       static_cast<uint32_t>(f[5]) <= 59;
    SetReal(&result, valid ? 1.0 : 0.0);
}

#define DATE_INC(name, unit)                                                                              \
    void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)                   \
    {                                                                                                     \
        SetReal(&result, 0.0);                                                                            \
        const double d = BRGetReal(args, argc, 0);                                                        \
        SetReal(&result, IncrementDate(d, BRGetInt32(args, argc, 1), unit));                                  \
    }
// These differ only in the field that moves. The date is argument 0 and the amount argument 1; a
// negative amount moves back, and a move that cannot be done gives -1.
DATE_INC(F_DateIncYear, DateUnit::Year)
DATE_INC(F_DateIncMonth, DateUnit::Month)
DATE_INC(F_DateIncWeek, DateUnit::Week)
DATE_INC(F_DateIncDay, DateUnit::Day)
DATE_INC(F_DateIncHour, DateUnit::Hour)
DATE_INC(F_DateIncMinute, DateUnit::Minute)
DATE_INC(F_DateIncSecond, DateUnit::Second)
#undef DATE_INC

#define DATE_FIELD(name, fail, expr)                                                                      \
    void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)                   \
    {                                                                                                     \
        SetReal(&result, 0.0);                                                                            \
        struct tm t {};                                                                                   \
        SetReal(&result, BreakDownPerSetting(args, argc, t) ? static_cast<double>(expr) : (fail));       \
    }
DATE_FIELD(F_DateGetYear, -1.0, static_cast<int64_t>(t.tm_year) + 1900)
DATE_FIELD(F_DateGetMonth, -1.0, t.tm_mon + 1)
DATE_FIELD(F_DateGetDay, -1.0, t.tm_mday)
DATE_FIELD(F_DateGetHour, -1.0, t.tm_hour)
DATE_FIELD(F_DateGetMinute, -1.0, t.tm_min)
DATE_FIELD(F_DateGetSecond, -1.0, t.tm_sec)
DATE_FIELD(F_DateGetWeekday, -1.0, t.tm_wday)
DATE_FIELD(F_DateGetWeek, -1.0, CountInYear(t, YearCount::Week))
DATE_FIELD(F_DateGetDayOfYear, 0.0, CountInYear(t, YearCount::Day))
DATE_FIELD(F_DateGetHourOfYear, 0.0, CountInYear(t, YearCount::Hour))
DATE_FIELD(F_DateGetMinuteOfYear, 0.0, CountInYear(t, YearCount::Minute))
DATE_FIELD(F_DateGetSecondOfYear, 0.0, CountInYear(t, YearCount::Second))
DATE_FIELD(F_DateDaysInMonth, 0.0, DateMonthLength(static_cast<int64_t>(t.tm_year) + 1900, t.tm_mon))
DATE_FIELD(F_DateDaysInYear, 365.0, IsDateLeapYear(static_cast<int64_t>(t.tm_year) + 1900) ? 366 : 365)
DATE_FIELD(F_DateLeapYear, 0.0, IsDateLeapYear(static_cast<int64_t>(t.tm_year) + 1900) ? 1 : 0)
#undef DATE_FIELD

#define DATE_SPAN(name, scale)                                                                            \
    void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)                   \
    {                                                                                                     \
        SetReal(&result, 0.0);                                                                            \
        const double a = BRGetReal(args, argc, 0), b = BRGetReal(args, argc, 1);                          \
        SetReal(&result, std::fabs(a - b) * (scale));                                                     \
    }
DATE_SPAN(F_DateYearSpan, 0.0027378507871321013)
DATE_SPAN(F_DateMonthSpan, 0.03285420944558522)
DATE_SPAN(F_DateWeekSpan, 1.0 / 7.0)
DATE_SPAN(F_DateHourSpan, 24.0)
DATE_SPAN(F_DateMinuteSpan, 1440.0)
DATE_SPAN(F_DateSecondSpan, 86400.0)
#undef DATE_SPAN

void F_DateDaySpan(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double a = BRGetReal(args, argc, 0), b = BRGetReal(args, argc, 1);
    // The distance in days without a sign, so the order of the two dates does not matter.
    SetReal(&result, a > b ? a - b : b - a);
}

void F_DateCompareDatetime(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double a = BRGetReal(args, argc, 0), b = BRGetReal(args, argc, 1);
    SetReal(&result, CompareDates(a, b));
}

void F_DateCompareDate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const int32_t a = BRGetInt32(args, argc, 0), b = BRGetInt32(args, argc, 1);
    // Compares the integers, so two dates that convert to the same whole number are equal whatever
    // their time of day.
    SetReal(&result, CompareDates(a, b));
}

void F_DateCompareTime(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    double whole = 0.0;
    // Only the part after the point counts: 45000.25 and 45001.25 compare as equal. modf keeps the
    // sign, so a negative date gives a negative fraction.
    const double a = std::modf(BRGetReal(args, argc, 0), &whole);
    const double b = std::modf(BRGetReal(args, argc, 1), &whole);
    SetReal(&result, CompareDates(a, b));
}

void F_DateDateOf(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    SetReal(&result, BRGetInt32(args, argc, 0));
}

void F_DateTimeOf(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    double whole = 0.0;
    // The fraction is a share of a day: 45000.75 gives 0.75, which is 18:00. It is taken from the
    // real directly, so the time zone setting does not shift it.
    SetReal(&result, std::modf(BRGetReal(args, argc, 0), &whole));
}

void F_DateDatetimeString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The locale's own form for date and time together; the next two functions use its date-only
    // and time-only forms.
    DateString(result, argc, args, "%c");
}

void F_DateDateString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    DateString(result, argc, args, "%x");
}

void F_DateTimeString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    DateString(result, argc, args, "%X");
}

void F_DateIsToday(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    struct tm t {};
    // An unreadable date leaves the 0 set above, so it is simply not today.
    if (!BreakDownPerSetting(args, argc, t)) return;
    const struct tm now = CurrentTimeStruct();
    // Year and day of the year already fix the date; both sides were broken down under the same
    // setting, so the day changes at midnight in that zone.
    SetReal(&result, t.tm_year == now.tm_year && t.tm_mon == now.tm_mon && t.tm_yday == now.tm_yday ? 1.0 : 0.0);
}

void F_DateSetTimezone(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    // Any value other than 0 selects UTC, for the whole process and from the next call on. Dates
    // already held by scripts keep their value and are only read differently.
    s_dateUtc = BRGetInt32(args, argc, 0) != 0;
}

void F_DateGetTimezone(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, s_dateUtc ? 1.0 : 0.0);
}
