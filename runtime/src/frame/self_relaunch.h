#pragma once
// The program replacing itself with a fresh copy of itself (back to the
// launcher, or into the game again from the in-game menu), and the
// Windows command-line quoting rule.
//
// On Linux the new image is /proc/self/exe started with execv, so the
// process keeps its PID and its environment and ends without its exit
// handlers. The argument list is the running program's own, minus what
// the relaunch replaces or must not repeat (the command line's owner
// registers that rule), plus the extra words. Descriptors left open
// across exec would reach the new image: the registered release steps run
// first (the single-instance lock, the stderr writer), then every
// descriptor above 2 is marked close-on-exec.
//
// The quoting rule is the one the C runtime's and CommandLineToArgvW's
// splitting undo exactly, so an argument with spaces, quotes and trailing
// backslashes arrives unchanged where one command-line string is passed:
// an empty argument or one holding space, tab, line feed, vertical tab or
// a double quote is enclosed in quotes; n backslashes before a quote
// become 2n + 1 and a quote, before the closing quote 2n, elsewhere stay n.
#include <cstddef>
#include <string>
#include <vector>

extern "C" {

// Writes the quoted form of arg (null counts as empty) into out, at most
// cap bytes with the terminating zero, and returns the length of the whole
// quoted form, also when it did not fit. out null: only measures.
size_t psx_win_cmdline_quote(const char* arg, char* out, size_t cap);
// The quoted arguments joined by single spaces in a new malloc'd string
// the caller frees; null when memory is exhausted.
char* psx_win_cmdline_join(int argc, const char* const* argv);

// How many words, from argv[index] on, the relaunch leaves out (0 keeps
// the word): the command line knows which switches take values.
typedef int (*PsxRelaunchDropFn)(int argc, char** argv, int index, const char* const* extra, int extra_n);
void psx_relaunch_set_drop_rule(PsxRelaunchDropFn fn);
// Runs just before the exec: releases what the new image must be able to
// take again (null removes it).
void psx_relaunch_set_before_exec(void (*fn)(void));

// Starts the new image and ends this one; returns only on failure, with
// errno saying why. A negative extra_n or a null extra counts as none.
void psx_relaunch_self_with(int argc, char** argv, const char* const* extra, int extra_n);
void psx_relaunch_self(int argc, char** argv);

// Marks every open descriptor above 2 close-on-exec; 0 on success.
int psx_relaunch_mark_cloexec(void);
}

// The new image's argument vector: argv[0], the kept words of argv[1..],
// then the extra words.
std::vector<std::string> psx_relaunch_arguments(int argc, char** argv, const char* const* extra, int extra_n);
