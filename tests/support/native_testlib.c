/* A tiny extension library that the native-library tests load by path. */
static void* s_services[4];
/* Counts calls to RegisterCallbacks since the library was loaded. testext_reset leaves it alone,
   so a test that resets between cases has to compare against an earlier reading rather than expect
   zero. */
static int s_registrations;

/* Works only on its arguments and records nothing, so testext_count and testext_calls read the
   same before and after it. */
double testext_add(double a, double b) { return a + b; }

/* The string is a literal with static storage: the caller must not free it, and unlike the text
   from TextResult it is not overwritten by later calls. */
const char* testext_name(void) { return "testext"; }

/* Keeps the four pointers exactly as given, without calling or checking them, so a test can read
   each one back by position with testext_service. A second call replaces all four; nothing from
   the first is kept except the count. */
void RegisterCallbacks(void* a, void* b, void* c, void* d)
{
    s_services[0] = a;
    s_services[1] = b;
    s_services[2] = c;
    s_services[3] = d;
    /* Raised after the four stores and without comparing them to the old values, so registering
       the same pointers twice counts as two. */
    ++s_registrations;
}

/* Valid indices are 0 to 3, and the range test runs before the array is read. Null comes back for
   an index such as -1 or 4, and also for a valid index before any registration, because static
   storage starts out zeroed. */
void* testext_service(int i) { return i >= 0 && i < 4 ? s_services[i] : 0; }

int testext_registrations(void) { return s_registrations; }

/* External-call signatures: every function records what it received and
 * returns a value that names its signature. Real arguments, string arguments
 * and the result are read back through testext_real, testext_text and
 * testext_count. */
static double s_reals[16];
/* Holds the caller's pointers, not copies, so a string must still be alive when testext_text hands
   it back. Slots here and in s_reals are numbered by argument position: a text in second place
   goes to s_texts[1] even when it is the only text, and s_reals[1] is left as it was. */
static const char* s_texts[16];
/* Argument count of the latest recording call. The start value of -1 means that none has run since
   loading or the last reset, which keeps that state apart from a call with no arguments, which
   stores 0. */
static int s_count = -1;
/* Running total of recording calls. testext_reset does not clear it, so a test measures the
   difference between two readings, for example to show that one script call reached the library
   exactly once. */
static int s_calls;
/* The one buffer behind every result of TextResult. A second text-returning call overwrites the
   first result, so a caller that needs both must copy the first before making the next call. */
static char s_result[32];

/* Indices come as doubles, as every external call passes them. */
double testext_real(double i) { return i >= 0 && i < 16 ? s_reals[(int)i] : -1.0; }
/* The range is tested on the double and the cast then drops the fraction, so 15.9 reads slot 15
   while -0.5 and 16 are refused. Not-a-number fails both comparisons and is refused too. A null
   result can mean a bad index, an unset slot or a null argument. testext_real treats its index the
   same way but answers -1.0. */
const char* testext_text(double i) { return i >= 0 && i < 16 ? s_texts[(int)i] : 0; }
/* The int widens to double without loss, so the "no call yet" state reads as exactly -1.0. */
double testext_count(void) { return s_count; }
double testext_calls(void) { return s_calls; }
void testext_reset(void)
{
    /* Clears both arrays over their full length, because a recording call writes only the slots of
       its own arguments and older values would otherwise show through. The bound must match the
       size of s_reals and s_texts. */
    for (int i = 0; i < 16; ++i) {
        /* Unset reals read as -1.0 only after a reset; in a freshly loaded library they are still
           0.0. A test that checks for untouched slots therefore has to reset first. */
        s_reals[i] = -1.0;
        s_texts[i] = 0;
    }
    /* Only the recorded arguments and their count go back to a known state. The call total, the
       registrations, the stored services and the text buffer keep their contents. */
    s_count = -1;
}
/* A text result from a buffer the library reuses; "null" gives no text. */
static const char* TextResult(const char* code)
{
    /* Only the first letter is looked at, so any code starting with 'n' gives a null pointer and
       leaves the buffer as it was. The digit codes and "text" passed below all go on to be copied. */
    if (code[0] == 'n') return 0;
    int i = 0;
    /* Copies at most 30 characters, so i ends no higher than 30 and the terminator written next
       still fits the 32-byte buffer. For "212" the loop stops at i = 3. */
    for (; code[i] && i < 30; ++i) s_result[i] = code[i];
    s_result[i] = 0;
    return s_result;
}

/* The digits in a name give the signature, 1 for a real and 2 for a text. The last digit is the
   result, and the digits before it are the arguments read from right to left. Every mix of up to
   four arguments is present with both result kinds. A real result equals the number in the name,
   so a wrongly chosen signature shows in the return value. */
