/* SPDX-License-Identifier: MIT */
/*
 * Read-only after relocation, for programs linked statically with musl: a
 * dynamic loader makes a program's PT_GNU_RELRO pages read-only once it
 * has relocated them, and so does glibc's static start-up, but musl's
 * static start-up leaves them writable (readelf still shows the segment).
 * They are made read-only here, before main, once musl has relocated the
 * program; the link binds everything at once, so nothing writes to them
 * later.
 */
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/mman.h>

static int protect(struct dl_phdr_info *info, size_t size, void *data)
{
    const uintptr_t page = getauxval(AT_PAGESZ);
    (void)size;
    (void)data;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
        if (segment->p_type != PT_GNU_RELRO)
            continue;
        /* As a loader does: whole pages, the last one only if it ends there. */
        const uintptr_t start = (info->dlpi_addr + segment->p_vaddr) & ~(page - 1);
        const uintptr_t end = (info->dlpi_addr + segment->p_vaddr + segment->p_memsz) & ~(page - 1);
        if (end > start)
            (void)mprotect((void *)start, end - start, PROT_READ);
    }
    return 1; /* the program itself comes first, and is all there is */
}

__attribute__((constructor)) static void protect_relro(void)
{
    (void)dl_iterate_phdr(protect, NULL);
}
