/*
 * Carries the model's save preview and import requests to a background job and brings the outcome
 * back. save_import_frame is the driver: on each call it either checks the running job or takes a
 * new request through queue and starts it, so one run exists at a time. The worker reads the
 * fields that queue copied into the shared state, which is created on first use. That state may be
 * deleted only when the job is idle or has been abandoned successfully.
 */
#include "shell_save_import.h"

#include <math.h>
#include <stdio.h>

#include <chrono>

#include <imgui.h>

#include "launcher_model_save_import.h"
#include "shell_widgets.h"

namespace {

SaveImportState* s_state;

// How long a quit waits for a converter that does not return.
constexpr int kQuitWaitMs = 5000;
// Meaningful only while close_requested is set.
std::chrono::steady_clock::time_point s_close_at;

// A worker still inside the converter keeps using its state: let it keep
// it rather than free it under the worker.
void let_go()
{
    if (s_state && s_state->job.pending() && !s_state->job.abandon(0)) {
        s_state = nullptr;
        return;
    }
    delete s_state;
    s_state = nullptr;
}

SaveImportState& state()
{
    if (!s_state) s_state = new SaveImportState();
    return *s_state;
}

}  // namespace

// Leaves the request in the model while a job is pending, so it is picked up later. Once taken,
// the request is cleared before anything can fail, so a failed start is reported once and not
// retried each frame.
void SaveImportState::queue(LauncherModel* m)
{
    if (!m || !m->save_import_request || job.pending()) return;
    provider = m->save_imports;
    source = m->save_import_source;
    file = m->save_import_confirm_file;
    // A request value of 2 imports; other nonzero values preview.
    importing = m->save_import_request == 2;
    m->save_import_request = 0;
    if (provider && provider->preview && provider->commit &&
        job.queue(&SaveImportState::run, &SaveImportState::error, this, m->save_import_path, nullptr))
        return;
    const char* e = job.error();
    snprintf(m->save_import_error, sizeof m->save_import_error, "%s",
             e && e[0] ? e : "The save operation could not start.");
}

// An import is identified by source and file number, a preview by source and path.
int SaveImportState::run(void* context, const char* path)
{
    const SaveImportState* s = static_cast<const SaveImportState*>(context);
    return s->importing ? s->provider->commit(s->provider->ctx, s->source, s->file)
                        : s->provider->preview(s->provider->ctx, s->source, path);
}

const char* SaveImportState::error(void* context)
{
    const SaveImportState* s = static_cast<const SaveImportState*>(context);
    const char* e = s->provider && s->provider->last_error ? s->provider->last_error(s->provider->ctx) : nullptr;
    return e && e[0] ? e : "The save operation failed.";
}

void save_import_frame(LauncherModel* m, bool quitting, bool debug)
{
    SaveImportState& s = state();
    if (s.job.pending()) {
        // Stamps the time only once; restamping on each frame would keep the wait from ever
        // running out.
        if ((quitting || (m && m->action == LNG_ACTION_QUIT)) && !s.close_requested) {
            s.close_requested = true;
            s_close_at = std::chrono::steady_clock::now();
        }
        if (!s.job.finish()) {
            if (s.close_requested && std::chrono::steady_clock::now() - s_close_at >
                                         std::chrono::milliseconds(kQuitWaitMs)) {
                fprintf(stderr, "[launcher] the save converter did not return; quitting without it\n");
                // The state behind s may be deleted here, so it must not be touched before the
                // return.
                let_go();
            }
            return;
        }
        const bool ok = s.job.result();
        if (m) {
            // The error text is settled after this call, so it overwrites what the call may leave
            // in that field.
            launcher_model_save_import_finished(m, s.source, ok);
            if (ok)
                m->save_import_error[0] = 0;
            else
                snprintf(m->save_import_error, sizeof m->save_import_error, "%s", s.job.error());
            if (debug)
                fprintf(stderr, "[dbg] Save %s %s%s%s\n", s.importing ? "import" : "preview",
                        ok ? "completed" : "failed", ok ? "" : ": ", ok ? "" : s.job.error());
        }
        return;
    }
    if (!m || m->setup_preparing || !m->save_import_request) return;
    // An earlier quit request must not count against the new run.
    s.close_requested = false;
    s.queue(m);
    if (s.job.queued()) s.job.start();
}

bool save_import_pending() { return s_state && s_state->job.pending(); }

void draw_save_import_progress(const LauncherTheme& th)
{
    const SaveImportState& s = state();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(px(360), 0));
    ImGui::Begin("Native save##save_import", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextColored(col(th.text), "%s", ui_text(s.importing ? "Importing your save..." : "Checking your save..."));
    // This ImGui has no indeterminate bar: a sweep that repeats.
    ImGui::ProgressBar((float)fmod(ImGui::GetTime(), 1.0), ImVec2(-1, px(6)), "");
    ImGui::End();
}

void save_import_reset() { let_go(); }
