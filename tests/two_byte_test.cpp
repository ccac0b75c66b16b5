// Two-byte general-purpose, system and virtual-machine instructions: texts and lengths, the
// structured record (implicit operands, categories, branch kinds, flag effects, lock) and the
// behaviour at the byte limit.
#include <gtest/gtest.h>

#include <vector>

#include "decode_helpers.h"
#include "flag_effects.h"

namespace {

using vorlane_test::decode;
using vorlane_test::Decoded;
using vorlane_test::DecodeInput;

constexpr uint32_t k32 = 32;
constexpr uint32_t k64 = 64;
constexpr int32_t kInvalid = -1;

Decoded decode_in(const std::vector<uint8_t>& bytes, uint32_t arch) {
    uint64_t origin = arch == k64 ? 0x140001000ull : 0x401000ull;
    return decode(DecodeInput{bytes, arch, SYNTAX_MASM, origin});
}

// ---- Text and length ---------------------------------------------------------------------

struct TextCase {
    std::vector<uint8_t> bytes;
    uint32_t arch;
    const char* text;
    int32_t result;
};

// clang-format off
const std::vector<TextCase> kTextCases = {
    // Group 0F 01: selection by reg, then mod, then r/m.
    {{0x0F, 0x01, 0xC8}, k32, "monitor ", 3},
    {{0x0F, 0x01, 0xC9}, k32, "mwait ", 3},
    {{0x0F, 0x01, 0xCA}, k32, "clac ", 3},
    {{0x0F, 0x01, 0xC1}, k32, "vmcall ", 3},
    {{0x0F, 0x01, 0xC0}, k32, "enclv ", 3},
    {{0x0F, 0x01, 0xD0}, k32, "xgetbv ", 3},
    {{0x0F, 0x01, 0xD1}, k32, "xsetbv ", 3},
    {{0x0F, 0x01, 0xD8}, k32, "vmrun ", 3},
    {{0x0F, 0x01, 0xDE}, k32, "skinit ", 3},
    {{0x0F, 0x01, 0xDF}, k32, "invlpga ", 3},
    {{0x0F, 0x01, 0xF8}, k64, "swapgs ", 3},
    {{0x0F, 0x01, 0xF8}, k32, "??? ", kInvalid},
    {{0x0F, 0x01, 0xF9}, k64, "rdtscp ", 3},
    {{0x0F, 0x01, 0xF9}, k32, "rdtscp ", 3},
    {{0x0F, 0x01, 0xFA}, k64, "monitorx ", 3},
    {{0x0F, 0x01, 0xC7}, k32, "??? ", kInvalid},
    // smsw stores into a register at the operand size; lmsw always loads a word.
    {{0x0F, 0x01, 0xE0}, k32, "smsw eax", 3},
    {{0x66, 0x0F, 0x01, 0xE1}, k32, "smsw cx", 4},
    {{0x48, 0x0F, 0x01, 0xE0}, k64, "smsw rax", 4},
    {{0x0F, 0x01, 0xF0}, k32, "lmsw ax", 3},
    {{0x48, 0x0F, 0x01, 0xF3}, k64, "lmsw bx", 4},
    {{0x0F, 0x01, 0xE8}, k32, "serialize ", 3},
    {{0x0F, 0x01, 0xE9}, k32, "??? ", kInvalid},
    {{0x0F, 0x01, 0x00}, k32, "sgdt fword ptr [eax]", 3},
    {{0x0F, 0x01, 0x4B, 0x10}, k32, "sidt fword ptr [ebx+10h]", 4},
    {{0x0F, 0x01, 0x10}, k32, "lgdt fword ptr [eax]", 3},
    {{0x0F, 0x01, 0x18}, k32, "lidt fword ptr [eax]", 3},
    {{0x0F, 0x01, 0x20}, k32, "smsw word ptr [eax]", 3},
    {{0x0F, 0x01, 0x28}, k32, "??? ", kInvalid},
    {{0x0F, 0x01, 0x30}, k32, "lmsw word ptr [eax]", 3},
    {{0x0F, 0x01, 0x38}, k32, "invlpg byte ptr [eax]", 3},
    {{0x0F, 0x01, 0x3D, 0x78, 0x56, 0x34, 0x12}, k32, "invlpg byte ptr [12345678h]", 7},
    // Group 0F 00: 16-bit register operands, 64-bit for the stores under REX.W.
    {{0x0F, 0x00, 0xC0}, k32, "sldt ax", 3},
    {{0x48, 0x0F, 0x00, 0xC0}, k64, "sldt rax", 4},
    {{0x48, 0x0F, 0x00, 0x00}, k64, "sldt word ptr [rax]", 4},
    {{0x0F, 0x00, 0xC9}, k32, "str cx", 3},
    {{0x48, 0x0F, 0x00, 0xD0}, k64, "lldt ax", 4},
    {{0x0F, 0x00, 0x18}, k32, "ltr word ptr [eax]", 3},
    {{0x0F, 0x00, 0x20}, k32, "verr word ptr [eax]", 3},
    {{0x0F, 0x00, 0xE8}, k32, "verw ax", 3},
    {{0x0F, 0x00, 0x30}, k32, "??? ", kInvalid},
    {{0x0F, 0x00, 0xF8}, k32, "??? ", kInvalid},
    // The fast system calls in both modes; the rest have no operands in the text.
    {{0x0F, 0x05}, k32, "syscall ", 2},
    {{0x0F, 0x05}, k64, "syscall ", 2},
    {{0x48, 0x0F, 0x05}, k64, "syscall ", 3},
    {{0x0F, 0x07}, k32, "sysret ", 2},
    {{0x48, 0x0F, 0x07}, k64, "sysret ", 3},
    {{0x0F, 0x06}, k32, "clts ", 2},
    {{0x0F, 0x0B}, k32, "ud2 ", 2},
    {{0x0F, 0xB9, 0xC1}, k32, "ud1 eax , ecx", 3},
    {{0x0F, 0x0E}, k32, "femms ", 2},
    {{0x0F, 0x32}, k32, "rdmsr ", 2},
    {{0x0F, 0x34}, k64, "sysenter ", 2},
    {{0x0F, 0xA2}, k32, "cpuid ", 2},
    {{0x0F, 0xAA}, k32, "rsm ", 2},
    // Control and debug registers: register operands only.
    {{0x0F, 0x20, 0xC0}, k32, "mov eax , cr0", 3},
    {{0x0F, 0x22, 0xD8}, k32, "mov cr3 , eax", 3},
    {{0x0F, 0x21, 0xC1}, k32, "mov ecx , dr0", 3},
    {{0x0F, 0x23, 0xF8}, k32, "mov dr7 , eax", 3},
    {{0x44, 0x0F, 0x20, 0xC0}, k64, "mov rax , cr8", 4},
    {{0x48, 0x0F, 0x22, 0xE0}, k64, "mov cr4 , rax", 4},
    // Every ModRM byte is the register form: no address, no displacement.
    {{0x0F, 0x20, 0x00}, k32, "mov eax , cr0", 3},
    {{0x0F, 0x23, 0x38}, k32, "mov dr7 , eax", 3},
    {{0x0F, 0x20, 0x85, 0x00}, k32, "mov ebp , cr0", 3},
    {{0x66, 0x0F, 0x20, 0xC0}, k32, "mov eax , cr0", 4},
    // In 64-bit mode the general register is 64-bit with or without REX.W.
    {{0x0F, 0x22, 0xC0}, k64, "mov cr0 , rax", 3},
    {{0x0F, 0x23, 0x31}, k64, "mov dr6 , rcx", 3},
    {{0x41, 0x0F, 0x20, 0xD9}, k64, "mov r9 , cr3", 4},
    // Double shifts: an eight-digit count or cl as the third operand.
    {{0x0F, 0xAD, 0xC3}, k32, "shrd ebx , eax , cl", 3},
    {{0x0F, 0xAC, 0xC3, 0x05}, k32, "shrd ebx , eax , 00000005h", 4},
    {{0x0F, 0xA4, 0x43, 0x08, 0x1F}, k32, "shld dword ptr [ebx+08h] , eax , 0000001Fh", 5},
    {{0x66, 0x0F, 0xA5, 0xD8}, k32, "shld ax , bx , cl", 4},
    // Conditional moves and sets take their names from the condition table.
    {{0x0F, 0x40, 0xC1}, k32, "cmovo eax , ecx", 3},
    {{0x0F, 0x44, 0xC1}, k32, "cmove eax , ecx", 3},
    {{0x0F, 0x47, 0xC1}, k32, "cmovnbe eax , ecx", 3},
    {{0x0F, 0x4E, 0x03}, k32, "cmovle eax , dword ptr [ebx]", 3},
    {{0x48, 0x0F, 0x4F, 0xC1}, k64, "cmovnle rax , rcx", 4},
    {{0x0F, 0x90, 0xC0}, k32, "seto al", 3},
    {{0x0F, 0x94, 0xC0}, k32, "sete al", 3},
    {{0x0F, 0x97, 0xC4}, k32, "setnbe ah", 3},
    {{0x0F, 0x9F, 0x00}, k32, "setnle byte ptr [eax]", 3},
    {{0x40, 0x0F, 0x95, 0xC6}, k64, "setne sil", 4},
    {{0x41, 0x0F, 0x9C, 0xC0}, k64, "setl r8L", 4},
    // Bit tests, scans, exchanges and extensions.
    {{0x0F, 0xA3, 0xC8}, k32, "bt eax , ecx", 3},
    {{0x0F, 0xAB, 0x08}, k32, "bts dword ptr [eax] , ecx", 3},
    {{0x0F, 0xB3, 0xC8}, k32, "btr eax , ecx", 3},
    {{0x0F, 0xBB, 0xC8}, k32, "btc eax , ecx", 3},
    {{0x0F, 0xBA, 0xE0, 0x05}, k32, "bt eax , 05h", 4},
    {{0x0F, 0xBA, 0x28, 0x1F}, k32, "bts dword ptr [eax] , 1Fh", 4},
    {{0x0F, 0xBA, 0xF0, 0x05}, k32, "btr eax , 05h", 4},
    {{0x66, 0x0F, 0xBA, 0xF8, 0x05}, k32, "btc ax , 05h", 5},
    {{0x0F, 0xBA, 0xC0, 0x05}, k32, "??? ", kInvalid},
    {{0x0F, 0xBC, 0xC1}, k32, "bsf eax , ecx", 3},
    {{0x0F, 0xBD, 0xC1}, k32, "bsr eax , ecx", 3},
    {{0x0F, 0xAF, 0xC1}, k32, "imul eax , ecx", 3},
    {{0x0F, 0xB0, 0x0B}, k32, "cmpxchg byte ptr [ebx] , cl", 3},
    {{0x0F, 0xB1, 0x0B}, k32, "cmpxchg dword ptr [ebx] , ecx", 3},
    {{0x0F, 0xC0, 0xC1}, k32, "xadd cl , al", 3},
    {{0x0F, 0xC1, 0x03}, k32, "xadd dword ptr [ebx] , eax", 3},
    {{0x0F, 0xB6, 0xC1}, k32, "movzx eax , cl", 3},
    {{0x66, 0x0F, 0xB6, 0x03}, k32, "movzx ax , byte ptr [ebx]", 4},
    {{0x0F, 0xB7, 0x03}, k32, "movzx eax , word ptr [ebx]", 3},
    {{0x0F, 0xBE, 0x45, 0xFC}, k32, "movsx eax , byte ptr [ebp-04h]", 4},
    {{0x48, 0x0F, 0xBF, 0xC1}, k64, "movsx rax , cx", 4},
    {{0x0F, 0xB8, 0xC1}, k32, "??? ", kInvalid},
    {{0xF3, 0x0F, 0xB8, 0xC1}, k32, "popcnt eax , ecx", 4},
    {{0x0F, 0x02, 0xC1}, k32, "lar eax , cx", 3},
    {{0x0F, 0x03, 0x03}, k32, "lsl eax , word ptr [ebx]", 3},
    {{0x0F, 0xB2, 0x03}, k32, "lss eax , fword ptr [ebx]", 3},
    {{0x0F, 0xB4, 0x03}, k32, "lfs eax , fword ptr [ebx]", 3},
    {{0x0F, 0xB5, 0x03}, k32, "lgs eax , fword ptr [ebx]", 3},
    {{0x0F, 0xC3, 0x03}, k32, "movnti dword ptr [ebx] , eax", 3},
    // The far-pointer loads and movnti need memory.
    {{0x0F, 0xC3, 0xC3}, k32, "??? ", kInvalid},
    {{0x0F, 0xB2, 0xC0}, k32, "??? ", kInvalid},
    {{0x48, 0x0F, 0xB5, 0xC1}, k64, "??? ", kInvalid},
    {{0x0F, 0x78, 0xC8}, k32, "vmread eax , ecx", 3},
    {{0x0F, 0x79, 0xC8}, k32, "vmwrite ecx , eax", 3},
    // In 64-bit mode they move 64 bits with or without REX.W.
    {{0x0F, 0x79, 0xC8}, k64, "vmwrite rcx , rax", 3},
    {{0x0F, 0x78, 0x45, 0x00}, k64, "vmread qword ptr [rbp+00h] , rax", 4},
    {{0x48, 0x0F, 0x78, 0xC8}, k64, "vmread rax , rcx", 4},
    // Byte swap: REX.B adds 8, only REX.W gives the 64-bit register.
    {{0x0F, 0xC8}, k32, "bswap eax", 2},
    {{0x41, 0x0F, 0xC9}, k64, "bswap r9d", 3},
    {{0x49, 0x0F, 0xCF}, k64, "bswap r15", 3},
    {{0x48, 0x0F, 0xC8}, k64, "bswap rax", 3},
    {{0x66, 0x0F, 0xCB}, k32, "bswap ebx", 3},
    // FS and GS pushes and pops exist in every mode.
    {{0x0F, 0xA0}, k32, "push fs", 2},
    {{0x0F, 0xA1}, k32, "pop fs", 2},
    {{0x0F, 0xA8}, k32, "push gs", 2},
    {{0x0F, 0xA9}, k32, "pop gs", 2},
    {{0x0F, 0xA0}, k64, "push fs", 2},
    {{0x0F, 0xA9}, k64, "pop gs", 2},
    // Group 0F AE: fences by register form, state save and restore by memory.
    {{0x0F, 0xAE, 0xE8}, k32, "lfence ", 3},
    {{0x0F, 0xAE, 0xF0}, k32, "mfence ", 3},
    {{0x0F, 0xAE, 0xF8}, k32, "sfence ", 3},
    {{0x0F, 0xAE, 0x00}, k32, "fxsave  [eax]", 3},
    {{0x0F, 0xAE, 0x08}, k32, "fxrstor  [eax]", 3},
    {{0x0F, 0xAE, 0x10}, k32, "ldmxcsr dword ptr [eax]", 3},
    {{0x0F, 0xAE, 0x5D, 0xFC}, k32, "stmxcsr dword ptr [ebp-04h]", 4},
    {{0x0F, 0xAE, 0x20}, k32, "xsave  [eax]", 3},
    {{0x0F, 0xAE, 0x28}, k32, "xrstor  [eax]", 3},
    {{0x0F, 0xAE, 0x38}, k32, "clflush byte ptr [eax]", 3},
    {{0x0F, 0xAE, 0x30}, k32, "xsaveopt  [eax]", 3},
    {{0x0F, 0xAE, 0xC0}, k32, "??? ", kInvalid},
    // Group 0F 18: prefetches with memory, hint nops for the rest.
    {{0x0F, 0x18, 0x00}, k32, "prefetchNTA byte ptr [eax]", 3},
    {{0x0F, 0x18, 0x08}, k32, "prefetchT0 byte ptr [eax]", 3},
    {{0x0F, 0x18, 0x13}, k32, "prefetchT1 byte ptr [ebx]", 3},
    {{0x0F, 0x18, 0x18}, k32, "prefetchT2 byte ptr [eax]", 3},
    {{0x0F, 0x18, 0xC0}, k32, "nop eax", 3},
    {{0x0F, 0x18, 0x20}, k32, "nop dword ptr [eax]", 3},
    // Group 0F C7: selection by reg, and by the 66 and F3 prefixes for /6.
    {{0x0F, 0xC7, 0x0E}, k32, "cmpxchg8b qword ptr [esi]", 3},
    {{0x48, 0x0F, 0xC7, 0x0E}, k64, "cmpxchg16b dqword ptr [rsi]", 4},
    {{0x0F, 0xC7, 0xC8}, k32, "cmpxchg8b eax", 3},
    {{0x66, 0x0F, 0xC7, 0x30}, k32, "vmclear qword ptr [eax]", 4},
    {{0xF3, 0x0F, 0xC7, 0x30}, k32, "vmxon qword ptr [eax]", 4},
    {{0x0F, 0xC7, 0x30}, k32, "vmptrld qword ptr [eax]", 3},
    {{0x0F, 0xC7, 0x38}, k32, "vmptrst qword ptr [eax]", 3},
    // The register forms of /6 and /7: rdrand, rdseed, and rdpid under F3.
    {{0x0F, 0xC7, 0xF0}, k32, "rdrand eax", 3},
    {{0x66, 0x0F, 0xC7, 0xF1}, k32, "rdrand cx", 4},
    {{0xF3, 0x0F, 0xC7, 0xF9}, k64, "rdpid rcx", 4},
    {{0x0F, 0xC7, 0xF8}, k64, "rdseed eax", 3},
    {{0x0F, 0xC7, 0x00}, k32, "??? ", kInvalid},
    // Multi-byte no-operations.
    {{0x0F, 0x1F, 0x00}, k32, "nop dword ptr [eax]", 3},
    {{0x0F, 0x1F, 0x44, 0x00, 0x00}, k32, "nop dword ptr [eax+eax+00h]", 5},
    {{0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}, k32,
     "nop word ptr [eax+eax+00000000h]", 9},
    {{0x48, 0x0F, 0x1F, 0x00}, k64, "nop qword ptr [rax]", 4},
    {{0x0F, 0x0D, 0x08}, k32, "prefetchw byte ptr [eax]", 3},
    {{0x0F, 0x19, 0xC0}, k32, "hint_nop eax", 3},
    {{0x0F, 0x1E, 0x00}, k32, "hint_nop dword ptr [eax]", 3},
    // Near conditional jumps.
    {{0x0F, 0x84, 0x00, 0x00, 0x00, 0x00}, k32, "je 00401006h", 6},
    {{0x0F, 0x87, 0x10, 0x00, 0x00, 0x00}, k32, "ja 00401016h", 6},
    {{0x66, 0x0F, 0x84, 0x10, 0x00}, k32, "je 1015h", 5},
    {{0x0F, 0x8E, 0xFA, 0xFF, 0xFF, 0xFF}, k64, "jng 140001000h", 6},
};
// clang-format on

class TwoByteText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TwoByteText, TextAndLength) {
    const TextCase& c = GetParam();
    Decoded d = decode_in(c.bytes, c.arch);
    EXPECT_EQ(d.text(), c.text) << vorlane_test::spaced_hex(c.bytes) << " in " << c.arch
                                << "-bit mode";
    EXPECT_EQ(d.result, c.result) << vorlane_test::spaced_hex(c.bytes) << " in " << c.arch
                                  << "-bit mode";
}

