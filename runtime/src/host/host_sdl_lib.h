/*
 * Describes a table of SDL2 function pointers and redirects ordinary SDL_* calls into it. One
 * macro list names the functions; it generates the table's members here and the dlsym lookups in
 * host_sdl_lib.cpp, so the two cannot drift apart. A call in an including unit becomes
 * host_sdl_lib()->name, which returns the table at once when it is ready and otherwise maps the
 * library, publishes the table and starts the waiting parts before the call goes on. The state is
 * shared by the whole process, so opening or quitting in one unit counts for the others.
 */
#pragma once
// SDL2 opened on first use instead of at exec: a start that never reaches
// a window or a sound device does not pay for SDL and its many libraries.
// Include after <SDL.h>, in the units that call SDL; the SDL_* calls
// below then go through the table, unchanged at the call sites.
#include <SDL.h>
#include <SDL_vulkan.h>

// X is applied to each name, so a new SDL function needs an entry here and a matching #define at
// the end of the header. A #define without an entry fails to compile at its first use, as the
// table has no such member; an entry given twice fails as a duplicate member. map_library binds
// the whole list at once, so a library lacking a single name stops the program at first use, even
// in a run that never calls that function.
#define HOST_SDL_FUNCTIONS(X)                                                                                  \
    X(SDL_ClearQueuedAudio) X(SDL_CloseAudioDevice) X(SDL_CreateRGBSurfaceWithFormatFrom) X(SDL_CreateRenderer) \
    X(SDL_CreateTexture) X(SDL_CreateWindow) X(SDL_DestroyRenderer) X(SDL_DestroyTexture) X(SDL_DestroyWindow)  \
    X(SDL_FreeSurface) X(SDL_GameControllerClose) X(SDL_GameControllerGetAttached) X(SDL_GameControllerGetAxis) \
    X(SDL_GameControllerGetAxisFromString) X(SDL_GameControllerGetButton)                                       \
    X(SDL_GameControllerGetButtonFromString) X(SDL_GameControllerGetJoystick) X(SDL_GameControllerName)          \
    X(SDL_GameControllerOpen) X(SDL_GameControllerRumble) X(SDL_GetBasePath) X(SDL_GetCurrentDisplayMode)       \
    X(SDL_GetDisplayMode) X(SDL_GetDisplayUsableBounds) X(SDL_GetError) X(SDL_GetHint) X(SDL_GetKeyFromScancode) \
    X(SDL_GetKeyFromName) X(SDL_GetKeyName) X(SDL_GetModState) X(SDL_SetWindowFullscreen) \
    X(SDL_JoystickGetVendor) X(SDL_JoystickGetProduct)                                                                     \
    X(SDL_GetKeyboardFocus) X(SDL_GetMouseState) X(SDL_GetNumDisplayModes) X(SDL_GetPerformanceCounter)         \
    X(SDL_GetPerformanceFrequency) X(SDL_GetQueuedAudioSize) X(SDL_GetRendererOutputSize)                       \
    X(SDL_GetScancodeFromName) X(SDL_GetScancodeName) X(SDL_GetTicks) X(SDL_GetWindowDisplayIndex)               \
    X(SDL_GetWindowID) X(SDL_GetWindowSize) X(SDL_GetWindowTitle) X(SDL_Init) X(SDL_IsGameController)            \
    X(SDL_JoystickGetDeviceGUID) X(SDL_JoystickGetDeviceInstanceID) X(SDL_JoystickGetGUID)                       \
    X(SDL_JoystickGetGUIDString) X(SDL_JoystickInstanceID) X(SDL_LockAudioDevice) X(SDL_NumJoysticks)            \
    X(SDL_OpenAudioDevice) X(SDL_PauseAudioDevice) X(SDL_PollEvent) X(SDL_PushEvent) X(SDL_QueueAudio)           \
    X(SDL_Quit) X(SDL_RenderClear) X(SDL_RenderCopy) X(SDL_RenderGetLogicalSize) X(SDL_RenderGetScale)           \
    X(SDL_RenderGetViewport) X(SDL_RenderPresent) X(SDL_RenderReadPixels) X(SDL_RenderSetLogicalSize)            \
    X(SDL_RenderSetScale) X(SDL_RenderSetVSync) X(SDL_RenderSetViewport) X(SDL_SetError) X(SDL_SetHint)          \
    X(SDL_SetRenderDrawColor) X(SDL_SetTextureBlendMode) X(SDL_SetTextureScaleMode) X(SDL_SetWindowIcon) X(SDL_SetWindowTitle)              \
    X(SDL_UnlockAudioDevice) X(SDL_UpdateTexture) X(SDL_WasInit) X(SDL_memset)                                   \
    X(SDL_GameControllerFromInstanceID) X(SDL_GameControllerHasAxis) X(SDL_SetRelativeMouseMode) X(SDL_GetRelativeMouseMode) X(SDL_GetRelativeMouseState) X(SDL_GetGlobalMouseState) X(SDL_GetWindowFlags) \
    X(SDL_CreateSystemCursor) X(SDL_SetCursor) X(SDL_GetDefaultCursor) X(SDL_GetTicks64) X(SDL_InitSubSystem) X(SDL_GetKeyboardState) X(SDL_HapticOpenFromJoystick) \
    X(SDL_HapticClose) X(SDL_HapticQuery) X(SDL_HapticNewEffect) X(SDL_HapticUpdateEffect) X(SDL_HapticRunEffect) X(SDL_HapticStopEffect) X(SDL_HapticStopAll) \
    X(SDL_SetWindowBordered) X(SDL_SetWindowResizable) X(SDL_SetWindowPosition) X(SDL_SetWindowSize)           \
    X(SDL_GetWindowPosition) X(SDL_GetDisplayBounds) X(SDL_RestoreWindow) X(SDL_MaximizeWindow) X(SDL_ShowCursor) \
    X(SDL_SetHintWithPriority) X(SDL_GetClosestDisplayMode) X(SDL_SetWindowDisplayMode) X(SDL_GetDesktopDisplayMode) \
    X(SDL_PumpEvents) X(SDL_PeepEvents) X(SDL_GameControllerUpdate) \
    X(SDL_GL_SetAttribute) X(SDL_GL_ResetAttributes) X(SDL_GL_CreateContext) X(SDL_GL_DeleteContext) X(SDL_GL_MakeCurrent) \
    X(SDL_GL_GetProcAddress) X(SDL_GL_SetSwapInterval) X(SDL_GL_GetSwapInterval) X(SDL_GL_GetCurrentContext) X(SDL_GetWindowSizeInPixels) \
    X(SDL_GL_SwapWindow) X(SDL_HideWindow) \
    X(SDL_Vulkan_LoadLibrary) X(SDL_Vulkan_GetVkGetInstanceProcAddr) X(SDL_Vulkan_GetInstanceExtensions) \
    X(SDL_Vulkan_CreateSurface) X(SDL_Vulkan_GetDrawableSize) X(SDL_GetPrefPath) X(SDL_free) \
    X(SDL_QuitSubSystem) X(SDL_GetVersion) X(SDL_GetRevision) X(SDL_SetMainReady) X(SDL_GetWindowBordersSize) X(SDL_WaitEventTimeout) X(SDL_GetScancodeFromKey) X(SDL_WarpMouseInWindow) X(SDL_GL_GetAttribute) X(SDL_GL_GetCurrentWindow) \
    X(SDL_GetCurrentVideoDriver) \
    X(SDL_GameControllerNameForIndex) X(SDL_GameControllerGetSerial) X(SDL_GameControllerMapping) X(SDL_GameControllerHasSensor) X(SDL_GameControllerSetSensorEnabled) X(SDL_GameControllerIsSensorEnabled) X(SDL_GameControllerGetSensorData) X(SDL_GameControllerGetStringForButton) X(SDL_GameControllerGetStringForAxis)

