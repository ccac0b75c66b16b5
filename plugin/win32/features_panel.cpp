// The processor features panel: CPUID at start-up, the register-pane rows and the heading colour.
#include <cpuid.h>
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "panel.h"
#include "processor_features.h"

namespace marlowick::win32 {

namespace {

const Plugin* features_plugin;
FeaturePanel panel{ProcessorFeatures{}};

// True when the ID bit of EFLAGS can be changed, that is, when CPUID exists. EFLAGS is put back.
bool id_bit_flips() {
    uint32_t before;
    uint32_t after;
    asm volatile(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl $0x200000, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"
        "popfl"
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
    return ((before ^ after) & 0x200000u) != 0;
}

// Leaves that the processor does not report as present are not read and stay 0.
CpuidReadings read_cpuid() {
    CpuidReadings readings;
    readings.id_bit_flips = id_bit_flips();
    if (!readings.id_bit_flips) {
        return readings;
    }
    unsigned eax, ebx, ecx, edx;
    __cpuid(0, eax, ebx, ecx, edx);
    const unsigned highest = eax;
    readings.vendor_ebx = ebx;
    readings.vendor_edx = edx;
    readings.vendor_ecx = ecx;
    if (highest >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        readings.leaf1_ecx = ecx;
        readings.leaf1_edx = edx;
    }
    __cpuid(0x80000000u, eax, ebx, ecx, edx);
    if (eax >= 0x80000001u && eax <= 0x8000FFFFu) {
        __cpuid(0x80000001u, eax, ebx, ecx, edx);
        readings.extended1_edx = edx;
    }
    return readings;
}

// The host's register-pane line routine as this host build has it when its patched jump is
// taken, and so what features_row_hook below relies on; another host build changes only this
// block:
// - a standard EBP frame: EBP and ESP, ESI and EDI belong to the host routine;
// - the line number is the 32-bit local at [ebp-4];
// - the text buffer is the routine's first argument, at [ebp+8];
// - a pointer to the line's attribute word is its second argument, at [ebp+0Ch];
// - after a written line the host resumes at slot 7 with the text length in EBX; after any
//   other line it resumes at slot 6 with every register and flag as it was at the jump.
constexpr int kFrameLine = -4;
constexpr int kFrameText = 8;
constexpr int kFrameAttribute = 12;

// features_row_hook: keeps the flags and every register, passes the frame and the place of the
// saved EBX to marlowick_features_row_step, and returns into the host at the address that the
// step gives, over a stack slot reserved for it, so that ESP is as it was at the jump.
asm(R"(
    .text
    .globl _marlowick_features_row_hook
_marlowick_features_row_hook:
    subl $4, %esp                 /* room for the resume address */
    pushfl
    pushal                        /* EDI ESI EBP ESP EBX EDX ECX EAX, from ESP up */
    leal 16(%esp), %eax           /* the saved EBX: the text length goes there */
    pushl %eax
    pushl %ebp                    /* the host routine's frame */
    call _marlowick_features_row_step
    addl $8, %esp
    movl %eax, 36(%esp)           /* above the 32 bytes of PUSHAL and the 4 of PUSHFL */
    popal
    popfl
    ret
)");

template <typename T>
T frame_value(const uint8_t* frame, int offset) {
    T value;
    std::memcpy(&value, frame + offset, sizeof value);
    return value;
}

using PrintRoutine = int(__cdecl*)(char* dest, const char* format, ...);

}  // namespace

void bind_features(const Plugin& plugin) { features_plugin = &plugin; }

void detect_processor_features() { panel = FeaturePanel(features_from_cpuid(read_cpuid())); }

}  // namespace marlowick::win32

using namespace marlowick;
using namespace marlowick::win32;

extern "C" {

// Called by features_row_hook with the host routine's frame and the place of the saved EBX.
// Prints a panel line and returns slot 7, or returns slot 6 for a line the host keeps.
__attribute__((force_align_arg_pointer))
uint32_t __cdecl marlowick_features_row_step(const uint8_t* frame, uint32_t* length_register) {
    const HostSlots& slots = features_plugin->slots;
    const FeaturesRow row = features_row(panel, frame_value<int32_t>(frame, kFrameLine));
    if (!row.handled) {
        return slots[SLOT_ROW_UNHANDLED];
    }
    const auto print = reinterpret_cast<PrintRoutine>(uintptr_t{slots[SLOT_PRINT_ROUTINE]});
    const int length = print(frame_value<char*>(frame, kFrameText), row.text);
    *frame_value<uint32_t*>(frame, kFrameAttribute) = row.attribute;
    *length_register = static_cast<uint32_t>(length);
    return slots[SLOT_ROW_WRITTEN];
}

BOOL WINAPI marlowick_draw_text_hook(HDC device, int x, int y, UINT options, const RECT* rectangle,
                                     LPCSTR text, UINT count, const INT* spacing) {
    if (is_features_heading(text, count)) {
        SetTextColor(device, FEATURES_HEADING_COLOUR);
    }
    return ExtTextOutA(device, x, y, options, rectangle, text, count, spacing);
}

}  // extern "C"
