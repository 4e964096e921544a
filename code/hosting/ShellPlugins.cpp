// The choice of a shell's sub-plug-in by name or ID, and the answer to audioMasterCurrentId of
// the load in progress on each thread.
#include "ShellPlugins.h"

#include "Vst2Plugin.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The innermost shell load in progress on this thread, or null.
thread_local const nuv::CShellLoadScope* tShellLoad = nullptr;

// The loop stops at the first difference or at the end of the shorter text, so the last test
// accepts only two texts that ended together: "Syn" against "Synth" compares 0 with 't' and fails.
// The casts keep negative char values away from tolower, which is undefined for them.
bool SameIgnoringCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// How many of `plugins` match `name` by `same`, and the ID of the last one.
template <typename Same>
size_t CountMatches(const std::vector<SShellPlugin>& plugins, const char* name, Same same,
                    VstInt32& id)
{
    size_t count = 0;
    for (const SShellPlugin& plugin : plugins)
    {
        if (!same(plugin.szName, name)) continue;
        ++count;
        id = plugin.iId;
    }
    return count;
}
} // namespace

namespace nuv
{
CShellLoadScope::CShellLoadScope(const CVst2Host* host, const CVst2Plugin* plugin, VstInt32 id)
    : m_pHost(host), m_pPlugin(plugin), m_iId(id), m_pOuter(tShellLoad), m_bMarks(id != 0)
{
    // A scope with ID 0 leaves the thread's mark alone, so an enclosing load keeps answering.
    // Marking scopes must end in reverse order on the thread that made them, since each puts back
    // the one it found.
    if (m_bMarks) tShellLoad = this;
}

CShellLoadScope::~CShellLoadScope()
{
    if (m_bMarks) tShellLoad = m_pOuter;
}

bool ShellIdAsked(const CVst2Host* host, const AEffect* effect, VstIntPtr& id)
{
    const CShellLoadScope* load = tShellLoad;
    if (!load) return false;
    // A host missing on either side is not held against the load, but a given effect must be the
    // very one the loading plug-in holds.
    if (host && load->m_pHost && host != load->m_pHost) return false;
    if (effect && (!load->m_pPlugin || effect != load->m_pPlugin->m_pEffect)) return false;
    id = load->m_iId;
    return true;
}

EShellMatch FindShellPlugin(const std::vector<SShellPlugin>& plugins, const char* name,
                            VstInt32& id)
{
    if (!name) return EShellMatch::None;
    VstInt32 found = 0;
    size_t count = CountMatches(
        plugins, name, [](const char* a, const char* b) { return strcmp(a, b) == 0; }, found);
    // Case is ignored only when no exact match exists: with "Lead" and "LEAD" listed, "Lead" finds
    // one, while "lead" finds two and is ambiguous.
    if (count == 0) count = CountMatches(plugins, name, SameIgnoringCase, found);
    if (count == 0) return EShellMatch::None;
    if (count > 1) return EShellMatch::Ambiguous;
    id = found;
    return EShellMatch::Found;
}

// A text can give both readings, the four-character code first: "1234" gives 0x31323334
// (825373492), then 1234.
size_t ShellIdCandidates(const char* text, VstInt32 ids[2])
{
    if (!text) return 0;
    size_t count = 0;
    auto add = [&](unsigned long long value)
    {
        // Values above 2147483647 become negative IDs with the same 32 bits.
        if (value != 0 && value <= 0xffffffffULL)
            ids[count++] = static_cast<VstInt32>(static_cast<uint32_t>(value));
    };
    const size_t length = strnlen(text, 16);
    if (length == 4)
    {
        unsigned long long code = 0;
        for (size_t i = 0; i < 4; ++i)
            code = code << 8 | static_cast<unsigned char>(text[i]);
        add(code);
    }
    const bool hex = length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    const size_t numberLength = strnlen(digits, 16);
    // Ten decimal digits cannot overflow strtoull, and add drops what exceeds 32 bits. Checking
    // each character also refuses the signs and spaces strtoull would accept.
    bool number = numberLength > 0 && numberLength <= (hex ? 8u : 10u);
    for (size_t i = 0; number && i < numberLength; ++i)
        number = hex ? isxdigit(static_cast<unsigned char>(digits[i])) != 0
                     : isdigit(static_cast<unsigned char>(digits[i])) != 0;
    if (number) add(strtoull(digits, nullptr, hex ? 16 : 10));
    return count;
}

void DescribeShellId(VstInt32 id, char* text, size_t capacity)
{
    const uint32_t bits = static_cast<uint32_t>(id);
    char code[5] = {};
    bool printable = true;
    for (int i = 0; i < 4; ++i)
    {
        // Highest byte first, the order in which ShellIdCandidates packs a code.
        code[i] = static_cast<char>(bits >> (24 - 8 * i) & 0xff);
        printable = printable && isprint(static_cast<unsigned char>(code[i]));
    }
    if (printable)
        snprintf(text, capacity, "'%s' (%u)", code, bits);
    else
        snprintf(text, capacity, "%u", bits);
}
} // namespace nuv
