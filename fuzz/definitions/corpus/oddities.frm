x #define A 1
foo#definebar 12
#define B 0x1FF
#DEFINE C 2
#define D zz
