#include "render.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "format.h"
#include "printable.h"

namespace vorlane_tool {

namespace {

// The address a memory operand reaches when the record knows it: one without base or index,
// an absolute displacement or a RIP-relative operand, whose text is the address ("2020h",
// "0x2020") where the displacement field holds the distance.
std::optional<uint64_t> known_address(const InstructionRecord& record, bool mode64) {
    for (const OperandRecord* operand : {&record.operand1, &record.operand2, &record.operand3}) {
        if ((operand->kind & OPERAND_MEMORY) == 0 || operand->memory.base != 0 ||
            operand->memory.index != 0) {
            continue;
        }
        std::string_view text(operand->text, strnlen(operand->text, sizeof operand->text));
        if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
        if (text.ends_with('h') || text.ends_with('H')) text.remove_suffix(1);
        uint64_t address = static_cast<uint64_t>(operand->memory.displacement);
        uint64_t shown = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), shown, 16);
        if (error == std::errc() && end == text.data() + text.size() && !text.empty()) {
            address = shown;
        }
        return mode64 ? address : address & 0xFFFFFFFFu;
    }
    return std::nullopt;
}

const Symbol* symbol_at(const SymbolTable& table, uint64_t address) {
    const std::vector<Symbol>& all = table.symbols();
    auto at = std::lower_bound(all.begin(), all.end(), address,
                               [](const Symbol& s, uint64_t a) { return s.address < a; });
    return at != all.end() && at->address == address ? &*at : nullptr;
}

}  // namespace

Renderer::Renderer(const Options& options, const ObjectImage* image, const Annotations* notes,
                   const LineTable* lines)
    : options_(options), image_(image), notes_(notes), lines_(lines) {}

std::string Renderer::source_line(uint64_t key) const {
    return printable(lines_->text(key)) + "\n";
}

SourceMark Renderer::render(std::string& out, const Step& step, bool after_header) const {
    LineNames names;
    const uint64_t end = step.address + step.bytes.size();
    if (image_ != nullptr) {
        if (const Symbol* symbol = symbol_at(image_->symbols, step.address)) {
            names.label = symbol->name;
        }
    }
    if (notes_ != nullptr) {
        auto [first, last] = notes_->in(step.address, end);
        if (options_.relocations) names.relocations = {first, last};
        // In a relocatable file the relocation names what the bytes will reach once linked; a
        // linked file's bytes (its relocations kept by --emit-relocs) already reach it.
        if (first != last && !step.cut_off && !step.too_long && image_ != nullptr &&
            image_->placed) {
            std::string name = notes_->target(*first, end);
            if (has_relative_operand(step.record)) {
                names.target_name = std::move(name);
            } else {
                names.memory_name = std::move(name);
            }
        }
    }
    if (image_ != nullptr && !step.cut_off && !step.too_long && names.target_name.empty() &&
        names.memory_name.empty()) {
        // A relative branch has a target, address 0 included.
        if (has_relative_operand(step.record)) {
            names.target_name = image_->symbols.target_name(step.record.instruction.target_address);
        }
        if (std::optional<uint64_t> address = known_address(step.record, options_.mode64)) {
            names.memory_name = image_->symbols.target_name(*address);
            if (names.memory_name.empty() && notes_ != nullptr) {
                names.memory_name = notes_->data.target_name(*address);
            }
        }
    }
    const uint64_t key = lines_ != nullptr ? lines_->key_at(step.address) : 0;
    if (options_.json) {
        std::string source = key != 0 ? lines_->text(key) : std::string();
        names.source = source;
        append_json_line(out, step, options_, names);
        return {out.size(), 0};
    }
    if (!names.label.empty()) {
        if (!after_header) out += '\n';
        append_label_line(out, step.address, names.label, options_);
    }
    const size_t at = out.size();
    append_text_line(out, step, options_, names);
    return {at, key};
}

}  // namespace vorlane_tool
