// Line set-up of the module's serial port: speed, size, parity, stop bits, flow control.
#include "lora_corvex2_x.h"
#include "lora_line.h"

#include "tqLog.h"

namespace {

// CSIZE is cleared first because CS5 to CS8 share that field; any nBits other than 5, 6 or 7 gives
// 8 bits.
void set_char_size(struct termios& opt, int nBits) {
    opt.c_cflag &= ~CSIZE;
    switch (nBits) {
    case 5:
        opt.c_cflag |= CS5;
        break;
    case 6:
        opt.c_cflag |= CS6;
        break;
    case 7:
        opt.c_cflag |= CS7;
        break;
    default:
        opt.c_cflag |= CS8;
        break;
    }
}

// 'S' clears PARENB yet turns input parity checking on; any other character, such as 'n' or '\0',
// disables both parity and checking.
void set_parity(struct termios& opt, char nEvent) {
    switch (nEvent) {
    case 'O':
    case 'o':
        opt.c_cflag |= PARENB;
        opt.c_cflag |= PARODD;
        opt.c_iflag |= INPCK;
        break;
    case 'E':
    case 'e':
        opt.c_cflag |= PARENB;
        opt.c_cflag &= ~PARODD;
        opt.c_iflag |= INPCK;
        break;
    case 'S':
    case 's':
        opt.c_cflag &= ~PARENB;
        opt.c_iflag |= INPCK;
        break;
    default:
        opt.c_cflag &= ~PARENB;
        opt.c_iflag &= ~INPCK;
        break;
    }
}

// Any value other than 2, including 0, gives one stop bit.
void set_stop_bits(struct termios& opt, int nStop) {
    if (nStop == 2) {
        opt.c_cflag |= CSTOPB;
    } else {
        opt.c_cflag &= ~CSTOPB;
    }
}

// Only the default case, which is taken for the 'N' that InitPort passes, also makes the line raw:
// no canonical mode, echo, signals or CR/NL translation. 'H' and 'S' leave those flags as they
// were read.
void set_flow(struct termios& opt, char nFlow) {
    switch (nFlow) {
    case 'H':
    case 'h':
        opt.c_cflag |= CRTSCTS;
        opt.c_iflag &= ~(IXON | IXOFF | IXANY);
        break;
    case 'S':
    case 's':
        opt.c_cflag &= ~CRTSCTS;
        opt.c_iflag |= (IXON | IXOFF | IXANY);
        break;
    default:
        opt.c_cflag &= ~CRTSCTS;
        opt.c_iflag &= ~(IXON | IXOFF | IXANY);
        opt.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
        opt.c_iflag &= ~(INLCR | IGNCR | ICRNL);
        opt.c_oflag &= ~(ONLCR | OCRNL);
        break;
    }
}

}  // namespace

// Unlisted rates, such as 14400 or 0, fall back to B115200 instead of failing.
speed_t lora_speed(int nSpeed) {
    switch (nSpeed) {
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return B115200;
    }
}

void lora_line_attrs(struct termios& opt, int nSpeed, int nBits, char nEvent, int nStop, char nFlow) {
    opt.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&opt, lora_speed(nSpeed));
    cfsetospeed(&opt, lora_speed(nSpeed));
    set_char_size(opt, nBits);
    set_parity(opt, nEvent);
    set_stop_bits(opt, nStop);
    set_flow(opt, nFlow);
    opt.c_oflag &= ~OPOST;
    // With VMIN 0 and VTIME 2, a blocking read returns as soon as a byte is there, or with none
    // after two tenths of a second.
    opt.c_cc[VTIME] = 2;
    opt.c_cc[VMIN] = 0;
}

int Clora_corvex2_x::set_opt(int fd, int nSpeed, int nBits, char nEvent, int nStop, char nFlow) {
    struct termios opt;
    if (tcgetattr(fd, &opt) != 0) {
        trace_log("RtLog", "tcgetattr error%s", "\n");
        return -1;
    }
    // Pending input and output are discarded before and after the attributes are built; TCSANOW
    // then applies them at once.
    tcflush(fd, TCIOFLUSH);
    lora_line_attrs(opt, nSpeed, nBits, nEvent, nStop, nFlow);
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &opt) != 0) {
        trace_log("RtLog", "serial setup error%s", "\n");
        return -1;
    }
    return 0;
}
