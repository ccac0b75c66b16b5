// Loading the plug-in: what it tells the host, what it changes in the host's code, and that the
// host goes on working afterwards.
#include <cstring>
#include <set>

#include "host.h"

namespace {

// The part that a build's missing signature costs, as the plug-in's log line names it.
const char* part_without(int slot) {
    // Slots 0 to 4, 5 to 8, 9 and the rest each stand for one part, so slot 7 gives "processor
    // features panel". A slot of -1, meaning nothing is missing, would also fall through to "pane
    // refresh", so callers must rule it out first.
    if (slot >= 0 && slot <= 4) {
        return "disassembly hook";
    }
    if (slot >= 5 && slot <= 8) {
        return "processor features panel";
    }
    return slot == 9 ? "features heading colour" : "pane refresh";
}

// A branch whose 32-bit displacement the plug-in redirects. The displacement starts
// `displacement_at` bytes into the instruction, after the opcode: 1 for the two calls, 2 for the
// jump.
struct PatchedSite {
    const uint8_t* site;
    size_t displacement_at;
    bool missing;  // this build lacks a signature the site's part needs
};

std::vector<PatchedSite> patched_sites() {
    const int missing = host_missing_slot;
    // Slot 10, the pane refresh, has no branch of its own here: with it missing, as with -1, all
    // three sites still count as patched.
    return {{host_site_disasm_call, 1, missing >= 0 && missing <= 4},
            {host_site_features_jump, 2, missing >= 5 && missing <= 8},
            {host_site_draw_call, 1, missing == 9}};
}

// A module handle is the address the image is mapped at, so the size is read from the PE headers
// in memory. The headers are taken as 32-bit ones.
uint32_t image_size(HMODULE module) {
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

DWORD protection_at(const void* address) {
    MEMORY_BASIC_INFORMATION information;
    VirtualQuery(address, &information, sizeof information);
    return information.Protect;
}

}  // namespace

HOST_SCENARIO(startup) {
    using host::startup;
    host::expect_eq(startup.name, "Marlowick", "plug-in name");
    host::expect_eq(startup.data_result, 110, "interface version");
    host::expect_eq(startup.init_result, 0, "start-up result");
    host::expect_eq(startup.menu_result, 1, "menu result");
    host::expect_eq(startup.menu,
                    "0 Enable/Disable GlobalDisasm   Ctrl+W,1 Enable/Disable LocalDisasm   "
                    "Ctrl+X,2 Options,3 About",
                    "main menu");
    // The buffer is filled beforehand so that a menu text written for origin 1 would show up in
    // the second check.
    char other[64] = "unchanged";
    host::expect_eq(startup.plugin.menu(1, other, nullptr), 1, "menu of another window");
    host::expect_eq(other, "unchanged", "menu of another window");

    const std::vector<std::string>& log = host::log_lines;
    std::string all;
    for (const std::string& line : log) {
        all += " [" + line + "]";
    }
    // With a start position of 0, rfind can match only at the beginning of the line, so text after
    // the banner's prefix is accepted.
    host::expect_true(!log.empty() && log[0].rfind("Marlowick 2.1 (using Vorlane 3)", 0) == 0,
                      "the banner opens the log");
    if (host_missing_slot < 0) {
        host::expect_eq(static_cast<int64_t>(log.size()), 2, "log lines" + all);
    } else {
        host::expect_eq(static_cast<int64_t>(log.size()), 3, "log lines" + all);
        // The count is tested again because log[2] would be read past the end if the line had not
        // been written.
        host::expect_eq(log.size() == 3 ? log[2] : "",
                        std::string("Marlowick: host code not recognised, skipped: ") +
                            part_without(host_missing_slot),
                        "what was skipped");
    }
}

// Exactly the three branch displacements change, each now leading into the plug-in.
HOST_SCENARIO(patched_sites) {
    // The copy taken before loading and the live code are compared at equal offsets from
    // host_code_begin.
    const std::vector<uint8_t>& before = host::startup.code_before;
    const uint8_t* now = host_code_begin;
    std::set<size_t> allowed;
    const auto* plugin_base = reinterpret_cast<const uint8_t*>(host::startup.module);
    const uint8_t* plugin_end = plugin_base + image_size(host::startup.module);
    for (const PatchedSite& patched : patched_sites()) {
        const size_t offset = static_cast<size_t>(patched.site - host_code_begin);
        const uint8_t* word = patched.site + patched.displacement_at;
        int32_t displacement;
        std::memcpy(&displacement, word, 4);
        // A near branch counts from the end of its displacement word, hence the 4. The word is
        // copied out because it need not be aligned.
        const uint8_t* target = word + 4 + displacement;
        if (patched.missing) {
            // A skipped site adds nothing to `allowed`, so the byte comparison below covers its
            // whole instruction as well.
            host::expect_true(std::memcmp(word, &before[offset + patched.displacement_at], 4) == 0,
                              "a site whose part was skipped stays as it was");
            continue;
        }
        host::expect_true(target >= plugin_base && target < plugin_end,
                          "a patched branch leads into the plug-in");
        // Only the four displacement bytes may differ, not the opcode: a jump at offset 0x200
        // allows 0x202 to 0x205.
        for (size_t i = 0; i < 4; ++i) {
            allowed.insert(offset + patched.displacement_at + i);
        }
    }
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != now[i] && allowed.count(i) == 0) {
            host::fail("host code changed at offset " + std::to_string(i));
        }
    }
}

// The patches leave the host's data writable and its code as protected as before, and the
// redirected drawing branch still draws.
HOST_SCENARIO(host_data_writable) {
    const DWORD data = protection_at(&host_paint_address);
    // Windows reports writable image data as write-copy until the process first writes to the
    // page, and as read-write afterwards, so both are accepted.
    host::expect_true(data == PAGE_READWRITE || data == PAGE_WRITECOPY,
                      "host data protection " + std::to_string(data));
    host::expect_eq(protection_at(host_code_begin), PAGE_EXECUTE_READ, "host code protection");
    // The variable is written directly and read back through the host's own code, then returned to
    // 0 before the host goes on.
    host_option = 0x5A5A;
    host::expect_eq(host_option_flags(1), 0x5A5A, "a host variable written after start-up");
    host_option = 0;
    host_check_selection();

    // The register pane's lines after the patch: the features_panel scenario.
    const HDC device = CreateCompatibleDC(nullptr);
    host::expect_true(host_draw_line(device, 0, 0, "text", 4) != FALSE, "the drawing call draws");
    DeleteDC(device);
}

HOST_SCENARIO(image_large) {
    const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
    host::expect_true(image_size(GetModuleHandleA(nullptr)) >= 0xE9000, "host image size");
    // The end of the code is measured from the image base, since the window's limit of 0xE8000 is
    // an offset into the image.
    host::expect_true(host_code_end - base < 0xE8000, "host code inside the search window");
}

// The counterpart of image_large: this whole image is shorter than the 0xE8000 window, so a search
// of that fixed length would run past its end.
HOST_SCENARIO(image_small) {
    host::expect_true(image_size(GetModuleHandleA(nullptr)) < 0xE8000, "host image size");
}
