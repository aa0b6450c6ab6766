/*
 * Builds the bytes of a small ELF image in memory: file header, one program header per segment,
 * then the caller's tail. Segment offsets are stored as given, so a test can describe data that is
 * not there.
 */
#include "ElfFixtures.h"

#include <elf.h>

#include <cstring>

namespace qvtest {

std::string elfProgram(const std::vector<ElfSegment>& segments, const std::string& tail, uint64_t tableOffset,
                       uint16_t entrySize) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    // tableOffset and entrySize change only what the header claims; the entries still follow it
    // directly, 56 bytes each. With two segments the tail starts at 64 + 2 * 56 = 176.
    header.e_phoff = tableOffset;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = entrySize;
    header.e_phnum = static_cast<uint16_t>(segments.size());
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof(header));
    for (const ElfSegment& s : segments) {
        Elf64_Phdr entry{};
        entry.p_type = s.type;
        entry.p_flags = PF_R;
        entry.p_offset = s.offset;
        entry.p_filesz = s.size;
        entry.p_memsz = s.size;
        entry.p_align = 1;
        bytes.append(reinterpret_cast<const char*>(&entry), sizeof(entry));
    }
    return bytes + tail;
}

}  // namespace qvtest
