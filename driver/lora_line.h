// Terminal attributes of the module's serial line. Internal to the driver (and its tests):
// the rest of the system never sees <termios.h>.
#ifndef DRIVER_LORA_LINE_H
#define DRIVER_LORA_LINE_H

#include <termios.h>

// Speed constant for a line speed in bit/s; speeds outside the table give B115200.
speed_t lora_speed(int nSpeed);

// Changes attributes read with tcgetattr the way set_opt does before applying them:
// CLOCAL and CREAD, speed, character size, parity, stop bits, flow control, raw output,
// VTIME 2 and VMIN 0. Flags not named keep their values.
void lora_line_attrs(struct termios& opt, int nSpeed, int nBits, char nEvent, int nStop, char nFlow);

#endif
