/* Linked against SDL2 the usual way, so the dynamic loader itself reports a
   library it cannot load: the lines the program must give in its place. */
#include <SDL.h>

int main(void) { return SDL_GetTicks() == 0xFFFFFFFFu; }
