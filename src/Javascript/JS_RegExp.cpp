// RegExp objects of script-object mode: PCRE in its ECMAScript-compatible
// mode, the compiled pattern and its study data held by the object, exec,
// test and toString, and String.prototype.match, replace and search.
// PCRE searches forward from the offset it is given, so one call per search
// finds the next match; an error (a limit reached) ends the search.
#include "Javascript/JS_RegExp.h"

#include <pcre.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Javascript/JS_Array.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_String.h"
#include "Platform/Console.h"

namespace {

// Set by JS_InitRegExp and handed to each object NewRegExp builds, so JS_InitRegExp has to run
// before the first RegExp is made.
BRObjectBase* s_regExpPrototype = nullptr;

// The pattern lives in the object's two owned blocks (freed with free(),
// which is PCRE's allocator).
pcre* CodeOf(BRObjectBase* re) { return reinterpret_cast<pcre*>(re->m_ownedText1); }
// Null when neither the study nor the calloc in NewRegExp gave a block; PCRE takes a null extra
// and then applies its built-in limits.
pcre_extra* ExtraOf(BRObjectBase* re) { return reinterpret_cast<pcre_extra*>(re->m_ownedText2); }

// Codes without a case of their own, a reached match limit among them, get the fallback text;
// search only picks the wording of that fallback.
void LogPcreError(int rc, bool search)
{
    const char* text = search ? "unknown error\n" : "unkown error\n";
    switch (rc) {
    case PCRE_ERROR_NOMEMORY: text = "PCRE_ERROR_NOMEMORY error\n"; break;
    case PCRE_ERROR_UNKNOWN_NODE: text = "PCRE_ERROR_UNKNOWN_NODE error\n"; break;
    case PCRE_ERROR_BADMAGIC: text = "PCRE_ERROR_BADMAGIC error\n"; break;
    case PCRE_ERROR_BADOPTION: text = "PCRE_ERROR_BADOPTION error\n"; break;
    case PCRE_ERROR_NULL: text = "PCRE_ERROR_NULL error\n"; break;
    default: break;
    }
    g_LogConsole.Output("%s", text);
}

// One search from start: the group count (> 0) with the offsets filled, or 0
// when nothing matches (errors are logged and end the search). Offsets of
// groups past the vector read as not taking part.
int Search(BRObjectBase* re, const std::string& subject, int32_t start, std::vector<int>* ovector, bool search = false)
{
    pcre* code = CodeOf(re);
    // A start equal to the length is allowed, since an empty match can sit at the end. One past it
    // gives 0, and the global loops rely on that to stop after stepping over a final empty match.
    if (!code || start < 0 || size_t(start) > subject.size()) return 0;
    int captures = 0;
    pcre_fullinfo(code, ExtraOf(re), PCRE_INFO_CAPTURECOUNT, &captures);
    // PCRE wants three ints per group: the first two thirds take the start and end pairs, the last
    // third is its workspace. With 2 captures that is 9 ints, offsets in 0 to 5. The -1 fill marks
    // groups PCRE leaves unwritten.
    ovector->assign(size_t(captures + 1) * 3, -1);
    const int rc = pcre_exec(code, ExtraOf(re), subject.data(), int(subject.size()), start, 0, ovector->data(),
                             int(ovector->size()));
    if (rc == PCRE_ERROR_NOMATCH) return 0;
    if (rc < 0) {
        LogPcreError(rc, search);
        return 0;
    }
    // The count comes from the pattern, not from rc, which stops at the last group that matched.
    // For (a)|(b) on "a" rc is 2 but 3 is returned, and ov[4] is -1 for the second group.
    return captures + 1;
}

bool Flag(BRObjectBase* re, const char* name)
{
    RValue v;
    SetUndefined(&v);
    JS_GetProperty(re, &v, name);
    const bool b = JS_ToBoolean(&v);
    FreeValue(&v);
    return b;
}

// Script can store any number here, so the result may be negative or past the subject; Search
// answers both with no match.
int32_t LastIndex(BRObjectBase* re)
{
    RValue v;
    SetUndefined(&v);
    JS_GetProperty(re, &v, "lastIndex");
    const int32_t i = BRGetInt32(&v, 1, 0);
    FreeValue(&v);
    return i;
}

void SetLastIndex(BRObjectBase* re, double index)
{
    RValue v;
    SetReal(&v, index);
    // With throwOnFail set, a lastIndex that refuses the write raises a TypeError instead of being
    // skipped. A real owns nothing, so v needs no FreeValue.
    JS_PutProperty(re, &v, "lastIndex", true);
}

std::string Source(BRObjectBase* re)
{
    RValue v;
    // GetPropertyByName gives a view, so v must not be freed here, unlike the owned values in Flag
    // and LastIndex.
    GetPropertyByName(re, &v, "source");
    return v.Kind() == VALUE_STRING && v.pRefString && v.pRefString->text ? v.pRefString->text : "";
}

// Compiles the pattern first and creates the object only afterwards, so a malformed pattern or
// flag leaves no half-built RegExp. A null pObj in the result means a text conversion is
// unwinding; callers must test it before use.
RValue NewRegExp(const RValue* pattern, const RValue* flags)
{
    std::string source, flagText;
    if (pattern->Kind() == VALUE_OBJECT && JS_HasClass(pattern->pObj, "RegExp")) {
        if (flags->Kind() != VALUE_UNDEFINED) JS_ThrowTypeError("flags is not undefined at RegExp construction");
        source = Source(pattern->pObj);
        // The flags are turned back into letters so that a copied RegExp goes through the same
        // parsing below as flags given as text.
        if (Flag(pattern->pObj, "global")) flagText += 'g';
        if (Flag(pattern->pObj, "ignoreCase")) flagText += 'i';
        if (Flag(pattern->pObj, "multiline")) flagText += 'm';
    } else if (pattern->Kind() != VALUE_UNDEFINED) {
        const int s = JS_TextOf(pattern, &source);
        if (s == JS_UNWIND) return JS_ObjectValue(nullptr);
        if (s != JS_OK) JS_ThrowTypeError("Could not convert pattern argument to a string in new RegExp");
    }
    if (flags->Kind() != VALUE_UNDEFINED && !(pattern->Kind() == VALUE_OBJECT && JS_HasClass(pattern->pObj, "RegExp"))) {
        const int s = JS_TextOf(flags, &flagText);
        if (s == JS_UNWIND) return JS_ObjectValue(nullptr);
        if (s != JS_OK) JS_ThrowTypeError("Could not convert flags argument to a string in new RegExp");
    }
    bool g = false, i = false, m = false;
    for (char c : flagText) {
        // Each of g, i and m may occur once: "gi" passes, "gg" and "x" are syntax errors. An
        // unknown letter leaves f null, so the write after the check depends on the throw not
        // returning.
        bool* f = c == 'g' ? &g : c == 'i' ? &i : c == 'm' ? &m : nullptr;
        if (!f || *f) JS_ThrowSyntaxError("malformed flags in RegExp");
        *f = true;
    }
    const char* error = nullptr;
    int errorOffset = 0;
    // Only i and m become PCRE options. The g flag lives on as the "global" property, which the
    // exec, match and replace code reads to decide where to search and whether to repeat.
    int options = PCRE_JAVASCRIPT_COMPAT;
    if (i) options |= PCRE_CASELESS;
    if (m) options |= PCRE_MULTILINE;
    pcre* code = pcre_compile(source.c_str(), options, &error, &errorOffset, nullptr);
    if (!code) JS_ThrowSyntaxError(error ? error : "malformed RegExp");
    pcre_extra* extra = pcre_study(code, 0, &error);
    // pcre_study returns null when it finds nothing that helps, but the limits still need a block
    // to live in. It comes from calloc because the object releases its blocks with free().
    if (!extra) extra = static_cast<pcre_extra*>(calloc(1, sizeof(pcre_extra)));
    if (extra) {
        // PCRE reads the two limit fields only when their flag bits are set; or-ing them in keeps
        // the bits that announce the study data.
        extra->flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
        extra->match_limit = kRegExpMatchLimit;
        extra->match_limit_recursion = kRegExpRecursionLimit;
    }
    BRObjectBase* re = JS_NewPrototypeObject("RegExp", s_regExpPrototype);
    re->m_ownedText1 = reinterpret_cast<char*>(code);
    re->m_ownedText2 = reinterpret_cast<char*>(extra);
    // Adding the members below can allocate, so the object is held until it is complete and
    // returned.
    GCHolderScope holder(re);
    re->AddString("source", source.c_str(), kAttrNone);
    re->AddBool("global", g, kAttrNone);
    re->AddBool("ignoreCase", i, kAttrNone);
    re->AddBool("multiline", m, kAttrNone);
    // The only writable member: script may move the search position, while source and flags stay
    // in step with the compiled pattern.
    re->AddReal("lastIndex", 0.0, RVALUE_FLAG_WRITABLE);
    return JS_ObjectValue(re);
}

void RegExpCall(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RValue re = NewRegExp(JS_Arg(argc, args, 0), JS_Arg(argc, args, 1));
    // On unwinding the object is null and result is left untouched.
    if (re.pObj) JS_SetObjectResult(result, re.pObj);
}

int RegExpConstruct(BRObjectBase*, RValue* result, int argc, RValue* args)
{
    RegExpCall(*result, nullptr, nullptr, argc, args);
    return 0;
}

BRObjectBase* ThisRegExp(BRObjectBase* self)
{
    if (!JS_HasClass(self, "RegExp")) JS_ThrowTypeError("NoMessage");
    return self;
}

// False means only that a script exception is unwinding, and the caller must then return at once;
// a plain conversion failure throws here instead.
bool SubjectText(int32_t argc, RValue* args, std::string* text)
{
    const int s = JS_TextOf(JS_Arg(argc, args, 0), text);
    if (s == JS_UNWIND) return false;
    if (s != JS_OK) JS_ThrowTypeError("Could not convert pattern argument to a string in new RegExp");
    return true;
}

// The exec result array of one match.
RValue MatchArray(const std::string& subject, const std::vector<int>& ov, int groups)
{
    RValue out;
    SetUndefined(&out);
    JSArray_Create(&out, uint32_t(groups));
    GCHolderScope holder(out.pObj);
    BRObjectBase* store = JSArray_StoreOf(out.pObj);
    for (int g = 0; g < groups; ++g) {
        RValue v;
        SetUndefined(&v);
        // A group that took no part keeps v undefined. For (a)|(b) on "xa" the offsets are
        // 1,2,1,2,-1,-1, which gives the elements "a", "a" and undefined, with index 1.
        if (ov[size_t(2 * g)] >= 0) {
            v.pRefString = RefString::Create(subject.data() + ov[size_t(2 * g)], ov[size_t(2 * g + 1)] - ov[size_t(2 * g)]);
            v.kind = VALUE_STRING;
        }
        JSArray_StoreElement(store, uint32_t(g), &v);
        store->m_slots[g].flags = kAttrAll;
        FreeValue(&v);
    }
    // A byte offset into the subject, as PCRE reports it.
    out.pObj->AddReal("index", double(ov[0]), kAttrAll);
    out.pObj->AddString("input", subject.c_str(), kAttrAll);
    return out;
}

// exec: the result array, or null (lastIndex written either way).
void Exec(RValue& result, BRObjectBase* re, const std::string& subject)
{
    GCHolderScope holder(re);
    // Without the global flag lastIndex is ignored as a start, though it is still written below.
    const int32_t start = Flag(re, "global") ? LastIndex(re) : 0;
    std::vector<int> ov;
    const int groups = Search(re, subject, start, &ov);
    if (groups > 0) {
        SetLastIndex(re, ov[1]);
        RValue out = MatchArray(subject, ov, groups);
        FreeValue(&result);
        // Ownership of the array moves into result, so out is not freed.
        result = out;
        return;
    }
    // Going back to 0 lets a loop of exec calls on a global RegExp start over after its null.
    SetLastIndex(re, 0);
    FreeValue(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_NULL;
}

void RegExpExec(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* re = ThisRegExp(self);
    std::string subject;
    if (!SubjectText(argc, args, &subject)) return;
    Exec(result, re, subject);
}

void RegExpTest(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* re = ThisRegExp(self);
    std::string subject;
    if (!SubjectText(argc, args, &subject)) return;
    const int32_t start = Flag(re, "global") ? LastIndex(re) : 0;
    std::vector<int> ov;
    JS_SetBoolResult(result, Search(re, subject, start, &ov) > 0);
}

void RegExpToString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    BRObjectBase* re = ThisRegExp(self);
    std::string t = "/" + Source(re) + "/";
    // The letters come out in the fixed order g, i, m, however they were given: flags "mig" print
    // as "/a/gim".
    if (Flag(re, "global")) t += 'g';
    if (Flag(re, "ignoreCase")) t += 'i';
    if (Flag(re, "multiline")) t += 'm';
    JS_SetStringResult(result, t);
}

// The argument as a RegExp object (one made from it when it is none).
BRObjectBase* PatternArgument(int32_t argc, RValue* args)
{
    const RValue* p = JS_Arg(argc, args, 0);
    // A RegExp argument is used itself, not copied, so lastIndex writes by the caller show on the
    // script's object. A newly made one is referenced by nothing else, and the caller must hold
    // it.
    if (p->Kind() == VALUE_OBJECT && JS_HasClass(p->pObj, "RegExp")) return p->pObj;
    RValue undef;
    SetUndefined(&undef);
    return NewRegExp(p, &undef).pObj;
}

bool ThisText(BRObjectBase* self, std::string* text)
{
    const int s = JS_SelfText(self, text);
    if (s == JS_UNWIND) return false;
    if (s != JS_OK) JS_ThrowTypeError("NoMessage");
    return true;
}

} // namespace

