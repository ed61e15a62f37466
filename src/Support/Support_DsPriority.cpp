// Priority-queue storage, its removals and text, and the heap index that
// answers minimum and maximum without a scan when every priority is a plain
// number.
#include "Support/Support_DsPriority.h"

#include <cmath>
#include <vector>

#include "Code/Code_GC.h"
#include "IO/CStream.h"

namespace {
// Keeps script priority-queue entries in two parallel slot arrays, one of values and one of
// priorities, packed from slot 0. Queries for the lowest or highest entry first try a heap built
// on demand, and fall back to a linear scan when a priority is not a plain number or near ties
// leave the heap's answer uncertain. Edits must update the slots, the count of non-plain
// priorities and each built heap together, because the heaps refer to entries by slot number.
// Replacing the contents drops the heaps, and a later query builds them again.
constexpr int32_t kPriorityTag = 503;
// Entries of the top cluster the index inspects before it hands the question
// to the scan (many priorities within the precision of the extreme one).
constexpr int32_t kClusterLimit = 64;

// NaN is excluded because it is neither below nor above another number, so the heaps could not
// order it. One priority that fails this test sends both queries to ScanFor.
bool PlainNumber(const RValue* v) { return v->Kind() == VALUE_REAL && !std::isnan(v->val); }
} // namespace

void DsPriority_Install()
{
    DsRegisterMarkValues(DsType::Priority, [](void* s) { static_cast<CDS_Priority*>(s)->MarkValues(); });
}

// Two binary heaps (lowest first, highest first) over (priority, entry), each
// built when first asked for and then kept in step with every edit. The scan
// takes the first entry in storage order among those that compare equal to
// its candidate; when no priority lies within the precision of the extreme
// one except exact copies of it, that is the heap's top (ties by entry), and
// otherwise the scan itself answers.
class DsPriorityIndex {
public:
    struct Node {
        double key;
        int32_t entry;
    };
    // For each live entry e, nodes[pos[e]].entry == e, which lets Erase, SetKey and Renumber find
    // a node without a search. Erase does not shorten pos, so its tail can hold stale numbers.
    struct Heap {
        int32_t sign = 1;  // 1 lowest first, -1 highest first
        bool built = false;
        std::vector<Node> nodes;
        std::vector<int32_t> pos;  // entry -> node

