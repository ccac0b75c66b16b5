// The compiled core of the vorlane Python module. A sweep holds the caller's buffer (no copy)
// and decodes straight into each new Instruction object; the objects keep their record and
// build Python values only when an attribute is read, so iterating costs one decode and one
// allocation per instruction.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "describe.h"  // the second interface's names and operands, shared with the command
#include "step.h"      // the sweep's step, shared with the vorlane command
#include "vorlane.h"

namespace {

// ---- Enum members: the classes live in Python; each value's member is looked up once. ----

enum EnumIndex {
    kOperandKind,
    kAccess,
    kSegment,
    kBranchKind,
    kPrefixState,
    kFlagEffect,
    kEFlag,
    kInstructionSet,
    kKind,
    kCategory,  // the NamedTuple (instruction_set, kind), not an enum
    kStatus,
    kEncoding,
    kOpcodeMap,
    kEnumCount
};

const char* const kEnumNames[kEnumCount] = {
    "OperandKind",    "Access", "Segment",  "BranchKind", "PrefixState", "FlagEffect", "EFlag",
    "InstructionSet", "Kind",   "Category", "Status",     "Encoding",    "OpcodeMap"};

// Owned references, null until module_register_enums has run.
PyObject* enum_classes[kEnumCount];
PyObject* enum_caches[kEnumCount];  // dict: int value -> member

// The member of enum `which` for `value`, or a plain int when the class rejects the value.
PyObject* enum_member(EnumIndex which, long long value) {
    // The key serves twice: to search the cache, and as the result when no member can be had.
    PyObject* key = PyLong_FromLongLong(value);
    if (key == nullptr) return nullptr;
    // Without a cache the enums are not registered yet. The caller then gets the plain int and
    // owns it.
    if (enum_caches[which] == nullptr) return key;
    // This lookup returns a borrowed reference, hence the Py_NewRef below. It returns null both
    // for a missing key and for an error, and PyErr_Occurred tells the two apart.
    PyObject* member = PyDict_GetItemWithError(enum_caches[which], key);
    if (member != nullptr) {
        Py_DECREF(key);
        return Py_NewRef(member);
    }
    if (PyErr_Occurred()) {
        Py_DECREF(key);
        return nullptr;
    }
    member = PyObject_CallOneArg(enum_classes[which], key);
    if (member == nullptr) {
        // Only ValueError means that the class does not know the value. Any other exception goes
        // to the caller.
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) {
            Py_DECREF(key);
            return nullptr;
        }
        PyErr_Clear();
        // The int is cached like a member, so the class is not called again for a value it has
        // refused.
        member = Py_NewRef(key);
    }
    // If storing fails, the member is dropped and set to null, so the return below reports the
    // error.
    if (PyDict_SetItem(enum_caches[which], key, member) < 0) Py_CLEAR(member);
    Py_DECREF(key);
    return member;
}

// ---- Text fields ----

// A record's character field up to its terminator (never past its end), without trailing
// blanks, upper-cased on request: the way the command shows it.
PyObject* field_text(const char* field, size_t capacity, bool uppercase) {
    // A field filled to its last byte has no terminator, so the search is bounded by the capacity.
    // Trailing blanks then go: "nop  " becomes "nop", and a field of blanks becomes the empty
    // string.
    size_t length = strnlen(field, capacity);
    while (length > 0 && field[length - 1] == ' ') --length;
    // Latin-1 maps each byte to one character, so no byte value can make the decoding fail.
    if (!uppercase) return PyUnicode_DecodeLatin1(field, static_cast<Py_ssize_t>(length), nullptr);
    char upper[64];
    for (size_t i = 0; i < length; ++i) {
        // toupper is defined only for unsigned char values and EOF, so a char that may be negative
        // is converted first.
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(field[i])));
    }
    return PyUnicode_DecodeLatin1(upper, static_cast<Py_ssize_t>(length), nullptr);
}

// ---- Register names ----

// The engine's name of a register id, upper-cased on request; None for no register.
PyObject* register_name(uint16_t id, bool uppercase) {
    if (id == 0) Py_RETURN_NONE;
    const char* name = vorlane_register_name(id);
    return field_text(name, std::strlen(name), uppercase);
}

// A tuple of the names of register ids.
PyObject* register_names(const vorlane_describe::RegisterIds& ids, bool uppercase) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(ids.count));
    if (tuple == nullptr) return nullptr;
    Py_ssize_t slot = 0;
    for (uint16_t id : ids) {
        PyObject* name = register_name(id, uppercase);
        if (name == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, slot++, name);
    }
    return tuple;
}

// ---- Operand ----

struct OperandObject {
    PyObject_HEAD OperandRecord record;
    vorlane_operand described;  // the second interface's operand, when `paired`
    bool paired;
    uint8_t address_bits;  // width of base and index registers
    // With a REX prefix, the 8-bit registers 4 to 7 are spl, bpl, sil and dil; without one they
    // are ah, ch, dh and bh.
    bool rex;
    bool uppercase;
};

