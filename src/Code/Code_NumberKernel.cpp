// The registry of number kernels and the call handlers that run them on the
// stack in place of the built-in's full call.
#include "Code/Code_NumberKernel.h"

#include <vector>

#include "Code/VM_ExecInline.h"
#include "Code/VM_Stack.h"

using namespace vmstack;

namespace {

// One registration: a kernel keyed by the built-in's body and its argument count, plus the
// optional plain function of the same arithmetic. f1 is filled only in one-argument entries and f2
// only in two-argument ones, so both start null.
struct KernelBinding {
    BuiltinFunction function;
    int32_t argc;
    NumberKernel kernel;
    NumberFunction1 f1;
    NumberFunction2 f2;
};

std::vector<KernelBinding>& Bindings()
{
    // Built on the first call, so a registration that runs during static initialisation of another
    // file still finds a constructed vector.
    static std::vector<KernelBinding> bindings;
    return bindings;
}

KernelBinding* BindingOf(BuiltinFunction function, int32_t argc)
{
    for (KernelBinding& b : Bindings())
        if (b.function == function && b.argc == argc) return &b;
    return nullptr;
}

} // namespace

void RegisterNumberKernel(BuiltinFunction function, int32_t argc, NumberKernel kernel)
{
    // The first registration for a body and count wins; a repeat, or a count outside 1 to
    // kMaxKernelArgs, is dropped silently.
    if (argc < 1 || argc > kMaxKernelArgs || BindingOf(function, argc)) return;
    Bindings().push_back({function, argc, kernel, nullptr, nullptr});
}

BuiltinFunction g_ArrayLengthFunction = nullptr;

void RegisterArrayLengthFunction(BuiltinFunction function) { g_ArrayLengthFunction = function; }

void RegisterNumberFunction(BuiltinFunction function, NumberFunction1 f)
{
    // Attaches only to an existing entry, so the kernel of that argument count must be registered
    // first; otherwise the function is ignored.
    if (KernelBinding* b = BindingOf(function, 1)) b->f1 = f;
}

void RegisterNumberFunction(BuiltinFunction function, NumberFunction2 f)
{
    if (KernelBinding* b = BindingOf(function, 2)) b->f2 = f;
}

NumberKernel FindNumberKernel(int32_t id, int32_t argc)
{
    if (id < 0 || id >= g_BuiltinFunctionCount) return nullptr;
    return NumberKernelOf(g_BuiltinFunctions[id].function, argc);
}

NumberKernel NumberKernelOf(BuiltinFunction function, int32_t argc)
{
    const KernelBinding* b = BindingOf(function, argc);
    return b ? b->kernel : nullptr;
}

NumberFunction1 NumberFunction1Of(BuiltinFunction function)
{
    const KernelBinding* b = BindingOf(function, 1);
    return b ? b->f1 : nullptr;
}

NumberFunction2 NumberFunction2Of(BuiltinFunction function)
{
    const KernelBinding* b = BindingOf(function, 2);
    return b ? b->f2 : nullptr;
}

namespace vmexec {

NumberKernelSlot* g_NumberKernelSlots = nullptr;
uint32_t g_NumberKernelSlotCount = 0;

namespace {

std::vector<NumberKernelSlot> s_slots;

// call.i of a kernel with N arguments: reals in, a real out, nothing to free.
template <int N>
void* DoCallNumber(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    double x[N];
    for (int i = 0; i < N; ++i) {
        // Nothing on the stack has been written yet, so the full call sees the arguments exactly
        // as they were pushed.
        if (__builtin_expect(KindAt(sp + 16 * i) != VALUE_REAL, 0)) return DoCallBuiltinDirect(w, spv, operand, ctxv);
        x[i] = D(sp + 16 * i);
    }
    const NumberKernel kernel = NumberKernelAt(U32(operand), N);
    double r;
    if (__builtin_expect(!kernel || !kernel(x, &r), 0)) return DoCallBuiltinDirect(w, spv, operand, ctxv);
    // The result replaces the last argument's entry and the others are popped. With N = 3 the
    // reals lie at sp, sp + 16 and sp + 32, and the new top is sp + 32.
    uint8_t* out = sp + 16 * (N - 1);
    PutReal(out, r);
    return out;
}

} // namespace

VMHandler NumberCallHandler(uint32_t w, const uint8_t* operand)
{
    const int32_t id = I32(operand);
    const int32_t argc = int32_t(vm::ArgCount(w));
    if (argc < 1 || argc > kMaxKernelArgs || !FindNumberKernel(id, argc)) return nullptr;
    // Sized for the whole built-in table, and the published pointer and count are refreshed
    // together because resizing may move the storage.
    if (s_slots.size() < size_t(g_BuiltinFunctionCount)) {
        s_slots.resize(size_t(g_BuiltinFunctionCount), NumberKernelSlot{});
        g_NumberKernelSlots = s_slots.data();
        g_NumberKernelSlotCount = uint32_t(s_slots.size());
    }
    NumberKernelSlot& slot = s_slots[size_t(id)];
    const BuiltinFunction body = g_BuiltinFunctions[id].function;
    slot.function = body;
    // Every argument count is filled, not just this call's, because the slot belongs to the id and
    // other calls may pass a different count.
    for (int32_t n = 1; n <= kMaxKernelArgs; ++n) slot.kernels[n - 1] = NumberKernelOf(body, n);
    slot.f1 = NumberFunction1Of(body);
    slot.f2 = NumberFunction2Of(body);
    switch (argc) {
    case 1: return DoCallNumber<1>;
    case 2: return DoCallNumber<2>;
    case 3: return DoCallNumber<3>;
    // argc was checked to lie in 1 to 4 above, so only 4 reaches this.
    default: return DoCallNumber<4>;
    }
}

} // namespace vmexec