        bool Before(const Node& a, const Node& b) const
        {
            if (a.key != b.key) return sign > 0 ? a.key < b.key : a.key > b.key;
            // Breaking ties by entry puts the earliest of several exact copies on top for either
            // sign, which is the one the scan would pick.
            return a.entry < b.entry;
        }
        void Place(size_t i, const Node& n)
        {
            nodes[i] = n;
            pos[static_cast<size_t>(n.entry)] = static_cast<int32_t>(i);
        }
        void SiftUp(size_t i)
        {
            const Node n = nodes[i];
            while (i > 0) {
                const size_t parent = (i - 1) / 2;
                if (!Before(n, nodes[parent])) break;
                Place(i, nodes[parent]);
                i = parent;
            }
            Place(i, n);
        }
        void SiftDown(size_t i)
        {
            const Node n = nodes[i];
            const size_t size = nodes.size();
            for (;;) {
                size_t child = 2 * i + 1;
                if (child >= size) break;
                if (child + 1 < size && Before(nodes[child + 1], nodes[child])) ++child;
                if (!Before(nodes[child], n)) break;
                Place(i, nodes[child]);
                i = child;
            }
            Place(i, n);
        }
        void Build(const RValue* priorities, int32_t count)
        {
            nodes.resize(static_cast<size_t>(count));
            pos.resize(static_cast<size_t>(count));
            for (int32_t e = 0; e < count; ++e) Place(static_cast<size_t>(e), Node{priorities[e].val, e});
            // Sifting starts at the last node that has a child and works back to the root: with 5
            // nodes it handles 1, then 0. Each subtree is already a heap when its parent is
            // reached.
            for (size_t i = nodes.size() / 2; i-- > 0;) SiftDown(i);
            built = true;
        }
        void Push(double key, int32_t entry)
        {
            if (pos.size() <= static_cast<size_t>(entry)) pos.resize(static_cast<size_t>(entry) + 1);
            nodes.push_back(Node{key, entry});
            SiftUp(nodes.size() - 1);
        }
        void Fix(size_t i)
        {
            const int32_t entry = nodes[i].entry;
            // A changed node may have to move either way. SiftUp may already have moved it, so
            // SiftDown starts from the position looked up again through pos; at most one of the
            // two moves anything.
            SiftUp(i);
            SiftDown(static_cast<size_t>(pos[static_cast<size_t>(entry)]));
        }
        void Erase(int32_t entry)
        {
            const size_t i = static_cast<size_t>(pos[static_cast<size_t>(entry)]);
            const Node last = nodes.back();
            nodes.pop_back();
            // When the erased node was the last one, popping it is enough, and index i no longer
            // exists.
            if (i == nodes.size()) return;
            Place(i, last);
            // The node that fills the hole comes from another branch, so it may belong above or
            // below this position.
            Fix(i);
        }
        // Entry from becomes entry to (the last entry moving into a hole).
        void Renumber(int32_t from, int32_t to)
        {
            const size_t i = static_cast<size_t>(pos[static_cast<size_t>(from)]);
            nodes[i].entry = to;
            pos[static_cast<size_t>(to)] = static_cast<int32_t>(i);
            // The new number must be lower than the old one, as in Remove. A lower entry can only
            // win ties it lost before, so the node never needs to sink.
            SiftUp(i);
        }
        void SetKey(int32_t entry, double key)
        {
            const size_t i = static_cast<size_t>(pos[static_cast<size_t>(entry)]);
            nodes[i].key = key;
            Fix(i);
        }
        // The top entry when the scan would choose it, else -1.
        int32_t Top(double epsilon) const
        {
            // Walks down from the root through exact copies of the top key. A child beyond the
            // precision ends its branch, since its descendants lie no closer. With precision 0.1,
            // lowest-first keys 1, 1, 3 give the earlier entry of the two 1s, while 1, 1, 1.05
            // give -1. The heap must not be empty.
            const double top = nodes[0].key;
            size_t stack[kClusterLimit];
            int32_t depth = 0, visited = 0;
            stack[depth++] = 0;
            while (depth > 0) {
                const size_t i = stack[--depth];
                const double key = nodes[i].key;
                if (key != top) {
                    const double d = sign > 0 ? key - top : top - key;
                    if (d > epsilon) continue;
                    return -1;  // a near tie: only the scan knows
                }
                if (++visited > kClusterLimit) return -1;
                for (size_t c = 2 * i + 1; c <= 2 * i + 2 && c < nodes.size(); ++c) {
                    if (depth == kClusterLimit) return -1;
                    stack[depth++] = c;
                }
            }
            return nodes[0].entry;
        }
    };

    Heap heaps[2];  // [0] lowest first, [1] highest first

    DsPriorityIndex() { heaps[1].sign = -1; }
};

CDS_Priority::~CDS_Priority()
{
    delete m_index;
    DsFreeValues(m_values, m_valueCapacity);
    DsFreeValues(m_priorities, m_priorityCapacity);
    DsDetachProxy(&m_proxy);
}

bool CDS_Priority::Grow(int32_t capacity)
{
    // Each capacity is recorded right after its own array is resized, so if the second resize
    // fails, both figures still match their blocks. Add therefore tests both capacities.
    if (!DsResizeValues(&m_values, m_valueCapacity, capacity)) return false;
    m_valueCapacity = capacity;
    if (!DsResizeValues(&m_priorities, m_priorityCapacity, capacity)) return false;
    m_priorityCapacity = capacity;
    return true;
}

