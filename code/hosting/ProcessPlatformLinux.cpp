// Linux numbers the main thread with the process's own id, and the dynamic loader lists the
// writable segments of every loaded object.
#include "ProcessPlatform.h"

#include <cstdint>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

bool nuv::OnMainThread()
{
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

namespace
{
int FindInWritableSegment(struct dl_phdr_info* info, size_t, void* data)
{
    const uintptr_t address = *static_cast<const uintptr_t*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_W)) continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (address >= start && address - start < segment.p_memsz) return 1;
    }
    return 0;
}
} // namespace

bool nuv::InStaticStorage(const void* object)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(object);
    return dl_iterate_phdr(&FindInWritableSegment, &address) != 0;
}
