// The global-marker table: which variable ids read and write the global
// object from built-in scope, as saved games carry it.
#include "Code/Variable_Marks.h"

#include <cstring>

#include "Code/Code_Variable.h"
#include "Platform/MemoryManager.h"

namespace {
// With no table s_length is 0, so the range tests below fail before a null pointer is indexed.
uint8_t* s_marks = nullptr;
int32_t s_length = 0;
constexpr int32_t kInitialLength = 10000;
} // namespace

void Variable_InitGlobalMarks()
{
    Variable_FreeGlobalMarks();
    s_marks = static_cast<uint8_t*>(BR_ALLOC(kInitialLength));
    s_length = kInitialLength;
}

bool Variable_IsMarkedGlobal(int32_t id)
{
    // Widened to 64 bits so that an id far below the base cannot overflow the subtraction. Id
    // 100,003 gives entry 3; an id outside the table reads as unmarked.
    const int64_t k = int64_t(id) - kVariableSlotBase;
    return k >= 0 && k < s_length && s_marks[k] != 0;
}

void Variable_MarkGlobal(int32_t id, bool marked)
{
    const int64_t k = int64_t(id) - kVariableSlotBase;
    if (k >= 0 && k < s_length) s_marks[k] = marked ? 1 : 0;
}

const uint8_t* Variable_GlobalMarks(int32_t* length)
{
    *length = s_length;
    return s_marks;
}

void Variable_SetGlobalMarks(const uint8_t* bytes, int32_t length)
{
    // The old table is freed first, so bytes must not point into it. Null or empty input leaves no
    // table, and every id then reads as unmarked.
    Variable_FreeGlobalMarks();
    if (length <= 0 || !bytes) return;
    s_marks = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(length)));
    memcpy(s_marks, bytes, static_cast<size_t>(length));
    s_length = length;
}

void Variable_FreeGlobalMarks()
{
    MemoryManager::Free(s_marks);
    s_marks = nullptr;
    s_length = 0;
}