INSTANTIATE_TEST_SUITE_P(Encodings, TwoByteText, VORLANE_NAMED_VALUES_IN(kTextCases));

// The unassigned bytes of the map decode as unknown in both modes.
TEST(TwoByteUnassigned, EveryUnassignedByteIsUnknown) {
    for (uint8_t opcode : {0x04, 0x0A, 0x0C, 0x0F, 0x24, 0x25, 0x26, 0x27, 0x36, 0x39, 0x3B, 0x3C,
                           0x3D, 0x3E, 0x3F, 0x7A, 0x7B, 0xA6, 0xA7}) {
        for (uint32_t arch : {k32, k64}) {
            Decoded d = decode_in({0x0F, opcode, 0xC0, 0x00}, arch);
            EXPECT_EQ(d.result, kInvalid) << "0F " << vorlane_test::spaced_hex({opcode});
            EXPECT_EQ(d.text(), "??? ") << "0F " << vorlane_test::spaced_hex({opcode});
        }
    }
}

// ---- Structured record --------------------------------------------------------------------

struct OperandExpectation {
    uint32_t kind;
    uint32_t size;
    uint32_t access;
};

struct RecordCase {
    std::vector<uint8_t> bytes;
    uint32_t arch;
    uint32_t category;
    OperandExpectation first;
    OperandExpectation second;
};