double sig_1(void)
{
    s_count = 0;
    ++s_calls;
    return 1.0;
}
/* The text-returning twin of sig_1: it does the same recording, but the name's digits come back as
   a string in the shared buffer, valid until the next TextResult call. */
const char* sig_2(void)
{
    s_count = 0;
    ++s_calls;
    return TextResult("2");
}
/* Here the first 1 is the argument and the second is the result, so sig_11(5) stores 5 in
   s_reals[0], sets the count to 1 and returns 11. */
double sig_11(double a0)
{
    s_reals[0] = a0;
    s_count = 1;
    ++s_calls;
    return 11.0;
}
const char* sig_12(double a0)
{
    s_reals[0] = a0;
    s_count = 1;
    ++s_calls;
    return TextResult("12");
}
/* The pointer is stored without being read, so a null argument is accepted and comes back as null
   from testext_text(0). */
double sig_21(const char* a0)
{
    s_texts[0] = a0;
    s_count = 1;
    ++s_calls;
    return 21.0;
}
const char* sig_22(const char* a0)
{
    s_texts[0] = a0;
    s_count = 1;
    ++s_calls;
    return TextResult("22");
}
double sig_111(double a0, double a1)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_count = 2;
    ++s_calls;
    return 111.0;
}
const char* sig_112(double a0, double a1)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_count = 2;
    ++s_calls;
    return TextResult("112");
}
/* Read from the right, 211 means a real result, a real first argument and a text second.
   sig_211(5, "x") sets s_reals[0] to 5 and s_texts[1] to "x", leaving s_texts[0] and s_reals[1]
   untouched. */
double sig_211(double a0, const char* a1)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_count = 2;
    ++s_calls;
    return 211.0;
}
const char* sig_212(double a0, const char* a1)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_count = 2;
    ++s_calls;
    return TextResult("212");
}
/* The mirror of sig_211, with the text first. If a caller mixed the two orders up, the values
   would be missing from the slots where the test looks for them. */
double sig_121(const char* a0, double a1)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_count = 2;
    ++s_calls;
    return 121.0;
}
const char* sig_122(const char* a0, double a1)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_count = 2;
    ++s_calls;
    return TextResult("122");
}
double sig_221(const char* a0, const char* a1)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_count = 2;
    ++s_calls;
    return 221.0;
}
const char* sig_222(const char* a0, const char* a1)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_count = 2;
    ++s_calls;
    return TextResult("222");
}
double sig_1111(double a0, double a1, double a2)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_count = 3;
    ++s_calls;
    return 1111.0;
}
const char* sig_1112(double a0, double a1, double a2)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_count = 3;
    ++s_calls;
    return TextResult("1112");
}
/* With three arguments the leading digit describes the last one: 2 is a2, the next 1 is a1, the
   next is a0 and the final 1 is the result. */
double sig_2111(double a0, double a1, const char* a2)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_count = 3;
    ++s_calls;
    return 2111.0;
}
const char* sig_2112(double a0, double a1, const char* a2)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_count = 3;
    ++s_calls;
    return TextResult("2112");
}
double sig_1211(double a0, const char* a1, double a2)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_count = 3;
    ++s_calls;
    return 1211.0;
}
const char* sig_1212(double a0, const char* a1, double a2)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_count = 3;
    ++s_calls;
    return TextResult("1212");
}
double sig_2211(double a0, const char* a1, const char* a2)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_count = 3;
    ++s_calls;
    return 2211.0;
}
const char* sig_2212(double a0, const char* a1, const char* a2)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_count = 3;
    ++s_calls;
    return TextResult("2212");
}
/* Its text is the first argument, since the digit just left of the result is 2. Compare sig_2111,
   where the text comes last. */
double sig_1121(const char* a0, double a1, double a2)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_count = 3;
    ++s_calls;
    return 1121.0;
}
const char* sig_1122(const char* a0, double a1, double a2)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_count = 3;
    ++s_calls;
    return TextResult("1122");
}
double sig_2121(const char* a0, double a1, const char* a2)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_count = 3;
    ++s_calls;
    return 2121.0;
}
const char* sig_2122(const char* a0, double a1, const char* a2)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_count = 3;
    ++s_calls;
    return TextResult("2122");
}
double sig_1221(const char* a0, const char* a1, double a2)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_count = 3;
    ++s_calls;
    return 1221.0;
}
const char* sig_1222(const char* a0, const char* a1, double a2)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_count = 3;
    ++s_calls;
    return TextResult("1222");
}
double sig_2221(const char* a0, const char* a1, const char* a2)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_count = 3;
    ++s_calls;
    return 2221.0;
}
const char* sig_2222(const char* a0, const char* a1, const char* a2)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_count = 3;
    ++s_calls;
    return TextResult("2222");
}
/* The four-argument group follows the same pattern with five digits. The largest value returned,
   22221, is a whole number that a double holds exactly, so tests can compare for equality. */
