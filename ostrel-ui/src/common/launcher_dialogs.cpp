// zenity prints the chosen path on stdout and exits 0; a cancel exits 1.
// Every text reaches it as one argv entry, so a title or folder name is
// never read as an option or by a shell. Its answer is read through a pipe
// up to a cap; a longer answer counts as a cancel, never as a cut path.
#include "launcher_dialogs.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Handed to posix_spawn, so zenity gets the launcher's own environment.
extern char** environ;

namespace {

// Counts bytes of raw output, including the newline zenity ends with: 16384 bytes still pass,
// 16385 do not.
constexpr size_t kAnswerCap = 16384;

// Walks PATH from left to right and gives the full path of the first match, or an empty text.
// Nothing is cached, so each call sees the PATH and the disk as they are now.
std::string find_zenity()
{
    const char* path = getenv("PATH");
    if (!path || !*path) return "";
    std::string all(path);
    size_t at = 0;
    // at moves past each colon and ends one past the length. For "/bin:/usr/bin" (13 characters)
    // it goes 0, 5, 14 and stops. A trailing colon leaves one last empty entry, which is skipped
    // below.
    while (at <= all.size()) {
        size_t end = all.find(':', at);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(at, end - at);
        at = end + 1;
        if (dir.empty()) continue;  // never the working folder
        const std::string cand = dir + "/zenity";
        struct stat st;
        // A folder can also pass the X_OK test, so a regular file is required as well.
        if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0) return cand;
    }
    return "";
}

// Runs zenity with the arguments; its exit status, or -1 when it could not
// run. stdout up to the cap goes to *answer.
int run_zenity(const std::vector<std::string>& args, std::string* answer, bool* too_long)
{
    // exe must live until the spawn, because argv borrows its characters.
    const std::string exe = find_zenity();
    if (exe.empty()) return -1;
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of zenity; only the copy that dup2 makes on
    // descriptor 1 survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the order added. The pipe is copied before 2 and 0 are opened, since
    // either open would replace the pipe end if it happened to have that number.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The entries are borrowed from exe and args, not copied. posix_spawn wants non-const
    // pointers, hence the casts, and a null entry to end the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end, or the read loop below would never see the end of the
    // output.
    close(fds[1]);
    // posix_spawn returns the error number itself. On failure there is no child to wait for, only
    // the read end to close.
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    // Reads to the end of the output even past the cap, so zenity cannot block on a full pipe
    // while waitpid waits for it. A read interrupted by a signal is tried again.
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // With a null answer the output is still drained, then dropped.
        if (answer) {
            if (answer->size() + (size_t)n > kAnswerCap) {
                // The chunk that would pass the cap is left out, but a later, shorter one may
                // still be added. Once this flag is set, answer must not be used.
                if (too_long) *too_long = true;
            } else {
                answer->append(buf, (size_t)n);
            }
        }
    }
    close(fds[0]);
    int status = 0;
    // Collects the child so that no zombie stays behind; a signal only restarts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A zenity ended by a signal has no exit status and gives -1, like one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 1 with the path copied, 0 for a cancel (or an answer that does not fit).
int dialog_answer(const std::vector<std::string>& args, char* out, size_t cap)
{
    // out is written only on success; on 0 it keeps what it held, so the callers clear it
    // themselves.
    std::string answer;
    bool too_long = false;
    const int status = run_zenity(args, &answer, &too_long);
    // A cancel (1) and a zenity that could not run (-1) both end as 0 here, so callers cannot tell
    // them apart.
    if (status != 0 || too_long) return 0;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    // The size must stay below cap to leave room for the closing zero: a cap of 10 takes at most 9
    // bytes. An inner newline or zero byte is refused, as a zero would cut the path for C string
    // readers.
    if (answer.empty() || answer.size() >= cap || answer.find('\n') != std::string::npos ||
        memchr(answer.data(), 0, answer.size()))
        return 0;
    memcpy(out, answer.c_str(), answer.size() + 1);
    return 1;
}

// Adds one filter argument of the form "label | pattern pattern". The label "Disc" with "*.iso"
// and "*.cue" gives "--file-filter=Disc | *.iso *.cue".
void add_filter(std::vector<std::string>* args, const char* label, const char* const* patterns, int count)
{
    if (count <= 0 || !patterns) return;
    std::string f = label && *label ? label : "Files";
    // zenity splits the filter at '|'; a label holding one would add patterns.
    for (char& c : f)
        if (c == '|') c = '/';
    f += " |";
    bool any = false;
    for (int i = 0; i < count; ++i) {
        // zenity separates patterns at spaces, so one holding a space would be read as two. Such a
        // pattern is left out, as are null and empty ones.
        if (!patterns[i] || !patterns[i][0] || strchr(patterns[i], ' ') || strchr(patterns[i], '|')) continue;
        f += ' ';
        f += patterns[i];
        any = true;
    }
    // With no usable pattern no filter is passed, because a label alone would match nothing.
    if (any) args->push_back("--file-filter=" + f);
}

