// Line set-up: the attributes set_opt computes from speed, size, parity, stop bits and flow
// control. Checked on the computed attributes, since a pseudo-terminal always reports 8 data
// bits and no parity whatever it is given.
#include "lora_line.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Attributes with every flag set (or clear), as tcgetattr might return them.
struct termios base(bool allSet) {
    // The record is filled wholly with 0xFF or 0x00, so any flag lora_line_attrs does not touch
    // comes out visibly set or clear, and a test can tell a kept flag from a changed one.
    struct termios t;
    memset(&t, allSet ? 0xFF : 0x00, sizeof t);
    // With every bit set, the speed field would hold no real rate, so CBAUD is cleared and given
    // B38400. The start is then a real speed, and it differs from the B115200 fallback.
    if (allSet) {
        t.c_cflag &= ~CBAUD;
        t.c_cflag |= B38400;
    }
    return t;
}

// Applies the specification (speed, data bits, parity letter, stop bits, flow letter) to an
// all-set or all-clear record and returns the result for inspection.
struct termios applied(bool allSet, int speed, int bits, char parity, int stop, char flow) {
    struct termios t = base(allSet);
    lora_line_attrs(t, speed, bits, parity, stop, flow);
    return t;
}

// Rates 600 to 230400 map to their B constants. Every other value falls back to B115200: 300, 0, a
// negative rate, 460800 and 115201 (one off a table entry). Each case is checked through
// lora_speed and through both speeds of the applied attributes, from both starting records.
TEST(LineAttrs, SpeedTableAndFallback) {
    const struct {
        int baud;
        speed_t constant;
    } cases[] = {
        {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},   {9600, B9600},
        {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200}, {230400, B230400},
        {300, B115200},    {0, B115200},      {-9600, B115200}, {460800, B115200}, {115201, B115200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(lora_speed(c.baud), c.constant);
        for (bool allSet : {false, true}) {
            struct termios t = applied(allSet, c.baud, 8, 'N', 1, 'N');
            EXPECT_EQ(cfgetispeed(&t), c.constant);
            EXPECT_EQ(cfgetospeed(&t), c.constant);
        }
    }
}

// Sizes 5 to 8 map to CS5 to CS8, and 9, 4 and 0 all give CS8. The whole CSIZE field is compared,
// so size bits left over from the all-set record would fail the check.
TEST(LineAttrs, CharacterSize) {
    const struct {
        int bits;
        tcflag_t size;
    } cases[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}, {9, CS8}, {4, CS8}, {0, CS8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        for (bool allSet : {false, true}) {
            struct termios t = applied(allSet, 115200, c.bits, 'N', 1, 'N');
            EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        }
    }
}

// KEEP means the flag must leave as it came in: set from the all-set record, clear from the
// all-clear one. 'N', any unknown letter and '\0' clear PARENB and INPCK, 'O' sets all three
// flags, 'E' clears PARODD, and 'S' clears PARENB yet sets INPCK.
TEST(LineAttrs, ParityTable) {
    enum Keep { CLEAR, SET, KEEP };
    const struct {
        char letter;
        Keep parenb;
        Keep parodd;
        Keep inpck;
    } cases[] = {
        {'N', CLEAR, KEEP, CLEAR}, {'n', CLEAR, KEEP, CLEAR}, {'x', CLEAR, KEEP, CLEAR}, {'\0', CLEAR, KEEP, CLEAR},
        {'O', SET, SET, SET},      {'o', SET, SET, SET},      {'E', SET, CLEAR, SET},    {'e', SET, CLEAR, SET},
        {'S', CLEAR, KEEP, SET},   {'s', CLEAR, KEEP, SET},
    };
    auto check = [](tcflag_t flags, tcflag_t bit, Keep want, bool allSet) {
        const bool isSet = (flags & bit) != 0;
        // For example, want KEEP from the all-set record passes only if the bit is still set,
        // while want CLEAR passes only if it is clear whatever the start.
        return want == KEEP ? isSet == allSet : isSet == (want == SET);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.letter));
        for (bool allSet : {false, true}) {
            SCOPED_TRACE(allSet ? "from all set" : "from all clear");
            struct termios t = applied(allSet, 115200, 8, c.letter, 1, 'N');
            EXPECT_TRUE(check(t.c_cflag, PARENB, c.parenb, allSet));
            EXPECT_TRUE(check(t.c_cflag, PARODD, c.parodd, allSet));
            EXPECT_TRUE(check(t.c_iflag, INPCK, c.inpck, allSet));
        }
    }
}

