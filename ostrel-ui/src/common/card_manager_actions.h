#pragma once
// The memory-card manager's state and actions: two card drafts edited
// through the host's card service, a single pending file dialog, and the
// guard that holds back anything that would lose an unsaved draft. UI
// thread only; every service refusal becomes the one-line `notice`.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "card_view.h"

struct LauncherModel;

namespace card_manager_ui {

constexpr uint64_t current = std::numeric_limits<uint64_t>::max();

struct Picker {
    bool active = false;
    cardpicker::Request request;
    std::function<void(const std::filesystem::path&)> done;
};

enum Next { none = 0, open_card = 1, refresh = 2, close_manager = 3, close_app = 4 };

struct Guard {
    Next next = none;
    int slot = 0;
    std::filesystem::path path;
    std::function<void()> after;
    bool shown = false;
};

struct SavePrompt {
    bool active = false, shown = false;
    int slot = 0;
    uint64_t revision = 0;
    std::filesystem::path output;
};

struct DeletePrompt {
    bool active = false, shown = false;
    cardview::Drag ref;
    std::string name, title;
};

// The manager's file-level state, exposed for the window and for tests.
struct State {
    const OstrelCardManager* api = nullptr;
    void* service = nullptr;
    cardview::View cards[2];
    std::string notice;
    Picker picker;
    Guard guard;
    SavePrompt save_prompt;
    DeletePrompt delete_prompt;
    bool open = false;
    bool details = false;
    int details_slot = 0;
    bool exit_ready = false;
};
State& state();

// Lifecycle
bool available(const LauncherModel* model);
void start(const LauncherModel* model);
void shutdown();
bool has_dirty();
void request_close(bool application);
// Runs the pending file dialog; `dialog` overrides the system one (tests).
void process_picker(cardpicker::Dialog dialog = nullptr, cardpicker::Error last_error = nullptr);

// Service operations (throw std::runtime_error with the user's text)
void command(OstrelCardOp op, int slot, size_t entry, int destination, const std::filesystem::path& path,
             bool confirmed, uint64_t revision);
void sync();
bool load(int slot, const std::filesystem::path& path);
void pick(cardpicker::Kind kind, const std::filesystem::path& start,
          std::function<void(const std::filesystem::path&)> done);
int first_dirty();
bool selected(const cardview::View& view);

// Requests from the window's controls
void request_open(int slot, std::function<void()> after);
void request_refresh(int slot);
void request_replace(int slot, Next next, const std::filesystem::path& path, std::function<void()> after);
void request_save(int slot, bool as);
void request_delete(int slot);
void request_export(int slot);
void request_import(int slot);
void copy_selected(const LauncherModel* model, int from);
void copy_entry(const cardview::Drag& drag, int to);
void choose_backup(int index, const std::filesystem::path& folder);
std::string backup_path(int index);

// Confirmations
void confirm_save();
bool save_now(int slot, const std::filesystem::path& output);
void confirm_delete();
void discard_guard();
void continue_guard();

}  // namespace card_manager_ui
