#pragma once
// What a launcher window test's frame drew, read back from the draw data
// Dear ImGui handed to OpenGL: every glyph quad is matched to its font
// atlas glyph, so a test sees the drawn text and where it stands, not our
// own strings. Call from a host frame hook after the frame is drawn.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

namespace launcher_test {

struct DrawnGlyph {
    char c;
    ImVec2 centre;
};

// The visible ASCII glyphs of the last drawn frame in drawing order, each
// draw list ending in a line break; spaces draw no quad and are missing.
inline std::string drawn_glyphs(std::vector<DrawnGlyph>* glyphs)
{
    glyphs->clear();
    std::map<std::pair<float, float>, unsigned> by_uv;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (ImFont* f : atlas->Fonts)
        for (const ImFontGlyph& g : f->Glyphs)
            if (g.Visible && g.Codepoint < 128) by_uv[{g.U0, g.V0}] = g.Codepoint;
    std::string text;
    const ImDrawData* d = ImGui::GetDrawData();
    if (!d) return text;
    for (int l = 0; l < d->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = d->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            const auto it = by_uv.find({v[i].uv.x, v[i].uv.y});
            // A glyph quad: top-left, top-right, bottom-right, bottom-left.
            if (it == by_uv.end() || v[i + 1].uv.y != v[i].uv.y || v[i + 3].uv.x != v[i].uv.x ||
                v[i + 1].pos.y != v[i].pos.y)
                continue;
            text += (char)it->second;
            glyphs->push_back(DrawnGlyph{(char)it->second, ImVec2((v[i].pos.x + v[i + 2].pos.x) / 2,
                                                                  (v[i].pos.y + v[i + 2].pos.y) / 2)});
            i += 3;
        }
        text += '\n';
    }
    return text;
}

// s without its spaces, as drawn_glyphs sees it.
inline std::string squeezed(const char* s)
{
    std::string out;
    for (; *s; ++s)
        if (*s != ' ') out += *s;
    return out;
}

// A script click on the first glyph of text's first drawing; "" when the
// frame did not draw it.
inline std::string click_on(const std::vector<DrawnGlyph>& glyphs, const char* text)
{
    const std::string want = squeezed(text);
    std::string all;
    for (const DrawnGlyph& g : glyphs) all += g.c;
    const size_t at = all.find(want);
    if (at == std::string::npos) return "";
    const ImVec2 c = glyphs[at].centre;
    return "click:" + std::to_string((int)c.x) + "," + std::to_string((int)c.y);
}

}  // namespace launcher_test
