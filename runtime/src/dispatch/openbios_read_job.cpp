// The BIOS CD sector read as a native state machine. It makes the guest
// routine's kernel calls in the routine's order and keeps every bit of its
// state where the routine keeps it (registers, its 64-byte stack frame, the
// resume address), so it and the translated routine can take over from each
// other at any resume point. While it waits for the drive it moves guest
// time to the next device event instead of spinning.
#include "openbios_read_job.h"

#include "cpu_state.h"
#include "machine/psx_clock.h"
#include "machine/psx_irq.h"

namespace {

constexpr int kV0 = 2, kA0 = 4, kA1 = 5, kA2 = 6, kT1 = 9, kS0 = 16, kS1 = 17, kS2 = 18, kS3 = 19, kS4 = 20,
              kS5 = 21, kS6 = 22, kS7 = 23, kSp = 29, kRa = 31;

constexpr uint32_t kStepCycles = 32;
constexpr uint32_t kFallbackWait = 32;
constexpr uint32_t kMaxIdleWait = 0x4000;
constexpr uint32_t kSubmitBudget = 99999;
constexpr uint32_t kAttempts = 10;
constexpr uint32_t kWaitMark = 0xB0;
constexpr uint32_t kLastSector = 0x7FFFFF69u;  // a1 + 150 must stay below 2^31

// Kernel RAM words holding the event handles the routine tests.
constexpr uint32_t kEvDone = 0x4BE0, kEvError = 0x4BD4, kEvEnd = 0x4BD8;

constexpr uint32_t kPhys = 0x1FFFFFFFu;

uint32_t bcd(uint32_t value) { return (value / 10) * 16 + value % 10; }

void constant(CPUState* cpu, int reg, uint32_t value) { cpu->gpr[reg] = value; }

void call(CPUState* cpu, uint32_t vector, uint32_t selector, uint32_t resume)
{
    cpu->gpr[kT1] = selector;
    cpu->gpr[kRa] = resume;
    cpu->pc = vector;
}

void error(CPUState* cpu, uint32_t code, uint32_t resume)
{
    constant(cpu, kA0, 0x44);
    constant(cpu, kA1, code);
    call(cpu, 0xA0, 0xA1, resume);
}

void test(CPUState* cpu, uint32_t handle_word, uint32_t resume)
{
    cpu->gpr[kA0] = cpu->read_word(handle_word);
    call(cpu, 0xB0, 0x0B, resume);
}

void wait(CPUState* cpu, uint32_t resume)
{
    cpu->pc = resume;
    if (!psx_interrupt_delivery_needed(cpu)) {
        uint32_t cycles = kFallbackWait;
        if (openbios_read_job_stock_event_poll(cpu)) {
            cycles = psx_idle_cycles_to_next_observable_event();
            if (cycles < 1)
                cycles = 1;
            if (cycles > kMaxIdleWait)
                cycles = kMaxIdleWait;
        }
        psx_advance_cycles(cycles);
    }
    // The kernel's CD interrupt handler may run here and fire the events.
    psx_check_interrupts_at(cpu, resume);
}

void finish(CPUState* cpu, uint32_t result)
{
    const uint32_t sp = cpu->gpr[kSp];
    cpu->gpr[kRa] = cpu->read_word(sp + 60);
    cpu->gpr[kV0] = result;
    for (int i = 0; i < 8; ++i)
        cpu->gpr[kS0 + i] = cpu->read_word(sp + 28 + 4 * i);
    cpu->gpr[kSp] = sp + 64;
    cpu->pc = cpu->gpr[kRa];
}

void start(CPUState* cpu)
{
    const uint32_t frame = cpu->gpr[kSp] - 64;
    cpu->write_word(frame + 60, cpu->gpr[kRa]);
    for (int i = 0; i < 8; ++i)
        cpu->write_word(frame + 28 + 4 * i, cpu->gpr[kS0 + i]);
    cpu->write_word(frame + 72, cpu->gpr[kA2]);
    const uint32_t lba = cpu->gpr[kA1] + 150;
    cpu->write_byte(frame + 16, (uint8_t)bcd(lba / 4500));
    cpu->write_byte(frame + 17, (uint8_t)bcd((lba % 4500) / 75));
    cpu->write_byte(frame + 18, (uint8_t)bcd(lba % 75));
    cpu->gpr[kSp] = frame;
    constant(cpu, kS0, cpu->gpr[kA0]);
    constant(cpu, kS2, kAttempts);
    constant(cpu, kS3, 0xA0);
    constant(cpu, kS4, 0x10000);
}

enum Step : uint32_t {
    kTop = 0x1FC03A78u,
    kSeek = 0x1FC03B68u,
    kSubmitSeek = 0x1FC03B70u,
    kSeekSubmitted = 0x1FC03B78u,
    kSeekTestDone = 0x1FC03B90u,
    kSeekDone = 0x1FC03B9Cu,
    kSeekError = 0x1FC03C78u,
    kSubmitRead = 0x1FC03BB4u,
    kReadSubmitted = 0x1FC03BC4u,
    kReadTestDone = 0x1FC03BDCu,
    kReadDone = 0x1FC03BE8u,
    kReadError = 0x1FC03BFCu,
    kReadEnd = 0x1FC03C10u,
    kRetry = 0x1FC03CD0u,
    kFail0 = 0x1FC03C38u,
    kFail1 = 0x1FC03C90u,
    kFail2 = 0x1FC03CB0u,
    kFail3 = 0x1FC03CE4u,
};

constexpr uint32_t resume_of(Step s) { return (uint32_t)s | 0xA0000000u; }

}  // namespace