double sig_11111(double a0, double a1, double a2, double a3)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return 11111.0;
}
const char* sig_11112(double a0, double a1, double a2, double a3)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("11112");
}
double sig_21111(double a0, double a1, double a2, const char* a3)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return 21111.0;
}
const char* sig_21112(double a0, double a1, double a2, const char* a3)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("21112");
}
double sig_12111(double a0, double a1, const char* a2, double a3)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return 12111.0;
}
const char* sig_12112(double a0, double a1, const char* a2, double a3)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("12112");
}
double sig_22111(double a0, double a1, const char* a2, const char* a3)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return 22111.0;
}
/* 22112 reads as a text result, reals in a0 and a1, and texts in a2 and a3, so the body fills
   s_reals[0], s_reals[1], s_texts[2] and s_texts[3]. */
const char* sig_22112(double a0, double a1, const char* a2, const char* a3)
{
    s_reals[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("22112");
}
double sig_11211(double a0, const char* a1, double a2, double a3)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return 11211.0;
}
const char* sig_11212(double a0, const char* a1, double a2, double a3)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("11212");
}
double sig_21211(double a0, const char* a1, double a2, const char* a3)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return 21211.0;
}
const char* sig_21212(double a0, const char* a1, double a2, const char* a3)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("21212");
}
double sig_12211(double a0, const char* a1, const char* a2, double a3)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return 12211.0;
}
const char* sig_12212(double a0, const char* a1, const char* a2, double a3)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("12212");
}
double sig_22211(double a0, const char* a1, const char* a2, const char* a3)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return 22211.0;
}
const char* sig_22212(double a0, const char* a1, const char* a2, const char* a3)
{
    s_reals[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("22212");
}
double sig_11121(const char* a0, double a1, double a2, double a3)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return 11121.0;
}
const char* sig_11122(const char* a0, double a1, double a2, double a3)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("11122");
}
/* The texts sit at both ends with reals between them: slots 0 and 3 of s_texts and slots 1 and 2
   of s_reals. */
double sig_21121(const char* a0, double a1, double a2, const char* a3)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return 21121.0;
}
const char* sig_21122(const char* a0, double a1, double a2, const char* a3)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_reals[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("21122");
}
double sig_12121(const char* a0, double a1, const char* a2, double a3)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return 12121.0;
}
const char* sig_12122(const char* a0, double a1, const char* a2, double a3)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("12122");
}
double sig_22121(const char* a0, double a1, const char* a2, const char* a3)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return 22121.0;
}
const char* sig_22122(const char* a0, double a1, const char* a2, const char* a3)
{
    s_texts[0] = a0;
    s_reals[1] = a1;
    s_texts[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("22122");
}
double sig_11221(const char* a0, const char* a1, double a2, double a3)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return 11221.0;
}
const char* sig_11222(const char* a0, const char* a1, double a2, double a3)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("11222");
}
double sig_21221(const char* a0, const char* a1, double a2, const char* a3)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return 21221.0;
}
const char* sig_21222(const char* a0, const char* a1, double a2, const char* a3)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_reals[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("21222");
}
double sig_12221(const char* a0, const char* a1, const char* a2, double a3)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return 12221.0;
}
const char* sig_12222(const char* a0, const char* a1, const char* a2, double a3)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_reals[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("12222");
}
double sig_22221(const char* a0, const char* a1, const char* a2, const char* a3)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return 22221.0;
}
/* All four arguments are kept as pointers and the result is a pointer into the library's own
   buffer, so the arguments stay the caller's to release, after any reading through testext_text. */
const char* sig_22222(const char* a0, const char* a1, const char* a2, const char* a3)
{
    s_texts[0] = a0;
    s_texts[1] = a1;
    s_texts[2] = a2;
    s_texts[3] = a3;
    s_count = 4;
    ++s_calls;
    return TextResult("22222");
}
/* From five arguments on, only reals are taken, and the number in the name is the argument count,
   not a signature code. The function returns that count as its result. */
double reals_5(double a0, double a1, double a2, double a3, double a4)
{
    /* Gathering the parameters in an array lets a loop copy them in order. The array length, the
       loop bound, the count and the return value must all agree. */
    const double a[] = {a0, a1, a2, a3, a4};
    for (int i = 0; i < 5; ++i) s_reals[i] = a[i];
    s_count = 5;
    ++s_calls;
    return 5.0;
}
/* Records only the count and not the values, so testext_real still shows whatever an earlier call
   or reset left there. Its text is the same for every argument count; testext_count tells them
   apart. */