PyObject* operand_text(OperandObject* self, void*) {
    return field_text(self->record.text, sizeof self->record.text, self->uppercase);
}
PyObject* operand_kind(OperandObject* self, void*) {
    return enum_member(kOperandKind, self->record.kind);
}
PyObject* operand_size(OperandObject* self, void*) {
    return PyLong_FromUnsignedLong(self->record.size);
}
PyObject* operand_access(OperandObject* self, void*) {
    return enum_member(kAccess, self->record.access);
}
PyObject* operand_scale(OperandObject* self, void*) {
    return PyLong_FromUnsignedLong(self->record.memory.scale);
}
PyObject* operand_displacement(OperandObject* self, void*) {
    return PyLong_FromLongLong(self->record.memory.displacement);
}

// The kind is a set of bits, so it is tested with a mask and not compared.
bool is_memory(const OperandRecord& record) { return (record.kind & OPERAND_MEMORY) != 0; }

const vorlane_operand* paired(const OperandObject* self) {
    return self->paired ? &self->described : nullptr;
}

// The registers a record operand names: a register operand's own, a memory operand's base and
// index (not the instruction pointer).
vorlane_describe::RegisterIds registers_of(const OperandObject* self) {
    return vorlane_describe::operand_registers(self->record, paired(self), self->address_bits,
                                               self->rex);
}

// A memory operand's base or index register (the instruction pointer as the base of a
// RIP-relative address), or None: from the second interface's operand, else the record's bits.
PyObject* address_register(OperandObject* self, bool base) {
    if (!is_memory(self->record)) Py_RETURN_NONE;
    if (self->paired) {
        const vorlane_memory& m = self->described.memory;
        return register_name(base ? m.base : m.index, self->uppercase);
    }
    OperandRecord one = self->record;
    (base ? one.memory.index : one.memory.base) = 0;
    const vorlane_describe::RegisterIds ids =
        vorlane_describe::operand_registers(one, nullptr, self->address_bits, self->rex);
    return register_name(ids.count == 1 ? ids.ids[0] : 0, self->uppercase);
}

PyObject* operand_base(OperandObject* self, void*) { return address_register(self, true); }
PyObject* operand_index(OperandObject* self, void*) { return address_register(self, false); }
PyObject* operand_segment(OperandObject* self, void*) {
    if (!is_memory(self->record) || self->record.segment == 0) Py_RETURN_NONE;
    return enum_member(kSegment, self->record.segment);
}
PyObject* operand_registers(OperandObject* self, void*) {
    return register_names(registers_of(self), self->uppercase);
}
PyObject* operand_register(OperandObject* self, void*) {
    if (!self->paired || self->described.kind != VORLANE_OPERAND_REGISTER) Py_RETURN_NONE;
    return register_name(self->described.reg, self->uppercase);
}
PyObject* operand_rip_relative(OperandObject* self, void*) {
    return PyBool_FromLong(self->paired && self->described.kind == VORLANE_OPERAND_MEMORY &&
                           self->described.memory.rip_relative != 0);
}
PyObject* operand_address(OperandObject* self, void*) {
    if (!self->paired || self->described.kind != VORLANE_OPERAND_MEMORY ||
        !vorlane_describe::address_known(self->described.memory)) {
        Py_RETURN_NONE;
    }
    return PyLong_FromUnsignedLongLong(self->described.memory.address);
}

// The member names of a flag value ("REGISTER|GENERAL|REG0"), or its number.
PyObject* flag_names(PyObject* member) {
    // Takes over the caller's reference to the member and accepts null, so it can be wrapped
    // directly around a call that may fail.
    if (member == nullptr) return nullptr;
    PyObject* name = PyObject_GetAttrString(member, "name");
    // A plain int from enum_member has no "name" attribute, and a flag value may have None there.
    // Both fall back to str() of the value; the AttributeError of the first case must be cleared
    // before that.
    if (name == nullptr || name == Py_None) {
        PyErr_Clear();
        Py_XDECREF(name);
        name = PyObject_Str(member);
    }
    Py_DECREF(member);
    return name;
}

PyObject* operand_repr(OperandObject* self) {
    PyObject* kind = flag_names(operand_kind(self, nullptr));
    PyObject* text = operand_text(self, nullptr);
    PyObject* access = flag_names(operand_access(self, nullptr));
    PyObject* out = nullptr;
    // Each part may be null after a failure. The text is then left unbuilt, and the releases below
    // accept null.
    if (kind && text && access) {
        out = PyUnicode_FromFormat("Operand(text=%R, kind=%S, size=%u, access=%S)", text, kind,
                                   static_cast<unsigned>(self->record.size), access);
    }
    Py_XDECREF(kind);
    Py_XDECREF(text);
    Py_XDECREF(access);
    return out;
}

