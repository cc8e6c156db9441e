#pragma once
// A tiny MIPS I encoder for hand-written guest sequences, with labels for
// branch and jump targets.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mips {

enum Reg : uint32_t {
    zero, at, v0, v1, a0, a1, a2, a3,
    t0, t1, t2, t3, t4, t5, t6, t7,
    s0, s1, s2, s3, s4, s5, s6, s7,
    t8, t9, k0, k1, gp, sp, fp, ra,
};

constexpr uint32_t r_type(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh = 0)
{
    return rs << 21 | rt << 16 | rd << 11 | (sh & 31) << 6 | (funct & 63);
}
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}

// Raw encodings, usable as table entries.
constexpr uint32_t NOP = 0;
constexpr uint32_t sll(Reg rd, Reg rt, uint32_t sh) { return r_type(0, 0, rt, rd, sh); }
constexpr uint32_t srl(Reg rd, Reg rt, uint32_t sh) { return r_type(2, 0, rt, rd, sh); }
constexpr uint32_t sra(Reg rd, Reg rt, uint32_t sh) { return r_type(3, 0, rt, rd, sh); }
constexpr uint32_t jr(Reg rs) { return r_type(8, rs, 0, 0); }
constexpr uint32_t jalr(Reg rd, Reg rs) { return r_type(9, rs, 0, rd); }
constexpr uint32_t sys(uint32_t code = 0) { return (code & 0xFFFFFu) << 6 | 12; }
constexpr uint32_t brk(uint32_t code = 0) { return (code & 0xFFFFFu) << 6 | 13; }
constexpr uint32_t mfhi(Reg rd) { return r_type(16, 0, 0, rd); }
constexpr uint32_t mthi(Reg rs) { return r_type(17, rs, 0, 0); }
constexpr uint32_t mflo(Reg rd) { return r_type(18, 0, 0, rd); }
constexpr uint32_t mtlo(Reg rs) { return r_type(19, rs, 0, 0); }
constexpr uint32_t mult(Reg rs, Reg rt) { return r_type(24, rs, rt, 0); }
constexpr uint32_t multu(Reg rs, Reg rt) { return r_type(25, rs, rt, 0); }
constexpr uint32_t div(Reg rs, Reg rt) { return r_type(26, rs, rt, 0); }
constexpr uint32_t divu(Reg rs, Reg rt) { return r_type(27, rs, rt, 0); }
constexpr uint32_t add(Reg rd, Reg rs, Reg rt) { return r_type(32, rs, rt, rd); }
constexpr uint32_t addu(Reg rd, Reg rs, Reg rt) { return r_type(33, rs, rt, rd); }
constexpr uint32_t sub(Reg rd, Reg rs, Reg rt) { return r_type(34, rs, rt, rd); }
constexpr uint32_t subu(Reg rd, Reg rs, Reg rt) { return r_type(35, rs, rt, rd); }
constexpr uint32_t and_(Reg rd, Reg rs, Reg rt) { return r_type(36, rs, rt, rd); }
constexpr uint32_t or_(Reg rd, Reg rs, Reg rt) { return r_type(37, rs, rt, rd); }
constexpr uint32_t xor_(Reg rd, Reg rs, Reg rt) { return r_type(38, rs, rt, rd); }
constexpr uint32_t nor(Reg rd, Reg rs, Reg rt) { return r_type(39, rs, rt, rd); }
constexpr uint32_t slt(Reg rd, Reg rs, Reg rt) { return r_type(42, rs, rt, rd); }
constexpr uint32_t move(Reg rd, Reg rs) { return addu(rd, rs, zero); }
constexpr uint32_t addi(Reg rt, Reg rs, int32_t imm) { return i_type(8, rs, rt, (uint32_t)imm); }
constexpr uint32_t addiu(Reg rt, Reg rs, int32_t imm) { return i_type(9, rs, rt, (uint32_t)imm); }
constexpr uint32_t sltiu(Reg rt, Reg rs, uint32_t imm) { return i_type(11, rs, rt, imm); }
constexpr uint32_t andi(Reg rt, Reg rs, uint32_t imm) { return i_type(12, rs, rt, imm); }
constexpr uint32_t ori(Reg rt, Reg rs, uint32_t imm) { return i_type(13, rs, rt, imm); }
constexpr uint32_t xori(Reg rt, Reg rs, uint32_t imm) { return i_type(14, rs, rt, imm); }
constexpr uint32_t lui(Reg rt, uint32_t imm) { return i_type(15, 0, rt, imm); }
constexpr uint32_t lb(Reg rt, int32_t off, Reg base) { return i_type(32, base, rt, (uint32_t)off); }
constexpr uint32_t lh(Reg rt, int32_t off, Reg base) { return i_type(33, base, rt, (uint32_t)off); }
constexpr uint32_t lwl(Reg rt, int32_t off, Reg base) { return i_type(34, base, rt, (uint32_t)off); }
constexpr uint32_t lw(Reg rt, int32_t off, Reg base) { return i_type(35, base, rt, (uint32_t)off); }
constexpr uint32_t lbu(Reg rt, int32_t off, Reg base) { return i_type(36, base, rt, (uint32_t)off); }
constexpr uint32_t lhu(Reg rt, int32_t off, Reg base) { return i_type(37, base, rt, (uint32_t)off); }
constexpr uint32_t lwr(Reg rt, int32_t off, Reg base) { return i_type(38, base, rt, (uint32_t)off); }
constexpr uint32_t sb(Reg rt, int32_t off, Reg base) { return i_type(40, base, rt, (uint32_t)off); }
constexpr uint32_t sh(Reg rt, int32_t off, Reg base) { return i_type(41, base, rt, (uint32_t)off); }
constexpr uint32_t swl(Reg rt, int32_t off, Reg base) { return i_type(42, base, rt, (uint32_t)off); }
constexpr uint32_t sw(Reg rt, int32_t off, Reg base) { return i_type(43, base, rt, (uint32_t)off); }
constexpr uint32_t swr(Reg rt, int32_t off, Reg base) { return i_type(46, base, rt, (uint32_t)off); }
constexpr uint32_t lwc2(uint32_t gte_reg, int32_t off, Reg base) { return i_type(50, base, gte_reg, (uint32_t)off); }
constexpr uint32_t swc2(uint32_t gte_reg, int32_t off, Reg base) { return i_type(58, base, gte_reg, (uint32_t)off); }
constexpr uint32_t mfc0(Reg rt, uint32_t rd) { return 0x40000000u | rt << 16 | rd << 11; }
constexpr uint32_t mtc0(Reg rt, uint32_t rd) { return 0x40800000u | rt << 16 | rd << 11; }
constexpr uint32_t rfe() { return 0x42000010u; }
constexpr uint32_t mfc2(Reg rt, uint32_t rd) { return 0x48000000u | rt << 16 | rd << 11; }
constexpr uint32_t cfc2(Reg rt, uint32_t rd) { return 0x48400000u | rt << 16 | rd << 11; }
constexpr uint32_t mtc2(Reg rt, uint32_t rd) { return 0x48800000u | rt << 16 | rd << 11; }
constexpr uint32_t ctc2(Reg rt, uint32_t rd) { return 0x48C00000u | rt << 16 | rd << 11; }
constexpr uint32_t cop2(uint32_t cmd) { return 0x4A000000u | (cmd & 0x1FFFFFFu); }

