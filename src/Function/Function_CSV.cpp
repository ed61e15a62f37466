// CSV into grids: the row count, the cutting into lines, the quoting rules of
// a line, and the load_csv binding over the save and bundle areas.
#include "Function/Function_CSV.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_DsGrid.h"

namespace {

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

// Every CR and LF counts a row, and so does the end, except while a CR has
// been seen with no other character since: CR LF ends one row, LF LF two.
int64_t CountRows(std::string_view text)
{
    int64_t rows = 0;
    bool afterCR = false;
    for (const char c : text) {
        if (IsBreak(c)) {
            if (!afterCR) ++rows;
            if (c == '\r') afterCR = true;
        } else {
            afterCR = false;
        }
    }
    if (!afterCR) ++rows;
    return rows;
}

// Runs of characters other than CR and LF, plus one empty line when the text
// ends with a break and the rows counted outnumber the lines.
std::vector<std::string_view> CutLines(std::string_view text, int64_t rows)
{
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsBreak(text[at])) ++at;
        const size_t start = at;
        while (at < text.size() && !IsBreak(text[at])) ++at;
        if (at > start) lines.push_back(text.substr(start, at - start));
    }
    if (!text.empty() && IsBreak(text.back()) && static_cast<int64_t>(lines.size()) < rows) lines.emplace_back();
    return lines;
}

// The fields of one line. A quote opens a section at the start of a field,
// closes it before a comma or the line's end; any other quote pairs up with
// the next one (the pairing runs across the fields of the line) and each pair
// gives one quote.
std::vector<std::string> SplitFields(std::string_view line)
{
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false, fieldStart = true, halfPair = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            if (fieldStart && !quoted) {
                quoted = true;
            } else if (quoted && (i + 1 == line.size() || line[i + 1] == ',')) {
                quoted = false;
            } else {
                if (halfPair) field.push_back('"');
                halfPair = !halfPair;
            }
        } else if (c == ',' && !quoted) {
            fields.push_back(std::move(field));
            field.clear();
            fieldStart = true;
            continue;
        } else {
            field.push_back(c);
        }
        fieldStart = false;
    }
    fields.push_back(std::move(field));
    return fields;
}

} // namespace

int32_t CreateGridFromCSV(const char* text, int64_t length)
{
    const std::string_view all(text, static_cast<size_t>(std::max<int64_t>(length, 0)));
    const int64_t rows = CountRows(all);
    const std::vector<std::string_view> lines = CutLines(all, rows);
    const size_t columns = lines.empty() ? 1 : SplitFields(lines[0]).size();
    const int32_t handle = CreateDsGrid(static_cast<int32_t>(std::min<size_t>(columns, INT32_MAX)),
                                        static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX)));
    CDS_Grid* grid = g_DsGridPool.Find(handle);
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::vector<std::string> fields = SplitFields(lines[k]);
        for (size_t j = 0; j < fields.size(); ++j) {
            if (!grid->Contains(static_cast<int64_t>(j), static_cast<int64_t>(k))) break;
            RValue value;
            InitValueString(&value, fields[j].c_str());
            grid->SetCell(static_cast<int32_t>(j), static_cast<int32_t>(k), &value);
            FreeValue(&value);
        }
    }
    return handle;
}

int32_t LoadCSV(const char* name)
{
    int32_t size = 0;
    char* text = nullptr;
    if (SaveFileExists(name))
        text = ReadSaveFile(name, &size);
    else if (BundleFileExists(name))
        text = ReadBundleFile(name, &size);
    if (!text) return -1;
    // The text ends at its first NUL byte, as the whole-file reader terminates it.
    const int64_t length = static_cast<int64_t>(strnlen(text, static_cast<size_t>(std::max(size, 0))));
    const int32_t handle = length > 0 ? CreateGridFromCSV(text, length) : -1;
    MemoryManager::Free(text);
    return handle;
}

void F_LoadCSV(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (argc < 1 || args[0].Kind() != VALUE_STRING) {
        RaiseError("load_csv - parameter should be a filename");
        return;
    }
    const char* name = args[0].pRefString && args[0].pRefString->text ? args[0].pRefString->text : "";
    SetReal(&result, LoadCSV(name));
}