const char* reals_text_5(double a0, double a1, double a2, double a3, double a4)
{
    (void)a0;
    s_count = 5;
    ++s_calls;
    return TextResult("text");
}
double reals_6(double a0, double a1, double a2, double a3, double a4, double a5)
{
    const double a[] = {a0, a1, a2, a3, a4, a5};
    for (int i = 0; i < 6; ++i) s_reals[i] = a[i];
    s_count = 6;
    ++s_calls;
    return 6.0;
}
const char* reals_text_6(double a0, double a1, double a2, double a3, double a4, double a5)
{
    (void)a0;
    s_count = 6;
    ++s_calls;
    return TextResult("text");
}
double reals_7(double a0, double a1, double a2, double a3, double a4, double a5, double a6)
{
    const double a[] = {a0, a1, a2, a3, a4, a5, a6};
    for (int i = 0; i < 7; ++i) s_reals[i] = a[i];
    s_count = 7;
    ++s_calls;
    return 7.0;
}
const char* reals_text_7(double a0, double a1, double a2, double a3, double a4, double a5, double a6)
{
    (void)a0;
    s_count = 7;
    ++s_calls;
    return TextResult("text");
}
double reals_8(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7)
{
    const double a[] = {a0, a1, a2, a3, a4, a5, a6, a7};
    for (int i = 0; i < 8; ++i) s_reals[i] = a[i];
    s_count = 8;
    ++s_calls;
    return 8.0;
}
const char* reals_text_8(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7)
{
    (void)a0;
    s_count = 8;
    ++s_calls;
    return TextResult("text");
}
/* Where a calling convention passes the first eight floating-point arguments in registers, as
   x86-64 System V does, a8 is the first to travel on the stack. Reading slot 8 back checks that
   path. */
double reals_9(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8)
{
    const double a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8};
    for (int i = 0; i < 9; ++i) s_reals[i] = a[i];
    s_count = 9;
    ++s_calls;
    return 9.0;
}
const char* reals_text_9(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8)
{
    (void)a0;
    s_count = 9;
    ++s_calls;
    return TextResult("text");
}
double reals_10(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9)
{
    const double a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
    for (int i = 0; i < 10; ++i) s_reals[i] = a[i];
    s_count = 10;
    ++s_calls;
    return 10.0;
}
const char* reals_text_10(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9)
{
    (void)a0;
    s_count = 10;
    ++s_calls;
    return TextResult("text");
}
double reals_11(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10)
{
    const double a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    for (int i = 0; i < 11; ++i) s_reals[i] = a[i];
    s_count = 11;
    ++s_calls;
    return 11.0;
}
const char* reals_text_11(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10)
{
    (void)a0;
    s_count = 11;
    ++s_calls;
    return TextResult("text");
}
double reals_12(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11)
{
    const double a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
    for (int i = 0; i < 12; ++i) s_reals[i] = a[i];
    s_count = 12;
    ++s_calls;
    return 12.0;
}
const char* reals_text_12(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11)
{
    (void)a0;
    s_count = 12;
    ++s_calls;
    return TextResult("text");
}
double reals_13(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12)
{
    const double a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    for (int i = 0; i < 13; ++i) s_reals[i] = a[i];
    s_count = 13;
    ++s_calls;
    return 13.0;
}
const char* reals_text_13(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12)
{
    (void)a0;
    s_count = 13;
    ++s_calls;
    return TextResult("text");
}
double reals_14(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13)
{
    const double a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13};
    for (int i = 0; i < 14; ++i) s_reals[i] = a[i];
    s_count = 14;
    ++s_calls;
    return 14.0;
}
const char* reals_text_14(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13)
{
    (void)a0;
    s_count = 14;
    ++s_calls;
    return TextResult("text");
}
double reals_15(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14)
{
    const double a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14};
    for (int i = 0; i < 15; ++i) s_reals[i] = a[i];
    s_count = 15;
    ++s_calls;
    return 15.0;
}
const char* reals_text_15(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14)
{
    (void)a0;
    s_count = 15;
    ++s_calls;
    return TextResult("text");
}
/* Fills s_reals completely, slots 0 to 15. A longer variant would need larger arrays and matching
   bounds in testext_real, testext_text and testext_reset. */
double reals_16(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14, double a15)
{
    const double a[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
    for (int i = 0; i < 16; ++i) s_reals[i] = a[i];
    s_count = 16;
    ++s_calls;
    return 16.0;
}
const char* reals_text_16(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14, double a15)
{
    (void)a0;
    s_count = 16;
    ++s_calls;
    return TextResult("text");
}
/* Returns a null text whatever it is given, and changes neither the count nor the call total, so
   only the result itself shows that it ran. */
const char* testext_null_text(double a) { (void)a; return 0; }
