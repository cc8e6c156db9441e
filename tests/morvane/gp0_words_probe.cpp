// Prints, for each of the 256 GP0 opcodes, the decoder's command length and
// how many words a packet of that command really advances by (a marker
// texture-page command placed right after it must take effect):
//   "OP LENGTH CONSUMED" with CONSUMED -1 when the marker was not reached
//   (a polyline takes the rest of its packet) and "refused" when the
//   decoder refuses the frame. gp0_words_check.py compares it with the
//   console's documented command sizes.
#include <cstdio>
#include <vector>

#include "morvane_geometry.h"
#include "morvane_world.h"
#include "ot_builder.h"

int main()
{
    QzView v{};
    v.native_w = 320;
    v.out_w = 320;
    v.out_h = 240;
    v.texture = 1;
    for (uint32_t op = 0; op < 256; ++op) {
        const int len = qz_gp0_words(op);
        const int body = len > 0 ? len : 3;
        std::vector<uint32_t> words(1, op << 24);
        for (int i = 1; i < body; ++i)
            words.push_back(0);
        words.push_back(0xE1000123u);
        ot_test::Ot ot;
        ot.node(words);
        QzState st{};
        st.area[2] = 1023;
        st.area[3] = 511;
        qz_build_begin();
        const int ok = qz_build(&v, &st, QZ_OT_MAIN);
        if (!ok)
            std::printf("%02X %d refused\n", op, len);
        else
            std::printf("%02X %d %d\n", op, len, st.texpage == 0x123 ? body : -1);
    }
    return 0;
}