void JS_StringSearch(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string s;
    if (!ThisText(self, &s)) return;
    BRObjectBase* re = PatternArgument(argc, args);
    if (!re) {
        JS_SetNumberResult(result, -1);
        return;
    }
    GCHolderScope holder(re);
    std::vector<int> ov;
    // Searches from 0 whatever the global flag and lastIndex say, and does not write lastIndex.
    JS_SetNumberResult(result, Search(re, s, 0, &ov, true) > 0 ? double(ov[0]) : -1.0);
}

void JS_StringMatch(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string s;
    if (!ThisText(self, &s)) return;
    BRObjectBase* re = PatternArgument(argc, args);
    if (!re) {
        FreeAndUndefine(&result);
        return;
    }
    GCHolderScope holder(re);
    if (!Flag(re, "global")) {
        Exec(result, re, s);
        return;
    }
    SetLastIndex(re, 0);
    RValue out;
    SetUndefined(&out);
    JSArray_Create(&out, 0);
    GCHolderScope holdOut(out.pObj);
    BRObjectBase* store = JSArray_StoreOf(out.pObj);
    uint32_t n = 0;
    int32_t previous = 0;
    for (;;) {
        const int32_t start = LastIndex(re);
        std::vector<int> ov;
        if (Search(re, s, start, &ov) <= 0) {
            SetLastIndex(re, 0);
            break;
        }
        int32_t thisIndex = ov[1];
        // An empty match where the previous one ended would be found again for ever, so the
        // position moves one on. An empty pattern on "ab" matches at 0, 1 and 2; then lastIndex is
        // 3, past the length, and Search ends the loop with three empty strings.
        if (thisIndex == previous) {
            ++thisIndex;
            previous = thisIndex;
        } else {
            previous = thisIndex;
        }
        SetLastIndex(re, thisIndex);
        RValue v;
        v.pRefString = RefString::Create(s.data() + ov[0], ov[1] - ov[0]);
        v.flags = 0;
        v.kind = VALUE_STRING;
        JSArray_StoreElement(store, n, &v);
        store->m_slots[n++].flags = kAttrAll;
        FreeValue(&v);
    }
    FreeValue(&result);
    // No match yields null rather than an empty array.
    if (n == 0) {
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_NULL;
        return;
    }
    result = out;
}