constexpr uint32_t kR = ACCESS_READ, kW = ACCESS_WRITE;
constexpr uint32_t kMem = OPERAND_MEMORY;
constexpr uint32_t kGen = OPERAND_REGISTER | REGCLASS_GENERAL;
constexpr OperandExpectation kEmpty1{0, 0, kW};
constexpr OperandExpectation kEmpty2{0, 0, kR};
constexpr uint32_t kFpuState = SET_FPU | KIND_STATE_MANAGEMENT;
constexpr uint32_t kSseState = SET_SSE | KIND_STATE_MANAGEMENT;
constexpr uint32_t kTransfer = SET_GENERAL | KIND_DATA_TRANSFER;

// clang-format off
const std::vector<RecordCase> kRecordCases = {
    // Table-register stores keep memory first; loads take it second, implicit register first.
    {{0x0F, 0x01, 0x00}, k32, SET_SYSTEM, {kMem, 48, kW}, {0x20800001, 48, kR}},
    {{0x0F, 0x01, 0x08}, k32, SET_SYSTEM, {kMem, 48, kW}, {0x20800004, 48, kR}},
    {{0x0F, 0x01, 0x10}, k32, SET_SYSTEM, {0x20800001, 48, kW}, {kMem, 48, kR}},
    {{0x0F, 0x01, 0x18}, k32, SET_SYSTEM, {0x20800004, 48, kW}, {kMem, 48, kR}},
    {{0x0F, 0x01, 0x20}, k32, SET_SYSTEM, {kMem, 16, kW}, {0x20100001, 16, kR}},
    {{0x0F, 0x01, 0x30}, k32, SET_SYSTEM, {0x20100001, 16, kW}, {kMem, 16, kR}},
    {{0x0F, 0x01, 0x38}, k32, SET_SYSTEM, kEmpty1, {kMem, 8, kR}},
    {{0x0F, 0x01, 0xC8}, k32, SET_SSE3 | KIND_SYNCHRONIZATION, kEmpty1, kEmpty2},
    {{0x0F, 0x01, 0xC2}, k32, SET_VM, kEmpty1, kEmpty2},
    {{0x0F, 0x01, 0xF9}, k64, SET_SYSTEM, kEmpty1, kEmpty2},
    {{0x0F, 0x00, 0xC0}, k32, SET_SYSTEM, {kGen | REG0, 16, kW}, {0x20800002, 16, kR}},
    {{0x48, 0x0F, 0x00, 0xC8}, k64, SET_SYSTEM, {kGen | REG0, 64, kW}, {0x20800008, 16, kR}},
    {{0x0F, 0x00, 0x10}, k32, SET_SYSTEM, {0x20800002, 16, kW}, {kMem, 16, kR}},
    {{0x0F, 0x00, 0x20}, k32, SET_SYSTEM, {0x20400001, 16, kW}, {kMem, 16, kR}},
    {{0x0F, 0x01, 0xE2}, k32, SET_SYSTEM, {kGen | REG2, 32, kW}, {0x20100001, 16, kR}},
    {{0x0F, 0x01, 0xF2}, k32, SET_SYSTEM, {0x20100001, 16, kW}, {kGen | REG2, 16, kR}},
    // The FS and GS stack slot is 64 bits in 64-bit mode, 16 with an operand-size prefix.
    {{0x0F, 0xA0}, k64, SET_GENERAL | KIND_DATA_TRANSFER, {kMem, 64, kW},
     {OPERAND_REGISTER | REGCLASS_SEGMENT | REG4, 16, kR}},
    {{0x66, 0x0F, 0xA9}, k64, SET_GENERAL | KIND_DATA_TRANSFER,
     {OPERAND_REGISTER | REGCLASS_SEGMENT | REG5, 16, kW}, {kMem, 16, kR}},
    // Implicit registers of the instructions without ModRM.
    {{0x0F, 0x05}, k64, SET_SYSTEM, {0x20020802, 64, kW}, kEmpty2},
    {{0x0F, 0x07}, k64, SET_SYSTEM, kEmpty1, {0x20020802, 64, kR}},
    {{0x0F, 0x06}, k32, SET_SYSTEM, {0x20100001, 1, kW}, kEmpty2},
    {{0x0F, 0x30}, k32, SET_SYSTEM, kEmpty1, {0x20020007, 32, kR}},
    {{0x0F, 0x31}, k32, SET_SYSTEM, {0x20020005, 32, kW}, kEmpty2},
    {{0x0F, 0x33}, k32, SET_SYSTEM, {0x20020005, 32, kW}, {0x20020002, 32, kR}},
    {{0x0F, 0xA2}, k32, SET_GENERAL | KIND_MISC, {0x2002000F, 32, kW}, kEmpty2},
    {{0x0F, 0x0E}, k32, SET_AMD, kEmpty1, kEmpty2},
    // State save and restore: the memory operand has no size, the state 512 bits.
    {{0x0F, 0xAE, 0x00}, k32, kFpuState, {kMem, 0, kW}, {0x200D0000, 512, kR}},
    {{0x0F, 0xAE, 0x28}, k32, kFpuState, {0x200D0000, 512, kW}, {kMem, 0, kR}},
    {{0x0F, 0xAE, 0x10}, k32, kSseState, {0x20400002, 32, kW}, {kMem, 32, kR}},
    {{0x0F, 0xAE, 0x18}, k32, kSseState, {kMem, 32, kW}, {0x20400002, 32, kR}},
    {{0x0F, 0xAE, 0x38}, k32, SET_SSE2 | KIND_CACHEABILITY, kEmpty1, {kMem, 8, kR}},
    {{0x0F, 0xAE, 0xF8}, k32, SET_SSE2 | KIND_CACHEABILITY, kEmpty1, kEmpty2},
    {{0x0F, 0x18, 0x00}, k32, SET_SSE | KIND_CACHEABILITY, kEmpty1, {kMem, 8, kR}},
    // cmpxchg8b reads and writes the implicit EDX:EAX pair and its memory operand.
    {{0x0F, 0xC7, 0x08}, k32, kTransfer, {0x20020005, 32, kW}, {kMem, 64, kW}},
    {{0x48, 0x0F, 0xC7, 0x08}, k64, kTransfer, {0x20020005, 64, kW}, {kMem, 128, kW}},
    {{0x0F, 0xC7, 0x38}, k32, SET_VM, kEmpty1, {kMem, 64, kR}},
    // bt reads operand 1; bts, btr and btc write it too.
    {{0x0F, 0xA3, 0x08}, k32, SET_GENERAL | KIND_BIT_BYTE, {kMem, 32, kR}, {kGen | REG1, 32, kR}},
    {{0x0F, 0xBA, 0xE1, 0x03}, k32, SET_GENERAL | KIND_BIT_BYTE, {kGen | REG1, 32, kR},
     {OPERAND_CONSTANT | CONSTANT_ABSOLUTE, 8, kR}},
    {{0x0F, 0xAB, 0x08}, k32, SET_GENERAL | KIND_BIT_BYTE, {kMem, 32, kW}, {kGen | REG1, 32, kR}},
    {{0x0F, 0xBA, 0xF9, 0x03}, k32, SET_GENERAL | KIND_BIT_BYTE, {kGen | REG1, 32, kW},
     {OPERAND_CONSTANT | CONSTANT_ABSOLUTE, 8, kR}},
    // xadd writes both operands, cmpxchg its destination.
    {{0x0F, 0xC0, 0x08}, k32, kTransfer, {kMem, 8, kW}, {kGen | REG1, 8, kW}},
    {{0x0F, 0xB1, 0x08}, k32, kTransfer, {kMem, 32, kW}, {kGen | REG1, 32, kR}},
    {{0xF3, 0x0F, 0xB8, 0xC1}, k32, SET_SSE42 | KIND_DATA_TRANSFER, {kGen | REG0, 32, kW},
     {kGen | REG1, 32, kR}},
    {{0x0F, 0xB2, 0x00}, k32, SET_GENERAL | KIND_SEGMENT_REGISTER, {kGen | REG0, 32, kW},
     {kMem, 48, kR}},
    {{0x0F, 0xC3, 0x00}, k32, SET_SSE2 | KIND_CACHEABILITY, {kMem, 32, kW}, {kGen | REG0, 32, kR}},
    {{0x0F, 0x78, 0xC8}, k32, SET_VM, {kGen | REG0, 32, kW}, {kGen | REG1, 32, kR}},
    {{0x0F, 0x02, 0xC1}, k32, SET_SYSTEM, {kGen | REG0, 32, kW}, {kGen | REG1, 16, kR}},
    {{0x0F, 0x22, 0xC0}, k32, SET_SYSTEM, {OPERAND_REGISTER | REGCLASS_CONTROL | REG0, 32, kW},
     {kGen | REG0, 32, kR}},
    {{0x41, 0x0F, 0x22, 0xC1}, k64, SET_SYSTEM, {OPERAND_REGISTER | REGCLASS_CONTROL | REG0, 32, kW},
     {kGen | REG9, 64, kR}},
    {{0x0F, 0x21, 0xF8}, k32, SET_SYSTEM, {kGen | REG0, 32, kW},
     {OPERAND_REGISTER | REGCLASS_DEBUG | REG7, 32, kR}},
    {{0x41, 0x0F, 0xC9}, k64, kTransfer, {kGen | REG9, 32, kW}, kEmpty2},
    {{0x0F, 0x95, 0x00}, k32, SET_GENERAL | KIND_BIT_BYTE, kEmpty1, {kMem, 8, kR}},
    {{0x0F, 0x1F, 0x00}, k32, SET_GENERAL | KIND_MISC, kEmpty1, {kMem, 32, kR}},
};
// clang-format on

class TwoByteRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(TwoByteRecord, CategoryAndOperands) {
    const RecordCase& c = GetParam();
    Decoded d = decode_in(c.bytes, c.arch);
    const InstructionRecord& r = d.record;
    ASSERT_GT(d.result, 0) << vorlane_test::spaced_hex(c.bytes);
    EXPECT_EQ(r.instruction.category, c.category) << vorlane_test::spaced_hex(c.bytes);
    EXPECT_EQ(r.operand1.kind, c.first.kind) << vorlane_test::spaced_hex(c.bytes) << "operand 1";
    EXPECT_EQ(r.operand1.size, c.first.size) << vorlane_test::spaced_hex(c.bytes) << "operand 1";
    EXPECT_EQ(r.operand1.access, c.first.access)
        << vorlane_test::spaced_hex(c.bytes) << "operand 1";
    EXPECT_EQ(r.operand2.kind, c.second.kind) << vorlane_test::spaced_hex(c.bytes) << "operand 2";
    EXPECT_EQ(r.operand2.size, c.second.size) << vorlane_test::spaced_hex(c.bytes) << "operand 2";
    EXPECT_EQ(r.operand2.access, c.second.access)
        << vorlane_test::spaced_hex(c.bytes) << "operand 2";
}

INSTANTIATE_TEST_SUITE_P(Members, TwoByteRecord, VORLANE_NAMED_VALUES_IN(kRecordCases));