void CDS_Priority::Add(const RValue* value, const RValue* priority)
{
    if (m_count >= m_valueCapacity || m_count >= m_priorityCapacity) {
        // 16 slots while small, then doubling, so that adding stays
        // amortised constant time in large queues.
        const int32_t step = m_valueCapacity > 127 ? m_valueCapacity : 16;
        // From 112 slots the step is 16 and gives 128; from 128 the step is 128 and gives 256. If
        // growing fails, no entry is added.
        if (!Grow(m_count + step)) return;
    }
    DsAttachProxyFor(&m_proxy, DsType::Priority, this, priority);
    DsStoreValue(&m_proxy, DsType::Priority, this, &m_values[m_count], value);
    DsStoreValue(&m_proxy, DsType::Priority, this, &m_priorities[m_count], priority);
    const int32_t entry = m_count++;
    // The index exists only while m_nonNumbers is 0, so the first priority it cannot order
    // discards it.
    if (!PlainNumber(priority)) {
        ++m_nonNumbers;
        delete m_index;
        m_index = nullptr;
    } else if (m_index) {
        // A heap not yet built is skipped, because Build will read this entry from the slots.
        for (auto& heap : m_index->heaps)
            if (heap.built) heap.Push(priority->val, entry);
    }
}

int32_t CDS_Priority::FindValue(const RValue* value) const
{
    const double epsilon = DsPrecision();
    for (int32_t i = 0; i < m_count; ++i)
        if (CompareValues(&m_values[i], value, epsilon) == 0) return i;
    return -1;
}

void CDS_Priority::ChangePriority(int32_t entry, const RValue* priority)
{
    // Counted before the store overwrites the old priority. Plain to non-plain adds 1, the reverse
    // subtracts 1, and no change of class adds 0. The entry must be a valid slot, so a -1 from
    // FindValue must not be passed on.
    m_nonNumbers += (PlainNumber(&m_priorities[entry]) ? 0 : -1) + (PlainNumber(priority) ? 0 : 1);
    DsStoreValue(&m_proxy, DsType::Priority, this, &m_priorities[entry], priority);
    if (!m_index) return;
    if (m_nonNumbers > 0) {
        delete m_index;
        m_index = nullptr;
        return;
    }
    for (auto& heap : m_index->heaps)
        if (heap.built) heap.SetKey(entry, priority->val);
}

// Sign 1 looks for the lowest and -1 for the highest. The strict test keeps the earlier entry on a
// tie: with precision 0.1, priorities 1.0, 0.95, 0.8 keep entry 0 at the second step and move to
// entry 2 at the third. The queue must hold an entry, as both callers check.
int32_t CDS_Priority::ScanFor(int32_t sign) const
{
    const double epsilon = DsPrecision();
    int32_t candidate = 0;
    for (int32_t i = 1; i < m_count; ++i)
        if (CompareValues(&m_priorities[i], &m_priorities[candidate], epsilon) * sign < 0) candidate = i;
    return candidate;
}

int32_t CDS_Priority::FindMin()
{
    if (m_count == 0) return -1;
    if (m_nonNumbers == 0) {
        if (!m_index) m_index = new DsPriorityIndex;
        auto& heap = m_index->heaps[0];
        if (!heap.built) heap.Build(m_priorities, m_count);
        const int32_t top = heap.Top(DsPrecision());
        // A -1 from Top means near ties or too many copies, and the scan below then decides.
        if (top >= 0) return top;
    }
    return ScanFor(1);
}

int32_t CDS_Priority::FindMax()
{
    if (m_count == 0) return -1;
    if (m_nonNumbers == 0) {
        if (!m_index) m_index = new DsPriorityIndex;
        auto& heap = m_index->heaps[1];
        if (!heap.built) heap.Build(m_priorities, m_count);
        const int32_t top = heap.Top(DsPrecision());
        if (top >= 0) return top;
    }
    return ScanFor(-1);
}