// Only a stop value of exactly 2 sets CSTOPB; 0, 1 and 3 all leave it clear.
TEST(LineAttrs, StopBits) {
    for (int stop : {0, 1, 2, 3}) {
        for (bool allSet : {false, true}) {
            struct termios t = applied(allSet, 115200, 8, 'N', stop, 'N');
            EXPECT_EQ((t.c_cflag & CSTOPB) != 0, stop == 2) << stop;
        }
    }
}

// 'H' or 'h' sets CRTSCTS and clears the IX flags, but leaves the canonical, echo, signal and
// CR/NL input flags of the all-set record in place. 'S' or 's' sets all three IX flags, clears
// CRTSCTS and also leaves those local flags. Any other letter gives a fully raw line.
TEST(LineAttrs, FlowControl) {
    const tcflag_t raw_l = ICANON | ECHO | ECHOE | ISIG;
    const tcflag_t raw_i = INLCR | IGNCR | ICRNL;
    const tcflag_t raw_o = ONLCR | OCRNL;
    const tcflag_t soft = IXON | IXOFF | IXANY;
    for (char flow : {'H', 'h'}) {
        struct termios t = applied(true, 115200, 8, 'N', 1, flow);
        EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & soft, 0u);
        EXPECT_EQ(t.c_lflag & raw_l, raw_l) << "hardware flow control leaves the line cooked";
        EXPECT_EQ(t.c_iflag & raw_i, raw_i);
    }
    for (char flow : {'S', 's'}) {
        struct termios t = applied(false, 115200, 8, 'N', 1, flow);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & soft, soft);
        t = applied(true, 115200, 8, 'N', 1, flow);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_lflag & raw_l, raw_l);
    }
    for (char flow : {'N', 'n', 'x'}) {
        struct termios t = applied(true, 115200, 8, 'N', 1, flow);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & soft, 0u);
        EXPECT_EQ(t.c_lflag & raw_l, 0u);
        EXPECT_EQ(t.c_iflag & raw_i, 0u);
        EXPECT_EQ(t.c_oflag & raw_o, 0u);
    }
}

// Whatever the flow letter, CLOCAL and CREAD are set and OPOST is cleared. VTIME 2 with VMIN 0
// means, by termios rules, that a read waits at most 0.2 s and may return nothing.
TEST(LineAttrs, AlwaysLocalReceiverRawOutputAndNonWaitingRead) {
    for (bool allSet : {false, true}) {
        for (char flow : {'N', 'H', 'S'}) {
            struct termios t = applied(allSet, 9600, 7, 'E', 2, flow);
            EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
            EXPECT_EQ(t.c_oflag & OPOST, 0u);
            EXPECT_EQ(t.c_cc[VTIME], 2);
            EXPECT_EQ(t.c_cc[VMIN], 0);
        }
    }
}

// Flags that lora_line_attrs is not asked to set must survive from either starting record, and so
// must the VINTR control character.
TEST(LineAttrs, FlagsNotNamedKeepTheirValues) {
    for (bool allSet : {false, true}) {
        const struct termios before = base(allSet);
        struct termios t = applied(allSet, 57600, 6, 'O', 1, 'N');
        const tcflag_t iflag = IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | IMAXBEL;
        const tcflag_t lflag = IEXTEN | ECHONL | ECHOK | NOFLSH | TOSTOP;
        const tcflag_t cflag = HUPCL;
        const tcflag_t oflag = ONOCR | ONLRET;
        EXPECT_EQ(t.c_iflag & iflag, before.c_iflag & iflag);
        EXPECT_EQ(t.c_lflag & lflag, before.c_lflag & lflag);
        EXPECT_EQ(t.c_cflag & cflag, before.c_cflag & cflag);
        EXPECT_EQ(t.c_oflag & oflag, before.c_oflag & oflag);
        EXPECT_EQ(t.c_cc[VINTR], before.c_cc[VINTR]);
    }
}

}  // namespace