// Only these two exact texts count as wild; "*.b*" does not.
bool is_wild(const char* p) { return strcmp(p, "*") == 0 || strcmp(p, "*.*") == 0; }

// Blocks until the box is closed and ignores the outcome; without zenity nothing is shown. Both
// texts must be non-null. --no-markup makes characters such as '&' and '<' appear as written.
void show_warning(const char* title, const char* text)
{
    std::vector<std::string> args = {"--warning", "--no-markup", std::string("--title=") + title,
                                     std::string("--text=") + text};
    run_zenity(args, nullptr, nullptr);
}

}  // namespace

bool launcher_native_file_picker_available(void) { return !find_zenity().empty(); }

// Both results are string literals, so the caller never frees them. PATH is searched again on each
// call.
const char* launcher_native_file_picker_backend(void)
{
    return launcher_native_file_picker_available() ? "zenity" : "unavailable";
}

// Turns patterns into readable text. "*.iso", "*.ISO" and "*.*" give ".iso (other filenames also
// shown)": the second is a duplicate by case-insensitive compare, the third only sets wild. With
// nothing but wild or empty patterns the text is "Any file".
void launcher_file_types_text(const char* const* patterns, int count, char* out, size_t cap)
{
    if (!out || !cap) return;
    std::string text;
    bool wild = !patterns || count <= 0;
    std::vector<const char*> seen;
    for (int i = 0; patterns && i < count; ++i) {
        const char* p = patterns[i];
        if (!p || !*p) continue;
        if (is_wild(p)) {
            wild = true;
            continue;
        }
        bool dup = false;
        for (const char* s : seen)
            if (strcasecmp(s, p) == 0) dup = true;
        if (dup) continue;
        seen.push_back(p);
        if (!text.empty()) text += ", ";
        // Drops the star but keeps the dot, so "*.iso" becomes ".iso"; other forms are shown
        // whole.
        text += (p[0] == '*' && p[1] == '.') ? p + 1 : p;
    }
    if (text.empty())
        text = "Any file";
    else if (wild)
        text += " (other filenames also shown)";
    // A text longer than cap - 1 is cut, and out is always terminated.
    snprintf(out, cap, "%s", text.c_str());
}

// Joins the description and the types, such as "Disc image (.iso, .cue)"; without a description
// the types stand alone.
void launcher_file_filter_label(const char* description, const char* const* patterns, int count, char* out,
                                size_t cap)
{
    if (!out || !cap) return;
    char types[768];
    launcher_file_types_text(patterns, count, types, sizeof types);
    if (description && *description)
        snprintf(out, cap, "%s (%s)", description, types);
    else
        snprintf(out, cap, "%s", types);
}

int launcher_path_matches_patterns(const char* path, const char* const* patterns, int num_patterns)
{
    // The order matters: an empty path fails even when there are no patterns, while a real path
    // without patterns passes.
    if (!path || !*path) return 0;
    if (!patterns || num_patterns <= 0) return 1;
    // Finds the last path component first, so a dot in a folder name is not taken for an
    // extension: "/games.d/disc" has none.
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char* ext = strrchr(base, '.');
    for (int i = 0; i < num_patterns; ++i) {
        const char* p = patterns[i];
        if (!p) continue;
        if (is_wild(p)) return 1;
        // Only patterns of the form "*.ext" can match here, compared without case from the last
        // dot on: "Game.v1.ISO" matches "*.iso".
        if (p[0] == '*' && p[1] == '.' && p[2] && ext && strcasecmp(ext, p + 1) == 0) return 1;
    }
    return 0;
}

