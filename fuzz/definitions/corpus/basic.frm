#define RESET 0x1F // no parameters
#cmdcomment   Resets the device
#define READ 20
#define SETADR 0x10//address
#define SET 10//value
#operationcode
#define OK 0 // fine
