// Drives the two dynamic-resolution controllers from a line protocol on
// stdin, answering every line on stdout, so that a script can close the
// loop with a load model of its own. Lines:
//   init P|R floor ceiling level      -> "ok"
//   s now period wall work held       -> present-bound sample
//   r now period wall frames cost bp held gen -> render-thread sample
//   hold now tail | force n | arm     -> "ok" / the level
// A sample answers "level decision_t windows hold_until reason".
#include <cstdio>
#include <cstring>

#include "presentation/dynres_controller.h"
#include "presentation/dynrt_controller.h"

namespace {

DynresController s_pb;
DynrtController s_rt;
bool s_use_rt = false;

void answer(int level, double decision_t, unsigned long long windows, double hold_until, const char* reason)
{
    std::printf("%d %.6f %llu %.6f %s\n", level, decision_t, windows, hold_until, reason ? reason : "");
}

}  // namespace

int main()
{
    char line[512];
    while (std::fgets(line, sizeof line, stdin)) {
        char kind = 0;
        int a = 0, b = 0, c = 0, held = 0, frames = 0;
        double now = 0, period = 0, wall = 0, work = 0, cost = 0, bp = 0, gen = 0, tail = 0;
        if (std::sscanf(line, "init %c %d %d %d", &kind, &a, &b, &c) == 4) {
            s_use_rt = kind == 'R';
            dynres_init(&s_pb, nullptr, a, b, c);
            dynrt_init(&s_rt, nullptr, a, b, c);
            std::printf("ok %d %d %d\n", s_use_rt ? s_rt.floor : s_pb.floor, s_use_rt ? s_rt.ceiling : s_pb.ceiling,
                        s_use_rt ? s_rt.level : s_pb.level);
        } else if (std::sscanf(line, "s %lf %lf %lf %lf %d", &now, &period, &wall, &work, &held) == 5) {
            const DynresSample smp{period, wall, work, held};
            const int level = dynres_sample(&s_pb, now, &smp);
            answer(level, s_pb.last_decision_t, (unsigned long long)s_pb.windows, s_pb.hold_until, s_pb.last_reason);
        } else if (std::sscanf(line, "r %lf %lf %lf %d %lf %lf %d %lf", &now, &period, &wall, &frames, &cost, &bp,
                               &held, &gen) == 8) {
            const DynrtSample smp{period, wall, frames, cost, bp, held, gen};
            const int level = dynrt_sample(&s_rt, now, &smp);
            answer(level, s_rt.last_decision_t, (unsigned long long)s_rt.windows, s_rt.hold_until, s_rt.last_reason);
        } else if (std::sscanf(line, "hold %lf %lf", &now, &tail) == 2) {
            if (s_use_rt)
                dynrt_hold(&s_rt, now, tail);
            else
                dynres_hold(&s_pb, now, tail);
            std::printf("ok\n");
        } else if (std::sscanf(line, "force %d", &a) == 1) {
            std::printf("%d\n", s_use_rt ? dynrt_force(&s_rt, a) : dynres_force(&s_pb, a));
        } else if (!std::strncmp(line, "arm", 3)) {
            dynrt_arm_descent(&s_rt);
            std::printf("ok\n");
        } else {
            std::printf("? %s", line);
        }
        std::fflush(stdout);
    }
    return 0;
}
