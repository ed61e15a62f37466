// Bodies of the date built-ins of the misc group, and the breakdown of "now"
// that the current_* built-in variables read.
#pragma once
#include <cstdint>
#include <ctime>

// Declares the date built-ins under one shared signature, plus a function that hands back the
// broken-down current time by value. Each built-in writes its answer through result and takes its
// inputs from args, with argc as their count. BRObjectBase and RValue are only forward declared,
// which is enough for pointers and references, so a file that defines one of these bodies needs
// the full RValue definition.
class BRObjectBase;
struct RValue;

// The current time broken down in local time or UTC per date_set_timezone.
struct tm CurrentTimeStruct();

// DATE_BUILTIN(F_DateIncDay) expands to the full prototype without a semicolon, so each use
// supplies its own. The macro is undefined below the list to keep it out of including files.
#define DATE_BUILTIN(name) \
    void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)

DATE_BUILTIN(F_DateCurrentDatetime);
DATE_BUILTIN(F_DateCreateDatetime);
DATE_BUILTIN(F_DateValidDatetime);
DATE_BUILTIN(F_DateIncYear);
DATE_BUILTIN(F_DateIncMonth);
DATE_BUILTIN(F_DateIncWeek);
DATE_BUILTIN(F_DateIncDay);
DATE_BUILTIN(F_DateIncHour);
DATE_BUILTIN(F_DateIncMinute);
DATE_BUILTIN(F_DateIncSecond);
DATE_BUILTIN(F_DateGetYear);
DATE_BUILTIN(F_DateGetMonth);
DATE_BUILTIN(F_DateGetDay);
DATE_BUILTIN(F_DateGetHour);
DATE_BUILTIN(F_DateGetMinute);
DATE_BUILTIN(F_DateGetSecond);
DATE_BUILTIN(F_DateGetWeekday);
DATE_BUILTIN(F_DateGetWeek);
DATE_BUILTIN(F_DateGetDayOfYear);
DATE_BUILTIN(F_DateGetHourOfYear);
DATE_BUILTIN(F_DateGetMinuteOfYear);
DATE_BUILTIN(F_DateGetSecondOfYear);
DATE_BUILTIN(F_DateYearSpan);
DATE_BUILTIN(F_DateMonthSpan);
DATE_BUILTIN(F_DateWeekSpan);
DATE_BUILTIN(F_DateDaySpan);
DATE_BUILTIN(F_DateHourSpan);
DATE_BUILTIN(F_DateMinuteSpan);
DATE_BUILTIN(F_DateSecondSpan);
DATE_BUILTIN(F_DateCompareDatetime);
DATE_BUILTIN(F_DateCompareDate);
DATE_BUILTIN(F_DateCompareTime);
DATE_BUILTIN(F_DateDateOf);
DATE_BUILTIN(F_DateTimeOf);
DATE_BUILTIN(F_DateDatetimeString);
DATE_BUILTIN(F_DateDateString);
DATE_BUILTIN(F_DateTimeString);
DATE_BUILTIN(F_DateDaysInMonth);
DATE_BUILTIN(F_DateDaysInYear);
DATE_BUILTIN(F_DateLeapYear);
DATE_BUILTIN(F_DateIsToday);
DATE_BUILTIN(F_DateSetTimezone);
DATE_BUILTIN(F_DateGetTimezone);

#undef DATE_BUILTIN