extern "C" {

int openbios_read_job_stock_event_poll(CPUState* cpu)
{
    for (int i = 0; i < 3; ++i)
        if (cpu->read_word(0xB0u + 4u * (uint32_t)i) != OpenBIOS_read_job_b0_vector[i])
            return 0;
    if ((cpu->read_word(0x49F8u) & kPhys) != (OpenBIOS_read_job_test_event & kPhys))
        return 0;
    static const uint32_t* const handler = OpenBIOS_read_job_b0_dispatcher;
    for (int i = 0; i < 8; ++i)
        if (cpu->read_word(0x2AA0u + 4u * (uint32_t)i) != handler[i])
            return 0;
    return 1;
}

void OpenBIOS_func_1FC03A78(CPUState* cpu)
{
    psx_cpu_charge(kStepCycles);
    uint32_t state = cpu->pc & kPhys;
    if (state == 0)
        state = kTop;
    switch (state) {
    case kTop:
        if (cpu->gpr[kA1] > kLastSector) {
            cpu->pc = 0;
            psx_lle_OpenBIOS_func_1FC03A78(cpu);
            return;
        }
        start(cpu);
        goto seek;
    case kSeek:
    seek:
        constant(cpu, kS1, kSubmitBudget);
        goto submit_seek;
    case kSubmitSeek:
    submit_seek:
        constant(cpu, kA0, cpu->gpr[kSp] + 16);
        call(cpu, 0xA0, 0x78, resume_of(kSeekSubmitted));
        return;
    case kSeekSubmitted:
        if (cpu->gpr[kV0] == 0) {
            if (--cpu->gpr[kS1] != 0)
                goto submit_seek;
            error(cpu, 11, resume_of(kFail0));
            return;
        }
        constant(cpu, kS1, kWaitMark);
        constant(cpu, kS5, 0);
        constant(cpu, kS6, 0);
        goto seek_test_done;
    case kSeekTestDone:
    seek_test_done:
        test(cpu, kEvDone, resume_of(kSeekDone));
        return;
    case kSeekDone:
        if (cpu->gpr[kV0] != 0) {
            constant(cpu, kS1, kSubmitBudget);
            constant(cpu, kS6, 0xA0);
            goto submit_read;
        }
        test(cpu, kEvError, resume_of(kSeekError));
        return;
    case kSeekError:
        if (cpu->gpr[kV0] != 0) {
            error(cpu, 12, resume_of(kFail1));
            return;
        }
        wait(cpu, resume_of(kSeekTestDone));
        return;
    case kSubmitRead:
    submit_read:
        constant(cpu, kA0, cpu->gpr[kS0]);
        constant(cpu, kA1, cpu->read_word(cpu->gpr[kSp] + 72));
        constant(cpu, kA2, 0x80);
        call(cpu, 0xA0, 0x7E, resume_of(kReadSubmitted));
        return;
    case kReadSubmitted:
        if (cpu->gpr[kV0] == 0) {
            if (--cpu->gpr[kS1] != 0)
                goto submit_read;
            error(cpu, 12, resume_of(kFail2));
            return;
        }
        constant(cpu, kS1, kWaitMark);
        constant(cpu, kS6, 0);
        constant(cpu, kS7, 0);
        goto read_test_done;
    case kReadTestDone:
    read_test_done:
        test(cpu, kEvDone, resume_of(kReadDone));
        return;
    case kReadDone:
        if (cpu->gpr[kV0] != 0) {
            finish(cpu, cpu->gpr[kS0]);
            return;
        }
        test(cpu, kEvError, resume_of(kReadError));
        return;
    case kReadError:
        if (cpu->gpr[kV0] != 0) {
            --cpu->gpr[kS2];
            error(cpu, 22, resume_of(kRetry));
            return;
        }
        test(cpu, kEvEnd, resume_of(kReadEnd));
        return;
    case kReadEnd:
        if (cpu->gpr[kV0] != 0) {
            error(cpu, 23, resume_of(kFail1));
            return;
        }
        wait(cpu, resume_of(kReadTestDone));
        return;
    case kRetry:
        if (cpu->gpr[kS2] != 0)
            goto seek;
        error(cpu, 12, resume_of(kFail3));
        return;
    case kFail0:
    case kFail1:
    case kFail2:
    case kFail3:
        finish(cpu, 0xFFFFFFFFu);
        return;
    default:
        // A resume point of the routine that the job does not take.
        psx_lle_OpenBIOS_func_1FC03A78(cpu);
        return;
    }
}

}  // extern "C"
