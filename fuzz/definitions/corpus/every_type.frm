#define SET 0x11
#field command SET a u8 scale=0.5 offset=-40 unit=C
#field command SET b i8
#field command SET c u16le
#field command SET d i16be scale=0.1 min=-5 max=35
#field command SET e u32
#field command SET f i32le
#field command SET g f32
#field command SET h f32le scale=3.6
#field command SET i enum:u16be 0=STOP 1=RUN 2="RUN FAST"
#field command SET j bits:u32le 0=A 31=Z
#field command SET k ascii:6
#field command SET l ascii:*
#cmdcomment After the fields.
#operationcode
#define OP 0x11
#field answer OP s bits 0=ALARM 1=DOOR 7=LAST
#field answer 0x7F t enum 0=OFF 255=ON
