// The global object: made when the package's VARI chunk is read, with the
// root container that keeps live instances.
#include "Room/Room_Services.h"

#include <algorithm>

#include "Code/Code_GC.h"
#include "Code/Code_Package.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Code/Variable_Table.h"

// The global object: a plain struct with a fixed slot per global and
// instance variable of the VARI header, held as a root from then on.
bool VARI_MakeGlobalObject(PackageView& view, uint32_t offset, uint32_t length)
{
    if (g_GlobalObject) return true;
    uint32_t slots = 0;
    if (g_Package.newCodeFormat && length >= 8) slots = std::max(view.U32(offset), view.U32(offset + 4));
    if (slots > view.Size()) ThrowPackageError("chunk VARI: variable counts do not fit the package");
    g_GlobalObject = AllocObject(slots, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
    AddToRememberedSet(&g_GCGenerations[GC_NUM_GENERATIONS - 1], g_GlobalObject);
    // Live instances hang off the root container, so the step's collections keep them.
    if (!g_ObjectContainer) {
        g_ObjectContainer = new GCObjectContainer();
        AddToRememberedSet(&g_GCGenerations[GC_NUM_GENERATIONS - 1], g_ObjectContainer);
    }
    return true;
}
