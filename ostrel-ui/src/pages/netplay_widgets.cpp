/*
 * Holds the drawing and text helpers that netplay screens share: emoji conversion, country flags,
 * the player context menu, the chat panel and the mode card. Chat text exists in two forms, a
 * display form in which emoji are single sprite code points and a raw form with the real
 * sequences. The input callback turns typed text into the first, and emoji_restore turns it back
 * just before sending. The chat panel reaches its messages through ChatPanelIo, and attaches the
 * player menu to the names of other senders.
 */
#include "netplay_widgets.h"

#include <stdio.h>
#include <string.h>

#include "launcher_moderation.h"
#include "netplay_service.h"
#include "ostrel_emoji.h"
#include "shell_emoji_atlas.h"
#include "shell_widgets.h"

// Decodes one character and returns the bytes it used. The result is at least 1 even for bad or
// empty input, so a loop that adds it to its position moves on. Bad input yields U+FFFD and
// consumes a single byte.
int emoji_utf8_decode(const char* s, size_t len, unsigned* cp)
{
    unsigned dummy;
    if (!cp) cp = &dummy;
    if (!s || len == 0) {
        *cp = 0;
        return 1;
    }
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    int need = 0;
    unsigned v = 0;
    if (u[0] < 0x80) {
        *cp = u[0];
        return 1;
    } else if ((u[0] & 0xE0) == 0xC0) {
        need = 2;
        v = u[0] & 0x1F;
    } else if ((u[0] & 0xF0) == 0xE0) {
        // The lead byte gives the length and its low bits start the value. E2 80 94 starts with
        // 0x02, becomes 0x80 after the second byte and 0x2014 after the third.
        need = 3;
        v = u[0] & 0x0F;
    } else if ((u[0] & 0xF8) == 0xF0) {
        need = 4;
        v = u[0] & 0x07;
    }
    // Catches a stray continuation byte at the start as well as a sequence cut off by the end of
    // the buffer.
    if (need == 0 || len < (size_t)need) {
        *cp = 0xFFFD;
        return 1;
    }
    for (int i = 1; i < need; ++i) {
        // A continuation byte that is not one would swallow the next
        // character (or the terminator).
        if ((u[i] & 0xC0) != 0x80) {
            *cp = 0xFFFD;
            return 1;
        }
        v = (v << 6) | (u[i] & 0x3F);
    }
    *cp = v;
    return need;
}

// Replaces sprite code points with the emoji sequences they stand for and copies other text byte
// for byte. The output is terminated whenever out exists and cap is not 0, and it is empty for a
// null input.
void emoji_restore(const char* in, char* out, size_t cap)
{
    if (!out || cap == 0) return;
    out[0] = 0;
    if (!in) return;
    const size_t n = strlen(in), sprites = emoji_sprite_count();
    size_t at = 0, w = 0;
    while (at < n) {
        unsigned cp = 0;
        const int len = emoji_utf8_decode(in + at, n - at, &cp);
        const char* piece = in + at;
        size_t piece_len = (size_t)len;
        // The lower bound is tested first because the subtraction is unsigned and would wrap for
        // smaller code points.
        if (cp >= kEmojiFirstCodePoint && cp - kEmojiFirstCodePoint < sprites) {
            const EmojiSprite* sp = emoji_sprite_at(cp - kEmojiFirstCodePoint);
            if (sp) {
                piece = sp->seq.data();
                piece_len = sp->seq.size();
            }
        }
        // Stops before a piece that does not fit whole, so no sequence is cut in half. With cap 8
        // and 5 bytes written, a 4-byte piece would need 9 of the 7 usable bytes, and the result
        // stays at 5.
        if (w + piece_len > cap - 1) break;
        memcpy(out + w, piece, piece_len);
        w += piece_len;
        // Advances by the input length, not by piece_len: a sprite's sequence can be longer than
        // the character it replaces.
        at += (size_t)len;
    }
    out[w] = 0;
}