// Returns 1 after warning and clearing the path, 0 when the path may stay. An empty path counts as
// a mismatch when patterns are given, so call this only after a choice was made.
int launcher_reject_if_pattern_mismatch(const char* title, const char* const* patterns, int num_patterns,
                                        char* out_path)
{
    if (num_patterns <= 0 || !out_path || launcher_path_matches_patterns(out_path, patterns, num_patterns))
        return 0;
    char types[768], msg[1024];
    launcher_file_types_text(patterns, num_patterns, types, sizeof types);
    snprintf(msg, sizeof msg, "This file type is not supported here.\nChoose a file with one of these extensions: %s",
             types);
    show_warning(title && *title ? title : "Select file", msg);
    out_path[0] = 0;
    return 1;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                           char* out_path, size_t out_cap)
{
    if (!out_path || !out_cap) return -1;
    // Cleared before the dialog opens, so a result of 0 always comes with an empty path.
    out_path[0] = 0;
    char label[768];
    launcher_file_filter_label(desc, patterns, num_patterns, label, sizeof label);
    const char* t = title && *title ? title : "Select file";
    std::vector<std::string> args = {"--file-selection", std::string("--title=") + t};
    add_filter(&args, label, patterns, num_patterns);
    if (!dialog_answer(args, out_path, out_cap)) {
        out_path[0] = 0;
        return 0;
    }
    // The filter only steers what the dialog lists, and add_filter may have skipped patterns, so
    // the chosen name is tested again. A refusal returns 0, the same as a cancel.
    if (launcher_reject_if_pattern_mismatch(t, patterns, num_patterns, out_path)) return 0;
    return 1;
}

bool launcher_pick_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                        char* out_path, size_t out_cap)
{
    return launcher_try_pick_file(title, patterns, num_patterns, desc, out_path, out_cap) == 1;
}

// Unlike opening, the chosen name is not tested against the patterns, so any extension comes back
// as typed. The filter label is desc alone, without the list of types.
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                                char* out_path, size_t out_cap)
{
    if (!out_path || !out_cap) return -1;
    out_path[0] = 0;
    std::vector<std::string> args = {"--file-selection", "--save",
                                     std::string("--title=") + (title && *title ? title : "Save file")};
    add_filter(&args, desc, patterns, num_patterns);
    if (!dialog_answer(args, out_path, out_cap)) {
        out_path[0] = 0;
        return 0;
    }
    return 1;
}

bool launcher_pick_save_file(const char* title, const char* const* patterns, int num_patterns, const char* desc,
                             char* out_path, size_t out_cap)
{
    return launcher_try_pick_save_file(title, patterns, num_patterns, desc, out_path, out_cap) == 1;
}

int launcher_try_pick_folder_in(const char* title, const char* start_dir, char* out_path, size_t out_cap)
{
    if (!out_path || !out_cap) return -1;
    out_path[0] = 0;
    std::vector<std::string> args = {"--file-selection", "--directory",
                                     std::string("--title=") + (title && *title ? title : "Select folder")};
    // The empty check also protects back(), which needs at least one character. "/roms" is passed
    // as "--filename=/roms/".
    if (start_dir && *start_dir) {
        std::string s = start_dir;
        if (s.back() != '/') s += '/';  // zenity opens inside a folder named with its slash
        args.push_back("--filename=" + s);
    }
    if (!dialog_answer(args, out_path, out_cap)) {
        out_path[0] = 0;
        return 0;
    }
    return 1;
}

int launcher_try_pick_folder(const char* title, char* out_path, size_t out_cap)
{
    return launcher_try_pick_folder_in(title, nullptr, out_path, out_cap);
}

bool launcher_pick_folder(const char* title, char* out_path, size_t out_cap)
{
    return launcher_try_pick_folder(title, out_path, out_cap) == 1;
}

// Passes no patterns, so the dialog has no filter and any file is accepted.
bool launcher_pick_rom(char* out_path, size_t out_cap)
{
    return launcher_pick_file("Select game file", nullptr, 0, nullptr, out_path, out_cap);
}

bool launcher_file_picker_selftest(void)
{
    const char* v = getenv("OSTREL_UI_PICKER_SELFTEST");
    // The compare is case-sensitive: "false" turns the test off, "FALSE" turns it on.
    if (!v || !*v || strcmp(v, "0") == 0 || strcmp(v, "false") == 0) return false;
    const bool native = launcher_native_file_picker_available();
    printf("[picker-selftest] native_available=%d\n", native ? 1 : 0);
    static char path[4096];
    path[0] = 0;
    // launcher_try_pick_file returns 0 both for a cancel and for a missing zenity, so availability
    // is tested first and -1 stands for "no picker" in the lines below.
    const int result = native ? launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path) : -1;
    printf("[picker-selftest] result=%d path=[%s]\n", result, path);
    printf("[picker-selftest] builtin_fallback=%s\n", result == -1 ? "yes" : "no");
    fflush(stdout);
    return true;
}