// Every condition in order: its near mnemonic, its branch kind and its setcc and cmovcc names.
TEST(TwoByteConditions, NearJumpsSetsAndMovesFollowTheConditionTable) {
    struct Row {
        const char* jump;
        int32_t kind;
        const char* set;
        const char* cmov;
    };
    const Row rows[16] = {
        {"jo ", 1, "seto ", "cmovo "},     {"jno ", -1, "setno ", "cmovno "},
        {"jc ", 2, "setb ", "cmovb "},     {"jnc ", -2, "setnb ", "cmovnb "},
        {"je ", 3, "sete ", "cmove "},     {"jne ", -3, "setne ", "cmovne "},
        {"jbe ", 9, "setbe ", "cmovbe "},  {"ja ", 4, "setnbe ", "cmovnbe "},
        {"js ", 5, "sets ", "cmovs "},     {"jns ", -5, "setns ", "cmovns "},
        {"jp ", 6, "setp ", "cmovp "},     {"jnp ", -6, "setnp ", "cmovnp "},
        {"jl ", 7, "setl ", "cmovl "},     {"jnl ", -7, "setnl ", "cmovnl "},
        {"jng ", -8, "setle ", "cmovle "}, {"jg ", 8, "setnle ", "cmovnle "},
    };
    for (uint8_t n = 0; n < 16; ++n) {
        Decoded jump = decode({0x0F, static_cast<uint8_t>(0x80 + n), 0, 0, 0, 0});
        EXPECT_EQ(jump.mnemonic(), rows[n].jump) << int(n);
        EXPECT_EQ(jump.record.instruction.branch_kind, rows[n].kind) << int(n);
        EXPECT_EQ(jump.record.instruction.category, SET_GENERAL | KIND_CONTROL_TRANSFER);
        EXPECT_EQ(jump.record.operand1.kind, OPERAND_CONSTANT | CONSTANT_RELATIVE);
        EXPECT_EQ(decode({0x0F, static_cast<uint8_t>(0x90 + n), 0xC0}).mnemonic(), rows[n].set);
        EXPECT_EQ(decode({0x0F, static_cast<uint8_t>(0x40 + n), 0xC0}).mnemonic(), rows[n].cmov);
    }
}