int emoji_input_callback(ImGuiInputTextCallbackData* data)
{
    // A typed or pasted emoji is shown as its sprite glyph; the text sent
    // gets the sequence back through emoji_restore.
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf) return 0;
    bool plain = true;
    // Four-byte UTF-8 characters start at 0xF0. Text without such a byte is left alone, which
    // spares ordinary typing the conversion.
    for (int i = 0; i < data->BufTextLen; ++i)
        if ((unsigned char)data->Buf[i] >= 0xF0) plain = false;
    if (plain) return 0;
    char shown[1024];
    emoji_display(data->Buf, shown, sizeof shown);
    // The buffer is touched only if the display form differs and fits with its terminator. The two
    // ImGui helpers are used, not a direct copy, because they keep the text length, cursor and
    // dirty mark in step.
    if (strcmp(shown, data->Buf) != 0 && strlen(shown) < (size_t)data->BufSize) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, shown);
    }
    return 0;
}

void table_row_vcenter(float row_h, float content_h)
{
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // A 20 pixel item in a 40 pixel row moves down by 10. Content as tall as the row or taller
    // keeps its position.
    const float dy = (row_h - content_h) / 2;
    if (dy > 0) ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + dy));
}

void np_draw_country_flag(const LauncherTheme& th, const char* cc)
{
    // Accepts exactly two letters in either case. For other input nothing is drawn and the cursor
    // does not move, so the caller's next item takes the flag's place.
    if (!cc || !cc[0] || !cc[1] || cc[2]) return;
    char a = cc[0], b = cc[1];
    if (a >= 'a' && a <= 'z') a = (char)(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = (char)(b - 'a' + 'A');
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
    const char* backend = ostrel_emoji_backend_name();
    // With the directwrite backend the flag is drawn only if ostrel_emoji_flags_has confirms the
    // pair. Another available backend is enough by itself. In the remaining cases the letters are
    // shown in brackets.
    if (ostrel_emoji_flags_has(a, b) ||
        (ostrel_emoji_backend_available() && !(backend && strcmp(backend, "directwrite") == 0))) {
        char pair[16];
        // A flag is a pair of regional indicator characters counted from U+1F1E6 for A. "de" gives
        // U+1F1E9 and U+1F1EA, 8 bytes in all, which leaves room for the terminator.
        int n = utf8_encode(0x1F1E6u + (unsigned)(a - 'A'), pair);
        n += utf8_encode(0x1F1E6u + (unsigned)(b - 'A'), pair + n);
        pair[n] = 0;
        char shown[32];
        emoji_display(pair, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::Text("[%c%c]", a, b);
        ImGui::PopStyleColor();
    }
    ImGui::SameLine(0, 6);
}

// Must be called right after the item it belongs to, since BeginPopupContextItem attaches to the
// last one. The popup name is fixed, so callers that draw several players need a different ImGui
// ID around each, as the chat panel does with PushID(i).
void np_player_menu(LauncherModel* m, const LauncherTheme& th, const char* account, const char* name, const char* mid)
{
    if (!m || m->netplay_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
    char shown[96];
    emoji_display(name && name[0] ? name : "Player", shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    ImGui::PopStyleColor();
    ImGui::Separator();
    if (!account || !account[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::TextUnformatted("Signed-out players cannot be ignored:");
        ImGui::TextUnformatted("there is no account to remember.");
        ImGui::PopStyleColor();
    } else {
        // Both menu entries only change want, and the store is written once below if it differs
        // from level. Choosing the level already set takes it back to none. Ignore is disabled for
        // a blocked player, so a block can be lifted only through its own entry.
        const OstrelModLevel level = ostrel_moderation_level(account);
        OstrelModLevel want = level;
        if (ImGui::MenuItem("Ignore Player", nullptr, level != OSTREL_MOD_NONE, level != OSTREL_MOD_BLOCKED))
            want = level == OSTREL_MOD_NONE ? OSTREL_MOD_IGNORED : OSTREL_MOD_NONE;
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", level == OSTREL_MOD_BLOCKED ? "Already blocked, which includes this"
                                                                : "Hide their chat. They can still be in your lobby.");
        if (ImGui::MenuItem("Block Player", nullptr, level == OSTREL_MOD_BLOCKED))
            want = level == OSTREL_MOD_BLOCKED ? OSTREL_MOD_NONE : OSTREL_MOD_BLOCKED;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
        if (want != level) {
            // The store refuses names the file could not hold; a failed
            // write is said rather than lost.
            if (!ostrel_moderation_set(account, name ? name : "", want))
                snprintf(m->netplay_status, sizeof m->netplay_status, "%s", "That player cannot be added to the list.");
            else if (ostrel_moderation_save() != 0)
                snprintf(m->netplay_status, sizeof m->netplay_status, "%s", "Could not save moderation.ini.");
        }
        const OstrelLauncherCNetplayCallbacks* np = m->netplay_supported ? m->netplay : nullptr;
        if (mid && mid[0] && np && np->chat_report) {
            ImGui::Separator();
            if (ImGui::MenuItem("Report Message...")) {
                // Fills the report form from this message and clears the note, reason and status
                // of an earlier report before the dialog is opened.
                snprintf(m->netplay_report_mid, sizeof m->netplay_report_mid, "%s", mid);
                np_copy_utf8(m->netplay_report_who, sizeof m->netplay_report_who, name && name[0] ? name : "Player");
                m->netplay_report_note[0] = 0;
                m->netplay_report_reason = 0;
                m->netplay_report_status[0] = 0;
                m->netplay_report_modal_open = 1;
            }
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Send this line to the server's moderation queue. The server records what IT "
                                  "relayed, not text from here.");
        }
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Moderation list...")) m->netplay_moderation_modal_open = 1;
    ImGui::EndPopup();
}

// Draws the message log with an input line below it. The caller owns the edit buffer and the
// optional seen_seq and focus values, which carry state between frames; id keeps the widgets of
// several panels apart.
void draw_chat_panel(LauncherModel* m, const LauncherTheme& th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_hint, const char* input_hint, const char* send_fail,
                     char* edit, size_t edit_cap, uint32_t* seen_seq, lm_flag* focus)
{
    if (!io.send || !io.count || !io.get || !edit || edit_cap == 0) return;
    ImGui::PushID(id);
    if (title && title[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.accent2));
        ImGui::TextUnformatted(title);
        ImGui::PopStyleColor();
        ImGui::Spacing();
    }
    const float input_h = ImGui::GetFrameHeight() + 10;
    // The input row is reserved first and the log takes the remaining height, but at least 80
    // pixels.
    const float list_h = ImGui::GetContentRegionAvail().y - input_h;
    const int n = io.count(io.ctx);
    ImGui::BeginChild("##chat_log", ImVec2(0, list_h > 80 ? list_h : 80), true);
    ImGui::PushTextWrapPos(0);
    uint32_t newest = 0;
    if (n <= 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
        ImGui::TextWrapped("%s", empty_hint ? empty_hint : "");
        ImGui::PopStyleColor();
    }
    for (int i = 0; i < n; ++i) {
        OstrelLauncherCNetplayChatMessage msg;
        memset(&msg, 0, sizeof msg);
        if (!io.get(io.ctx, i, &msg)) continue;
        // Terminates the text fields whatever the callback wrote, since they are read as C strings
        // from here on.
        msg.from[sizeof msg.from - 1] = msg.text[sizeof msg.text - 1] = 0;
        msg.account[sizeof msg.account - 1] = msg.mid[sizeof msg.mid - 1] = 0;
        // Taken before ignored senders are filtered out, so a hidden message still counts as seen
        // and can scroll the log.
        newest = msg.seq;
        char text[640];
        emoji_display(msg.text, text, sizeof text);
        if (msg.is_system) {
            ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
            ImGui::TextWrapped("%s", text);
            ImGui::PopStyleColor();
            continue;
        }
        // System lines and the user's own lines are not filtered. A sender without an account
        // cannot be looked up in the moderation list, so such messages are shown.
        if (!msg.is_local && msg.account[0] && ostrel_moderation_is_ignored(msg.account)) continue;
        char from[128];
        emoji_display(msg.from[0] ? msg.from : "?", from, sizeof from);
        ImGui::PushID(i);
        ImGui::PushStyleColor(ImGuiCol_Text, col(msg.is_local ? th.good : th.accent));
        ImGui::TextUnformatted(from);
        ImGui::PopStyleColor();
        if (!msg.is_local) np_player_menu(m, th, msg.account, msg.from, msg.mid);
        ImGui::SameLine(0, 6);
        ImGui::TextWrapped("%s", text);
        ImGui::PopID();
    }
    // Scrolls to the end only when the newest sequence number changes, so the user can scroll up
    // and read while nothing arrives. It has to happen before EndChild, while the log is still the
    // current window.
    if (seen_seq && newest != *seen_seq) {
        ImGui::SetScrollHereY(1.0f);
        *seen_seq = newest;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();

    const float send_w = 72, gap = 8;
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - send_w - gap);
    if (focus && *focus) {
        ImGui::SetKeyboardFocusHere();
        *focus = 0;
    }
    bool send = ImGui::InputTextWithHint("##chat_edit", input_hint ? input_hint : "", edit, edit_cap,
                                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                         emoji_input_callback);
    // Enter ends the edit in ImGui. Setting the flag gives the field the keyboard again on the
    // next frame, so several lines can be typed in a row.
    if (send && focus) *focus = 1;
    ImGui::SameLine(0, gap);
    if (ImGui::Button(ui_text("Send"), ImVec2(send_w, 0))) send = true;
    if (send) {
        // Trims spaces at both ends: "  hi " gives start 2 and end 4, and "hi" is moved to the
        // front. memmove is used because the ranges can overlap. A line of spaces only is not
        // sent.
        size_t start = 0, end = strnlen(edit, edit_cap);
        while (start < end && edit[start] == ' ') ++start;
        while (end > start && edit[end - 1] == ' ') --end;
        if (end > start) {
            memmove(edit, edit + start, end - start);
            edit[end - start] = 0;
            char raw[1024];
            emoji_restore(edit, raw, sizeof raw);
            // The field is emptied only when the send reports 0. After a failure the trimmed text
            // stays, ready to be sent again.
            if (io.send(io.ctx, raw) == 0)
                edit[0] = 0;
            else
                snprintf(m->netplay_status, sizeof m->netplay_status, "%s", send_fail ? send_fail : "");
        }
    }
    ImGui::PopID();
}

bool np_mode_card(const LauncherTheme& th, const char* id, const char* title, const char* body, float w, bool accent)
{
    ImGui::PushID(id);
    const float h = 150;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The button goes first because its hover and focus state picks the colours. It is invisible,
    // and the card is painted over its area through the draw list.
    const bool pressed = ImGui::InvisibleButton("##card", ImVec2(w, h));
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + w, p.y + h);
    dl->AddRectFilled(p, q, imcol(hot ? th.panel_hovered : th.panel, 1), 10);
    if (!hot)
        dl->AddRect(p, q, imcol(th.border, 1), 10, 0, 1);
    else
        dl->AddRect(p, q, imcol(accent ? th.accent : th.focus_ring, 1), 10, 0, 2);
    dl->AddText(ImVec2(p.x + 20, p.y + 18), imcol(accent ? th.accent2 : th.text, 1), title);
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 20, p.y + 50), imcol(th.text_muted, 1), body,
                nullptr, w - 20 - 28);
    // Text added to the draw list does not move the cursor, so the next item's place is set here,
    // 14 pixels below the card.
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + h + 14));
    ImGui::PopID();
    return pressed;
}

void draw_netplay_view(LauncherModel* m)
{
    // With a single label there is nothing to choose, so the combo is left out.
    if (!m || !m->netplay_view_labels || m->num_netplay_view_labels <= 1) return;
    ImGui::SetNextItemWidth(200);
    ImGui::Combo("Your display##netplay_view", &m->s.netplay_view_index, m->netplay_view_labels,
                 m->num_netplay_view_labels);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Only changes your view. Other players can use a different size.");
    ImGui::Spacing();
}