void CDS_Priority::Remove(int32_t entry, RValue* taken)
{
    if (entry < 0 || entry >= m_count) return;
    // The heaps drop the entry first, while its number still refers to the slot being removed.
    if (m_index)
        for (auto& heap : m_index->heaps)
            if (heap.built) heap.Erase(entry);
    // Tested before the priority is freed, since the test reads the slot.
    if (!PlainNumber(&m_priorities[entry])) --m_nonNumbers;
    if (taken) {
        FreeValue(taken);
        *taken = m_values[entry];
    } else {
        FreeValue(&m_values[entry]);
    }
    FreeValue(&m_priorities[entry]);
    const int32_t last = --m_count;
    if (entry != last) {
        // Removing entry 1 of 5 moves entry 4 into slot 1. The plain copy hands over ownership, so
        // the old last slot is reset below without being freed; freeing it would release contents
        // that slot 1 now holds.
        m_values[entry] = m_values[last];
        m_priorities[entry] = m_priorities[last];
        if (m_index)
            for (auto& heap : m_index->heaps)
                if (heap.built) heap.Renumber(last, entry);
    }
    SetReal(&m_values[last], 0.0);
    SetReal(&m_priorities[last], 0.0);
}

void CDS_Priority::Clear()
{
    delete m_index;
    m_index = nullptr;
    m_nonNumbers = 0;
    DsFreeValues(m_values, m_valueCapacity);
    DsFreeValues(m_priorities, m_priorityCapacity);
    m_values = m_priorities = nullptr;
    m_count = m_valueCapacity = m_priorityCapacity = 0;
    DsDetachProxy(&m_proxy);
}

void CDS_Priority::Assign(const CDS_Priority& source)
{
    if (&source == this) return;
    DsAttachProxyLike(&m_proxy, DsType::Priority, this, source.m_proxy);
    DS_GCProxy* proxy = m_proxy;
    m_proxy = nullptr;  // kept across the clear
    Clear();
    m_proxy = proxy;
    // If either resize fails, m_count is still 0 from Clear and the queue stays empty.
    if (!DsResizeValues(&m_values, 0, source.m_valueCapacity)) return;
    m_valueCapacity = source.m_valueCapacity;
    if (!DsResizeValues(&m_priorities, 0, source.m_priorityCapacity)) return;
    m_priorityCapacity = source.m_priorityCapacity;
    DsStoreScope scope(m_proxy);
    for (int32_t i = 0; i < m_valueCapacity; ++i) AssignValue(&m_values[i], &source.m_values[i]);
    for (int32_t i = 0; i < m_priorityCapacity; ++i) AssignValue(&m_priorities[i], &source.m_priorities[i]);
    m_count = source.m_count;
    m_nonNumbers = source.m_nonNumbers;
}

void CDS_Priority::WriteText(RValue* result) const
{
    CStream s;
    DsBeginText(&s, kPriorityTag);
    s.WriteInteger(m_count);
    // The text holds the count, then the priorities, then the values; the two passes of ReadText
    // depend on this order.
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_priorities[i]);
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_values[i]);
    DsFinishText(&s, result);
}

void CDS_Priority::ReadText(const char* text, bool legacy)
{
    CStream s;
    const int32_t layout = DsOpenText(&s, text, kPriorityTag - 3, legacy);
    if (layout < 0) return;
    Clear();
    const int32_t count = s.ReadInteger();
    // Priorities and values: two values of at least 4 bytes per entry.
    if (!DsCountFits(&s, 2 * static_cast<int64_t>(count)) || !Grow(count)) return;
    RValue v;
    SetUndefined(&v);
    for (int32_t pass = 0; pass < 2; ++pass) {
        RValue* slots = pass == 0 ? m_priorities : m_values;
        for (int32_t i = 0; i < count; ++i) {
            if (!ReadValue(&v, &s, static_cast<DsLayout>(layout))) {
                Clear();  // a malformed text leaves the queue empty
                return;
            }
            DsStoreValue(&m_proxy, DsType::Priority, this, &slots[i], &v);
        }
    }
    FreeValue(&v);
    // Set only after both passes, so a partly read queue never reports entries.
    m_count = count;
    for (int32_t i = 0; i < count; ++i) m_nonNumbers += PlainNumber(&m_priorities[i]) ? 0 : 1;
}

void CDS_Priority::MarkValues() const
{
    // Marks the whole capacity rather than m_count slots, because Assign and ReadText fill slots
    // while m_count is still 0.
    for (int32_t i = 0; i < m_valueCapacity; ++i) MarkValue(&m_values[i]);
    for (int32_t i = 0; i < m_priorityCapacity; ++i) MarkValue(&m_priorities[i]);
}