// Near jump targets: which width the text takes, and what target_address holds.
TEST(TwoByteNearJumps, TargetTextAndAddress) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t arch;
        uint64_t virtual_address;
        const char* text;
        uint64_t target;
        int32_t length;
    };
    const Case cases[] = {
        // Prefixes count in the distance.
        {{0x2E, 0x0F, 0x85, 0x00, 0x01, 0x00, 0x00}, k32, 0x401000, "jne 00401107h", 0x401107, 7},
        // Backwards past zero: the 32-bit instruction pointer wraps.
        {{0x0F, 0x84, 0xF0, 0xEF, 0xBF, 0xFF}, k32, 0x401000, "je FFFFFFF6h", 0xFFFFFFF6, 6},
        // In 64-bit mode a target above 32 bits is written whole.
        {{0x0F, 0x84, 0x00, 0x00, 0x00, 0x00},
         k64,
         0xFFFFFFFF00000000ull,
         "je FFFFFFFF00000006h",
         0xFFFFFFFF00000006ull,
         6},
        {{0x0F, 0x84, 0x00, 0x00, 0x00, 0x00}, k64, 0x140001000, "je 140001006h", 0x140001006, 6},
        // A displacement near the 32-bit maximum must not wrap when the length is added.
        {{0x0F, 0x84, 0xFF, 0xFF, 0xFF, 0x7F}, k64, 0x140001000, "je 1C0001005h", 0x1C0001005, 6},
        // 16-bit operand size: two displacement bytes and only the low 16 bits of the target.
        {{0x66, 0x0F, 0x8C, 0xF0, 0xFF}, k32, 0x401000, "jl 0FF5h", 0x0FF5, 5},
        {{0x66, 0x0F, 0x84, 0x10, 0x00}, k64, 0x140001000, "je 1015h", 0x1015, 5},
    };
    for (const Case& c : cases) {
        Decoded d = decode(DecodeInput{c.bytes, c.arch, SYNTAX_MASM, c.virtual_address});
        EXPECT_EQ(d.text(), c.text) << vorlane_test::spaced_hex(c.bytes);
        EXPECT_EQ(uint64_t{d.record.instruction.target_address}, c.target)
            << vorlane_test::spaced_hex(c.bytes);
        EXPECT_EQ(d.result, c.length) << vorlane_test::spaced_hex(c.bytes);
    }
}

