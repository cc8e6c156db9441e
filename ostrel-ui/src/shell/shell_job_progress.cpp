/*
 * Draws one frame of a centred progress window over the backdrop, reading the job's status afresh
 * on each call and passing a click on Cancel back to the job.
 */
#include "shell_job_progress.h"

#include <imgui.h>

#include "launcher_mod_commit_job.h"
#include "shell_router.h"
#include "shell_widgets.h"

void draw_provider_job_progress(const LauncherTheme& th, const char* title, const char* message,
                                LauncherModCommitJob& job, bool closing)
{
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos, vp->Size);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // Height 0 lets ImGui fit the window to its content, which varies with the status text and the
    // Cancel button.
    ImGui::SetNextWindowSize(ImVec2(px(420), 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(th.background));
    ImGui::Begin(title, nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(ui_text(message));
    // One snapshot serves both the bar and the status text below.
    const LauncherModCommitJob::Status st = job.status();
    // An unknown fraction animates: this ImGui draws a negative one that way.
    const float f = st.fraction >= 0.0f ? st.fraction : -(float)ImGui::GetTime();
    ImGui::ProgressBar(f, ImVec2(-1, px(12)), "");
    if (st.text[0]) ImGui::TextWrapped("%s", st.text);
    ImGui::TextWrapped("%s", ui_text(closing ? "Closing when preparation finishes."
                                             : "Please wait for this operation to finish."));
    // Both tests come before the button is submitted, so it is not drawn once the job counts as
    // cancelled, and the line below takes its place.
    if (job.can_cancel() && !job.cancelled() && ImGui::Button(ui_text("Cancel"))) job.request_cancel();
    if (job.cancelled()) ImGui::TextUnformatted(ui_text("Canceling preparation..."));
    ImGui::End();
    ImGui::PopStyleColor();
}
