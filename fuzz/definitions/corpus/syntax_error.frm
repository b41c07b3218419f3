#cmdcomment before any define
#define A 1