// Code placed at a guest address; branch and jump operands name labels.
class Asm {
public:
    explicit Asm(uint32_t base) : base_(base) {}

    uint32_t base() const { return base_; }
    uint32_t here() const { return base_ + 4 * (uint32_t)words_.size(); }
    const std::vector<uint32_t>& words()
    {
        resolve();
        return words_;
    }
    uint32_t at(const std::string& label) const
    {
        const auto it = labels_.find(label);
        if (it == labels_.end())
            throw std::runtime_error("undefined label " + label);
        return it->second;
    }

    Asm& label(const std::string& name)
    {
        labels_[name] = here();
        return *this;
    }
    Asm& w(uint32_t word)
    {
        words_.push_back(word);
        return *this;
    }
    Asm& nop() { return w(NOP); }
    // li as lui + ori (always two words, so sizes do not depend on values).
    Asm& li(Reg rt, uint32_t value) { return w(lui(rt, value >> 16)).w(ori(rt, rt, value & 0xFFFFu)); }

    Asm& beq(Reg rs, Reg rt, const std::string& l) { return branch(4, rs, rt, l); }
    Asm& bne(Reg rs, Reg rt, const std::string& l) { return branch(5, rs, rt, l); }
    Asm& blez(Reg rs, const std::string& l) { return branch(6, rs, 0, l); }
    Asm& bgtz(Reg rs, const std::string& l) { return branch(7, rs, 0, l); }
    Asm& bltz(Reg rs, const std::string& l) { return branch(1, rs, 0, l); }
    Asm& bgez(Reg rs, const std::string& l) { return branch(1, rs, 1, l); }
    Asm& bltzal(Reg rs, const std::string& l) { return branch(1, rs, 16, l); }
    Asm& bgezal(Reg rs, const std::string& l) { return branch(1, rs, 17, l); }
    Asm& b(const std::string& l) { return beq(zero, zero, l); }
    Asm& j(const std::string& l) { return jump(2, l); }
    Asm& jal(const std::string& l) { return jump(3, l); }
    // Jumps to an absolute address (within the 256 MiB region of the jump).
    Asm& j_abs(uint32_t target) { return w(2u << 26 | ((target >> 2) & 0x3FFFFFFu)); }
    Asm& jal_abs(uint32_t target) { return w(3u << 26 | ((target >> 2) & 0x3FFFFFFu)); }

private:
    struct Fixup {
        size_t index;
        std::string label;
        bool jump;
    };

    Asm& branch(uint32_t op, uint32_t rs, uint32_t rt, const std::string& l)
    {
        fixups_.push_back({words_.size(), l, false});
        return w(i_type(op, rs, rt, 0));
    }
    Asm& jump(uint32_t op, const std::string& l)
    {
        fixups_.push_back({words_.size(), l, true});
        return w(op << 26);
    }
    void resolve()
    {
        for (const Fixup& f : fixups_) {
            const uint32_t target = at(f.label);
            const uint32_t pc = base_ + 4 * (uint32_t)f.index;
            if (f.jump) {
                words_[f.index] = (words_[f.index] & 0xFC000000u) | ((target >> 2) & 0x3FFFFFFu);
            } else {
                const int32_t off = (int32_t)(target - (pc + 4)) / 4;
                words_[f.index] = (words_[f.index] & 0xFFFF0000u) | ((uint32_t)off & 0xFFFFu);
            }
        }
        fixups_.clear();
    }

    uint32_t base_;
    std::vector<uint32_t> words_;
    std::vector<Fixup> fixups_;
    std::map<std::string, uint32_t> labels_;
};

}  // namespace mips
