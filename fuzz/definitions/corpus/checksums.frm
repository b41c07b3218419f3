#checksum CRC-16/MODBUS low-first
#checksum crc width=32 poly=0x04C11DB7 init=0xFFFFFFFF refin=yes refout=yes xorout=0xFFFFFFFF high-first
#checksum crc-8/smbus // a remark
#checksum sum-8 middle-first
#checksum crc width=12 poly=0xZZ seed=1
#define PING 0x01
#operationcode
#define OP 0x10
