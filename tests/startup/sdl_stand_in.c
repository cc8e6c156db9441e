/* A loadable library under SDL2's file name that has none of its functions. */
int sdl_stand_in(void);
int sdl_stand_in(void) { return 1; }
