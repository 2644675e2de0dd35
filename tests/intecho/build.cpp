// SPDX-License-Identifier: MIT
// The build's own facts that only a running intecho shows: its RELRO pages
// read-only after relocation.  (The linkage and the hardening flags are
// tests/elf.cmake's and scripts/test-hardening's.)
#include "harness.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <link.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The pages that path's PT_GNU_RELRO covers in one run of it, checked to be
// read-only; the page number of their end, or 0 where the run gave none.
uintptr_t relro_end_checked(const std::string &path, const ElfW(Phdr) & relro,
                            ElfW(Addr) first_load)
{
    harness::Child child;
    EXPECT_TRUE(child.await_read());
    std::ifstream maps("/proc/" + std::to_string(child.pid()) + "/maps");
    const uintptr_t page = sysconf(_SC_PAGESIZE);
    uintptr_t base = 0;
    uintptr_t start = 0;
    uintptr_t end = 0;
    size_t checked = 0;
    for (std::string line; std::getline(maps, line);) {
        // start-end perms offset device inode path, in hex where a number
        char *at = nullptr;
        const uintptr_t from = std::strtoull(line.c_str(), &at, 16);
        const uintptr_t to = std::strtoull(at + 1, &at, 16);
        const std::string perms(at + 1, 4);
        const unsigned long long offset = std::strtoull(at + 6, nullptr, 16);
        if (line.find('/') == std::string::npos || line.substr(line.find('/')) != path)
            continue;
        if (base == 0 && offset == 0) {
            base = from - (first_load & ~(page - 1));
            start = (base + relro.p_vaddr) & ~(page - 1);
            end = (base + relro.p_vaddr + relro.p_memsz) & ~(page - 1);
        }
        if (base != 0 && from < end && to > start) {
            EXPECT_EQ(perms.find('w'), std::string::npos) << line << ": writable after relocation";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0U) << "no mapping of " << path << " holds its RELRO pages";
    return end / page;
}

// The pages the linker marks read-only after relocation (PT_GNU_RELRO) are
// read-only in the running intecho, whoever protects them: the dynamic
// loader, glibc's static start-up, or intecho itself on musl.  A page
// rounded wrongly shows only where the load address puts the segment's
// end, so runs are made until its end has stood at each of the four
// alignments to two pages' bits, as address space randomization moves it;
// where the addresses do not move (randomization off), eight runs at one.
// Under a wrapper the memory map would be the wrapper's: no run.
TEST(Build, RelroIsReadOnlyInTheRunningProgram)
{
    if (harness::wrapped())
        INTECHO_SKIP() << "the memory map would be the wrapper's";
    char path[PATH_MAX];
    ASSERT_NE(realpath(harness::program().c_str(), path), nullptr) << harness::program();
    const std::vector<ElfW(Phdr)> segments = harness::program_headers(path);
    ASSERT_FALSE(segments.empty()) << path << " is no ELF program";
    ElfW(Phdr) relro{};
    ElfW(Addr) first_load = 0;
    bool loads = false;
    for (const auto &segment : segments) {
        if (segment.p_type == PT_GNU_RELRO)
            relro = segment;
        if (segment.p_type == PT_LOAD && !loads) {
            first_load = segment.p_vaddr;
            loads = true;
        }
    }
    ASSERT_EQ(relro.p_type, ElfW(Word)(PT_GNU_RELRO)) << path << " has no PT_GNU_RELRO";
    std::set<uintptr_t> alignments;
    std::set<uintptr_t> ends;
    int runs = 0;
    for (; runs < 64 && alignments.size() < 4 && !HasFailure(); ++runs) {
        if (runs >= 8 && ends.size() == 1)
            break; // the addresses do not move here
        const uintptr_t end = relro_end_checked(path, relro, first_load);
        alignments.insert(end % 4);
        ends.insert(end);
    }
    (void)std::printf("RELRO checked in %d runs, its end at %zu of 4 alignments\n", runs,
                      alignments.size());
}

} // namespace
