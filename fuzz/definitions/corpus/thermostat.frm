Demo device: a small room thermostat with a relay output and a sensor log.
Lines without a keyword are remarks; the console ignores them.

#define PING        0x01 // no parameters
#cmdcomment Checks that the device answers; it echoes nothing back.
#define GET_VERSION 0x02 // no parameters
#cmdcomment Reads the firmware version as ASCII text.
#define GET_TEMP    0x10 // [channel 00..03]
#cmdcomment Reads one temperature channel, tenths of a degree, high byte first.
#define SET_POINT   0x11 // [channel] [high] [low]  e.g. 00 00 D7 = 21.5 C
#cmdcomment Sets the target temperature of a channel.
#define GET_POINT   0x12 // [channel]
#cmdcomment Reads the target temperature of a channel.
#define RELAY       0x20 // [00 off | 01 on | 02 auto]
#cmdcomment Switches the heating relay by hand or hands it back to the controller.
#define SET_NAME    0x30 // $text (up to 16 characters), e.g. $Kitchen
#cmdcomment Stores the room name shown on the device's display.
#define GET_NAME    0x31 // no parameters
#cmdcomment Reads the room name back.
#define LOG_READ    0x40 // [first record] [count]
#cmdcomment Reads records from the sensor log, eight bytes each.
#define LOG_CLEAR   0x41 // $YES to confirm
#cmdcomment Clears the sensor log.
#define SET_ADDR    0x50 // [new address 01..FE]
#cmdcomment Changes the device's bus address; answers from the old one.
#define RESET       0x1F // no parameters
#cmdcomment Restarts the device.

#operationcode
#define OP_PING        0x01
#define OP_VERSION     0x02
#define OP_TEMPERATURE 0x10
#define OP_SETPOINT    0x11
#define OP_RELAY       0x20
#define OP_NAME        0x30
#define OP_LOG         0x40
#define OP_RESET       0x1F