PyGetSetDef operand_getset[] = {
    {"text", reinterpret_cast<getter>(operand_text), nullptr,
     "register name, address expression or number", nullptr},
    {"kind", reinterpret_cast<getter>(operand_kind), nullptr,
     "OperandKind: REGISTER, MEMORY or CONSTANT with class and register bits", nullptr},
    {"size", reinterpret_cast<getter>(operand_size), nullptr, "size in bits", nullptr},
    {"access", reinterpret_cast<getter>(operand_access), nullptr, "Access: READ or WRITE", nullptr},
    {"registers", reinterpret_cast<getter>(operand_registers), nullptr,
     "names of the registers the operand names (its own, or a memory operand's base and index)",
     nullptr},
    {"register", reinterpret_cast<getter>(operand_register), nullptr,
     "the register of a register operand of a whole instruction, or None", nullptr},
    {"base", reinterpret_cast<getter>(operand_base), nullptr,
     "base register of a memory operand (\"rip\" when RIP-relative), or None", nullptr},
    {"index", reinterpret_cast<getter>(operand_index), nullptr,
     "index register of a memory operand, or None", nullptr},
    {"rip_relative", reinterpret_cast<getter>(operand_rip_relative), nullptr,
     "whether a memory operand of a whole instruction is relative to the next instruction",
     nullptr},
    {"address", reinterpret_cast<getter>(operand_address), nullptr,
     "the address a memory operand of a whole instruction reaches when the instruction alone "
     "tells it (RIP-relative, or neither base nor index), else None",
     nullptr},
    {"scale", reinterpret_cast<getter>(operand_scale), nullptr,
     "1, 2, 4 or 8 with a scale-index byte, else 0", nullptr},
    {"displacement", reinterpret_cast<getter>(operand_displacement), nullptr,
     "sign-extended displacement of a memory operand", nullptr},
    {"segment", reinterpret_cast<getter>(operand_segment), nullptr,
     "Segment of a memory operand, or None", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Only the object header is set here. PyInit__vorlane fills in the slots, and ready_type the rest.
PyTypeObject OperandType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// ---- Prefixes ----

struct PrefixesObject {
    // A copy of the instruction's prefix record, so this object needs no reference to the
    // instruction.
    PyObject_HEAD PrefixRecord record;
};

// Describes one prefix as data: its attribute name and its place in PrefixRecord. One getter can
// thus serve them all, with the entry as its closure.
struct PrefixField {
    const char* name;
    size_t offset;
};

// The macro makes the attribute name and the offset from one word, so the two cannot disagree.
#define VORLANE_PREFIX_FIELD(name) \
    { #name, offsetof(PrefixRecord, name) }
// prefix_state reads one byte at the offset, so each member listed here must be one byte wide. A
// new entry also gets its attribute and its place in the repr, because both are built from this
// table.
const PrefixField kPrefixFields[] = {
    VORLANE_PREFIX_FIELD(lock),         VORLANE_PREFIX_FIELD(operand_size),
    VORLANE_PREFIX_FIELD(address_size), VORLANE_PREFIX_FIELD(repne),
    VORLANE_PREFIX_FIELD(rep),          VORLANE_PREFIX_FIELD(fs),
    VORLANE_PREFIX_FIELD(ss),           VORLANE_PREFIX_FIELD(gs),
    VORLANE_PREFIX_FIELD(es),           VORLANE_PREFIX_FIELD(cs),
    VORLANE_PREFIX_FIELD(ds),           VORLANE_PREFIX_FIELD(rex_w),
    VORLANE_PREFIX_FIELD(rex_r),        VORLANE_PREFIX_FIELD(rex_x),
    VORLANE_PREFIX_FIELD(rex_b),        VORLANE_PREFIX_FIELD(rex_state)};
#undef VORLANE_PREFIX_FIELD
constexpr size_t kPrefixFieldCount = sizeof kPrefixFields / sizeof kPrefixFields[0];

uint8_t prefix_state(const PrefixesObject* self, const PrefixField& field) {
    return reinterpret_cast<const uint8_t*>(&self->record)[field.offset];
}

PyObject* prefixes_field(PrefixesObject* self, void* closure) {
    // The closure is the address of the kPrefixFields entry that PyInit__vorlane stored with the
    // attribute.
    return enum_member(kPrefixState, prefix_state(self, *static_cast<const PrefixField*>(closure)));
}
PyObject* prefixes_count(PrefixesObject* self, void*) {
    return PyLong_FromUnsignedLong(self->record.count);
}

// Prefixes(count=1, rep=IN_USE): the count and every state that is not ABSENT.
PyObject* prefixes_repr(PrefixesObject* self) {
    PyObject* parts = PyUnicode_FromFormat("count=%u", static_cast<unsigned>(self->record.count));
    for (size_t i = 0; parts != nullptr && i < kPrefixFieldCount; ++i) {
        // Prefixes that do not occur are left out, so a plain instruction shows the count alone.
        if (prefix_state(self, kPrefixFields[i]) == PREFIX_ABSENT) continue;
        // The cast is needed because a getter's closure is a non-const pointer; prefixes_field
        // only reads through it.
        PyObject* state =
            flag_names(prefixes_field(self, const_cast<PrefixField*>(&kPrefixFields[i])));
        PyObject* next =
            state ? PyUnicode_FromFormat("%U, %s=%S", parts, kPrefixFields[i].name, state)
                  : nullptr;
        Py_XDECREF(state);
        // Puts the longer string in place of the old one and releases the old. If building it
        // failed, parts becomes null, which ends the loop and returns the error.
        Py_SETREF(parts, next);
    }
    if (parts == nullptr) return nullptr;
    PyObject* out = PyUnicode_FromFormat("Prefixes(%U)", parts);
    Py_DECREF(parts);
    return out;
}

// One entry for each prefix, one for the count and one that ends the table. PyInit__vorlane fills
// them in before the type is made ready.
PyGetSetDef prefixes_getset[kPrefixFieldCount + 2];

PyTypeObject PrefixesType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// ---- Instruction ----

struct InstructionObject {
    PyObject_HEAD InstructionRecord record;
    vorlane_instruction described;  // the second interface's decode of the same bytes
    uint64_t address;
    int32_t result;
    uint8_t size;   // bytes the sweep stepped over
    uint8_t shown;  // bytes the decode could read, as the command shows them
    uint8_t bytes[vorlane_step::kLongest];
    vorlane_step::Outcome outcome;
    uint8_t needed;  // cut off: length of the whole encoding, 0 when unknown
    bool uppercase;
    PyObject* operands;  // tuple, built on first use
};

void instruction_dealloc(InstructionObject* self) {
    // Accepts null, the state of an instruction whose operands were never asked for.
    Py_CLEAR(self->operands);
    Py_TYPE(self)->tp_free(reinterpret_cast<PyObject*>(self));
}

PyObject* instruction_address(InstructionObject* self, void*) {
    return PyLong_FromUnsignedLongLong(self->address);
}
PyObject* instruction_size(InstructionObject* self, void*) { return PyLong_FromLong(self->size); }
PyObject* instruction_bytes(InstructionObject* self, void*) {
    // The length is shown and not size: the two can differ, for instance when the encoding was cut
    // off.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(self->bytes), self->shown);
}
PyObject* instruction_result(InstructionObject* self, void*) {
    return PyLong_FromLong(self->result);
}
bool is_cut_off(const InstructionObject* self) {
    return self->outcome == vorlane_step::Outcome::CutOff;
}
bool is_too_long(const InstructionObject* self) {
    return self->outcome == vorlane_step::Outcome::TooLong;
}
PyObject* instruction_cut_off(InstructionObject* self, void*) {
    return PyBool_FromLong(is_cut_off(self));
}
PyObject* instruction_too_long(InstructionObject* self, void*) {
    return PyBool_FromLong(is_too_long(self));
}
PyObject* instruction_needed(InstructionObject* self, void*) {
    // None has two causes: the instruction was not cut off, or its full length is unknown and
    // stored as 0.
    if (!is_cut_off(self) || self->needed == 0) Py_RETURN_NONE;
    return PyLong_FromLong(self->needed);
}
PyObject* instruction_mnemonic(InstructionObject* self, void*) {
    return field_text(self->record.instruction.mnemonic, sizeof self->record.instruction.mnemonic,
                      self->uppercase);
}
// The engine's text of a cut-off decode is unfinished: such a decode shows its mnemonic alone.
// One longer than 15 bytes is shown as an unknown opcode is.
PyObject* instruction_text(InstructionObject* self, void*) {
    if (is_too_long(self)) return PyUnicode_FromString("???");
    if (is_cut_off(self)) return instruction_mnemonic(self, nullptr);
    return field_text(self->record.text, sizeof self->record.text, self->uppercase);
}
PyObject* instruction_opcode(InstructionObject* self, void*) {
    return PyLong_FromUnsignedLong(self->record.instruction.opcode);
}
PyObject* instruction_immediate(InstructionObject* self, void*) {
    return PyLong_FromLongLong(self->record.instruction.immediate);
}
PyObject* instruction_branch_kind(InstructionObject* self, void*) {
    return enum_member(kBranchKind, self->record.instruction.branch_kind);
}
PyObject* instruction_target(InstructionObject* self, void*) {
    // The record has no separate mark for a missing target; zero stands for it.
    if (self->record.instruction.target_address == 0) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(self->record.instruction.target_address);
}
PyObject* instruction_category(InstructionObject* self, void*) {
    const uint32_t category = self->record.instruction.category;
    // The upper 16 bits are the instruction set and the lower 16 the kind. Neither part is
    // shifted, so 0x00020005 is looked up as 0x00020000 and 5.
    PyObject* set = enum_member(kInstructionSet, category & 0xFFFF0000u);
    PyObject* kind = enum_member(kKind, category & 0xFFFFu);
    PyObject* out = nullptr;
    if (set && kind)
        out = PyObject_CallFunctionObjArgs(enum_classes[kCategory], set, kind, nullptr);
    Py_XDECREF(set);
    Py_XDECREF(kind);
    return out;
}

// {EFlag.ZF: FlagEffect.MODIFIED, ...} for every flag the instruction affects.
PyObject* instruction_flags(InstructionObject* self, void*) {
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    const uint8_t* effect = self->record.instruction.flags.effect;
    // The EFLAG_ values index the effect array and are also the EFlag values. Both ends of the
    // range are included, and 0 marks a flag that the instruction leaves alone.
    for (int i = EFLAG_OF; i <= EFLAG_RF; ++i) {
        if (effect[i] == 0) continue;
        PyObject* flag = enum_member(kEFlag, i);
        PyObject* value = flag ? enum_member(kFlagEffect, effect[i]) : nullptr;
        // A failure in either lookup arrives here as a null value and becomes -1. The dict takes
        // its own references, so both are released below in any case.
        int status = value ? PyDict_SetItem(dict, flag, value) : -1;
        Py_XDECREF(flag);
        Py_XDECREF(value);
        if (status < 0) {
            Py_DECREF(dict);
            return nullptr;
        }
    }
    return dict;
}

PyObject* instruction_isa(InstructionObject* self, void*) {
    const char* name = vorlane_isa_name(self->described.isa);
    if (name[0] == '\0') Py_RETURN_NONE;
    return PyUnicode_FromString(name);
}
PyObject* instruction_length(InstructionObject* self, void*) {
    return PyLong_FromLong(self->described.length);
}
PyObject* instruction_status(InstructionObject* self, void*) {
    return enum_member(kStatus, self->described.status);
}
PyObject* instruction_encoding(InstructionObject* self, void*) {
    return enum_member(kEncoding, self->described.encoding);
}
PyObject* instruction_map(InstructionObject* self, void*) {
    return enum_member(kOpcodeMap, self->described.map);
}

// The decorations of VEX and EVEX instructions: None (False for zeroing) where there are none.
PyObject* instruction_vector_length(InstructionObject* self, void*) {
    const uint8_t length = self->described.decorations.vector_length;
    if (length < 1 || length > 3) Py_RETURN_NONE;
    return PyLong_FromLong(64L << length);
}
PyObject* instruction_mask(InstructionObject* self, void*) {
    const uint16_t mask = self->described.decorations.mask;
    if (mask == 0) Py_RETURN_NONE;
    return PyUnicode_FromString(vorlane_register_name(mask));
}
PyObject* instruction_zeroing(InstructionObject* self, void*) {
    return PyBool_FromLong(self->described.decorations.zeroing != 0);
}
PyObject* instruction_broadcast(InstructionObject* self, void*) {
    const uint8_t n = self->described.decorations.broadcast;
    if (n == 0) Py_RETURN_NONE;
    return PyLong_FromLong(n);
}
PyObject* instruction_rounding(InstructionObject* self, void*) {
    static const char* const kRoundings[] = {"rn-sae", "rd-sae", "ru-sae", "rz-sae", "sae"};
    const uint8_t r = self->described.decorations.rounding;
    if (r < 1 || r > 5) Py_RETURN_NONE;
    return PyUnicode_FromString(kRoundings[r - 1]);
}
PyObject* instruction_name(InstructionObject* self, void*) {
    return PyUnicode_FromString(vorlane_mnemonic_name(self->described.mnemonic));
}

PyObject* instruction_prefixes(InstructionObject* self, void*) {
    // Each read makes a new object, unlike operands, whose tuple is kept.
    PrefixesObject* prefixes = PyObject_New(PrefixesObject, &PrefixesType);
    if (prefixes == nullptr) return nullptr;
    prefixes->record = self->record.prefixes;
    return reinterpret_cast<PyObject*>(prefixes);
}

// The operands the instruction has, explicit and implicit, in record order.
PyObject* instruction_operands(InstructionObject* self, void*) {
    if (self->operands != nullptr) return Py_NewRef(self->operands);
    const InstructionRecord& r = self->record;
    const OperandRecord* all[3] = {&r.operand1, &r.operand2, &r.operand3};
    const auto address_bits = static_cast<uint8_t>(vorlane_describe::record_address_size(r));
    Py_ssize_t count = 0;
    for (const OperandRecord* operand : all) count += operand->kind != 0;
    PyObject* tuple = PyTuple_New(count);
    if (tuple == nullptr) return nullptr;
    Py_ssize_t slot = 0;
    for (int i = 0; i < 3; ++i) {
        const OperandRecord* operand = all[i];
        if (operand->kind == 0) continue;
        OperandObject* object = PyObject_New(OperandObject, &OperandType);
        if (object == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
        object->record = *operand;
        const vorlane_operand* described = vorlane_describe::paired_operand(r, self->described, i);
        object->paired = described != nullptr;
        if (described != nullptr) object->described = *described;
        object->address_bits = address_bits;
        object->rex = r.prefixes.rex_state != PREFIX_ABSENT;
        object->uppercase = self->uppercase;
        PyTuple_SET_ITEM(tuple, slot++, reinterpret_cast<PyObject*>(object));
    }
    self->operands = tuple;
    return Py_NewRef(tuple);
}

PyObject* instruction_repr(InstructionObject* self) {
    PyObject* text = instruction_text(self, nullptr);
    PyObject* bytes = instruction_bytes(self, nullptr);
    PyObject* out = nullptr;
    if (text && bytes) {
        // Enough for "0x", the 16 digits of a 64-bit value and the terminator, 19 characters in
        // all.
        char address[24];
        std::snprintf(address, sizeof address, "0x%llX",
                      static_cast<unsigned long long>(self->address));
        out = PyUnicode_FromFormat("Instruction(address=%s, bytes=%R, text=%R)", address, bytes,
                                   text);
    }
    Py_XDECREF(text);
    Py_XDECREF(bytes);
    return out;
}

PyGetSetDef instruction_getset[] = {
    {"address", reinterpret_cast<getter>(instruction_address), nullptr, "address of the first byte",
     nullptr},
    {"size", reinterpret_cast<getter>(instruction_size), nullptr,
     "bytes the sweep stepped over: the length, 1 for a byte that decodes to nothing, the whole "
     "encoding of one that limit cut off",
     nullptr},
    {"bytes", reinterpret_cast<getter>(instruction_bytes), nullptr,
     "the bytes the decode read, as the vorlane command shows them", nullptr},
    {"result", reinterpret_cast<getter>(instruction_result), nullptr,
     "what decode_instruction returned: the length, -1 (unknown opcode) or the bytes consumed "
     "when cut off",
     nullptr},
    {"text", reinterpret_cast<getter>(instruction_text), nullptr,
     "the whole instruction text; the mnemonic alone when cut off", nullptr},
    {"cut_off", reinterpret_cast<getter>(instruction_cut_off), nullptr,
     "whether the end of the code or the byte limit cut the instruction off", nullptr},
    {"needed", reinterpret_cast<getter>(instruction_needed), nullptr,
     "length of the whole encoding of a cut-off instruction, or None when it cannot be known",
     nullptr},
    {"too_long", reinterpret_cast<getter>(instruction_too_long), nullptr,
     "whether the encoding runs past 15 bytes (text \"???\", bytes the first 15)", nullptr},
    {"mnemonic", reinterpret_cast<getter>(instruction_mnemonic), nullptr, "the mnemonic", nullptr},
    {"operands", reinterpret_cast<getter>(instruction_operands), nullptr,
     "tuple of Operand, explicit and implicit", nullptr},
    {"prefixes", reinterpret_cast<getter>(instruction_prefixes), nullptr,
     "Prefixes: the count and a PrefixState per prefix", nullptr},
    {"flags", reinterpret_cast<getter>(instruction_flags), nullptr,
     "dict EFlag -> FlagEffect of the flags the instruction affects", nullptr},
    {"category", reinterpret_cast<getter>(instruction_category), nullptr,
     "Category(instruction_set, kind)", nullptr},
    {"branch_kind", reinterpret_cast<getter>(instruction_branch_kind), nullptr,
     "BranchKind of a control transfer, else BranchKind.NONE", nullptr},
    {"target", reinterpret_cast<getter>(instruction_target), nullptr,
     "absolute target of a relative transfer, or None", nullptr},
    {"opcode", reinterpret_cast<getter>(instruction_opcode), nullptr,
     "byte of the last map lookup: b, 0x0F00+b, 0x0F3800+b or 0x0F3A00+b", nullptr},
    {"immediate", reinterpret_cast<getter>(instruction_immediate), nullptr,
     "the immediate, sign-extended", nullptr},
    {"isa", reinterpret_cast<getter>(instruction_isa), nullptr,
     "the ISA extension (\"SSE4.2\"), or None", nullptr},
    {"length", reinterpret_cast<getter>(instruction_length), nullptr,
     "the length the second interface gives: of the instruction, or the bytes read when cut off",
     nullptr},
    {"status", reinterpret_cast<getter>(instruction_status), nullptr,
     "Status of the second interface's decode of the bytes read", nullptr},
    {"encoding", reinterpret_cast<getter>(instruction_encoding), nullptr,
     "Encoding: LEGACY, VEX, EVEX or XOP", nullptr},
    {"map", reinterpret_cast<getter>(instruction_map), nullptr, "OpcodeMap of the opcode byte",
     nullptr},
    {"name", reinterpret_cast<getter>(instruction_name), nullptr,
     "the mnemonic whole, as every text writes it (\"vgf2p8affineinvqb\"), \"\" when unknown",
     nullptr},
    {"vector_length", reinterpret_cast<getter>(instruction_vector_length), nullptr,
     "bits of a VEX or EVEX instruction's vectors: 128, 256 or 512, else None", nullptr},
    {"mask", reinterpret_cast<getter>(instruction_mask), nullptr,
     "the EVEX write mask (\"k1\"), or None", nullptr},
    {"zeroing", reinterpret_cast<getter>(instruction_zeroing), nullptr,
     "whether the EVEX mask zeroes ({z}) rather than merges", nullptr},
    {"broadcast", reinterpret_cast<getter>(instruction_broadcast), nullptr,
     "the N of an EVEX broadcast {1toN}, or None", nullptr},
    {"rounding", reinterpret_cast<getter>(instruction_rounding), nullptr,
     "EVEX rounding control: \"rn-sae\", \"rd-sae\", \"ru-sae\", \"rz-sae\", \"sae\", or None",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyTypeObject InstructionType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// ---- Sweep: the iterator ----

struct SweepObject {
    // The view keeps the caller's buffer alive and its memory in place; a bytearray, for one,
    // cannot be resized meanwhile.
    PyObject_HEAD Py_buffer view;
    bool holding;  // the buffer is held until the sweep ends
    Py_ssize_t offset;
    uint64_t address;
    uint32_t architecture;
    uint32_t options;
    Py_ssize_t limit;      // bytes per decode, 0: all that are left
    Py_ssize_t remaining;  // instructions still to yield, -1: no bound
    bool uppercase;
};

void sweep_release(SweepObject* self) {
    // The flag makes a second call harmless. That is needed because a sweep that ran to its end is
    // released in sweep_next and then again when it is destroyed.
    if (self->holding) {
        PyBuffer_Release(&self->view);
        self->holding = false;
    }
}

void sweep_dealloc(SweepObject* self) {
    sweep_release(self);
    Py_TYPE(self)->tp_free(reinterpret_cast<PyObject*>(self));
}

PyObject* sweep_next(SweepObject* self) {
    if (!self->holding) return nullptr;
    const Py_ssize_t left = self->view.len - self->offset;
    if (left <= 0 || self->remaining == 0) {
        sweep_release(self);
        return nullptr;
    }
    InstructionObject* ins = PyObject_New(InstructionObject, &InstructionType);
    if (ins == nullptr) return nullptr;
    const uint8_t* code = static_cast<const uint8_t*>(self->view.buf) + self->offset;
    const size_t bytes_left = static_cast<size_t>(left);
    const size_t per_decode = self->limit > 0 ? static_cast<size_t>(self->limit) : bytes_left;
    const vorlane_step::Step step = vorlane_step::decode_step(
        ins->record, ins->described, code, bytes_left, bytes_left, per_decode,
        self->address + static_cast<uint64_t>(self->offset), self->architecture, self->options);
    ins->address = ins->record.virtual_address;
    ins->result = step.result;
    ins->outcome = step.outcome;
    ins->needed = static_cast<uint8_t>(step.needed);
    ins->size = static_cast<uint8_t>(step.advance);
    ins->shown = static_cast<uint8_t>(step.shown);
    std::memcpy(ins->bytes, code, step.shown);
    ins->uppercase = self->uppercase;
    ins->operands = nullptr;
    self->offset += static_cast<Py_ssize_t>(step.advance);
    if (self->remaining > 0) --self->remaining;
    return reinterpret_cast<PyObject*>(ins);
}

PyTypeObject SweepType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// _sweep(code, address, architecture, options, limit, count, uppercase): arguments checked by
// the Python wrapper.
PyObject* module_sweep(PyObject*, PyObject* args) {
    PyObject* code;
    unsigned long long address;
    unsigned int architecture, options;
    Py_ssize_t limit, count;
    int uppercase;
    if (!PyArg_ParseTuple(args, "OKIInnp", &code, &address, &architecture, &options, &limit, &count,
                          &uppercase)) {
        return nullptr;
    }
    SweepObject* self = PyObject_New(SweepObject, &SweepType);
    if (self == nullptr) return nullptr;
    // Set before the buffer is requested. If that fails, Py_DECREF runs sweep_dealloc, which reads
    // this flag and must not release a view that was never filled.
    self->holding = false;
    // Asks for one contiguous run of bytes. An object that cannot provide it raises an exception
    // here.
    if (PyObject_GetBuffer(code, &self->view, PyBUF_SIMPLE) < 0) {
        Py_DECREF(self);
        return nullptr;
    }
    self->holding = true;
    self->offset = 0;
    self->address = address;
    self->architecture = architecture;
    self->options = options;
    self->limit = limit;
    self->remaining = count;
    self->uppercase = uppercase != 0;
    return reinterpret_cast<PyObject*>(self);
}

// _register_enums(mapping): the enum classes by name, from the Python side.
PyObject* module_register_enums(PyObject*, PyObject* mapping) {
    // The mapping must hold all the names. A missing one stops the loop with its exception, and
    // the classes before it stay registered.
    for (int i = 0; i < kEnumCount; ++i) {
        PyObject* cls = PyMapping_GetItemString(mapping, kEnumNames[i]);
        if (cls == nullptr) return nullptr;
        // Stores the new reference and then releases the old one, if there was one, so the
        // function may be called again. The lookup returned an owned reference, which the array
        // now keeps.
        Py_XSETREF(enum_classes[i], cls);
        // A fresh dict, so no member of a previously registered class is returned for the new one.
        Py_XSETREF(enum_caches[i], PyDict_New());
        if (enum_caches[i] == nullptr) return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef module_methods[] = {
    {"_sweep", module_sweep, METH_VARARGS, "Start a sweep over a buffer."},
    {"_register_enums", module_register_enums, METH_O, "Give the module its enum classes."},
    {nullptr, nullptr, 0, nullptr}};

// The size of -1 says that the module keeps its state in globals, here the types and the enum
// tables, and so cannot be set up separately for each subinterpreter.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "vorlane._vorlane",
                          "Compiled core of the vorlane module.", -1, module_methods};

bool ready_type(PyTypeObject& type, const char* name, Py_ssize_t size, const char* doc) {
    type.tp_name = name;
    type.tp_basicsize = size;
    // Without the base-type flag Python code cannot subclass these types. They are not tracked by
    // the garbage collector either.
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = doc;
    // A static type derived directly from object does not inherit tp_new. Calling the type from
    // Python therefore raises TypeError, and instances come only from PyObject_New in this code.
    type.tp_new = nullptr;
    return PyType_Ready(&type) == 0;
}

}  // namespace

PyMODINIT_FUNC PyInit__vorlane(void) {
    for (size_t i = 0; i < kPrefixFieldCount; ++i) {
        // Each attribute shares the one getter and differs in its closure. The table is static
        // because the type goes on pointing to it.
        prefixes_getset[i] = {kPrefixFields[i].name, reinterpret_cast<getter>(prefixes_field),
                              nullptr, "PrefixState", const_cast<PrefixField*>(&kPrefixFields[i])};
    }
    prefixes_getset[kPrefixFieldCount] = {"count", reinterpret_cast<getter>(prefixes_count),
                                          nullptr, "legacy prefix and REX bytes consumed", nullptr};
    prefixes_getset[kPrefixFieldCount + 1] = {nullptr, nullptr, nullptr, nullptr, nullptr};

    // The slots must be set before ready_type, since PyType_Ready builds the attributes from them
    // and fills the empty ones from object. Operand and Prefixes get no tp_dealloc of their own,
    // as they hold no Python references.
    OperandType.tp_getset = operand_getset;
    OperandType.tp_repr = reinterpret_cast<reprfunc>(operand_repr);
    PrefixesType.tp_getset = prefixes_getset;
    PrefixesType.tp_repr = reinterpret_cast<reprfunc>(prefixes_repr);
    InstructionType.tp_getset = instruction_getset;
    InstructionType.tp_repr = reinterpret_cast<reprfunc>(instruction_repr);
    InstructionType.tp_dealloc = reinterpret_cast<destructor>(instruction_dealloc);
    SweepType.tp_dealloc = reinterpret_cast<destructor>(sweep_dealloc);
    // A sweep is its own iterator, so a second loop over it continues where the first stopped.
    SweepType.tp_iter = PyObject_SelfIter;
    SweepType.tp_iternext = reinterpret_cast<iternextfunc>(sweep_next);
    if (!ready_type(OperandType, "vorlane.Operand", sizeof(OperandObject), "One operand.") ||
        !ready_type(PrefixesType, "vorlane.Prefixes", sizeof(PrefixesObject),
                    "The prefixes of an instruction.") ||
        !ready_type(InstructionType, "vorlane.Instruction", sizeof(InstructionObject),
                    "One decoded instruction.") ||
        !ready_type(SweepType, "vorlane.Sweep", sizeof(SweepObject),
                    "A lazy linear sweep over a buffer.")) {
        return nullptr;
    }
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;
    struct {
        const char* name;
        PyTypeObject* type;
    } types[] = {{"Operand", &OperandType},
                 {"Prefixes", &PrefixesType},
                 {"Instruction", &InstructionType},
                 {"Sweep", &SweepType}};
    for (auto& entry : types) {
        // Adds its own reference and leaves the static type's count otherwise alone, so there is
        // nothing to undo for the type on failure. Only the module is released.
        if (PyModule_AddObjectRef(module, entry.name, reinterpret_cast<PyObject*>(entry.type)) <
            0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}