// Holds one pointer for each listed function, under the function's own name. The single instance
// is filled completely before host_sdl_lib() hands it out, so callers need no null check on a
// member.
struct HostSdlLib {
// For SDL_Init this declares a member SDL_Init whose type is a pointer to the real function, so
// arguments are checked against SDL's own header. The :: reaches the global function although the
// member has the same name. It has to be expanded before the #defines below, which would otherwise
// rewrite the names passed in.
#define HOST_SDL_MEMBER(name) decltype(&::name) name;
    HOST_SDL_FUNCTIONS(HOST_SDL_MEMBER)
#undef HOST_SDL_MEMBER
};

// The library's name as the loader looks it up.
inline constexpr const char *kHostSdlLibraryName = "libSDL2-2.0.so.0";

// The table, opening the library on the first call. When the library or
// one of its functions cannot be had, the program stops as the loader
// would have stopped it at exec: the same line on stderr, status 127.
const HostSdlLib *host_sdl_lib();
// Runs before such a stop writes its line (stderr's writer thread drains
// there); set by the program entry.
void host_sdl_lib_set_before_stop(void (*fn)(void));
// Maps the library and binds its functions on a thread of its own, so the
// first use finds them ready (or waits for the rest). A library that cannot
// be had still stops the program at that first use, on the user's thread.
void host_sdl_lib_map_early();
// Whether the library is open (nothing is opened by asking).
bool host_sdl_lib_loaded();
// SDL_INIT_* parts to start as soon as the library opens; with the library
// open already they start now (SDL_Init's result, 0 on success).
int host_sdl_lib_init_on_open(Uint32 sdl_flags);
// SDL_Quit when the library is open; otherwise the parts waiting for it
// are dropped. Either way it counts as not open afterwards.
void host_sdl_lib_quit();