// The flag effects of the two-byte members (flag_effects.h).
TEST(TwoByteFlags, EffectsOfTheMembers) {
    namespace flags = vorlane_test::flags;
    struct Case {
        std::vector<uint8_t> bytes;
        const char* flags;
    };
    const Case cases[] = {
        {{0x0F, 0xA3, 0xC0}, flags::kBitTest},                // bt
        {{0x0F, 0xBA, 0xE8, 0x01}, flags::kBitTest},          // bts imm
        {{0x0F, 0xB3, 0x08}, flags::kBitTest},                // btr
        {{0x0F, 0xBB, 0xC8}, flags::kBitTest},                // btc
        {{0x0F, 0xAC, 0xC3, 0x01}, flags::kShiftDouble},      // shrd imm
        {{0x0F, 0xA5, 0xC3}, flags::kShiftDouble},            // shld cl
        {{0x0F, 0xB1, 0xC3}, flags::kArithmetic},             // cmpxchg
        {{0x0F, 0xC7, 0x08}, flags::kZero},                   // cmpxchg8b
        {{0x0F, 0xC1, 0xC3}, flags::kArithmetic},             // xadd
        {{0x0F, 0xAF, 0xC3}, flags::kMultiply},               // imul
        {{0x0F, 0xBC, 0xC3}, flags::kBitScan},                // bsf
        {{0x0F, 0xBD, 0xC3}, flags::kBitScan},                // bsr
        {{0xF3, 0x0F, 0xB8, 0xC3}, flags::kPopulationCount},  // popcnt
        {{0x0F, 0x02, 0xC3}, flags::kZero},                   // lar
        {{0x0F, 0x03, 0xC3}, flags::kZero},                   // lsl
        {{0x0F, 0x00, 0xE0}, flags::kZero},                   // verr
        {{0x0F, 0x00, 0x28}, flags::kZero},                   // verw
        // mov from cr0: the manuals leave the status flags undefined.
        {{0x0F, 0x20, 0xC0}, "OF=u SF=u ZF=u AF=u PF=u CF=u"},
        {{0x0F, 0xAA}, flags::kResume},      // rsm
        {{0x0F, 0xB6, 0xC3}, flags::kNone},  // movzx
        {{0x0F, 0x31}, flags::kNone},        // rdtsc
    };
    for (const Case& c : cases) {
        Decoded d = decode(DecodeInput{c.bytes});
        EXPECT_EQ(vorlane_test::flag_effects(d.record.instruction.flags),
                  vorlane_test::flag_effects(c.flags))
            << vorlane_test::spaced_hex(c.bytes);
    }
}

// jcc (near, and 16-bit), setcc and cmovcc: each of the sixteen conditions tests its own flags.
TEST(TwoByteFlags, EachConditionTestsItsFlags) {
    for (uint8_t cc = 0; cc < 16; ++cc) {
        const std::vector<uint8_t> forms[] = {
            {0x0F, uint8_t(0x80 + cc), 0, 0, 0, 0},
            {0x66, 0x0F, uint8_t(0x80 + cc), 0, 0},
            {0x0F, uint8_t(0x90 + cc), 0xC0},
            {0x0F, uint8_t(0x40 + cc), 0xC0},
        };
        for (const std::vector<uint8_t>& bytes : forms) {
            Decoded d = decode(DecodeInput{bytes});
            EXPECT_EQ(vorlane_test::flag_effects(d.record.instruction.flags),
                      vorlane_test::flag_effects(vorlane_test::flags::kConditions[cc >> 1]))
                << d.text();
        }
    }
}

// The LOCK prefix: accepted by cmpxchg, cmpxchg8b, cmpxchg16b, xadd, bts, btr and btc, kept
// only with a memory destination; refused by the plain bit test and everything else.
TEST(TwoByteLock, AcceptedOnlyByTheLockableMembers) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t lock;
    };
    const Case cases[] = {
        {{0xF0, 0x0F, 0xAB, 0x08}, PREFIX_IN_USE},          // bts [eax], ecx
        {{0xF0, 0x0F, 0xAB, 0xC8}, PREFIX_NOT_USED},        // bts eax, ecx
        {{0xF0, 0x0F, 0xA3, 0x08}, PREFIX_NOT_USED},        // bt [eax], ecx
        {{0xF0, 0x0F, 0xB3, 0x08}, PREFIX_IN_USE},          // btr
        {{0xF0, 0x0F, 0xBB, 0x08}, PREFIX_IN_USE},          // btc
        {{0xF0, 0x0F, 0xBA, 0x28, 0x01}, PREFIX_IN_USE},    // bts [eax], 1
        {{0xF0, 0x0F, 0xBA, 0x38, 0x01}, PREFIX_IN_USE},    // btc [eax], 1
        {{0xF0, 0x0F, 0xBA, 0x20, 0x01}, PREFIX_NOT_USED},  // bt [eax], 1
        {{0xF0, 0x0F, 0xB0, 0x08}, PREFIX_IN_USE},          // cmpxchg byte
        {{0xF0, 0x0F, 0xB1, 0x08}, PREFIX_IN_USE},          // cmpxchg
        {{0xF0, 0x0F, 0xC0, 0x08}, PREFIX_IN_USE},          // xadd byte
        {{0xF0, 0x0F, 0xC1, 0x08}, PREFIX_IN_USE},          // xadd
        {{0xF0, 0x0F, 0xAF, 0x08}, PREFIX_NOT_USED},        // imul
        {{0xF0, 0x0F, 0xC7, 0x08}, PREFIX_IN_USE},          // cmpxchg8b, after its edx:eax
        {{0xF0, 0x0F, 0xC7, 0xC8}, PREFIX_NOT_USED},        // cmpxchg8b eax
        {{0xF0, 0x0F, 0xAC, 0x08, 0x01}, PREFIX_NOT_USED},  // shrd [eax], ecx, 1
    };
    for (const Case& c : cases) {
        Decoded d = decode(DecodeInput{c.bytes});
        EXPECT_GT(d.result, 0) << vorlane_test::spaced_hex(c.bytes);
        EXPECT_EQ(d.record.prefixes.lock, c.lock) << vorlane_test::spaced_hex(c.bytes);
    }
}