void JS_StringReplace(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string s;
    if (!ThisText(self, &s)) return;
    const RValue* searchValue = JS_Arg(argc, args, 0);
    const RValue* replaceValue = JS_Arg(argc, args, 1);
    const bool isFunction = JS_IsFunctionObject(replaceValue);
    // Held because the function is not used until the replacement is built, after all the
    // searching.
    GCHolderScope holdFunction(isFunction ? replaceValue->pObj : nullptr);
    std::string replaceText;
    if (!isFunction) {
        const int st = JS_TextOf(replaceValue, &replaceText);
        if (st == JS_UNWIND) return;
        if (st != JS_OK) JS_ThrowTypeError("NoMessage");
    }
    // Matches are collected first and the text is built from them afterwards, so building the
    // replacement cannot disturb the search loop.
    std::vector<JSMatchRecord> records;
    if (searchValue->Kind() == VALUE_OBJECT && JS_HasClass(searchValue->pObj, "RegExp")) {
        BRObjectBase* re = searchValue->pObj;
        GCHolderScope holder(re);
        std::vector<int> ov;
        if (Flag(re, "global")) {
            SetLastIndex(re, 0);
            int32_t start = 0;
            // Every match is replaced, however many there are.
            for (;;) {
                const int groups = Search(re, s, start, &ov);
                if (groups <= 0) {
                    SetLastIndex(re, 0);
                    break;
                }
                SetLastIndex(re, ov[1]);
                // Keeps the offset pairs and drops PCRE's workspace: with one capture, the first 4
                // of 6 ints.
                records.push_back({std::vector<int32_t>(ov.begin(), ov.begin() + 2 * groups)});
                // Past an empty match, so that none is found (and replaced) twice.
                start = ov[1] == ov[0] ? ov[1] + 1 : ov[1];
            }
        } else {
            const int groups = Search(re, s, 0, &ov);
            SetLastIndex(re, groups > 0 ? ov[1] : 0);
            if (groups > 0) records.push_back({std::vector<int32_t>(ov.begin(), ov.begin() + 2 * groups)});
        }
    } else {
        std::string t;
        const int st = JS_TextOf(searchValue, &t);
        if (st == JS_UNWIND) return;
        if (st != JS_OK) JS_ThrowTypeError("NoMessage");
        // A text pattern replaces its first occurrence only; an empty one is found at 0, so the
        // replacement goes in front.
        const size_t at = s.find(t);
        if (at != std::string::npos) {
            if (isFunction) {
                records.push_back({{int32_t(at), int32_t(at + t.size())}});
            } else {
                // The text pattern knows no groups: $1 and the like stay as they are.
                std::string out = s.substr(0, at);
                // Expands $$, $&, $' and $` directly. Replacing "-" in "a-b" by "[$&$$$1]" gives
                // "a[-$$1]b". A lone $ at the end is copied as it is.
                for (size_t i = 0; i < replaceText.size(); ++i) {
                    const char c = replaceText[i];
                    if (c != '$' || i + 1 == replaceText.size()) {
                        out.push_back(c);
                        continue;
                    }
                    const char d = replaceText[++i];
                    if (d == '$') out.push_back('$');
                    else if (d == '&') out += t;
                    else if (d == '\'') out.append(s, at + t.size(), std::string::npos);
                    else if (d == '`') out.append(s, 0, at);
                    else {
                        out.push_back('$');
                        out.push_back(d);
                    }
                }
                out.append(s, at + t.size(), std::string::npos);
                JS_SetStringResult(result, out);
                return;
            }
        }
    }
    // Nothing matched: the text unchanged.
    if (records.empty()) {
        JS_SetStringResult(result, s);
        return;
    }
    std::string out;
    out.reserve(s.size());
    // False leaves result unwritten.
    if (!JS_BuildReplacement(&out, isFunction, replaceValue, replaceText, s, records)) return;
    JS_SetStringResult(result, out);
}