#ifndef HOST_SDL_LIB_NO_CALLS
// SDL_Init(flags) turns into (host_sdl_lib()->SDL_Init)(flags); a macro is not expanded again
// inside its own expansion, so the member name survives. The macros take no arguments, so a
// function's address can be taken this way too. host_sdl_lib.cpp switches the block off, since it
// needs the bare names to fill the table and to call through s_lib. A listed name without a line
// here would be an ordinary call that needs SDL at link time.
#define SDL_ClearQueuedAudio (host_sdl_lib()->SDL_ClearQueuedAudio)
#define SDL_GameControllerNameForIndex (host_sdl_lib()->SDL_GameControllerNameForIndex)
#define SDL_GameControllerGetSerial (host_sdl_lib()->SDL_GameControllerGetSerial)
#define SDL_GameControllerMapping (host_sdl_lib()->SDL_GameControllerMapping)
#define SDL_GameControllerHasSensor (host_sdl_lib()->SDL_GameControllerHasSensor)
#define SDL_GameControllerSetSensorEnabled (host_sdl_lib()->SDL_GameControllerSetSensorEnabled)
#define SDL_GameControllerIsSensorEnabled (host_sdl_lib()->SDL_GameControllerIsSensorEnabled)
#define SDL_GameControllerGetSensorData (host_sdl_lib()->SDL_GameControllerGetSensorData)
#define SDL_GameControllerGetStringForButton (host_sdl_lib()->SDL_GameControllerGetStringForButton)
#define SDL_GameControllerGetStringForAxis (host_sdl_lib()->SDL_GameControllerGetStringForAxis)
#define SDL_CloseAudioDevice (host_sdl_lib()->SDL_CloseAudioDevice)
#define SDL_CreateRGBSurfaceWithFormatFrom (host_sdl_lib()->SDL_CreateRGBSurfaceWithFormatFrom)
#define SDL_CreateRenderer (host_sdl_lib()->SDL_CreateRenderer)
#define SDL_CreateTexture (host_sdl_lib()->SDL_CreateTexture)
#define SDL_CreateWindow (host_sdl_lib()->SDL_CreateWindow)
#define SDL_DestroyRenderer (host_sdl_lib()->SDL_DestroyRenderer)
#define SDL_DestroyTexture (host_sdl_lib()->SDL_DestroyTexture)
#define SDL_DestroyWindow (host_sdl_lib()->SDL_DestroyWindow)
#define SDL_FreeSurface (host_sdl_lib()->SDL_FreeSurface)
#define SDL_GameControllerClose (host_sdl_lib()->SDL_GameControllerClose)
#define SDL_GameControllerGetAttached (host_sdl_lib()->SDL_GameControllerGetAttached)
#define SDL_GameControllerGetAxis (host_sdl_lib()->SDL_GameControllerGetAxis)
#define SDL_GameControllerGetAxisFromString (host_sdl_lib()->SDL_GameControllerGetAxisFromString)
#define SDL_GameControllerGetButton (host_sdl_lib()->SDL_GameControllerGetButton)
#define SDL_GameControllerGetButtonFromString (host_sdl_lib()->SDL_GameControllerGetButtonFromString)
#define SDL_GameControllerGetJoystick (host_sdl_lib()->SDL_GameControllerGetJoystick)
#define SDL_GameControllerName (host_sdl_lib()->SDL_GameControllerName)
// Takes a device index, as an added-pad event carries it. The index can shift when pads come and
// go, so keep the instance id to recognise an open pad.
#define SDL_GameControllerOpen (host_sdl_lib()->SDL_GameControllerOpen)
#define SDL_GameControllerRumble (host_sdl_lib()->SDL_GameControllerRumble)
// SDL allocates a new string for each call. host_sdl_base_path asks once and keeps the result,
// which avoids both the repeat and the question of who frees it.
#define SDL_GetBasePath (host_sdl_lib()->SDL_GetBasePath)
#define SDL_GetCurrentDisplayMode (host_sdl_lib()->SDL_GetCurrentDisplayMode)
#define SDL_GetDisplayMode (host_sdl_lib()->SDL_GetDisplayMode)
#define SDL_GetDisplayUsableBounds (host_sdl_lib()->SDL_GetDisplayUsableBounds)
// With SDL closed this opens the library only to read a message. host_sdl_last_error checks
// host_sdl_lib_loaded() first for that reason.
#define SDL_GetError (host_sdl_lib()->SDL_GetError)
#define SDL_GetHint (host_sdl_lib()->SDL_GetHint)
#define SDL_GetKeyFromScancode (host_sdl_lib()->SDL_GetKeyFromScancode)
#define SDL_GetKeyboardFocus (host_sdl_lib()->SDL_GetKeyboardFocus)
#define SDL_GetMouseState (host_sdl_lib()->SDL_GetMouseState)
#define SDL_GetNumDisplayModes (host_sdl_lib()->SDL_GetNumDisplayModes)
// Opens SDL like the other names, while host_sdl_performance_counter tells the time without it.
// Divide a difference by the frequency of the same pair, as the two need not match.
#define SDL_GetPerformanceCounter (host_sdl_lib()->SDL_GetPerformanceCounter)
#define SDL_GetPerformanceFrequency (host_sdl_lib()->SDL_GetPerformanceFrequency)
#define SDL_GetQueuedAudioSize (host_sdl_lib()->SDL_GetQueuedAudioSize)
#define SDL_GetRendererOutputSize (host_sdl_lib()->SDL_GetRendererOutputSize)
#define SDL_GetScancodeFromName (host_sdl_lib()->SDL_GetScancodeFromName)
#define SDL_GetKeyFromName (host_sdl_lib()->SDL_GetKeyFromName)
#define SDL_GetKeyName (host_sdl_lib()->SDL_GetKeyName)
#define SDL_GetModState (host_sdl_lib()->SDL_GetModState)
#define SDL_SetWindowFullscreen (host_sdl_lib()->SDL_SetWindowFullscreen)
#define SDL_JoystickGetVendor (host_sdl_lib()->SDL_JoystickGetVendor)
#define SDL_JoystickGetProduct (host_sdl_lib()->SDL_JoystickGetProduct)
#define SDL_GetScancodeName (host_sdl_lib()->SDL_GetScancodeName)
// Counts milliseconds in 32 bits and so wraps after about 49.7 days. Compare times by subtracting
// them as unsigned values, or use SDL_GetTicks64.
#define SDL_GetTicks (host_sdl_lib()->SDL_GetTicks)
#define SDL_GetWindowDisplayIndex (host_sdl_lib()->SDL_GetWindowDisplayIndex)
#define SDL_GetWindowID (host_sdl_lib()->SDL_GetWindowID)
#define SDL_GetWindowSize (host_sdl_lib()->SDL_GetWindowSize)
#define SDL_GetWindowTitle (host_sdl_lib()->SDL_GetWindowTitle)
#define SDL_HideWindow (host_sdl_lib()->SDL_HideWindow)
// When this is the call that opens the library, open_library first runs its own SDL_Init for the
// waiting parts. To ask for parts without opening anything, use host_sdl_lib_init_on_open.
#define SDL_Init (host_sdl_lib()->SDL_Init)
#define SDL_IsGameController (host_sdl_lib()->SDL_IsGameController)
#define SDL_JoystickGetDeviceGUID (host_sdl_lib()->SDL_JoystickGetDeviceGUID)
#define SDL_JoystickGetDeviceInstanceID (host_sdl_lib()->SDL_JoystickGetDeviceInstanceID)
#define SDL_JoystickGetGUID (host_sdl_lib()->SDL_JoystickGetGUID)
#define SDL_JoystickGetGUIDString (host_sdl_lib()->SDL_JoystickGetGUIDString)
#define SDL_JoystickInstanceID (host_sdl_lib()->SDL_JoystickInstanceID)
#define SDL_LockAudioDevice (host_sdl_lib()->SDL_LockAudioDevice)
#define SDL_NumJoysticks (host_sdl_lib()->SDL_NumJoysticks)
#define SDL_OpenAudioDevice (host_sdl_lib()->SDL_OpenAudioDevice)
#define SDL_PauseAudioDevice (host_sdl_lib()->SDL_PauseAudioDevice)
// Removes the event it returns. A key event taken directly with this does not reach
// host_input_record_key, which host_sdl_poll_event calls for each key it takes.
#define SDL_PollEvent (host_sdl_lib()->SDL_PollEvent)
#define SDL_PumpEvents (host_sdl_lib()->SDL_PumpEvents)
#define SDL_PeepEvents (host_sdl_lib()->SDL_PeepEvents)
#define SDL_GameControllerUpdate (host_sdl_lib()->SDL_GameControllerUpdate)
#define SDL_PushEvent (host_sdl_lib()->SDL_PushEvent)
#define SDL_QueueAudio (host_sdl_lib()->SDL_QueueAudio)
// Called by this name it would open a closed library just to stop it, and the table would still
// count as open afterwards. host_sdl_lib_quit handles both, so shut down through that.
#define SDL_Quit (host_sdl_lib()->SDL_Quit)
#define SDL_RenderClear (host_sdl_lib()->SDL_RenderClear)
#define SDL_RenderCopy (host_sdl_lib()->SDL_RenderCopy)
#define SDL_RenderGetLogicalSize (host_sdl_lib()->SDL_RenderGetLogicalSize)
#define SDL_RenderGetScale (host_sdl_lib()->SDL_RenderGetScale)
#define SDL_RenderGetViewport (host_sdl_lib()->SDL_RenderGetViewport)
#define SDL_RenderPresent (host_sdl_lib()->SDL_RenderPresent)
#define SDL_RenderReadPixels (host_sdl_lib()->SDL_RenderReadPixels)
#define SDL_RenderSetLogicalSize (host_sdl_lib()->SDL_RenderSetLogicalSize)
#define SDL_RenderSetScale (host_sdl_lib()->SDL_RenderSetScale)
#define SDL_RenderSetVSync (host_sdl_lib()->SDL_RenderSetVSync)
#define SDL_RenderSetViewport (host_sdl_lib()->SDL_RenderSetViewport)
#define SDL_SetError (host_sdl_lib()->SDL_SetError)
// As the first SDL call of a run, this sets the hint only after the waiting parts have started. A
// hint that SDL reads during its start has to come before those parts.
#define SDL_SetHint (host_sdl_lib()->SDL_SetHint)
#define SDL_SetRenderDrawColor (host_sdl_lib()->SDL_SetRenderDrawColor)
#define SDL_SetTextureBlendMode (host_sdl_lib()->SDL_SetTextureBlendMode)
#define SDL_SetTextureScaleMode (host_sdl_lib()->SDL_SetTextureScaleMode)
#define SDL_SetWindowIcon (host_sdl_lib()->SDL_SetWindowIcon)
#define SDL_SetWindowTitle (host_sdl_lib()->SDL_SetWindowTitle)
#define SDL_UnlockAudioDevice (host_sdl_lib()->SDL_UnlockAudioDevice)
#define SDL_UpdateTexture (host_sdl_lib()->SDL_UpdateTexture)
// Opens the library, and thereby starts the waiting parts, before it answers. Check
// host_sdl_lib_loaded() first when the question must have no effect.
#define SDL_WasInit (host_sdl_lib()->SDL_WasInit)
// SDL's own SDL_zero macros expand to this name, so clearing a structure with them also goes
// through the table and can open the library.
#define SDL_memset (host_sdl_lib()->SDL_memset)
// Looks up by instance id, not by device index, and finds only pads that are already open. It
// suits the id in a removed-pad or button event.
#define SDL_GameControllerFromInstanceID (host_sdl_lib()->SDL_GameControllerFromInstanceID)
#define SDL_GameControllerHasAxis (host_sdl_lib()->SDL_GameControllerHasAxis)
#define SDL_SetRelativeMouseMode (host_sdl_lib()->SDL_SetRelativeMouseMode)
#define SDL_GetRelativeMouseMode (host_sdl_lib()->SDL_GetRelativeMouseMode)
#define SDL_GetRelativeMouseState (host_sdl_lib()->SDL_GetRelativeMouseState)
#define SDL_GetGlobalMouseState (host_sdl_lib()->SDL_GetGlobalMouseState)
#define SDL_GetWindowFlags (host_sdl_lib()->SDL_GetWindowFlags)
#define SDL_CreateSystemCursor (host_sdl_lib()->SDL_CreateSystemCursor)
#define SDL_SetCursor (host_sdl_lib()->SDL_SetCursor)
#define SDL_GetDefaultCursor (host_sdl_lib()->SDL_GetDefaultCursor)
#define SDL_GetTicks64 (host_sdl_lib()->SDL_GetTicks64)
// SDL counts the starts of each part, so each successful call wants its own SDL_QuitSubSystem.
// Parts started here are not remembered for a reopening after host_sdl_lib_quit.
#define SDL_InitSubSystem (host_sdl_lib()->SDL_InitSubSystem)
#define SDL_GetKeyboardState (host_sdl_lib()->SDL_GetKeyboardState)
// Works on an open joystick, which for a pad comes from SDL_GameControllerGetJoystick. Effects
// belong to the haptic device returned here and go away when it is closed.
#define SDL_HapticOpenFromJoystick (host_sdl_lib()->SDL_HapticOpenFromJoystick)
#define SDL_HapticClose (host_sdl_lib()->SDL_HapticClose)
#define SDL_HapticQuery (host_sdl_lib()->SDL_HapticQuery)
#define SDL_HapticNewEffect (host_sdl_lib()->SDL_HapticNewEffect)
#define SDL_HapticUpdateEffect (host_sdl_lib()->SDL_HapticUpdateEffect)
#define SDL_HapticRunEffect (host_sdl_lib()->SDL_HapticRunEffect)
#define SDL_HapticStopEffect (host_sdl_lib()->SDL_HapticStopEffect)
#define SDL_HapticStopAll (host_sdl_lib()->SDL_HapticStopAll)
#define SDL_SetWindowBordered (host_sdl_lib()->SDL_SetWindowBordered)
#define SDL_SetWindowResizable (host_sdl_lib()->SDL_SetWindowResizable)
#define SDL_SetWindowPosition (host_sdl_lib()->SDL_SetWindowPosition)
#define SDL_SetWindowSize (host_sdl_lib()->SDL_SetWindowSize)
#define SDL_GetWindowPosition (host_sdl_lib()->SDL_GetWindowPosition)
#define SDL_GetDisplayBounds (host_sdl_lib()->SDL_GetDisplayBounds)
#define SDL_RestoreWindow (host_sdl_lib()->SDL_RestoreWindow)
#define SDL_MaximizeWindow (host_sdl_lib()->SDL_MaximizeWindow)
#define SDL_ShowCursor (host_sdl_lib()->SDL_ShowCursor)
#define SDL_SetHintWithPriority (host_sdl_lib()->SDL_SetHintWithPriority)
#define SDL_GetClosestDisplayMode (host_sdl_lib()->SDL_GetClosestDisplayMode)
#define SDL_SetWindowDisplayMode (host_sdl_lib()->SDL_SetWindowDisplayMode)
#define SDL_GetDesktopDisplayMode (host_sdl_lib()->SDL_GetDesktopDisplayMode)
#define SDL_PumpEvents (host_sdl_lib()->SDL_PumpEvents)
// The values are global to SDL, not tied to a window, and remain until they are set again or reset
// with SDL_GL_ResetAttributes.
#define SDL_GL_SetAttribute (host_sdl_lib()->SDL_GL_SetAttribute)
#define SDL_GL_ResetAttributes (host_sdl_lib()->SDL_GL_ResetAttributes)
#define SDL_GL_CreateContext (host_sdl_lib()->SDL_GL_CreateContext)
#define SDL_GL_DeleteContext (host_sdl_lib()->SDL_GL_DeleteContext)
#define SDL_GL_MakeCurrent (host_sdl_lib()->SDL_GL_MakeCurrent)
// The GL functions found this way are not part of the table: the caller keeps those pointers, and
// calling them does not pass through host_sdl_lib().
#define SDL_GL_GetProcAddress (host_sdl_lib()->SDL_GL_GetProcAddress)
#define SDL_GL_SetSwapInterval (host_sdl_lib()->SDL_GL_SetSwapInterval)
#define SDL_GL_GetSwapInterval (host_sdl_lib()->SDL_GL_GetSwapInterval)
#define SDL_GL_GetCurrentContext (host_sdl_lib()->SDL_GL_GetCurrentContext)
#define SDL_GetWindowSizeInPixels (host_sdl_lib()->SDL_GetWindowSizeInPixels)
#define SDL_GL_SwapWindow (host_sdl_lib()->SDL_GL_SwapWindow)
#define SDL_Vulkan_LoadLibrary (host_sdl_lib()->SDL_Vulkan_LoadLibrary)
#define SDL_Vulkan_GetVkGetInstanceProcAddr (host_sdl_lib()->SDL_Vulkan_GetVkGetInstanceProcAddr)
#define SDL_Vulkan_GetInstanceExtensions (host_sdl_lib()->SDL_Vulkan_GetInstanceExtensions)
#define SDL_Vulkan_CreateSurface (host_sdl_lib()->SDL_Vulkan_CreateSurface)
#define SDL_Vulkan_GetDrawableSize (host_sdl_lib()->SDL_Vulkan_GetDrawableSize)
#define SDL_GetPrefPath (host_sdl_lib()->SDL_GetPrefPath)
// Pairs with memory SDL allocated, such as the result of SDL_GetPrefPath. Memory from the
// program's own malloc goes to free instead.
#define SDL_free (host_sdl_lib()->SDL_free)
// Stops the named parts only. The table remains published, so host_sdl_lib_loaded() still answers
// true even when no part is left running.
#define SDL_QuitSubSystem (host_sdl_lib()->SDL_QuitSubSystem)
// Reports the version of the library that was mapped, which can differ from the headers this
// program was compiled with, as the binding happens at run time.
#define SDL_GetVersion (host_sdl_lib()->SDL_GetVersion)
#define SDL_GetRevision (host_sdl_lib()->SDL_GetRevision)
#define SDL_SetMainReady (host_sdl_lib()->SDL_SetMainReady)
#define SDL_GetWindowBordersSize (host_sdl_lib()->SDL_GetWindowBordersSize)
// Waits for an event and removes it like SDL_PollEvent, so a key taken here also has to be passed
// to host_input_record_key by the caller. The wait blocks the calling thread.
#define SDL_WaitEventTimeout (host_sdl_lib()->SDL_WaitEventTimeout)
#define SDL_GetScancodeFromKey (host_sdl_lib()->SDL_GetScancodeFromKey)
#define SDL_WarpMouseInWindow (host_sdl_lib()->SDL_WarpMouseInWindow)
#define SDL_GL_GetAttribute (host_sdl_lib()->SDL_GL_GetAttribute)
#define SDL_GL_GetCurrentWindow (host_sdl_lib()->SDL_GL_GetCurrentWindow)
// Gives null while the video part is not running, so check the result before using it as a string.
#define SDL_GetCurrentVideoDriver (host_sdl_lib()->SDL_GetCurrentVideoDriver)
#endif
