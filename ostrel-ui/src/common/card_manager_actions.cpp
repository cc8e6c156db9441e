// The card manager's actions and its unsaved-draft guard. The card format
// is the service's business; this unit only sends commands, keeps the
// revision the user saw with every request, and turns refusals into the
// notice line.
#include "card_manager_actions.h"

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "launcher_model.h"

namespace fs = std::filesystem;

namespace card_manager_ui {

static State s_state;

State& state() { return s_state; }

bool available(const LauncherModel* model)
{
    return model && model->card_manager && model->card_manager->abi_version == 1;
}

void shutdown()
{
    State& st = s_state;
    if (st.service && st.api && st.api->destroy) st.api->destroy(st.service);
    st.service = nullptr;
    st.api = nullptr;
    st.cards[0] = cardview::View{};
    st.cards[1] = cardview::View{};
    st.open = st.details = st.exit_ready = false;
    st.notice.clear();
    st.picker = Picker{};
    st.guard = Guard{};
    st.save_prompt = SavePrompt{};
    st.delete_prompt = DeletePrompt{};
}

void start(const LauncherModel* model)
{
    State& st = s_state;
    if (st.open || !available(model) || model->in_session) return;
    st.notice.clear();
    st.details = false;
    st.exit_ready = false;
    shutdown();
    st.api = model->card_manager;
    st.service = st.api->create ? st.api->create() : nullptr;
    if (!st.service) {
        st.notice = "Cannot create card service";
        return;
    }
    for (int slot = 0; slot < 2; ++slot) {
        const char* p = model->s.memcard_path[slot];
        const size_t n = strnlen(p, sizeof model->s.memcard_path[slot]);
        load(slot, cardview::from_utf8(std::string(p, n)));
    }
    st.open = true;
}

bool has_dirty() { return s_state.cards[0].dirty() || s_state.cards[1].dirty(); }

void request_close(bool application)
{
    s_state.guard = Guard{application ? close_app : close_manager, 0, {}, {}, false};
    s_state.open = true;
    continue_guard();
}

void command(OstrelCardOp op, int slot, size_t entry, int destination, const fs::path& path, bool confirmed,
             uint64_t revision)
{
    State& st = s_state;
    if (!st.service || !st.api || !st.api->command) throw std::runtime_error("No card service");
    if (slot < 0 || slot > 1) throw std::runtime_error("No such card slot");
    const std::string bytes = cardview::utf8_bytes(path);
    OstrelCardCommand c{};
    c.op = op;
    c.slot = slot;
    c.destination = destination;
    c.confirmed = confirmed ? 1 : 0;
    c.entry = entry;
    c.revision = revision == current ? st.cards[slot].revision : revision;
    c.path = bytes.c_str();
    char error[1024];
    memset(error, 0, sizeof error);
    if (!st.api->command(st.service, &c, error, sizeof error)) {
        error[sizeof error - 1] = 0;
        throw std::runtime_error(error[0] ? error : "The card service refused the operation");
    }
    sync();
}

void sync()
{
    State& st = s_state;
    if (!st.service || !st.api || !st.api->view) return;
    for (int slot = 0; slot < 2; ++slot) {
        const OstrelCardView* r = st.api->view(st.service, slot);
        if (r) cardview::rebuild(st.cards[slot], *r);
    }
}

bool load(int slot, const fs::path& path)
{
    State& st = s_state;
    try {
        command(OSTREL_CARD_OPEN, slot, 0, 0, path, false, current);
        st.cards[slot].selected = -1;
        return true;
    } catch (const std::exception& e) {
        st.notice = e.what();
        if (slot >= 0 && slot < 2 && !st.cards[slot].loaded()) {
            st.cards[slot].error = e.what();
            st.cards[slot].snapshot.path = path;
        }
        return false;
    }
}

void pick(cardpicker::Kind kind, const fs::path& start, std::function<void(const fs::path&)> done)
{
    State& st = s_state;
    if (st.picker.active) throw std::runtime_error("A file selection is already pending");
    st.picker.active = true;
    st.picker.request = cardpicker::Request{kind, start};
    st.picker.done = std::move(done);
}

int first_dirty()
{
    for (int slot = 0; slot < 2; ++slot)
        if (s_state.cards[slot].dirty()) return slot;
    return -1;
}

bool selected(const cardview::View& view)
{
    return view.selected >= 0 && (size_t)view.selected < view.card.saves.size();
}

void request_open(int slot, std::function<void()> after)
{
    if (slot < 0 || slot > 1) return;
    pick(cardpicker::card, s_state.cards[slot].snapshot.path,
         [slot, after](const fs::path& p) { request_replace(slot, open_card, p, after); });
}

void request_refresh(int slot)
{
    if (slot < 0 || slot > 1) return;
    request_replace(slot, refresh, s_state.cards[slot].snapshot.path, {});
}

void request_replace(int slot, Next next, const fs::path& path, std::function<void()> after)
{
    if (slot < 0 || slot > 1) return;
    s_state.guard = Guard{next, slot, path, std::move(after), false};
    if (s_state.cards[slot].dirty()) return;
    continue_guard();
}

void request_save(int slot, bool as)
{
    if (slot < 0 || slot > 1) return;
    State& st = s_state;
    if (!as) {
        st.save_prompt = SavePrompt{true, false, slot, st.cards[slot].revision, {}};
        return;
    }
    pick(cardpicker::save, st.cards[slot].snapshot.path, [slot](const fs::path& p) {
        s_state.save_prompt = SavePrompt{true, false, slot, s_state.cards[slot].revision, p};
    });
}

void request_delete(int slot)
{
    if (slot < 0 || slot > 1) return;
    State& st = s_state;
    const cardview::View& v = st.cards[slot];
    if (!selected(v)) return;
    const cardview::Save& s = v.card.saves[(size_t)v.selected];
    st.delete_prompt = DeletePrompt{true, false, {slot, (size_t)v.selected, v.revision}, s.name, s.title};
}

void request_export(int slot)
{
    if (slot < 0 || slot > 1) return;
    const cardview::View copy = s_state.cards[slot];
    if (!selected(copy)) return;
    const size_t n = (size_t)copy.selected;
    const fs::path start = copy.snapshot.path.parent_path() / cardview::from_utf8(copy.card.saves[n].name + ".mcs");
    const uint64_t revision = copy.revision;
    pick(cardpicker::export_mcs, start, [slot, n, revision](const fs::path& p) {
        command(OSTREL_CARD_EXPORT, slot, n, 0, p, false, revision);
        s_state.notice = "MCS exported. No card changed and no backup created.";
    });
}

void request_import(int slot)
{
    if (slot < 0 || slot > 1) return;
    pick(cardpicker::import_mcs, s_state.cards[slot].snapshot.path.parent_path(), [slot](const fs::path& p) {
        command(OSTREL_CARD_IMPORT, slot, 0, 0, p, false, current);
        s_state.notice = "Save imported into the draft. Use Save Card to write changes.";
    });
}

void copy_entry(const cardview::Drag& drag, int to)
{
    try {
        command(OSTREL_CARD_COPY, drag.source, drag.entry, to, {}, false, drag.revision);
        s_state.notice = "Save copied to the other card draft. Use Save Card to write it.";
    } catch (const std::exception& e) {
        s_state.notice = e.what();
    }
}

void copy_selected(const LauncherModel*, int from)
{
    if (from < 0 || from > 1) return;
    const cardview::View& v = s_state.cards[from];
    if (!selected(v)) return;
    const cardview::Drag drag{from, (size_t)v.selected, v.revision};
    const int to = 1 - from;
    if (s_state.cards[to].loaded()) {
        copy_entry(drag, to);
        return;
    }
    request_open(to, [drag, to] { copy_entry(drag, to); });
}

void choose_backup(int index, const fs::path& folder)
{
    try {
        command(index == 0 ? OSTREL_CARD_BACKUP_PRIMARY : OSTREL_CARD_BACKUP_SECONDARY, 0, 0, 0, folder, false,
                current);
    } catch (const std::exception& e) {
        s_state.notice = e.what();
    }
}

std::string backup_path(int index)
{
    const State& st = s_state;
    if (!st.service || !st.api || !st.api->backup_path) return {};
    const char* p = st.api->backup_path(st.service, index);
    return p ? std::string(p) : std::string();
}

bool save_now(int slot, const fs::path& output)
{
    try {
        command(output.empty() ? OSTREL_CARD_SAVE : OSTREL_CARD_SAVE_AS, slot, 0, 0, output, true, current);
        s_state.notice = "Memory Card " + std::to_string(slot + 1) + " saved. Backups verified.";
        return true;
    } catch (const std::exception& e) {
        s_state.notice = e.what();
        return false;
    }
}

void confirm_save()
{
    State& st = s_state;
    const SavePrompt p = st.save_prompt;
    if (p.slot >= 0 && p.slot < 2 && st.cards[p.slot].revision == p.revision)
        save_now(p.slot, p.output);
    else
        st.notice = "Draft changed after confirmation was opened; review and save again.";
    st.save_prompt.active = false;
}

void confirm_delete()
{
    State& st = s_state;
    const cardview::Drag ref = st.delete_prompt.ref;
    try {
        if (ref.source < 0 || ref.source > 1 || st.cards[ref.source].revision != ref.revision)
            throw std::runtime_error("Save selection changed; select it again");
        command(OSTREL_CARD_DELETE, ref.source, ref.entry, 0, {}, true, ref.revision);
        st.notice = "Save removed from the draft. Use Save Card to write changes.";
    } catch (const std::exception& e) {
        st.notice = e.what();
    }
    st.delete_prompt.active = false;
}

void discard_guard()
{
    State& st = s_state;
    const int s = st.guard.slot;
    try {
        command(OSTREL_CARD_DISCARD, s, 0, 0, {}, true, current);
        st.cards[s].selected = -1;
        continue_guard();
    } catch (const std::exception& e) {
        st.notice = e.what();
    }
}

void continue_guard()
{
    State& st = s_state;
    Guard& g = st.guard;
    switch (g.next) {
    case close_manager:
    case close_app: {
        const int n = first_dirty();
        if (n < 0) {
            st.exit_ready = g.next == close_app;
            st.open = false;
            st.details = false;
            g.next = none;
        } else {
            g.slot = n;
        }
        break;
    }
    case open_card:
    case refresh: {
        const std::function<void()> after = g.after;
        const fs::path path = g.path;
        if (load(g.slot, path)) {
            g.next = none;
            if (after) after();
        }
        break;
    }
    case none: break;
    }
}

void process_picker(cardpicker::Dialog dialog, cardpicker::Error last_error)
{
    State& st = s_state;
    if (!st.picker.active) return;
    Picker p = std::move(st.picker);
    st.picker = Picker{};
    try {
        const cardpicker::Result r =
            cardpicker::choose(p.request, dialog, dialog ? last_error : cardpicker::system_last_error());
        if (!r.error.empty())
            st.notice = r.error;
        else if (!r.path.empty() && p.done)
            p.done(r.path);
    } catch (const std::exception& e) {
        st.notice = e.what();
    }
}

}  // namespace card_manager_ui