// p is where the current piece begins and q where the next search starts; q runs ahead of p only
// while matches are being passed over. The limit is tested after a piece is stored, so it is
// expected to be at least 1.
void JS_SplitByRegExp(BRObjectBase* array, BRObjectBase* re, const std::string& s, uint32_t limit)
{
    GCHolderScope holder(re);
    BRObjectBase* store = JSArray_StoreOf(array);
    uint32_t count = 0;
    auto add = [&](const char* p, size_t n) {
        RValue v;
        v.pRefString = RefString::Create(p, int32_t(n));
        v.flags = 0;
        v.kind = VALUE_STRING;
        JSArray_StoreElement(store, count++, &v);
        FreeValue(&v);
    };
    std::vector<int> ov;
    if (s.empty()) {
        // An empty text gives one empty piece, or none at all when the pattern matches the empty
        // text.
        if (Search(re, s, 0, &ov) <= 0) add("", 0);
        return;
    }
    size_t p = 0, q = 0;
    while (q < s.size()) {
        const int groups = Search(re, s, int32_t(q), &ov);
        if (groups <= 0) break;  // no match from q: none further on either
        const size_t e = size_t(ov[1]);
        // A match at the very end splits nothing off.
        if (e == p || size_t(ov[0]) >= s.size()) {
            // An empty match at p would cut off an empty piece and never advance. With an empty
            // pattern on "ab", the match at 0 is skipped, the one at 1 yields "a", the next at 1
            // is skipped, and the tail gives "b".
            ++q;
            continue;
        }
        add(s.data() + p, size_t(ov[0]) - p);
        if (count >= limit) return;
        // Captured groups go between the pieces: "a1b" split by (\d) gives "a", "1", "b". Groups
        // that took no part add an empty string.
        for (int g = 1; g < groups; ++g) {
            if (ov[size_t(2 * g)] >= 0) add(s.data() + ov[size_t(2 * g)], size_t(ov[size_t(2 * g + 1)] - ov[size_t(2 * g)]));
            else add("", 0);
            if (count >= limit) return;
        }
        p = q = e;
    }
    // Needs no limit check, since reaching the limit has already returned above.
    add(s.data() + p, s.size() - p);
}

// Needs g_JSObjectPrototype and g_GlobalObject in place. The prototype and constructor are held
// until they are linked to each other and to the global object.
void JS_InitRegExp()
{
    BRObjectBase* proto = JS_NewPrototypeObject("RegExp", g_JSObjectPrototype);
    GCHolderScope holder(proto);
    s_regExpPrototype = proto;
    JS_AddMethod(proto, "toString", RegExpToString, 0);
    JS_AddMethod(proto, "exec", RegExpExec, 1);
    JS_AddMethod(proto, "test", RegExpTest, 1);
    CScriptRef* ctor = JS_NewNativeFunction(RegExpCall, 2, RegExpConstruct);
    GCHolderScope holdCtor(ctor);
    proto->AddObject("constructor", ctor, kAttrNone);
    JS_SetConstructorPrototype(ctor, proto, kAttrMethod);
    g_GlobalObject->AddObject("RegExp", ctor, kAttrNone);
}
