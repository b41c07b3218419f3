#field command LATER early u8
#define LATER 0x20 // [x]
#field command LATER x u17
#field command LATR y u8
#field answer OP_A v enum 1=A RUN 300=B
#field answer OP_A w bits 8=X 1=none
#field answer OP_A t ascii:*
#field answer OP_A u u8
#field answer 0x1FF a u8
#field command LATER big ascii:250
#field command LATER s i16 scale=0 offset=x min=3 max=1
#field command LATER q u8 unit="deg C
#field
#field answer
#operationcode
#define OP_A 0x05
#field answer OP_A late i16le scale=0.1 unit="deg C" min=-40 max=85
