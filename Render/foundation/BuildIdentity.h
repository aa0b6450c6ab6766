// The GNU build-id of a loaded ELF object, read from its note segments in
// memory: what tells two builds of one library apart, whatever their names.
// Header only, for the child's program that does not link the library.
#pragma once

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace Quorvane {
namespace Core {

namespace BuildIdentityDetail {

struct Search {
    uintptr_t address;
    std::string id;
};

inline std::string hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

inline std::string noteId(const unsigned char* at, size_t size, size_t align) {
    const auto pad = [align](size_t n) { return (n + align - 1) & ~(align - 1); };
    while (size >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) header;
        memcpy(&header, at, sizeof(header));
        const size_t name = pad(header.n_namesz), desc = pad(header.n_descsz);
        if (size - sizeof(header) < name || size - sizeof(header) - name < desc) break;
        const unsigned char* nameAt = at + sizeof(header);
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && memcmp(nameAt, "GNU", 4) == 0)
            return hex(nameAt + name, header.n_descsz);
        at += sizeof(header) + name + desc;
        size -= sizeof(header) + name + desc;
    }
    return "";
}

inline int visit(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !holds; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        holds = segment.p_type == PT_LOAD && search->address >= start && search->address - start < segment.p_memsz;
    }
    if (!holds) return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && search->id.empty(); ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) continue;
        search->id = noteId(reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr),
                            segment.p_memsz, segment.p_align == 8 ? 8 : 4);
    }
    return 1;
}

}  // namespace BuildIdentityDetail

// The build-id, in lower-case hex, of the loaded object that holds `address`;
// "" when no object holds it or that object has none.
inline std::string loadedBuildId(const void* address) {
    BuildIdentityDetail::Search search{reinterpret_cast<uintptr_t>(address), std::string()};
    dl_iterate_phdr(BuildIdentityDetail::visit, &search);
    return search.id;
}

}  // namespace Core
}  // namespace Quorvane
