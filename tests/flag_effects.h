// The flag effects the processor manuals give the integer instructions (and the few x87 and SIMD
// ones that write the flags), written as
// "OF=m SF=m CF=0": FLAG=CODES for each flag with an effect, CODES from t (tested), m (modified),
// 0 (reset), 1 (set), u (undefined), r (restored). The record marks them by the FLAG_* bits.
// Where the manuals differ, or leave an effect to the count, the comment names the choice the
// record makes (README.md, "Where the engine differs from the processor").
#pragma once

#include <array>
#include <cstdint>
#include <sstream>
#include <string>

#include "vorlane.h"

namespace vorlane_test {

// The twelve effect bytes of a record for the effects written out; an unknown flag or code
// makes the result impossible (0xFF), so that a mistyped expectation fails.
inline std::array<uint8_t, 12> flag_effects(const std::string& spec) {
    static const char* const kFlags[] = {"OF", "SF", "ZF", "AF", "PF", "CF",
                                         "TF", "IF", "DF", "NT", "RF"};
    std::array<uint8_t, 12> effects{};
    std::istringstream items(spec);
    for (std::string item; items >> item;) {
        size_t equals = item.find('=');
        int flag = -1;
        for (int f = 0; f < 11; ++f) {
            if (item.compare(0, equals, kFlags[f]) == 0) flag = f;
        }
        if (flag < 0 || equals == std::string::npos) return std::array<uint8_t, 12>{0xFF};
        for (char code : item.substr(equals + 1)) {
            switch (code) {
                case 't': effects[flag] |= FLAG_TESTED; break;
                case 'm': effects[flag] |= FLAG_MODIFIED; break;
                case '0': effects[flag] |= FLAG_RESET; break;
                case '1': effects[flag] |= FLAG_SET; break;
                case 'u': effects[flag] |= FLAG_UNDEFINED; break;
                case 'r': effects[flag] |= FLAG_RESTORED; break;
                default: return std::array<uint8_t, 12>{0xFF};
            }
        }
    }
    return effects;
}

inline std::array<uint8_t, 12> flag_effects(const FlagEffects& flags) {
    std::array<uint8_t, 12> effects{};
    for (int i = 0; i < 12; ++i) effects[i] = flags.effect[i];
    return effects;
}

// The instruction families, by the "Flags Affected" of the manuals.
namespace flags {
constexpr const char* kNone = "";
// add, sub, cmp, neg, cmpxchg, xadd: every status flag from the result.
constexpr const char* kArithmetic = "OF=m SF=m ZF=m AF=m PF=m CF=m";
// adc, sbb: the same, and they add or subtract CF first.
constexpr const char* kArithmeticCarry = "OF=m SF=m ZF=m AF=m PF=m CF=tm";
// and, or, xor, test: OF and CF cleared, AF undefined.
constexpr const char* kLogic = "OF=0 SF=m ZF=m AF=u PF=m CF=0";
// inc: CF is left alone.
constexpr const char* kIncrement = "OF=m SF=m ZF=m AF=m PF=m";
// dec: CF is left alone, as for inc.
constexpr const char* kDecrement = "OF=m SF=m ZF=m AF=m PF=m";
// mul, imul: OF and CF tell whether the upper half is needed; the rest is undefined.
constexpr const char* kMultiply = "OF=m SF=u ZF=u AF=u PF=u CF=m";
// div, idiv: every status flag undefined.
constexpr const char* kDivide = "OF=u SF=u ZF=u AF=u PF=u CF=u";
// rol, ror by one: CF gets the bit rotated out, OF is defined.
constexpr const char* kRotateByOne = "OF=m CF=m";
// ... by a count: OF is defined for a count of one only.
constexpr const char* kRotateByCount = "OF=u CF=m";
// rcl, rcr rotate through CF: they read it as well.
constexpr const char* kRotateCarryByOne = "OF=m CF=tm";
constexpr const char* kRotateCarryByCount = "OF=u CF=tm";
// shl, shr, sal, sar by one: OF, SF, ZF, PF and CF from the result, AF undefined.
constexpr const char* kShiftByOne = "OF=m SF=m ZF=m AF=u PF=m CF=m";
// ... by a count: OF is undefined unless the count is one, AF undefined.
constexpr const char* kShiftByCount = "OF=u SF=m ZF=m AF=u PF=m CF=m";
// shld, shrd: as the shifts by a count.
constexpr const char* kShiftDouble = kShiftByCount;
// bt, bts, btr, btc: CF gets the bit; the others are undefined (Intel's manual leaves ZF
// unchanged, AMD's undefined).
constexpr const char* kBitTest = "OF=u SF=u ZF=u AF=u PF=u CF=m";
// bsf, bsr: ZF tells whether the source was zero.
constexpr const char* kBitScan = "OF=u SF=u ZF=m AF=u PF=u CF=u";
// arpl, verr, verw, lar, lsl, cmpxchg8b, cmpxchg16b: ZF tells whether the operation took
// place (or the segment is readable or writable).
constexpr const char* kZero = "ZF=m";
// popcnt: ZF tells whether the source was zero; the other status flags are cleared.
constexpr const char* kPopulationCount = "OF=0 SF=0 ZF=m AF=0 PF=0 CF=0";
// The conditions of jcc, setcc and cmovcc by the low four bits of the opcode, halved (bit 0
// negates the condition): o, b, e, be, s, p, l, le. Each tests its own flags only.
constexpr const char* kConditions[8] = {"OF=t", "CF=t", "ZF=t",      "ZF=t CF=t",
                                        "SF=t", "PF=t", "SF=t OF=t", "ZF=t SF=t OF=t"};
// movs, stos, lods, ins, outs: the direction flag steps the index registers.
constexpr const char* kStringMove = "DF=t";
// cmps, scas: the flags of the comparison, and DF.
constexpr const char* kStringCompare = "OF=m SF=m ZF=m AF=m PF=m CF=m DF=t";
// loope, loopne: ZF ends the loop.
constexpr const char* kLoopCondition = "ZF=t";
// aaa, aas: AF tells whether to adjust the digit; AF and CF then tell whether it was.
constexpr const char* kAsciiAdjust = "OF=u SF=u ZF=u AF=tm PF=u CF=m";
// aam, aad: SF, ZF and PF from the result.
constexpr const char* kAsciiMultiply = "OF=u SF=m ZF=m AF=u PF=m CF=u";
// daa, das: AF and CF tell whether to adjust each digit, and then whether it was.
constexpr const char* kDecimalAdjust = "OF=u SF=m ZF=m AF=tm PF=m CF=tm";
// int3, int, int1 clear TF and NT (and, through an interrupt gate, IF, which the decoder
// cannot know); into tests OF first. iret restores the flags, testing NT for a task return.
constexpr const char* kInterrupt = "TF=0 NT=0";
constexpr const char* kInterruptOverflow = "OF=t TF=0 NT=0";
constexpr const char* kInterruptReturn = "OF=r SF=r ZF=r AF=r PF=r CF=r TF=r IF=r DF=r NT=t";
// The flag instructions.
constexpr const char* kClearCarry = "CF=0";
constexpr const char* kSetCarry = "CF=1";
// cmc inverts CF, salc copies it into al.
constexpr const char* kComplementCarry = "CF=tm";
constexpr const char* kCarryRead = "CF=t";
constexpr const char* kClearDirection = "DF=0";
constexpr const char* kSetDirection = "DF=1";
constexpr const char* kClearInterrupt = "IF=0";
constexpr const char* kSetInterrupt = "IF=1";
// sahf loads SF, ZF, AF, PF and CF from ah.
constexpr const char* kStoreAh = "SF=r ZF=r AF=r PF=r CF=r";
// lahf reads them into ah.
constexpr const char* kLoadAh = "SF=t ZF=t AF=t PF=t CF=t";
// popf restores every flag but RF from the stack, pushf reads them onto it.
constexpr const char* kFlagsImage = "OF=r SF=r ZF=r AF=r PF=r CF=r TF=r IF=r DF=r NT=r";
constexpr const char* kFlagsRead = "OF=t SF=t ZF=t AF=t PF=t CF=t TF=t IF=t DF=t NT=t";
// rsm restores every flag, RF too, from the saved state.
constexpr const char* kResume = "OF=r SF=r ZF=r AF=r PF=r CF=r TF=r IF=r DF=r NT=r RF=r";
// comiss, ucomiss (and the sd forms), fcomi, fucomi and their popping forms: ZF, PF and CF
// from the compare, all three set when unordered; OF, SF and AF cleared.
constexpr const char* kCompareOrdered = "OF=0 SF=0 ZF=m AF=0 PF=m CF=m";
// ptest, vptest, vtestps, vtestpd: ZF and CF from the two tests, the others cleared.
constexpr const char* kVectorTest = "OF=0 SF=0 ZF=m AF=0 PF=0 CF=m";
// pcmpestri, pcmpestrm, pcmpistri, pcmpistrm: CF, ZF, SF and OF describe the result.
constexpr const char* kStringCompareVector = "OF=m SF=m ZF=m AF=0 PF=0 CF=m";
}  // namespace flags

}  // namespace vorlane_test
