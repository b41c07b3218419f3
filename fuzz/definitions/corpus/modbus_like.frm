Modbus-like device: a pump controller whose frames are sealed with
CRC-16/MODBUS, low byte first, and whose parameters are described field by
field, so the answer table shows their values and the field editor types them.
Lines without a keyword are remarks; the console ignores them.

#checksum CRC-16/MODBUS

#define READ_STATUS   0x03 // no parameters
#cmdcomment Reads the mode, the alarms, the speed and the temperatures.
#define READ_FLOW     0x04 // [channel]
#cmdcomment Reads the flow and the pressure of one channel.
#define WRITE_SETPOINT 0x06 // [pressure hi] [pressure lo] [ramp]
#cmdcomment Sets the target pressure (hundredths of a bar) and the ramp time.
#define SET_MODE      0x10 // [mode]
#cmdcomment Switches the pump off, to manual or to automatic control.
#define SET_TAG       0x11 // $text (up to 12 characters)
#cmdcomment Stores the tag shown on the pump's display.
#define READ_ID       0x2B // no parameters
#cmdcomment Reads the serial number and the firmware version.

Command fields: the parameter bytes of a command, chosen by its code.
#field command READ_FLOW      channel  enum 0=INLET 1=OUTLET
#field command WRITE_SETPOINT pressure u16 scale=0.01 unit=bar min=0.5 max=10
#field command WRITE_SETPOINT ramp     u8 unit=s max=60
#field command SET_MODE       mode     enum 0=OFF 1=MANUAL 2=AUTO
#field command SET_TAG        tag      ascii:12

#operationcode
#define OP_STATUS    0x03
#define OP_FLOW      0x04
#define OP_ACCEPTED  0x06
#define OP_ID        0x2B
#define OP_EXCEPTION 0x80

Answer fields: the parameter bytes of an answer, chosen by its operation code.
#field answer OP_STATUS    mode        enum 0=OFF 1=MANUAL 2=AUTO
#field answer OP_STATUS    alarms      bits:u16be 0=OVERPRESSURE 1=DRY_RUN 2=OVERHEAT 8="SENSOR FAULT"
#field answer OP_STATUS    speed       u16 unit=rpm
#field answer OP_STATUS    motor       i16 scale=0.1 unit=°C
#field answer OP_STATUS    ambient     u8 offset=-40 unit="deg C"
#field answer OP_STATUS    hours       u32le scale=0.1 unit=h
#field answer OP_FLOW      flow        f32 unit=m3/h
#field answer OP_FLOW      pressure    u16le scale=0.01 unit=bar
#field answer OP_ACCEPTED  register    u8
#field answer OP_ID        serial      u32
#field answer OP_ID        firmware    ascii:*
#field answer OP_EXCEPTION reason      enum 1=ILLEGAL_FUNCTION 2=ILLEGAL_ADDRESS 3=ILLEGAL_VALUE 4=DEVICE_FAILURE
