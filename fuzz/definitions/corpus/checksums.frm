#checksum CRC-16/MODBUS
#checksum crc width=16 poly=0x8005 init=0xFFFF refin=yes refout=yes xorout=0x0000 low-first
#checksum sum-8
#checksum CRC-8/SMBUS high-first
#checksum
#checksum CRC-99/NONE
#define PING 0x01
#operationcode
#checksum XOR-8
#define OK 0x00
