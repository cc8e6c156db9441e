// A run's call to a ready native overlay function (native_call_in_run):
// made through the call paths as the fast path's step makes it, with the
// return's interrupt check, and the test whether the run may go on at the
// return. A page chain makes such a call itself, inline in the chain
// (chain_call_native, interp_native_call.h), through this path where the
// call cannot be made straight.
#include "interp_native_call.h"

namespace interp {

namespace {

inline __attribute__((always_inline)) int native_call(CPUState* cpu, Locals& L, const ChainLink* link, uint32_t run_pc,
                                                      uint32_t at_call, uint32_t target, bool jalr, uint32_t* back,
                                                      int site)
{
    L.commit();
    const uint32_t step = s_ld_step - 1;  // the call's (its slot's is the last)
    const int left = site ? interp_call_site(cpu, at_call, target, back, jalr, site)
                          : interp_call(cpu, at_call, target, back, jalr, true);
    psx_devices_quiet_forget();  // as between the dispatcher's turns
    L.load();
    if (left) {
        ld_delay_after_transfer(cpu, step, target, 0xFFFFFFFFu);
        return 1;
    }
    ld_delay_after_transfer(cpu, step, 0xFFFFFFFFu, 0xFFFFFFFFu);
    return native_return_goes_on(link, *back, at_call + 8, link->words + (at_call - run_pc) / 4 + 1) ? 2 : 0;
}

}  // namespace

int native_call_in_run(CPUState* cpu, Locals& L, const ChainLink* link, uint32_t run_pc, uint32_t at_call,
                       uint32_t target, bool jalr, uint32_t* back, int site)
{
    return native_call(cpu, L, link, run_pc, at_call, target, jalr, back, site);
}

}  // namespace interp