TEST(TwoByteImplicit, FsGsStackSlot) {
    Decoded push = decode({0x0F, 0xA8});
    EXPECT_EQ(push.record.operand1.kind, OPERAND_MEMORY);
    EXPECT_EQ(push.record.operand1.memory.base, REG4);
    EXPECT_EQ(push.record.operand1.size, 16u);
    EXPECT_EQ(push.record.operand2.kind, OPERAND_REGISTER | REGCLASS_SEGMENT | REG5);
    EXPECT_EQ(push.record.instruction.implicit_regs, 0x20020010u);
    Decoded pop = decode({0x0F, 0xA1});
    EXPECT_EQ(pop.record.operand1.kind, OPERAND_REGISTER | REGCLASS_SEGMENT | REG4);
    EXPECT_EQ(pop.record.operand2.kind, OPERAND_MEMORY);
    EXPECT_EQ(pop.record.operand2.memory.base, REG4);
    EXPECT_EQ(pop.record.instruction.implicit_regs, 0x20020010u);
}

TEST(TwoByteImplicit, ThirdOperandOfTheDoubleShifts) {
    Decoded count = decode({0x0F, 0xA4, 0xC3, 0x9C});
    EXPECT_EQ(count.record.operand3.kind, OPERAND_CONSTANT | CONSTANT_ABSOLUTE);
    EXPECT_EQ(count.record.operand3.size, 8u);
    EXPECT_EQ(int64_t{count.record.instruction.immediate}, 0x9C);  // zero-extended
    Decoded cl = decode({0x0F, 0xA5, 0xC3});
    EXPECT_EQ(cl.record.operand3.kind, 0x20020002u);
    EXPECT_EQ(cl.record.operand3.size, 8u);
    EXPECT_EQ(cl.text(), "shld ebx , eax , cl");
}

// ---- At the byte limit ---------------------------------------------------------------------

// Every case sits right before an unreadable page, so reading a byte past the limit crashes.
TEST(TwoByteLimit, CutOffInstructionsStopWithoutReadingFurther) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
        int32_t result;
    };
    const Case cases[] = {
        {{0x0F, 0x84, 0x00, 0x00, 0x00}, "je ", 1},  // displacement cut
        {{0x66, 0x0F, 0x84, 0x00}, "je ", 2},        // 16-bit displacement cut
        {{0x0F, 0xAC, 0xC3}, "shrd ebx , eax", 3},   // count byte missing
        {{0x0F, 0xBA, 0xE0}, "bt eax", 3},           // bit number missing
        {{0x0F, 0x01}, "", 1},                       // group ModRM missing
        {{0x0F, 0x00}, "", 1},
        {{0x0F, 0x18}, "", 1},
        {{0x0F, 0xAE}, "", 1},
        {{0x0F, 0xBA}, "", 1},
        {{0x0F, 0xC7}, "", 1},
        {{0x0F, 0x20}, "mov ", 1},
        // Displacement cut: what was read, at most (the address text is not checked).
        {{0x0F, 0x01, 0x45}, nullptr, 3},
        {{0x0F, 0x94}, nullptr, 2},
        {{0x0F, 0x94, 0x45}, nullptr, 3},
        {{0x0F, 0xC7, 0x4D}, nullptr, 3},
        {{0x0F, 0xA3, 0x84, 0x24, 0x00}, nullptr, 5},
    };
    for (const Case& c : cases) {
        Decoded d = decode(DecodeInput{c.bytes});
        if (c.text != nullptr) {
            EXPECT_EQ(d.text(), c.text) << vorlane_test::spaced_hex(c.bytes);
        }
        EXPECT_EQ(d.result, c.result) << vorlane_test::spaced_hex(c.bytes);
        // A cut-off instruction has no flag effects.
        for (uint8_t effect : d.record.instruction.flags.effect) {
            EXPECT_EQ(effect, 0) << vorlane_test::spaced_hex(c.bytes);
        }
        EXPECT_EQ(d.record.operand3.kind, 0u) << vorlane_test::spaced_hex(c.bytes);
    }
}

// ---- The immediate byte behind a ModRM operand --------------------------------------------

// Within the limit it becomes operand three (cmpps); cut off, the instruction takes what could
// be read and nothing of the immediate is written.
TEST(TwoByteTrailingImmediate, ByteWithinTheLimitBecomesOperandThree) {
    Decoded d = decode(DecodeInput{{0x0F, 0xC2, 0xC1, 0xF0}});
    EXPECT_EQ(d.result, 4);
    EXPECT_EQ(d.text(), "cmpps xmm0 , xmm1 , F0h");
    EXPECT_EQ(std::string(d.record.operand3.text), "F0h");
    EXPECT_EQ(d.record.operand3.kind, OPERAND_CONSTANT | CONSTANT_ABSOLUTE);
    EXPECT_EQ(d.record.operand3.size, 8u);
    EXPECT_EQ(int64_t{d.record.instruction.immediate}, 0xF0);
}

TEST(TwoByteTrailingImmediate, MissingByteWritesNothing) {
    Decoded d = decode(DecodeInput{{0x0F, 0xC2, 0xC1}});
    EXPECT_EQ(d.result, 3);
    EXPECT_EQ(d.text(), "cmpps xmm0 , xmm1");
    EXPECT_EQ(d.record.operand3.text[0], '\0');
    EXPECT_EQ(d.record.operand3.kind, 0u);
    EXPECT_EQ(int64_t{d.record.instruction.immediate}, 0);
}

}  // namespace
